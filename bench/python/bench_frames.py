#!/usr/bin/env python3
"""Frames per second of kordal's Board.frames() decoded to RGB, against the SDK's own C grab
with decoding (bench_c_grab), on one simulated board that delivers frames as fast as they
are taken. Prints both rates and the per-frame overhead of the Python path.

    PYTHONPATH=build/python python3 bench/python/bench_frames.py [--build build] [--frames 500]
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
    config = os.path.join(root, "boards.json")
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"boards": [{"family": "lumora", "slot": 1, "video": {"frameIntervalUs": 0}}]}, f)
    os.environ.update({
        "XDG_RUNTIME_DIR": os.path.join(root, "run"), "HOME": os.path.join(root, "home"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"), "XDG_STATE_HOME": os.path.join(root, "state"),
        "KORDAL_SIM_STATE_DIR": os.path.join(root, "simstate"), "KORDAL_SIM_CONFIG": config,
    })


def c_rate(build: str, frames: int) -> float:
    out = subprocess.run([os.path.join(build, "bin", "bench_c_grab"), str(frames)], check=True,
                         capture_output=True, text=True).stdout
    print("C grab + decode:       ", out.strip())
    return float(re.search(r"([\d.]+) frames/s", out).group(1))


def python_rate(frames: int, fmt: str) -> float:
    import kordal
    with kordal.open() as board:
        for _ in board.frames(count=10, format=fmt):  # warm the allocator and the decoder
            pass
        start, cpu = time.perf_counter(), time.process_time()
        taken = sum(1 for _ in board.frames(count=frames, format=fmt))
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
        stats = board.stats
    rate = taken / seconds
    print(f"Board.frames({fmt!r}): {' ' * (5 - len(fmt))}{taken} {board.size[0]}x{board.size[1]} frames in "
          f"{seconds:.4f} s: {rate:.1f} frames/s, {cpu / taken * 1e6:.0f} us CPU a frame "
          f"({stats.dropped} dropped, {stats.failed} failed)")
    return rate


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--frames", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3, help="best of this many runs each")
    args = parser.parse_args()
    private_environment(tempfile.mkdtemp(prefix="kordal-bench-"))
    sys.path.insert(0, os.path.join(args.build, "python"))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    # Alternating runs, so that load from elsewhere falls on both sides alike.
    c_rates, py_rates = [], []
    for _ in range(args.rounds):
        c_rates.append(c_rate(args.build, args.frames))
        py_rates.append(python_rate(args.frames, "rgb"))
    for fmt in ("bgrx", "gray", "raw"):
        python_rate(args.frames, fmt)
    # Each round's two runs are neighbours in time: their ratio is the least disturbed figure.
    paired = statistics.median(p / c for c, p in zip(c_rates, py_rates))
    print(f"median of the rounds' ratios: {paired:.3f}, per-frame overhead {(1 / paired - 1) * 100:+.1f} %")
    for name, c, py in (("median", statistics.median(c_rates), statistics.median(py_rates)),
                        ("best", max(c_rates), max(py_rates))):
        overhead = c / py - 1
        print(f"{name}: C {c:.1f} frames/s, Python rgb {py:.1f} frames/s; ratio {py / c:.3f}, "
              f"per-frame overhead {overhead * 100:+.1f} % (target <= 10 %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
