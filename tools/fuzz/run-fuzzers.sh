#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds every libFuzzer target (fuzz_*) with clang into build-fuzz/ and runs each one for a
# bounded time. Exits non-zero when a build fails or a target finds a crash.
#
# Usage: tools/fuzz/run-fuzzers.sh [seconds per target, default 30]
set -eu

seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KORDAL_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 4)

# The whole tree is built with ASan and UBSan so that a fault inside a library is caught
# where it happens, not only when it reaches the harness.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORDAL_FUZZ=ON -DKORDAL_BUILD_GUI=OFF -DKORDAL_BUILD_BENCH=OFF \
  -DKORDAL_SANITIZE=address,undefined >/dev/null

targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ -z "$targets" ]; then
  echo "run-fuzzers: no fuzz_* targets found" >&2
  exit 1
fi
ninja -C "$build" $targets

status=0
for t in $targets; do
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  # New inputs go to the build folder's corpus; the committed seeds are read alongside.
  seeds=""
  [ -d "$root/fuzz/seeds/$t" ] && seeds="$root/fuzz/seeds/$t"
  dict=""
  [ -f "$root/fuzz/dicts/$t.dict" ] && dict="-dict=$root/fuzz/dicts/$t.dict"
  echo "run-fuzzers: $t for ${seconds}s"
  # Private user folders, as for the tests: no fuzzed card or log reaches the user's own.
  # Crash reproducers land in the build folder, named after the target; an input that takes
  # more than 10 s counts as a fault too.
  # shellcheck disable=SC2086
  if ! "$build/bin/kordal-isolated" "$build/bin/$t" -max_total_time="$seconds" -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$build/$t-" $dict "$corpus" $seeds; then
    echo "run-fuzzers: $t FAILED (reproducer under $build/$t-*)" >&2
    status=1
  fi
done
exit $status
