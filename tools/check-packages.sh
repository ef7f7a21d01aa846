#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages of `make deb` with apt, runs the installed programs as a user
# would (no build tree, no library or plugin path set), then removes them again.
#   tools/check-packages.sh [FOLDER]   (default build-deb)
set -euo pipefail
debs=$(cd "${1:-build-deb}" && pwd)
packages=(libkordal1 libkordal-dev kordal-tools upvantis gstreamer1.0-kordal python3-kordal)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
files=()
for package in "${packages[@]}"; do files+=("$debs/${package}_"*.deb); done
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${files[@]}" >/dev/null

# A private user: the installed programs find their simulated card, log settings and locks there.
mkdir -m 700 "$work/home" "$work/run"
cd "$work"
run() { echo "+ $*"; env -u LD_LIBRARY_PATH -u PYTHONPATH -u GST_PLUGIN_PATH -u DISPLAY -u WAYLAND_DISPLAY \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache" TMPDIR="$work" \
  GST_REGISTRY="$work/gst-registry.bin" "$@"; }

for program in kordal-ctl kordal-sim kordal-view upvantis upvantis-cli upvantis-fwpack; do
  path=$(command -v "$program")
  [ "$path" = "/usr/bin/$program" ] || { echo "$program is not the installed one: $path" >&2; exit 1; }
  if readelf -d "$path" | grep -qE 'RPATH|RUNPATH'; then echo "$program carries a run path" >&2; exit 1; fi
  run "$program" --version
  man -w "$program" >/dev/null
done
run upvantis-cli --yes --quiet
run kordal-ctl snap -o snap.png
[ -s snap.png ] || { echo "kordal-ctl snap wrote no picture" >&2; exit 1; }
# Debian's interpreter: a python3 earlier on PATH (a pyenv shim) does not read dist-packages.
run /usr/bin/python3 -c 'import kordal, sys
print("kordal", kordal.__version__ if hasattr(kordal, "__version__") else "", kordal.__file__)
assert kordal.__file__.startswith("/usr/lib/python3/dist-packages/"), kordal.__file__
with kordal.open() as board:
    rgb = board.snap("rgb")
assert rgb.ndim == 3 and rgb.shape[2] == 3 and rgb.any(), rgb.shape
print("snapped", rgb.shape)'
run gst-inspect-1.0 kordalsrc | grep -E '^  (Filename|Version)'
run gst-launch-1.0 -q kordalsrc num-buffers=3 ! fakesink
cc -o consumer "$source_dir/tests/kordal/install/consumer/main.c" $(pkg-config --cflags --libs kordal)
run ./consumer
echo "installed packages work"
