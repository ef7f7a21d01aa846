# SPDX-License-Identifier: LGPL-2.1-or-later
"""Enumeration, opening, information and the firmware read-only side."""

import os
import re

import pytest

import kordal
from conftest import BOARDS, run_python


def test_boards_lists_every_board():
    boards = kordal.boards()
    assert [b.index for b in boards] == list(range(len(BOARDS)))
    assert sorted((b.family, b.slot) for b in boards) == sorted((c["family"], c["slot"]) for c in BOARDS)
    for b in boards:
        with kordal.open(b.index) as board:
            assert (board.family, board.slot) == (b.family, b.slot)
    described = {b.slot: b.description for b in boards}
    assert described[3] == "first" and described[5] == "Pellix CardBus frame grabber (simulated), socket 5"
    for b in boards:
        assert re.search(rf"#{b.family}#slot{b.slot}#\{{[0-9a-f-]{{36}}\}}$", b.device), b.device


def test_no_board_lists_nothing_and_opens_nothing():
    result = run_python("""
        import kordal
        print(kordal.boards())
        try:
            kordal.open()
        except kordal.NoBoardError as e:
            print(e.code, isinstance(e, kordal.Error))
    """, "none")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["[]", "1 True"]


@pytest.mark.parametrize("how, family, slot", [
    ({}, "lumora", 3),
    ({"slot": 8}, "lumora", 8),
    ({"slot": 5}, "pellix", 5),
])
def test_open_by_index_or_slot(how, family, slot):
    with kordal.open(**how) as board:
        assert (board.family, board.slot) == (family, slot)


@pytest.mark.parametrize("how", [{"index": len(BOARDS)}, {"slot": 4}, {"slot": 1}])
def test_opening_a_board_that_is_not_there(how):
    with pytest.raises(kordal.NoBoardError) as caught:
        kordal.open(**how)
    assert caught.value.code == 1
    assert "there is no board" in str(caught.value)


def test_info_of_each_family(lumora, pellix):
    info = lumora.info
    assert re.fullmatch(r"\d+\.\d+\.\d+", info.driver)
    assert info[:1] + info[2:] == ("lumora", "0.1.0.7", "Application", "regular", info.standard, 50, True,
                                   "PAL")
    info = pellix.info
    assert (info.family, info.firmware_image, info.edition, info.frequency, info.signal) == (
        "pellix", "Unknown", None, 60, True)


@pytest.mark.parametrize("slot, expected", [
    (3, kordal.Firmware("0.1.0.7", "Application", 10, "regular")),
    (8, kordal.Firmware("0.0.1.0", "Factory", 15, "flat")),
    (5, kordal.Firmware("0.2.0.3", "Unknown", 0, None)),
])
def test_firmware_as_the_upgrade_reads_it(slot, expected):
    with kordal.open(slot=slot) as board:
        assert kordal.firmware(board) == expected
        # The register window is closed again: a second read gives the same answer.
        assert kordal.firmware(board) == expected


def test_package_is_the_one_the_build_carries():
    assert kordal.package() == kordal.Package(os.environ.get("KORDAL_PY_PACKAGE_REVISION", "0.1.0.8"),
                                              os.environ.get("KORDAL_PY_PACKAGE_EDITION", "regular"))


def test_help_reads_well():
    assert "Frame-grabber boards from Python" in kordal.__doc__
    for name in kordal.__all__:
        assert getattr(kordal, name).__doc__, name
    assert "4:2:2" in kordal.Board.snap.__doc__
