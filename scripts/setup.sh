#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (apt and npm), then builds it. Safe to run again:
# it installs only what is missing and builds only what changed.
#
#   scripts/setup.sh           what building and running the program needs; builds the program
#   scripts/setup.sh --tests   also what the tests need; builds the tests' programs too
#   scripts/setup.sh --bench   as --tests, and what only the benchmarks read (see BENCH_PACKAGES)
#   scripts/setup.sh --debian-node
#                              as --tests, and Debian 12's own Node (18.x) in build/debian-node
#                              beside the Node of the PATH, for a second run of the Node suites
#                              (scripts/test.sh --debian-node; CI does this)
#
# It says what it does in a line per step. The full output of every step goes to
# build/setup.log (the previous set-up's log stays as build/setup.log.1); when a step fails,
# the end of that log is shown.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
bench=0
debian_node=0
for a in "$@"; do
  case $a in
    --tests) tests=1 ;;
    --bench) tests=1 bench=1 ;;
    --debian-node) tests=1 debian_node=1 ;;
    *) echo "setup: unknown option $a (--tests, --bench, --debian-node)" >&2; exit 2 ;;
  esac
done

# To build the program and run it (the GStreamer plugins give the web view its H.264 and AAC
# codecs; GoogleTest and the X11 headers are needed to configure the build, which defines the
# tests' targets too). With plugins-ugly the web view's H.264 encoder is x264 instead of
# OpenH264: less CPU a frame and a better picture at the Lab's bit rate (README, "Platform
# notes"); GStreamer loads it as a plugin, the program links nothing of it.
RUN_PACKAGES=(
  cmake pkg-config g++ make
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libbrotli-dev brotli libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev zlib1g-dev libssl-dev
  libx11-dev libxtst-dev nodejs npm python3-fonttools fonts-dejavu-core ca-certificates openssl
)
# Only the tests call these: the X server and window manager of the end-to-end tests and their
# X tools, the browser of the Lab's browser tests, and the tools that make fixtures and check
# outputs (ffmpeg/ffprobe, sox/soxi, convert/identify, unzip).
TEST_PACKAGES=(xvfb xauth x11-utils openbox chromium ffmpeg sox imagemagick unzip)
# Only the benchmarks read these: photographs (desktop backgrounds) that they enlarge into their
# 24 MP photos, and vips, a bound beside ffmpeg in the photo export benchmark.
BENCH_PACKAGES=(mate-backgrounds libvips-tools)
# Debian's Node 18 loads these builtins from /usr/share/nodejs, not from its own files.
DEBIAN_NODE_PACKAGES=(node-acorn node-cjs-module-lexer node-undici)

mkdir -p build
LOG=build/setup.log
[ -f "$LOG" ] && mv -f "$LOG" "$LOG.1"
: >"$LOG"
started=$SECONDS

say() { printf 'setup: %s\n' "$*"; }

# step TEXT COMMAND...: runs COMMAND with its output in the log, and says how long it took.
step() {
  local text=$1 t0=$SECONDS rc=0
  shift
  printf 'setup: %s ... ' "$text"
  printf '\n== %s\n' "$text" >>"$LOG"
  "$@" >>"$LOG" 2>&1 </dev/null || rc=$?
  if [ "$rc" = 0 ]; then
    printf 'done, %d s\n' $((SECONDS - t0))
    return
  fi
  printf 'failed (exit %d), %d s\n' "$rc" $((SECONDS - t0))
  echo "setup: the last lines of $LOG:" >&2
  tail -n 40 "$LOG" >&2
  exit "$rc"
}

# The tests use the test runner of Node 18.19 and later (Debian 12 ships 18.20); package.json
# says which release is the oldest that works. A Node already on the PATH is checked before
# anything is installed; where there is none, apt brings Debian's own.
need_node=$(sed -n 's/^ *"node": *">=\([0-9.]*\)".*/\1/p' package.json)
check_node() {
  have_node=$(node -p process.versions.node)
  if ! printf '%s\n%s\n' "$need_node" "$have_node" | sort -V -C; then
    say "$(command -v node) is Node $have_node; the build and the tests need Node $need_node or newer." >&2
    say "install Debian's own (apt-get install nodejs npm) or a newer Node, and put it first in PATH." >&2
    exit 1
  fi
}
had_node=0
if command -v node >/dev/null; then
  check_node
  had_node=1
fi

# Debian's own Node is wanted beside the one of the PATH only when that one is another.
if [ "$debian_node" = 1 ] && [ "$had_node" = 1 ] && [ "${have_node%%.*}" = 18 ] &&
  dpkg-query -W -f='${Status}' libnode108 2>/dev/null | grep -q 'install ok installed'; then
  say "the Node of the PATH is Debian's own ($have_node): the Node suites run once, under it"
  debian_node=0
  rm -rf build/debian-node
fi

packages=("${RUN_PACKAGES[@]}")
[ "$tests" = 1 ] && packages+=("${TEST_PACKAGES[@]}")
[ "$bench" = 1 ] && packages+=("${BENCH_PACKAGES[@]}")
[ "$debian_node" = 1 ] && packages+=("${DEBIAN_NODE_PACKAGES[@]}")
missing=()
for p in "${packages[@]}"; do
  # Node from elsewhere (nvm, a newer package) is fine as long as it runs.
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then command -v node >/dev/null && command -v npm >/dev/null && continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      say "${#missing[@]} Debian packages are missing and there is no sudo; as root, run:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
    # Any password question comes now, on its own line, not in the middle of a step. (Not
    # "sudo -v": that asks for a password even where sudo is allowed without one for the user.)
    sudo true
  fi
  step "updating the package lists (apt)" "${as_root[@]}" apt-get update
  # apt's own figures for what comes now (a dry run, which needs no lock): the packages asked
  # for bring many more with them.
  plan=$(LC_ALL=C apt-get install --assume-no -o Debug::NoLocking=1 --no-install-recommends "${missing[@]}" 2>&1 || true)
  count=$(sed -n 's/^[0-9]* upgraded, \([0-9]*\) newly installed.*/\1/p' <<<"$plan")
  fetch=$(sed -n 's/^Need to get \([0-9.,]* [kMG]*B\).*/\1/p' <<<"$plan")
  disk=$(sed -n 's/^After this operation, \([0-9.,]* [kMG]*B\) of additional disk space.*/\1/p' <<<"$plan")
  if [ -n "$count" ]; then
    say "apt will install $count Debian packages (${#missing[@]} needed here and what they depend on):" \
      "${fetch:-0 B} to download, ${disk:-0 B} on disk."
  else
    count="${#missing[@]}"
  fi
  say "This takes several minutes (five or more on a fresh system), with no output meanwhile; it goes to $LOG."
  step "installing $count Debian packages" \
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "$had_node" = 1 ] || check_node

# Debian 12's Node (the nodejs and libnode108 packages of its archive) unpacked into
# build/debian-node, and build/debian-node/bin/node, which starts it with its library.
fetch_debian_node() {
  local version=$1 dir=$PWD/build/debian-node lib
  rm -rf "$dir" "$dir.new"
  mkdir -p "$dir.new/debs"
  (cd "$dir.new/debs" && apt-get download "nodejs=$version" "libnode108=$version")
  for deb in "$dir.new"/debs/*.deb; do dpkg-deb -x "$deb" "$dir.new"; done
  rm -rf "$dir.new/debs"
  lib=$(find "$dir.new/usr/lib" -name 'libnode.so.108' | head -n 1)
  lib=${lib%/*}
  mkdir -p "$dir.new/bin"
  {
    echo '#!/bin/sh'
    echo "# Debian 12's Node $version, with the library that came with it."
    echo 'root=$(cd "$(dirname "$0")/.." && pwd)'
    echo "LD_LIBRARY_PATH=\"\$root/${lib#"$dir.new/"}\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}\" exec \"\$root/usr/bin/node\" \"\$@\""
  } >"$dir.new/bin/node"
  chmod 755 "$dir.new/bin/node"
  echo "$version" >"$dir.new/version"
  mv "$dir.new" "$dir"
  "$dir/bin/node" -e 'console.log("Node " + process.version + " runs")'
}
if [ "$debian_node" = 1 ]; then
  # libnode108 is Debian 12's Node 18 only; its candidate names the version of both packages.
  node_version=$(LC_ALL=C apt-cache policy libnode108 | sed -n 's/^ *Candidate: //p')
  if [ -z "$node_version" ] || [ "$node_version" = "(none)" ]; then
    say "apt knows no libnode108: Debian 12's own Node needs Debian 12's package lists." >&2
    exit 1
  fi
  if [ "$(cat build/debian-node/version 2>/dev/null)" != "$node_version" ]; then
    step "fetching Debian's own Node ($node_version) into build/debian-node" fetch_debian_node "$node_version"
  fi
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  step "installing the npm packages of the lockfile" npm ci --no-audit --no-fund
fi

step "configuring the build" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
if [ "$tests" = 1 ]; then
  step "building the program and the tests' programs (minutes the first time)" cmake --build build -j"$(nproc)"
else
  step "building the program (a few minutes the first time)" cmake --build build -j"$(nproc)" --target zandor-lab
fi
warnings=$(grep -c 'warning:' "$LOG" || true)
[ "$warnings" != 0 ] && say "$warnings compiler warnings, see $LOG"
extra=
[ "$debian_node" = 1 ] && extra=", and Debian's own $node_version in build/debian-node"
say "ready in $((SECONDS - started)) s (Node $have_node$extra; full output in $LOG)"
