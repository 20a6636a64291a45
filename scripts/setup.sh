#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (apt and npm), then builds it.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  cmake pkg-config g++ make
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-plugins-bad gstreamer1.0-libav
  libbrotli-dev brotli libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev zlib1g-dev libssl-dev
  libx11-dev xvfb xauth x11-utils openbox chromium ffmpeg sox imagemagick
  nodejs npm python3-fonttools fonts-dejavu-core ca-certificates openssl
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node from elsewhere (nvm, a newer package) is fine as long as it runs.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
pkgs=()
for p in "${missing[@]}"; do [ -n "$p" ] && pkgs+=("$p"); done
if [ ${#pkgs[@]} -gt 0 ]; then
  echo "setup: installing ${pkgs[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${pkgs[@]}"
fi

# The tests use the test runner of Node 18.19 and later (Debian 12 ships 18.20); package.json
# says which release is the oldest that works.
need_node=$(sed -n 's/^ *"node": *">=\([0-9.]*\)".*/\1/p' package.json)
have_node=$(node -p process.versions.node)
if ! printf '%s\n%s\n' "$need_node" "$have_node" | sort -V -C; then
  echo "setup: $(command -v node) is Node $have_node; the build and the tests need Node $need_node or newer." >&2
  echo "setup: install Debian's own (apt-get install nodejs npm) or a newer Node, and put it first in PATH." >&2
  exit 1
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
