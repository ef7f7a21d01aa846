"""Several threads, the interpreter lock, and Ctrl-C."""

import threading
import time

import pytest

import kordal
from conftest import BOARDS, run_python

SLOW = {"family": "lumora", "slot": 7, "video": {"frameIntervalUs": 400000}}


def test_two_threads_making_their_first_frames_at_once():
    # NumPy is first touched by the module itself; two threads racing to their first frame
    # once hung for good. The child must finish well inside the time limit.
    result = run_python("""
        import sys, threading
        import kordal
        done = []
        def grab(slot):
            with kordal.open(slot=slot) as board:
                for frame in board.frames(count=3, format="gray"):
                    pass
            done.append(slot)
        threads = [threading.Thread(target=grab, args=(s,)) for s in (3, 8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(sorted(done))
    """, BOARDS, timeout=10)
    assert result.returncode == 0 and result.stdout.strip() == "[3, 8]", result.stderr


def test_six_threads_opening_and_closing_boards():
    result = run_python("""
        import threading
        import kordal
        opened = []
        def churn(slot):
            for i in range(40):
                board = kordal.open(slot=slot)
                if i % 2:
                    board.close()
                del board
                opened.append(slot)
        threads = [threading.Thread(target=churn, args=((3, 8)[n % 2],)) for n in range(6)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(opened))
    """, BOARDS)
    assert result.returncode == 0 and result.stdout.strip() == "240", result.stderr
    assert "unregistered" not in result.stderr


def test_other_threads_run_while_a_slow_board_is_waited_for():
    ticks = 0
    stop = threading.Event()

    def count() -> None:
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        board = kordal.open(slot=7)
        seen = []
        for step in (lambda: board.snap("gray"), lambda: next(iter(board.frames(timeout=2)))):
            before = ticks
            step()
            seen.append(ticks - before)
        frames = board.frames(format="gray", timeout=2)
        next(frames)
        before = ticks
        del frames, board  # stops the grab and closes the board
        seen.append(ticks - before)
    finally:
        stop.set()
        counter.join()
    # Each wait lasts a good part of the 400 ms frame time; the counter ticks every ~1 ms.
    assert all(n > 20 for n in seen[:2]), seen


SIGINT_DURING_FRAMES = """
    import os, signal, threading, time
    import kordal
    # As in a terminal, also when the test runner started this with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    board = kordal.open(slot=3)
    frames = board.frames(timeout=None)
    next(frames)
    threading.Timer({after}, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    try:
        for frame in frames:
            pass
    except KeyboardInterrupt:
        print("interrupted", round(time.monotonic() - start - {after}, 3))
    except BaseException as e:
        print("other", type(e).__name__, e)
    board.snap()  # the grab stopped
    print("snapped")
"""


@pytest.mark.parametrize("video, faults, after", [
    ({"frameIntervalUs": 400000}, {}, 0.5),
    # removed after a few frames and never back: the wait goes on until Ctrl-C
    ({"frameIntervalUs": 20000}, {"removeAfter": {"requests": 120, "reinsertMs": 600000}}, 2.0),
], ids=["live", "removed"])
def test_ctrl_c_during_frames_is_a_keyboard_interrupt(video, faults, after):
    board = {"family": "lumora", "slot": 3, "video": video, "faults": faults}
    result = run_python(SIGINT_DURING_FRAMES.format(after=after), [board])
    lines = result.stdout.split("\n")
    assert lines[0].startswith("interrupted"), (result.stdout, result.stderr)
    assert float(lines[0].split()[1]) < 0.5
    if not faults:
        assert lines[1] == "snapped"
