#!/usr/bin/env bash
# Sets everything up, then runs every test: native (ctest), the Lab's unit tests in Node,
# its browser tests in headless Chromium, and the end-to-end tests of the real program
# under Xvfb (each test run starts its own X server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== Lab page is up to date with its sources"
node lab/build.mjs --check

echo "== native tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"

echo "== Lab unit tests"
node --test lab/test/unit/

echo "== Lab browser tests"
node --test --test-concurrency=1 lab/test/browser/

echo "== end-to-end tests of the program"
node --test --test-concurrency=1 shell/tests/e2e/

echo "All tests passed."
