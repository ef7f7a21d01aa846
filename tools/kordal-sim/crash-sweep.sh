#!/usr/bin/env bash
# The whole upgrade (upvantis-cli --yes) killed as by kill -9 at many requests spread over
# erase, program, verify and reset; after each kill `kordal-sim list` must tell the truth
# about the card and a second run must recover it.
#   tools/kordal-sim/crash-sweep.sh [build folder] [points per stage] [parallel runs]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
per_stage=${2:-62}
jobs=${3:-4}
cli=$build/bin/upvantis-cli
tool=$build/bin/kordal-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
board='{"family": "lumora", "slot": 1, "firmware": {"image": "application", "revision": "0.1.0.7"},
        "timing": {"eraseUs": 0, "programUs": 0, "resetMs": 20}}'
echo "{\"boards\": [$board]}" >"$work/plain.json"

# Private folders per run: state, user folders and the card lock.
run_env() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run"
  echo env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_STATE_HOME="$dir/home/.local/state" KORDAL_SIM_STATE_DIR="$dir/state" TMPDIR="$dir"
}

# One clean run with the stage trace: where each stage starts, and the revisions.
mkdir -p "$work/trace"
$(run_env "$work/trace") KORDAL_SIM_CONFIG="$work/plain.json" KORDAL_SIM_PHASES="$work/phases" \
  "$cli" --yes >"$work/trace/out" 2>&1 || { echo "the clean run failed:"; cat "$work/trace/out"; exit 1; }
new_rev=$($(run_env "$work/trace") KORDAL_SIM_CONFIG="$work/plain.json" "$tool" list |
  sed -n 's/.*running: Application image, revision \([0-9.]*\),.*/\1/p')
declare -A at
while read -r name n; do at[$name]=$n; done <"$work/phases"
for s in erase program verify reset end; do
  [ -n "${at[$s]:-}" ] || { echo "no $s stage in the trace:"; cat "$work/phases"; exit 1; }
done
echo "stages at requests: erase ${at[erase]}, program ${at[program]}, verify ${at[verify]}," \
  "reset ${at[reset]}, end ${at[end]}; new firmware $new_rev"

# Points: evenly over erase, program and verify; the reset stage is short, so every request
# from a little before the reset command to the end of the run, then evenly if more remain.
points=()
spread() {  # from to count
  local from=$1 to=$2 count=$3 i
  for ((i = 0; i < count; ++i)); do points+=($((from + (to - from) * i / count))); done
}
spread "${at[erase]}" "${at[program]}" "$per_stage"
spread "${at[program]}" "${at[verify]}" "$per_stage"
spread "${at[verify]}" "${at[reset]}" "$per_stage"
reset_from=$((at[reset] - 10))
reset_span=$((at[end] - reset_from))
if ((reset_span <= per_stage)); then
  for ((k = reset_from; k < at[end]; ++k)); do points+=($k); done
else
  spread "$reset_from" "${at[end]}" "$per_stage"
fi
mapfile -t points < <(printf '%s\n' "${points[@]}" | sort -n -u)

# What list must say after a kill at request k (request k itself is never answered), as an
# extended regular expression. While the program stage writes the all-ones pages past the
# image's end, the region already holds the whole new image.
expected_after() {
  local k=$1
  if ((k <= at[erase])); then echo "running: Application image, revision 0\.1\.0\.7"
  elif ((k <= at[program])); then echo "at the next reset: Factory image"
  elif ((k <= at[verify])); then echo "at the next reset: Factory image|application region: valid image, revision $new_rev"
  elif ((k <= at[reset])); then echo "application region: valid image, revision $new_rev"
  else echo "running: Application image, revision $new_rev"
  fi
}

one() {
  local k=$1 dir="$work/k$1" status
  mkdir -p "$dir"
  echo "{\"crashAt\": {\"request\": $k}, \"boards\": [$board]}" >"$dir/crash.json"
  $(run_env "$dir") KORDAL_SIM_CONFIG="$dir/crash.json" "$cli" --yes >"$dir/killed" 2>&1
  status=$?
  if [ "$status" != 137 ]; then echo "k=$k: the run was not killed (exit $status)"; return 1; fi
  if ! $(run_env "$dir") KORDAL_SIM_CONFIG="$work/plain.json" "$tool" list >"$dir/list" 2>&1; then
    echo "k=$k: kordal-sim list failed:"; cat "$dir/list"; return 1
  fi
  local want
  want=$(expected_after "$k")
  if ! grep -qE "$want" "$dir/list"; then
    echo "k=$k: list does not say \"$want\":"; cat "$dir/list"; return 1
  fi
  if ! $(run_env "$dir") KORDAL_SIM_CONFIG="$work/plain.json" "$cli" --yes >"$dir/rerun" 2>&1; then
    echo "k=$k: the rerun failed:"; tail -5 "$dir/rerun"; return 1
  fi
  $(run_env "$dir") KORDAL_SIM_CONFIG="$work/plain.json" "$tool" list >"$dir/list2" 2>&1
  if ! grep -q "running: Application image, revision $new_rev" "$dir/list2" ||
    ! grep -q "valid image, revision $new_rev" "$dir/list2"; then
    echo "k=$k: not recovered:"; cat "$dir/list2"; return 1
  fi
  rm -rf "$dir"
}
export -f one run_env expected_after
export work board cli tool new_rev

failed=0
for ((i = 0; i < ${#points[@]}; i += jobs)); do
  pids=()
  for k in "${points[@]:i:jobs}"; do
    one "$k" 2>/dev/null &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
done
echo "crash sweep: ${#points[@]} crash points, $failed failed"
[ "$failed" = 0 ]
