# SPDX-License-Identifier: LGPL-2.1-or-later
"""Controls, input, DMA time-out, cropping, closing and the errors a caller meets."""

import pytest

import kordal


# Every value in a control's range is what the decoder keeps; outside it nothing is written.
@pytest.mark.parametrize("name, value", [
    ("brightness", 0), ("brightness", 255), ("contrast", -128), ("contrast", 127),
    ("saturation", 100), ("hue", -128),
])
def test_controls_read_back_what_was_set(lumora, name, value):
    setattr(lumora, name, value)
    assert getattr(lumora, name) == value


@pytest.mark.parametrize("name, value, words", [
    ("brightness", 1000, "brightness must be from 0 to 255 (got 1000)"),
    ("brightness", -1, "brightness must be from 0 to 255 (got -1)"),
    ("contrast", 200, "contrast must be from -128 to 127 (got 200)"),
    ("hue", 2**40, "hue must be from -128 to 127"),
    ("gain", 2**70, "gain must be from"),
])
def test_controls_outside_their_range_are_refused(lumora, name, value, words):
    before = getattr(lumora, name)
    with pytest.raises(ValueError) as caught:
        setattr(lumora, name, value)
    assert words in str(caught.value)
    assert getattr(lumora, name) == before


@pytest.mark.parametrize("value", ["200", 200.0, True, None])
def test_controls_take_integers_only(lumora, value):
    with pytest.raises(TypeError, match="brightness must be an integer"):
        lumora.brightness = value


def test_controls_take_numpy_integers_and_list_their_ranges(lumora):
    import numpy as np
    lumora.brightness = np.uint8(201)
    assert lumora.brightness == 201
    table = {c.name: c for c in kordal.controls()}
    assert list(table) == ["brightness", "contrast", "saturation", "hue", "color_killer", "gain_type", "gain"]
    assert (table["brightness"].minimum, table["brightness"].maximum) == (0, 255)
    assert "From 0 to 255" in kordal.Board.brightness.__doc__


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
    assert lumora.signal_type_name == "S-Video"


@pytest.mark.parametrize("args, words", [
    ((99,), "input channel must be from 0 to 3 (got 99)"),
    ((-1,), "input channel must be from 0 to 3 (got -1)"),
    ((0, 7), "signal type must be one of 0 composite, 1 S-Video (got 7)"),
])
def test_inputs_the_board_does_not_have(lumora, args, words):
    with pytest.raises(ValueError) as caught:
        lumora.set_input(*args)
    assert str(caught.value) == words


def test_error_made_by_hand_has_the_attributes():
    e = kordal.Error("x")
    assert (e.code, e.system_error, e.text, str(e)) == (None, 0, "", "x")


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
