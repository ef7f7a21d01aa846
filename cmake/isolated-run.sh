#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs one program in a private set of per-user folders, so that it shares no lock, log,
# registry file or simulated card with another test run, another checkout or the user's own
# programs; removes the folders afterwards. Every test program runs through it (ctest and
# GoogleTest discovery alike); benchmarks are run through it by hand.
#
# Usage: isolated-run.sh PROGRAM [ARGS...]
#
# Always private: HOME, the XDG folders, TMPDIR and the simulator's state folder. The named
# locks live in XDG_RUNTIME_DIR and the simulator saves its cards at exit, so no caller's value
# of these may leak in, not even a test's own.
#
# The inputs a test may choose (the two registry files, the simulator configuration, the
# debugger output) keep the value a test gave them in its ENVIRONMENT properties; any other
# value, one merely inherited from the caller, is replaced: the registry files by absent files
# in the private folder, the other two are unset. A value counts as the test's own when it
# differs from the one in the environment this launcher's parent (ctest) started with.
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi

# The folder's paths stay short: the runtime folder may hold sockets, whose paths are limited to
# 107 bytes, and system libraries have failed on long cache paths (fontconfig leaks under ASan).
# So it goes under the caller's TMPDIR only when that is short too, else under /tmp.
parent=/tmp
if [ -n "${TMPDIR-}" ] && [ "${#TMPDIR}" -le 40 ] && [ -d "$TMPDIR" ]; then parent=$TMPDIR; fi
base=$(mktemp -d "$parent/kordal-test.XXXXXXXX") || exit 1
chmod 700 "$base"
for d in run home config state cache data tmp sim-state; do
  mkdir -m 700 "$base/$d" || exit 1
done

# The parent's starting environment, by name.
declare -A outer=()
if [ -r "/proc/$PPID/environ" ]; then
  parent_readable=1
  while IFS= read -r -d '' entry; do
    outer["${entry%%=*}"]=$entry
  done <"/proc/$PPID/environ"
else
  parent_readable=0
fi

# True when NAME's value (or its absence) here is not the one the parent started with.
own_value() {
  local name=$1 here
  # Without the parent's environment nothing tells an inherited value from a test's own:
  # keeping it is the choice that leaves the test's fixtures working.
  [ "$parent_readable" = 1 ] || return 0
  if [ -n "${!name+set}" ]; then here="$name=${!name}"; else here=""; fi
  [ "$here" != "${outer[$name]-}" ]
}

# Decided before anything below changes the environment.
declare -A keep=()
for name in KORDAL_USER_REG KORDAL_SYSTEM_REG KORDAL_SIM_CONFIG KORDAL_DEBUG_OUTPUT; do
  if own_value "$name"; then keep[$name]=1; fi
done

export XDG_RUNTIME_DIR=$base/run HOME=$base/home XDG_CONFIG_HOME=$base/config \
  XDG_STATE_HOME=$base/state XDG_CACHE_HOME=$base/cache XDG_DATA_HOME=$base/data \
  TMPDIR=$base/tmp KORDAL_SIM_STATE_DIR=$base/sim-state
[ -n "${keep[KORDAL_USER_REG]-}" ] || export KORDAL_USER_REG=$base/config/sorvik/user.reg
[ -n "${keep[KORDAL_SYSTEM_REG]-}" ] || export KORDAL_SYSTEM_REG=$base/system.reg
[ -n "${keep[KORDAL_SIM_CONFIG]-}" ] || unset KORDAL_SIM_CONFIG
[ -n "${keep[KORDAL_DEBUG_OUTPUT]-}" ] || unset KORDAL_DEBUG_OUTPUT

# The program runs as a child so that the folders can be removed after it; signals that
# end the launcher are passed on first.
child=
forward() {
  [ -n "$child" ] && kill -s "$1" "$child" 2>/dev/null
}
for sig in INT TERM HUP QUIT; do
  trap "forward $sig" "$sig"
done
"$@" &
child=$!
# wait returns early when a trapped signal arrives; wait again until the child is gone.
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
rm -rf "$base"

# A program killed by a signal ends this launcher by the same signal, so the caller sees a
# crash as a crash, not as an exit status.
if [ "$status" -gt 128 ]; then
  sig=$((status - 128))
  trap - "$sig" 2>/dev/null
  kill -"$sig" $$ 2>/dev/null
fi
exit "$status"
