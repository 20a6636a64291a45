#!/usr/bin/env bash
# Sets everything up, then runs every test: native (ctest), the Lab's unit tests in Node,
# its browser tests in headless Chromium, and the end-to-end tests of the real program
# under Xvfb (each test run starts its own X server).
# Every suite runs even when an earlier one fails; a summary line per suite comes at the end,
# with the names of the tests that failed, and the exit status is non-zero when any suite failed.
#
#   scripts/test.sh                 as above
#   scripts/test.sh --debian-node   then the suites run by Node once more under Debian 12's own
#                                   Node (18.x), which the set-up puts into build/debian-node
#                                   unless the Node of the PATH is that one already (CI does this)
set -euo pipefail
cd "$(dirname "$0")/.."

debian_node=0
for a in "$@"; do
  case $a in
    --debian-node) debian_node=1 ;;
    *) echo "test: unknown option $a (--debian-node)" >&2; exit 2 ;;
  esac
done
if [ "$debian_node" = 1 ]; then
  bash scripts/setup.sh --debian-node
else
  bash scripts/setup.sh --tests
fi

# What the tests and the programs they start write outside build/ (homes, browser profiles and
# crash reports, input folders, the window manager's log, the sound server's folders) goes
# under one temporary root, removed at the end however the run ends: a run leaves /tmp and
# HOME as it found them.
TEST_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zl-test-run.XXXXXX")
# The X servers of the tests make /tmp/.X11-unix when there is none (a fresh system may have
# none); an empty one they made goes too.
x11_made=0
[ -e /tmp/.X11-unix ] || x11_made=1
cleanup() {
  rm -rf "$TEST_ROOT"
  if [ "$x11_made" = 1 ]; then rmdir /tmp/.X11-unix 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Some tests act as an unprivileged user, who must reach the temporary folder as in /tmp.
chmod 755 "$TEST_ROOT"
mkdir -m 1777 "$TEST_ROOT/tmp"
mkdir "$TEST_ROOT/home"
mkdir -m 700 "$TEST_ROOT/run"
export TMPDIR="$TEST_ROOT/tmp" HOME="$TEST_ROOT/home" XDG_RUNTIME_DIR="$TEST_ROOT/run"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"

# Each suite's results (ctest's output, the Node runner's TAP) stay in build/test-results for
# the summary to name the tests that failed.
RESULTS=$PWD/build/test-results
rm -rf "$RESULTS"
mkdir -p "$RESULTS"

summary=()
suites=0
failed=0
results=

# The names of the failed tests in a suite's results: ctest's list of failed tests, and the
# innermost failed tests of a TAP stream (a failed test's subtests come before it), each with
# the file and line the runner gives for it.
failed_tests() {
  [ -f "$1" ] || return 0
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]*[0-9]* - //p' "$1"
  awk -v root="$PWD/" '
    function rel(s) {
      sub(/^file:\/\//, "", s)
      return index(s, root) == 1 ? substr(s, length(root) + 1) : s
    }
    /^ *(not )?ok [0-9]+( - |$)/ {
      match($0, /^ */)
      depth = RLENGTH
      name = $0
      sub(/^ *(not )?ok [0-9]+( - )?/, "", name)
      sub(/ # (SKIP|TODO)([^#]*)?$/, "", name)
      name = rel(name)
      inner = (depth + 4) in failedAt
      for (k in failedAt) if (k + 0 > depth) delete failedAt[k]
      waiting = 0
      if ($0 !~ /^ *not ok/) next
      failedAt[depth] = 1
      if (!inner) { leaf[++n] = name; at[n] = ""; waiting = 1 }
      # The outermost test: the file, where the runner nests the tests of each file under it.
      if (depth == 0) for (i = done + 1; i <= n; i++) top[i] = leaf[i] == name ? "" : name
      if (depth == 0) done = n
      next
    }
    waiting && /^ *location: / {
      loc = $0
      sub(/^ *location: \x27?/, "", loc)
      sub(/\x27$/, "", loc)
      sub(/:[0-9]+$/, "", loc)
      at[n] = rel(loc)
      waiting = 0
    }
    END {
      for (i = 1; i <= n; i++) {
        where = at[i] != "" ? at[i] : top[i]
        if (where == leaf[i] || index(where, leaf[i] ":") == 1) where = ""
        print (where == "" ? leaf[i] : where ": " leaf[i])
      }
    }
  ' "$1"
}

# suite NAME COMMAND...: runs COMMAND; $results, when set, is where its results go.
suite() {
  local name=$1 rc=0 start end
  shift
  echo "== $name"
  start=$(date +%s%N)
  "$@" || rc=$?
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000)) verdict=passed
  suites=$((suites + 1))
  if [ "$rc" != 0 ]; then verdict=failed; failed=$((failed + 1)); fi
  summary+=("$(printf '%-48s %s  %d.%01d s' "$name" "$verdict" $((ms / 1000)) $((ms % 1000 / 100)))")
  if [ "$rc" != 0 ] && [ -n "$results" ]; then
    local names
    names=$(failed_tests "$results" | awk '!seen[$0]++')
    if [ -n "$names" ]; then
      summary+=("$(head -n 25 <<<"$names" | sed 's/^/    failed: /')")
      local more=$(($(wc -l <<<"$names") - 25))
      [ "$more" -gt 0 ] && summary+=("    and $more more (see $results)")
    fi
  fi
  results=
}

# node_tests FILE ARGS...: the Node test runner, readable on the terminal and as TAP in FILE.
node_tests() {
  local file=$1
  shift
  results=$RESULTS/$file
  node --test --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$results" "$@"
}

# native_tests FILE ARGS...: ctest, its output also in FILE.
native_tests() {
  local file=$1
  shift
  results=$RESULTS/$file
  ctest --test-dir build --output-on-failure "$@" 2>&1 | tee "$results"
}

# The suites that Node runs; the native suite's tests that Node runs carry the label "node".
node_suites() {
  local under=$1 tag=$2
  suite "Lab page up to date$under" node lab/build.mjs --check
  suite "Lab unit tests$under" node_tests "lab-unit$tag.tap" lab/test/unit/
  suite "Lab browser tests$under" node_tests "lab-browser$tag.tap" --test-concurrency=1 lab/test/browser/
  suite "end-to-end tests of the program$under" node_tests "e2e$tag.tap" --test-concurrency=1 shell/tests/e2e/
}

suite "native tests" native_tests native.log -j"$(nproc)"
node_suites "" ""

node_version=$(node -p process.versions.node)
if [ "$debian_node" = 1 ] && [ -x build/debian-node/bin/node ]; then
  # Debian 12's own Node first on the PATH: the native tests run by Node start it too.
  debian_version=$(build/debian-node/bin/node -p process.versions.node)
  original_path=$PATH
  export PATH="$PWD/build/debian-node/bin:$PATH"
  echo "== the suites run by Node again, under Debian 12's Node $debian_version"
  suite "native tests run by Node (Node $debian_version)" native_tests native-node18.log -L node
  node_suites " (Node $debian_version)" "-node18"
  export PATH=$original_path
  node_version="$node_version, then Debian's $debian_version"
fi

echo "== summary (Node $node_version)"
printf '%s\n' "${summary[@]}"
if [ "$failed" != 0 ]; then
  echo "$failed of $suites suites failed."
  exit 1
fi
echo "All tests passed."
