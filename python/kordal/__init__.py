# SPDX-License-Identifier: LGPL-2.1-or-later
"""Frame-grabber boards from Python.

Boards are listed with :func:`boards` and opened with :func:`open`, which returns a
:class:`Board`. A board snaps single frames and iterates over a continuous grab; every
frame is a NumPy array decoded by the SDK and owned by Python, so it stays valid after
the board is closed. Picture controls are properties. Every failure of the SDK raises
:class:`Error` or one of its subclasses.

Example::

    import kordal
    with kordal.open() as board:
        board.brightness = 140
        picture = board.snap("rgb")          # (height, width, 3) uint8
        for frame in board.frames(count=25):
            ...

The read-only side of the firmware upgrade is here too: :func:`firmware` reports what a
card runs and :func:`package` the firmware this module carries. Nothing here writes flash.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Iterator, NamedTuple, Optional

if TYPE_CHECKING:  # NumPy is loaded when the first frame is made, not to list boards.
    import numpy as np

from . import _kordal
from ._kordal import BusyError, Error, NoBoardError, TimeoutError

__all__ = [
    "Board", "BoardEntry", "BusyError", "DriverStats", "Error", "Firmware", "Info",
    "NoBoardError", "Package", "Stats", "TimeoutError", "Window",
    "boards", "firmware", "open", "package",
]

FORMATS = ("rgb", "bgrx", "gray", "raw")


class BoardEntry(NamedTuple):
    """A board as the enumeration lists it."""

    index: int
    family: str  #: "lumora" (PCI-Express) or "pellix" (CardBus)
    slot: int
    description: Optional[str]  #: the driver's slot description, None when it gives none
    device: str  #: the device-interface path


class Firmware(NamedTuple):
    """The firmware a card runs, read as the upgrade utility reads it."""

    revision: str  #: dotted, e.g. "0.1.0.7"
    image: str  #: "Application", "Factory" or "Unknown"
    image_id: int
    edition: Optional[str]  #: "regular" or "flat"; None for boards without a card-version register


class Package(NamedTuple):
    """The firmware package carried by this module (the one an upgrade would install)."""

    revision: str
    edition: str  #: "regular" or "flat"


class Info(NamedTuple):
    """Driver, firmware and video status of an opened board."""

    family: str
    driver: str  #: "major.minor.build"
    firmware_revision: str
    firmware_image: str
    edition: Optional[str]
    standard: int  #: the video standard the decoder detected
    frequency: int  #: field frequency in Hz: 50 or 60
    signal: bool  #: whether a video signal is present


class Window(NamedTuple):
    """An acquisition window in decoder samples, as automatic cropping proposes it."""

    x_offset: int
    x_active: int
    y_offset: int
    y_active: int


class Stats(NamedTuple):
    """Counters of the current or last :meth:`Board.frames` grab.

    Every good frame the SDK delivers is either delivered to the caller, dropped (pushed
    out of the full queue before it was taken) or still queued:
    ``captured == delivered + dropped + queued``.
    """

    captured: int
    delivered: int
    dropped: int
    failed: int  #: frames the SDK reported as failed
    queued: int


class DriverStats(NamedTuple):
    """The driver's own grab counters (since the driver started counting)."""

    fields_captured: int
    dma_errors: int
    frames_delivered: int
    frames_captured: int
    frames_dropped: int


def boards() -> list[BoardEntry]:
    """The boards present, in enumeration order (an empty list when there are none)."""
    return [BoardEntry(*b) for b in _kordal.boards()]


def open(index: int = 0, *, slot: Optional[int] = None) -> Board:  # noqa: A001 - mirrors io.open
    """Opens the board at enumeration ``index``, or the one in ``slot`` when given.

    Raises :class:`NoBoardError` when there is no such board and :class:`Error` when it
    does not open. Use the board as a context manager, or call :meth:`Board.close`.
    """
    which = index if slot is None else slot
    if which < 0:
        raise ValueError("board index and slot are never negative")
    return Board(_kordal.Device(which, slot is not None))


def firmware(board: Board) -> Firmware:
    """Revision, image and edition of the firmware ``board`` runs."""
    return Firmware(*board._device.firmware())


def package() -> Package:
    """Revision and edition of the firmware package carried by this module."""
    return Package(*_kordal.package())


class _Control:
    """A picture control of the video decoder; reading gives what the decoder holds."""

    def __init__(self, number: int, doc: str) -> None:
        self.number = number
        self.__doc__ = doc

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    def __get__(self, board: Optional[Board], owner: type) -> int:
        if board is None:
            return self  # type: ignore[return-value]
        return board._device.control(self.number)

    def __set__(self, board: Board, value: int) -> None:
        board._device.set_control(self.number, _int32(value, self.name))


def _int32(value: int, what: str) -> int:
    value = int(value)
    if not -(2**31) <= value < 2**31:
        raise ValueError(f"{what} must fit in 32 bits, not {value}")
    return value


class Board:
    """An opened frame-grabber board, made by :func:`open`.

    Close it with :meth:`close` or a ``with`` block. A board may be used from several
    threads; each call waits for the one before it.
    """

    brightness = _Control(0, "Brightness of the video decoder.")
    contrast = _Control(1, "Contrast of the video decoder.")
    saturation = _Control(2, "Colour saturation of the video decoder.")
    hue = _Control(3, "Hue of the video decoder.")
    color_killer = _Control(4, "Colour killer setting of the video decoder.")
    gain_type = _Control(5, "Gain mode of the video decoder.")
    gain = _Control(6, "Gain value of the video decoder.")

    def __init__(self, device: _kordal.Device) -> None:
        self._device = device

    def __enter__(self) -> Board:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<kordal.Board {self._device.family} slot {self._device.slot} ({state})>"

    def close(self) -> None:
        """Stops a running grab and closes the board. Closing twice is harmless."""
        self._device.close()

    @property
    def closed(self) -> bool:
        return self._device.closed

    @property
    def family(self) -> str:
        """"lumora" or "pellix"."""
        return self._device.family

    @property
    def slot(self) -> int:
        return self._device.slot

    @property
    def info(self) -> Info:
        """Driver version, firmware revision and image, edition and video status."""
        major, minor, build = self._device.driver_version()
        fw = Firmware(*self._device.firmware())
        standard, frequency, signal = self._device.video_status()
        return Info(self._device.family, f"{major}.{minor}.{build}", fw.revision, fw.image, fw.edition,
                    standard, frequency, signal)

    def set_input(self, channel: int, signal_type: Optional[int] = None) -> None:
        """Selects the input connector ``channel``, keeping the signal type unless given."""
        if signal_type is None:
            signal_type = self._device.input()[0]
        if channel < 0:
            raise ValueError("the input channel is never negative")
        self._device.set_input(_int32(signal_type, "signal_type"), int(channel))

    @property
    def input_channel(self) -> int:
        """The input connector of the configuration the board holds."""
        return self._device.input()[1]

    @input_channel.setter
    def input_channel(self, channel: int) -> None:
        self.set_input(channel)

    @property
    def signal_type(self) -> int:
        """The signal type of the configuration the board holds."""
        return self._device.input()[0]

    @property
    def dma_timeout(self) -> int:
        """The driver's DMA (snap) time-out, in the driver's unit."""
        return self._device.dma_timeout()

    @dma_timeout.setter
    def dma_timeout(self, timeout: int) -> None:
        if not 0 <= timeout < 2**32:
            raise ValueError(f"dma_timeout must be 0 to 2**32-1, not {timeout}")
        self._device.set_dma_timeout(int(timeout))

    def autocrop(self, aspect: bool = False, threshold: int = 32) -> Window:
        """Proposes a window from the black borders of the live picture (about half a second).

        ``aspect`` widens it toward 4:3; a pixel counts as lit when its luminance exceeds
        ``threshold``. The board's own window is left as it was.
        """
        if not 0 <= threshold < 2**32:
            raise ValueError(f"threshold must be 0 to 2**32-1, not {threshold}")
        return Window(*self._device.autocrop(bool(aspect), int(threshold)))

    @property
    def size(self) -> tuple[int, int]:
        """(width, height) of the frames the board delivers."""
        width, height, _ = self._device.geometry()
        return width, height

    def snap(self, format: str = "rgb") -> np.ndarray:  # noqa: A002 - the public name
        """Snaps one frame.

        ``format`` gives the array, always uint8:

        - ``"rgb"`` (H, W, 3): a view of the SDK decoder's 4-byte pixels without their fourth
          byte, so not C-contiguous (``numpy.ascontiguousarray`` packs it when a library
          needs packed rows);
        - ``"bgrx"`` (H, W, 4): blue, green, red and 0;
        - ``"gray"`` (H, W): the luma;
        - ``"raw"`` (H, W, 2): the 4:2:2 bytes in picture-row order (Y, then Cr for even and
          Cb for odd pixels); not available for a monochrome window.
        """
        return self._device.snap(format)

    def frames(self, count: Optional[int] = None, *, format: str = "rgb",  # noqa: A002
               timeout: float = 1.0, queue: int = 4) -> Iterator[np.ndarray]:
        """Grabs continuously and yields frames as arrays (formats as :meth:`snap`).

        Yields ``count`` frames, or until the loop stops when ``count`` is None. Up to
        ``queue`` frames wait for the loop, which decodes each as it takes it (without the
        interpreter lock); when it falls behind, the oldest is dropped and counted in
        :attr:`stats`. Raises :class:`TimeoutError` when no frame comes within ``timeout``
        seconds. The grab stops when the iterator ends or is closed.
        """
        if count is not None and count < 0:
            raise ValueError("count is never negative")
        if queue < 1:
            raise ValueError("queue must hold at least one frame")
        if not timeout >= 0:
            raise ValueError(f"timeout must be a number of seconds >= 0, not {timeout}")
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
        return self._frames(count, format, timeout, queue)

    def _frames(self, count: Optional[int], format: str, timeout: float,  # noqa: A002
                queue: int) -> Iterator[np.ndarray]:
        grab = self._device.start_grab(format, queue)
        try:
            taken = 0
            while count is None or taken < count:
                yield grab.next(timeout)
                taken += 1
        finally:
            self._device.stop_grab()

    @property
    def stats(self) -> Stats:
        """Counters of the current or last grab of :meth:`frames`."""
        return Stats(**self._device.grab_stats())

    @property
    def driver_stats(self) -> Optional[DriverStats]:
        """The driver's grab counters, or None for a board that keeps none."""
        stats = self._device.driver_grab_stats()
        return None if stats is None else DriverStats(*stats)
