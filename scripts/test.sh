#!/usr/bin/env bash
# Sets everything up, then runs every test: native (ctest), the Lab's unit tests in Node,
# its browser tests in headless Chromium, and the end-to-end tests of the real program
# under Xvfb (each test run starts its own X server).
# Every suite runs even when an earlier one fails; a summary line per suite comes at the end,
# and the exit status is non-zero when any suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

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

summary=()
failed=0

suite() {
  local name=$1 rc=0 start end
  shift
  echo "== $name"
  start=$(date +%s%N)
  "$@" || rc=$?
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000)) verdict=passed
  if [ "$rc" != 0 ]; then verdict=failed; failed=$((failed + 1)); fi
  summary+=("$(printf '%-36s %s  %d.%01d s' "$name" "$verdict" $((ms / 1000)) $((ms % 1000 / 100)))")
}

suite "Lab page up to date" node lab/build.mjs --check
suite "native tests" ctest --test-dir build --output-on-failure -j"$(nproc)"
suite "Lab unit tests" node --test lab/test/unit/
suite "Lab browser tests" node --test --test-concurrency=1 lab/test/browser/
suite "end-to-end tests of the program" node --test --test-concurrency=1 shell/tests/e2e/

echo "== summary (Node $(node -p process.versions.node))"
printf '%s\n' "${summary[@]}"
if [ "$failed" != 0 ]; then
  echo "$failed of ${#summary[@]} suites failed."
  exit 1
fi
echo "All tests passed."
