#!/usr/bin/env bash
# Sets everything up, then runs every test: native (ctest), the Lab's unit tests in Node,
# its browser tests in headless Chromium, and the end-to-end tests of the real program
# under Xvfb (each test run starts its own X server).
# Every suite runs even when an earlier one fails; a summary line per suite comes at the end,
# and the exit status is non-zero when any suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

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
