"""Failed frames, a removed card, and the exception that reaches the caller."""

import time

import pytest

import kordal
from conftest import run_python


@pytest.mark.parametrize("slot, family", [(9, "lumora"), (10, "pellix")])
def test_every_frame_failing_raises_the_sdk_failure(slot, family):
    with kordal.open(slot=slot) as board:
        assert board.family == family
        start = time.monotonic()
        with pytest.raises(kordal.Error) as caught:
            next(board.frames(timeout=0.3))
        waited = time.monotonic() - start
        stats = board.stats
    assert not isinstance(caught.value, kordal.TimeoutError)
    assert caught.value.code == 9 and "frames failed" in str(caught.value)
    assert stats.failed >= 3 and stats.delivered == 0
    assert waited < 2


REMOVED = """
    import time
    import kordal
    board = kordal.open(slot=3)
    frames = board.frames(timeout=0.5, meta=True)
    numbers, outcomes = [], []
    start = time.monotonic()
    while len(numbers) < {wanted} and time.monotonic() - start < 8:
        try:
            frame, info = next(frames)
            numbers.append((info.sequence, info.timestamp_ns))
        except kordal.Error as e:
            outcomes.append(type(e).__name__)
            if type(e).__name__ == "RemovedError" and outcomes.count("RemovedError") == 1:
                try:
                    board.info
                except kordal.Error as e2:
                    print("info", type(e2).__name__, e2)
    print("outcomes", sorted(set(outcomes)))
    gaps = [b[1] - a[1] for a, b in zip(numbers, numbers[1:])]
    print("frames", len(numbers), "longest gap", round(max(gaps) / 1e9, 1) if gaps else None)
    print("rising", all(b[0] > a[0] for a, b in zip(numbers, numbers[1:])))
"""


def test_a_removed_card_is_told_and_frames_resume_when_it_is_back():
    board = {"family": "lumora", "slot": 3, "video": {"frameIntervalUs": 20000},
             "faults": {"removeAfter": {"requests": 120, "reinsertMs": 1000}}}
    result = run_python(REMOVED.format(wanted=60), [board])
    out = dict(line.split(" ", 1) for line in result.stdout.strip().split("\n"))
    assert out["info"].startswith("RemovedError") and "the card was removed" in out["info"], result.stdout
    # Told as a removal, not as a plain timeout, and the same iterator went on afterwards.
    assert "TimeoutError" not in out["outcomes"] and "RemovedError" in out["outcomes"]
    frames, _, _, gap = out["frames"].split()
    assert int(frames) == 60 and float(gap) >= 1.0
    assert out["rising"] == "True"
