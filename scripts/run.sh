#!/usr/bin/env bash
# Sets up what the program needs (the first run installs and builds), then starts Zandor Lab.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec ./build/zandor-lab "$@"
