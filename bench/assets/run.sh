#!/usr/bin/env bash
# Builds and runs the asset-store benchmark: against the program's own store when the build has
# it, otherwise against a generated store. BUILD_DIR picks the build folder (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target zl_assets_bench -j"$(nproc)" >/dev/null
bench="$build/bench/assets/zl_assets_bench"

if "$bench" --has-builtin-store; then
  "$bench"
else
  echo "(no built-in store in this build: using a generated one)"
  "$bench" --generated
fi
