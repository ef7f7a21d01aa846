#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the screenshot program on a private X server; skipped (77) where there is none.
# Usage: screenshot.sh PROGRAM SCENE OUTPUT.png
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: screenshot skipped"
  exit 77
fi
rm -f "$3"
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x800x24" "$1" "$2" "$3"
