#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Frames per second and CPU time a frame of kordal's Board.frames() decoded to RGB, against
the SDK's own C grab with decoding (bench_c_grab), on one simulated board. Prints both sides
and the per-frame overhead of the Python path.

    PYTHONPATH=build/python python3 bench/python/bench_frames.py [--build build] [--frames 500]

Two boards. An unpaced one delivers frames as fast as they are taken: the C side decodes
every frame in the grab callback, while Board.frames() copies each frame there and decodes
only those the loop takes, dropping the rest undecoded, and overlaps the board's own work with
its decoding; its rate is the figure this benchmark always printed, but the two sides do not
do the same work. A paced one delivers a frame every --interval-us, slow enough for both sides
to decode every frame: the same frames delivered and decoded on both sides, compared by CPU
time a frame (the process's, all threads).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def private_environment(root: str) -> None:
    for name in ("run", "home", "config", "state", "simstate"):
        os.makedirs(os.path.join(root, name), mode=0o700)
    os.environ.update({
        "XDG_RUNTIME_DIR": os.path.join(root, "run"), "HOME": os.path.join(root, "home"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"), "XDG_STATE_HOME": os.path.join(root, "state"),
        "KORDAL_SIM_STATE_DIR": os.path.join(root, "simstate"),
    })


def board_config(root: str, interval_us: int) -> str:
    path = os.path.join(root, f"boards-{interval_us}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"boards": [{"family": "lumora", "slot": 1, "video": {"frameIntervalUs": interval_us}}]}, f)
    return path


def c_run(build: str, frames: int, config: str) -> dict:
    out = subprocess.run([os.path.join(build, "bin", "bench_c_grab"), str(frames), "10"], check=True,
                         capture_output=True, text=True, env=dict(os.environ, KORDAL_SIM_CONFIG=config)).stdout
    print("  C grab + decode:       ", out.strip().replace("\n", "\n" + " " * 26))
    warm = re.search(r"after \d+ warm-up frames: \d+ frames in [\d.]+ s: ([\d.]+) frames/s, ([\d.]+) us CPU", out)
    return {"from_start": float(re.search(r"([\d.]+) frames/s", out).group(1)),
            "rate": float(warm.group(1)), "cpu_us": float(warm.group(2)), "dropped": 0}


def python_child(frames: int, fmt: str) -> None:
    """Runs in a process of its own, so that each side's board configuration applies."""
    import kordal
    with kordal.open() as board:
        for _ in board.frames(count=10, format=fmt):  # warm the allocator and the decoder
            pass
        start, cpu = time.perf_counter(), time.process_time()
        taken = sum(1 for _ in board.frames(count=frames, format=fmt))
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        stats = board.stats
        print(json.dumps({"taken": taken, "seconds": seconds, "cpu": cpu, "dropped": stats.dropped,
                          "failed": stats.failed, "width": board.size[0], "height": board.size[1]}))


def python_run(build: str, frames: int, fmt: str, config: str) -> dict:
    out = subprocess.run([sys.executable, __file__, "--build", build, "--child", fmt, "--frames", str(frames)],
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, KORDAL_SIM_CONFIG=config)).stdout
    r = json.loads(out.strip().splitlines()[-1])
    rate, cpu_us = r["taken"] / r["seconds"], r["cpu"] / r["taken"] * 1e6
    print(f"  Board.frames({fmt!r}): {' ' * (5 - len(fmt))}{r['taken']} {r['width']}x{r['height']} frames in "
          f"{r['seconds']:.4f} s: {rate:.1f} frames/s, {cpu_us:.0f} us CPU a frame "
          f"({r['dropped']} dropped, {r['failed']} failed)")
    return {"rate": rate, "cpu_us": cpu_us, "dropped": r["dropped"]}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--frames", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5, help="alternating runs of each side")
    parser.add_argument("--interval-us", type=int, default=1500, help="frame interval of the paced board")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    if args.child:
        python_child(args.frames, args.child)
        return 0
    root = tempfile.mkdtemp(prefix="kordal-bench-")
    private_environment(root)
    unpaced, paced = board_config(root, 0), board_config(root, args.interval_us)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    # Alternating runs, so that load from elsewhere falls on both sides alike.
    runs = {"unpaced": ([], []), "paced": ([], [])}
    for i in range(args.rounds):
        for name, config in (("unpaced", unpaced), ("paced", paced)):
            print(f"round {i + 1}, {name} board")
            runs[name][0].append(c_run(args.build, args.frames, config))
            runs[name][1].append(python_run(args.build, args.frames, "rgb", config))
    print("the other formats, unpaced board:")
    for fmt in ("bgrx", "gray", "raw"):
        python_run(args.build, args.frames, fmt, unpaced)

    c_runs, py_runs = runs["unpaced"]
    c_rates, py_rates = [c["from_start"] for c in c_runs], [p["rate"] for p in py_runs]
    print("unpaced board, frame rates (the figure earlier versions printed; the sides do different work):")
    # Each round's two runs are neighbours in time: their ratio is the least disturbed figure.
    paired = statistics.median(p / c for c, p in zip(c_rates, py_rates))
    print(f"  median of the rounds' ratios: {paired:.3f}, per-frame overhead {(1 / paired - 1) * 100:+.1f} %")
    for name, c, py in (("median", statistics.median(c_rates), statistics.median(py_rates)),
                        ("best", max(c_rates), max(py_rates))):
        print(f"  {name}: C {c:.1f} frames/s, Python rgb {py:.1f} frames/s; ratio {py / c:.3f}, "
              f"per-frame overhead {(c / py - 1) * 100:+.1f} %")
    dropped = sum(p["dropped"] for p in py_runs)
    cpu = statistics.median(p["cpu_us"] / c["cpu_us"] - 1 for c, p in zip(c_runs, py_runs))
    print(f"  CPU time per delivered frame: median overhead {cpu * 100:+.1f} % (Python dropped {dropped} frames "
          f"over {len(py_runs) * args.frames} delivered, each copied, none decoded)")

    c_runs, py_runs = runs["paced"]
    dropped = sum(p["dropped"] for p in py_runs)
    overheads = [p["cpu_us"] / c["cpu_us"] - 1 for c, p in zip(c_runs, py_runs)]
    rates = [p["rate"] / c["rate"] for c, p in zip(c_runs, py_runs)]
    print(f"paced board, a frame every {args.interval_us} us, every frame decoded on both sides "
          f"(Python dropped {dropped}):")
    print(f"  CPU time a frame: C {statistics.median(c['cpu_us'] for c in c_runs):.0f} us, Python rgb "
          f"{statistics.median(p['cpu_us'] for p in py_runs):.0f} us (medians); per-frame overhead "
          f"{statistics.median(overheads) * 100:+.1f} % [{min(overheads) * 100:+.1f} .. {max(overheads) * 100:+.1f}] "
          f"(median of the rounds' ratios [range]; target <= 10 %); frame-rate ratio {statistics.median(rates):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
