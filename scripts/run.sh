#!/usr/bin/env bash
# Sets up what the program needs (the first run installs and builds), then starts Zandor Lab.
set -euo pipefail
cd "$(dirname "$0")/.."

# The program is a window on the desktop: without a graphical session it could only fail, and
# only after minutes of set-up. Checked first.
no_display() {
  echo "run: Zandor Lab opens a window and needs a graphical session: $1." >&2
  echo "run: start it from a desktop session (or with ssh -X)." >&2
  echo "run: for a screen of its own without a display, run it under xvfb-run (Debian's xvfb package: apt-get install xvfb xauth)." >&2
  echo "run: nothing was installed or built. ./scripts/test.sh needs no display." >&2
  exit 1
}
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  socket=$WAYLAND_DISPLAY
  [ "${socket#/}" = "$socket" ] && socket="${XDG_RUNTIME_DIR:-}/$socket"
  [ -S "$socket" ] || no_display "WAYLAND_DISPLAY is $WAYLAND_DISPLAY, but there is no such display ($socket)"
elif [ -n "${DISPLAY:-}" ]; then
  # A local X display ":N" has its socket in /tmp/.X11-unix; remote ones (host:N) are not checked.
  if [[ $DISPLAY =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && [ ! -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]; then
    no_display "DISPLAY is $DISPLAY, but no X server runs there"
  fi
else
  no_display "neither DISPLAY nor WAYLAND_DISPLAY is set"
fi

bash scripts/setup.sh
exec ./build/zandor-lab "$@"
