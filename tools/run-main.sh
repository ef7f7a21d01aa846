#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Starts the main job: the window where a display answers, the terminal front end otherwise.
# A DISPLAY left over from an ended session (no server behind it) counts as no display.
set -euo pipefail
build=${1:-build}

display_answers() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/nonexistent}/$socket
    [ -S "$socket" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && timeout 5 xdpyinfo >/dev/null 2>&1
}

if [ -x "$build/bin/upvantis" ] && display_answers; then
  exec "$build/bin/upvantis"
elif [ -x "$build/bin/upvantis-cli" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "The display ${DISPLAY:-$WAYLAND_DISPLAY} does not answer: running the terminal front end." >&2
  fi
  exec "$build/bin/upvantis-cli" --yes
else
  echo "Built so far:"; ls "$build/bin" "$build/lib" 2>/dev/null || true
fi
