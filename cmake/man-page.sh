#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the man page of one program from its own --help and --version (and each subcommand's
# --help), so the page cannot drift from the program. Runs the freshly built program in a
# private scratch home: no user folder, simulated card or log is touched.
#   man-page.sh OUT BINDIR PROGRAM "SHORT DESCRIPTION" STATIC.h2m [SUBCOMMAND...]
set -eu
out=$1 bindir=$2 program=$3 name=$4 static=$5
shift 5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
  XDG_RUNTIME_DIR="$scratch/run" XDG_CACHE_HOME="$scratch/cache" TMPDIR="$scratch" \
  KORDAL_SIM_STATE_DIR="$scratch/sim" KORDAL_SIM_CONFIG=none KORDAL_USER_REG="$scratch/user.reg" \
  KORDAL_SYSTEM_REG="$scratch/system.reg" DISPLAY= WAYLAND_DISPLAY= PATH="$bindir:$PATH"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"
# Preformatted help texts of the subcommands: roff needs leading dots and backslashes escaped.
generated="$scratch/commands.h2m"
includes="--include=$static"
if [ $# -gt 0 ]; then
  includes="$includes --include=$generated"
  echo "[COMMANDS]" >"$generated"
  for command in "$@"; do
    printf '.SS %s\n.nf\n' "$command" >>"$generated"
    "$program" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" >>"$generated"
    printf '.fi\n' >>"$generated"
  done
fi
# shellcheck disable=SC2086 # the include options are words of their own
help2man --no-info --section=1 --name="$name" $includes --output="$out.tmp" "$program"
mv "$out.tmp" "$out"
