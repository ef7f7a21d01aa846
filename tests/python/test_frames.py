# SPDX-License-Identifier: LGPL-2.1-or-later
"""Snapped and grabbed frames: shapes, pixel values, ownership, counters."""

import time

import numpy as np
import pytest

import kordal
import picture

FORMAT_SHAPES = {"rgb": (3,), "bgrx": (4,), "gray": (), "raw": (2,)}


@pytest.mark.parametrize("slot, size", [(3, (576, 768)), (5, (480, 640))])
@pytest.mark.parametrize("fmt", list(FORMAT_SHAPES))
def test_snap_shape_and_dtype(slot, size, fmt):
    with kordal.open(slot=slot) as board:
        frame = board.snap(fmt)
        assert frame.shape == size + FORMAT_SHAPES[fmt]
        assert frame.dtype == np.uint8
        assert frame.flags.c_contiguous and frame.flags.writeable
        assert board.size == size[::-1]


@pytest.mark.parametrize("slot", [3, 5])
def test_snap_shows_the_test_picture_in_every_format(slot):
    with kordal.open(slot=slot) as board:
        rgb, bgrx, gray, raw = (board.snap(f) for f in ("rgb", "bgrx", "gray", "raw"))
    height, width = gray.shape
    row, xs = picture.bar_row(height), picture.bar_centres(width)
    assert [tuple(rgb[row, x]) for x in xs] == picture.BAR_RGB
    assert [gray[row, x] for x in xs] == picture.BAR_LUMA
    # bgrx is the same decode with red and blue swapped and a zero fourth byte.
    assert [tuple(bgrx[row, x]) for x in xs] == [(b, g, r, 0) for r, g, b in picture.BAR_RGB]
    # raw holds Y, then Cr for even and Cb for odd pixels; white and grey carry no colour.
    assert [raw[row, x, 0] for x in xs] == picture.BAR_LUMA
    assert tuple(raw[row, xs[0] & ~1]) == (235, 128) and tuple(raw[row, xs[0] | 1]) == (235, 128)
    for corner in [(0, 0), (height - 1, width - 1), (row, 5), (5, width // 2)]:
        assert tuple(rgb[corner]) == picture.BLACK_RGB and gray[corner] == picture.BLACK_LUMA
    # Above the counter band, which differs from snap to snap, the formats agree pixel by pixel.
    top = picture.band_top(height)
    assert np.array_equal(gray[:top], raw[:top, :, 0])
    assert np.array_equal(rgb[:top], bgrx[:top, :, 2::-1]) and not bgrx[..., 3].any()


@pytest.mark.parametrize("fmt", ["gray", "raw"])
def test_each_frame_owns_its_pixels_even_after_close(fmt):
    luma = (lambda f: f) if fmt == "gray" else (lambda f: f[..., 0])
    with kordal.open(slot=3) as board:
        first = board.snap(fmt)
        # Frames thrown away make room in the module's buffer pool; kept ones must not lose theirs.
        grabbed = [f for i, f in enumerate(board.frames(count=16, format=fmt)) if i % 2 == 0]
        last = board.snap(fmt)
    numbers = [picture.frame_number(luma(f)) for f in [first, *grabbed, last]]
    assert numbers == sorted(set(numbers)), numbers
    # Still readable and writable after the board is gone, and shared with nothing.
    first[:] = 7
    assert picture.frame_number(luma(last)) == numbers[-1]
    assert not any(np.shares_memory(a, b) for a in grabbed for b in grabbed if a is not b)


@pytest.mark.parametrize("fmt", list(FORMAT_SHAPES))
def test_grabbed_frames_show_the_snapped_picture_however_they_were_decoded(fmt):
    # On the slow board a taker that waits gets the next frame decoded in the grab callback;
    # one that is busy when a frame comes gets a raw copy, decoded when taken. Both ways,
    # in every format, give the picture a snap gives (above the counter band).
    with kordal.open(slot=7) as board:
        snapped = board.snap(fmt)
        top = picture.band_top(snapped.shape[0])
        grabbed = []
        for frame in board.frames(count=4, format=fmt, timeout=2):
            grabbed.append(frame)
            if len(grabbed) % 2 == 1:
                time.sleep(0.5)  # busy while the next frame arrives
        stats = board.stats
    assert stats.delivered == 4 and stats.failed == 0
    for frame in grabbed:
        assert frame.shape == snapped.shape and frame.dtype == snapped.dtype
        assert np.array_equal(frame[:top], snapped[:top])


def test_fifty_frames_with_counts(lumora):
    frames = list(lumora.frames(count=50, format="rgb"))
    assert len(frames) == 50 and all(f.shape == (576, 768, 3) for f in frames)
    stats = lumora.stats
    assert stats.delivered == 50 and stats.failed == 0
    assert stats.captured == stats.delivered + stats.dropped + stats.queued
    driver = lumora.driver_stats
    assert driver.frames_delivered >= stats.captured and driver.dma_errors == 0


def test_frames_not_taken_in_time_are_counted(lumora):
    numbers = []
    for frame in lumora.frames(count=10, format="gray", queue=1):
        numbers.append(picture.frame_number(frame))
        time.sleep(0.03)
    stats = lumora.stats
    assert stats.dropped > 0 and stats.delivered == 10
    assert stats.captured == stats.delivered + stats.dropped + stats.queued
    # What was dropped is missing from the numbers, which still only rise.
    assert numbers == sorted(set(numbers)) and numbers[-1] - numbers[0] >= 10


def test_failed_frames_are_counted_and_leave_a_gap_in_the_sequence():
    with kordal.open(slot=6) as board:
        infos = [info for _, info in board.frames(count=5, format="gray", meta=True)]
        stats = board.stats
        assert board.driver_stats.dma_errors == 1
    assert len(infos) == 5 and stats.failed == 1 and stats.delivered == 5
    # The grab's first frame failed: the first one delivered comes after a gap. (An unpaced
    # board may also drop frames the loop did not take in time.)
    assert infos[0].sequence >= 1 and infos[0].dropped == infos[0].sequence
    assert stats.failed <= sum(i.dropped for i in infos) <= stats.failed + stats.dropped


def test_a_slow_board_times_out():
    with kordal.open(slot=7) as board:
        frames = board.frames(timeout=0.05)
        with pytest.raises(kordal.TimeoutError) as caught:
            for _ in range(20):
                next(frames)
        assert caught.value.code is None and isinstance(caught.value, TimeoutError)
        # The grab stopped with the iterator; a patient one gets its frame.
        assert next(board.frames(timeout=2)).shape == (576, 768, 3)


def test_grab_stops_with_its_iterator(lumora):
    for _ in lumora.frames(format="gray"):
        break
    assert lumora.snap("gray").shape == (576, 768)
    frames = lumora.frames(count=3)
    next(frames)
    frames.close()
    assert lumora.snap("gray").shape == (576, 768)


def test_sequence_numbers_show_the_frames_dropped_before(lumora):
    infos, numbers = [], []
    with lumora.frames(count=12, format="gray", queue=1, meta=True) as frames:
        for frame, info in frames:
            infos.append(info)
            numbers.append(picture.frame_number(frame))
            time.sleep(0.03)
    stats = lumora.stats
    sequences = [i.sequence for i in infos]
    assert [b.sequence - a.sequence - 1 for a, b in zip(infos, infos[1:])] == [i.dropped for i in infos[1:]]
    assert sum(i.dropped for i in infos[1:]) > 0
    # The board's own frame counter moves as the sequence does.
    assert [n - numbers[0] for n in numbers] == [s - sequences[0] for s in sequences]
    assert sum(i.dropped for i in infos) <= stats.dropped + stats.failed


def test_capture_times_are_the_monotonic_clock_when_the_frame_came():
    with kordal.open(slot=7) as board:  # 400 ms a frame
        before = time.monotonic_ns()
        frames = [(info, time.monotonic_ns()) for _, info in board.frames(count=3, meta=True, timeout=2)]
        pixels, snapped = board.snap("gray", meta=True)
    stamps = [info.timestamp_ns for info, _ in frames]
    assert before < stamps[0] and all(s <= taken for s, (_, taken) in zip(stamps, frames))
    assert all(0.3e9 < b - a < 0.5e9 for a, b in zip(stamps, stamps[1:]))
    assert stamps[-1] < snapped.timestamp_ns <= time.monotonic_ns() and pixels.shape == (576, 768)


def test_leaving_a_with_block_stops_the_grab_at_once(lumora):
    with lumora.frames(format="gray") as frames:
        next(frames)
    assert lumora.snap("gray").shape == (576, 768)
    kept = lumora.frames()
    next(kept)
    with pytest.raises(kordal.BusyError):
        lumora.snap()
    kept.close()
    assert lumora.snap("gray").shape == (576, 768)
    assert list(kept) == []
    with pytest.raises(ZeroDivisionError):
        with lumora.frames() as frames:
            next(frames)
            1 / 0
    assert lumora.snap("gray").shape == (576, 768)


def test_timeouts_of_snap_and_frames():
    with kordal.open(slot=7) as board:  # 400 ms a frame
        with pytest.raises(kordal.TimeoutError):
            board.snap(timeout=0.05)
        # The given-up snap finishes on its own; the next one waits for it.
        assert board.snap("gray", timeout=None).shape == (576, 768)
        assert next(board.frames(timeout=None)).shape == (576, 768, 3)
        for bad in (-1, float("inf")):
            with pytest.raises(ValueError):
                board.snap(timeout=bad)
        with pytest.raises(TypeError):
            board.frames(timeout="1")


def test_rgb_is_packed_for_libraries_that_take_buffers(lumora):
    rgb, bgrx = lumora.snap("rgb"), lumora.snap("bgrx")
    assert rgb.strides == (768 * 3, 3, 1)
    flat = np.frombuffer(rgb, dtype=np.uint8).reshape(rgb.shape)
    top = picture.band_top(576)
    assert np.array_equal(flat[:top], bgrx[:top, :, 2::-1])


def test_window_size_and_monochrome_can_be_set(lumora):
    proposal = lumora.autocrop(aspect=True)
    assert lumora.window != proposal
    lumora.window = proposal
    # The decoder takes the active width in pairs of samples.
    assert all(abs(a - b) <= 1 for a, b in zip(lumora.window, proposal))
    assert lumora.snap("rgb").shape == (576, 768, 3)
    lumora.size = (384, 288)
    assert lumora.size == (384, 288) and lumora.snap("gray").shape == (288, 384)
    lumora.monochrome = True
    assert lumora.monochrome and next(lumora.frames(format="gray")).shape == (288, 384)
    with pytest.raises(kordal.Error, match="monochrome"):
        lumora.snap("raw")
    with pytest.raises(ValueError):
        lumora.size = (0, 288)
    with lumora.frames() as frames:
        next(frames)
        with pytest.raises(kordal.BusyError):
            lumora.monochrome = False
