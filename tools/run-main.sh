#!/usr/bin/env bash
# Starts the main job: the window where a display is available, the terminal front end otherwise.
set -euo pipefail
build=${1:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/upvantis" ]; then
  exec "$build/bin/upvantis"
elif [ -x "$build/bin/upvantis-cli" ]; then
  exec "$build/bin/upvantis-cli" --yes
else
  echo "Built so far:"; ls "$build/bin" "$build/lib" 2>/dev/null || true
fi
