# SPDX-License-Identifier: LGPL-2.1-or-later
"""Controls, input, DMA time-out, cropping, closing and the errors a caller meets."""

import pytest

import kordal


# What the decoder keeps of a value: brightness is a register of 0 to 255, the others
# of -128 to 127.
@pytest.mark.parametrize("name, value, kept", [
    ("brightness", 200, 200),
    ("brightness", 1000, 232),
    ("contrast", -5, -5),
    ("contrast", 200, -56),
    ("saturation", 100, 100),
    ("hue", -128, -128),
])
def test_controls_read_back_what_the_decoder_took(lumora, name, value, kept):
    setattr(lumora, name, value)
    assert getattr(lumora, name) == kept


def test_controls_survive_preparing_a_snap(pellix):
    pellix.brightness = 77
    pellix.snap("gray")
    assert pellix.brightness == 77


def test_input_and_dma_timeout(lumora):
    lumora.input_channel = 2
    assert (lumora.input_channel, lumora.signal_type) == (2, 0)
    lumora.set_input(1, signal_type=1)
    assert (lumora.input_channel, lumora.signal_type) == (1, 1)
    lumora.dma_timeout = 1234
    assert lumora.dma_timeout == 1234
    with pytest.raises(ValueError):
        lumora.dma_timeout = -1


def test_autocrop_finds_the_borders(lumora):
    window = lumora.autocrop()
    wide = lumora.autocrop(aspect=True)
    assert window.y_offset == 16 and window.y_active == 544
    assert 0 < window.x_offset and window.x_offset + window.x_active < 768
    assert wide.x_active > window.x_active
    assert abs(wide.x_active / wide.y_active - 4 / 3) < abs(window.x_active / window.y_active - 4 / 3)


def test_context_manager_closes_even_on_an_exception():
    # The CardBus card belongs to one open at a time: opening it again proves the close.
    with pytest.raises(ZeroDivisionError):
        with kordal.open(slot=5) as board:
            frames = board.frames()
            next(frames)
            1 / 0
    assert board.closed
    with pytest.raises(ValueError, match="closed"):
        board.snap()
    board.close()
    with kordal.open(slot=5) as again:
        assert again.snap("gray").shape == (480, 640)


def test_a_claimed_card_does_not_open_twice(pellix):
    with pytest.raises(kordal.Error) as caught:
        kordal.open(slot=5)
    assert caught.value.code == 2 and caught.value.text in str(caught.value)


def test_one_acquisition_at_a_time(lumora):
    frames = lumora.frames()
    next(frames)
    with pytest.raises(kordal.BusyError):
        lumora.snap()
    with pytest.raises(kordal.BusyError):
        next(lumora.frames())
    frames.close()


def test_closing_the_board_ends_its_iterator():
    board = kordal.open(slot=3)
    frames = board.frames()
    first = next(frames)
    board.close()
    with pytest.raises((kordal.Error, ValueError)):
        for _ in range(10):
            next(frames)
    assert first.shape == (576, 768, 3)


@pytest.mark.parametrize("call", [
    lambda b: b.snap("yuv"),
    lambda b: b.frames(format="png"),
    lambda b: b.frames(count=-1),
    lambda b: b.frames(queue=0),
    lambda b: b.frames(timeout=float("nan")),
    lambda b: b.autocrop(threshold=-3),
    lambda b: setattr(b, "brightness", 2**40),
])
def test_bad_arguments(lumora, call):
    with pytest.raises(ValueError):
        call(lumora)


def test_negative_index():
    with pytest.raises(ValueError):
        kordal.open(-1)
