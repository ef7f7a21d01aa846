# SPDX-License-Identifier: LGPL-2.1-or-later
"""Frame-grabber boards from Python.

Boards are listed with :func:`boards` and opened with :func:`open`, which returns a
:class:`Board`. A board snaps single frames and iterates over a continuous grab; every
frame is a NumPy array decoded by the SDK and owned by Python, so it stays valid after
the board is closed. Picture controls are properties, refused outside their range
(:func:`controls`). Every failure of the SDK raises :class:`Error` or one of its subclasses.

Example::

    import kordal
    with kordal.open() as board:
        board.brightness = 140
        picture = board.snap("rgb")          # (height, width, 3) uint8, C-contiguous
        with board.frames(count=25, meta=True) as frames:
            for frame, info in frames:       # info: sequence, timestamp_ns, dropped
                ...

A board may be used from several threads (one per board is the usual layout); each call
waits for the one before it, and none holds the interpreter lock while it waits.

The read-only side of the firmware upgrade is here too: :func:`firmware` reports what a
card runs and :func:`package` the firmware this module carries. Nothing here writes flash.
"""

from __future__ import annotations

import operator
from dataclasses import dataclass
from types import TracebackType
from typing import Generic, Iterator, Literal, NamedTuple, Optional, TypeVar, Union, overload

import numpy as np
from numpy.typing import NDArray

from . import _kordal
from ._kordal import BusyError, Error, NoBoardError, RemovedError, TimeoutError

__version__: str = _kordal.__version__

__all__ = [
    "Board", "BoardEntry", "BusyError", "Control", "DriverStats", "Error", "Firmware", "FrameInfo",
    "Frames", "Info", "NoBoardError", "Package", "RemovedError", "Stats", "TimeoutError", "Window",
    "boards", "controls", "firmware", "open", "package",
]

FORMATS = ("rgb", "bgrx", "gray", "raw")

#: A frame's pixels: always uint8, shaped as :meth:`Board.snap` says.
Pixels = NDArray[np.uint8]


@dataclass(frozen=True)
class BoardEntry:
    """A board as the enumeration lists it."""

    index: int  #: the enumeration index :func:`open` takes
    family: str  #: "lumora" (PCI-Express) or "pellix" (CardBus)
    slot: int
    description: Optional[str]  #: the driver's slot description, None when it gives none
    device: str  #: the device-interface path


class Control(NamedTuple):
    """A picture control as the video decoder defines it."""

    name: str  #: the Board attribute: "brightness", "color_killer", ...
    label: str
    minimum: int
    maximum: int
    default: int
    step: int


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
    standard_name: str  #: "PAL", "NTSC", "SECAM" or "none"


class Window(NamedTuple):
    """An acquisition window in decoder samples, as automatic cropping proposes it."""

    x_offset: int
    x_active: int
    y_offset: int
    y_active: int


class FrameInfo(NamedTuple):
    """What is known of a frame besides its pixels.

    ``sequence`` counts the frames the board delivered in this grab (good or failed) from 0,
    so a gap between two frames taken is ``dropped``: frames pushed out of the full queue
    before they were taken, or failed. ``timestamp_ns`` is ``time.monotonic_ns()`` (the
    system's CLOCK_MONOTONIC) when the SDK handed the frame over, to align with other
    sensors. For :meth:`Board.snap`, ``sequence`` counts the board's snaps.
    """

    sequence: int
    timestamp_ns: int
    dropped: int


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


_CONTROLS = {name.replace("-", "_"): Control(name.replace("-", "_"), label, minimum, maximum, default, step)
             for _, name, label, minimum, maximum, default, step in _kordal.controls()}


def controls() -> list[Control]:
    """The picture controls with their ranges, in the SDK's order."""
    return list(_CONTROLS.values())


def boards() -> list[BoardEntry]:
    """The boards present, in enumeration order (an empty list when there are none)."""
    return [BoardEntry(*b) for b in _kordal.boards()]


def open(index: int = 0, *, slot: Optional[int] = None) -> Board:  # noqa: A001 - mirrors io.open
    """Opens the board at enumeration ``index``, or the one in ``slot`` when given.

    Raises :class:`NoBoardError` when there is no such board and :class:`Error` when it
    does not open. Use the board as a context manager, or call :meth:`Board.close`.
    """
    which = _integer(index if slot is None else slot, "index" if slot is None else "slot")
    if not 0 <= which < 2**32:
        raise ValueError(f"board index and slot are from 0 to 2**32-1, not {which}")
    return Board(_kordal.Device(which, slot is not None))


def firmware(board: Board) -> Firmware:
    """Revision, image and edition of the firmware ``board`` runs."""
    return Firmware(*board._device.firmware())


def package() -> Package:
    """Revision and edition of the firmware package carried by this module."""
    return Package(*_kordal.package())


def _integer(value: object, what: str) -> int:
    """An int (or what converts losslessly, such as NumPy's integers); bool and str are not."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    return operator.index(value)  # type: ignore[arg-type]


def _unsigned32(value: object, what: str) -> int:
    number = _integer(value, what)
    if not 0 <= number < 2**32:
        raise ValueError(f"{what} must be from 0 to {2**32 - 1} (got {number})")
    return number


def _note(exc: BaseException, failure: BaseException) -> None:
    """Keeps a failure that came while ``exc`` was unwinding with it, without replacing it."""
    if hasattr(exc, "add_note"):
        exc.add_note(f"then {type(failure).__name__}: {failure}")


class _Control:
    """A picture control of the video decoder; reading gives what the decoder holds."""

    def __init__(self, number: int, doc: str) -> None:
        self.number = number
        self.__doc__ = doc
        self.name = ""

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name
        info = _CONTROLS[name]
        self.__doc__ = f"{self.__doc__} From {info.minimum} to {info.maximum}; {info.default} by default."

    @overload
    def __get__(self, board: None, owner: type) -> _Control: ...
    @overload
    def __get__(self, board: Board, owner: type) -> int: ...

    def __get__(self, board: Optional[Board], owner: type) -> Union[int, _Control]:
        if board is None:
            return self
        return board._device.control(self.number)

    def __set__(self, board: Board, value: int) -> None:
        number = _integer(value, self.name)
        if not -(2**63) <= number < 2**63:  # beyond what the range check takes
            info = _CONTROLS[self.name]
            raise ValueError(f"{self.name} must be from {info.minimum} to {info.maximum} (got {number})")
        board._device.set_control(self.number, number)


T = TypeVar("T")


class Frames(Generic[T]):
    """A continuous grab of :meth:`Board.frames`: an iterator and a context manager.

    The grab starts with the first frame asked for (or on entering a ``with`` block) and
    stops when the iterator is exhausted, when it raises, on :meth:`close`, on leaving the
    ``with`` block, or when the object is garbage-collected. :class:`RemovedError` alone
    leaves it running: the next call waits for the card again.
    """

    def __init__(self, board: Board, count: Optional[int], format: str,  # noqa: A002
                 timeout: Optional[float], queue: int, meta: bool) -> None:
        self._board = board
        self._count = count
        self._format = format
        self._timeout = timeout
        self._queue = queue
        self._meta = meta
        self._grab: Optional[_kordal.Grab] = None
        self._taken = 0
        self._done = False

    def __iter__(self) -> Frames[T]:
        return self

    def __enter__(self) -> Frames[T]:
        self._start()
        return self

    def __exit__(self, exc_type: Optional[type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self._stop(exc)

    def __del__(self) -> None:
        try:
            self._stop()
        except Exception:  # noqa: BLE001 - nothing to tell it to at collection
            pass

    def _start(self) -> _kordal.Grab:
        if self._grab is None:
            if self._done:
                raise ValueError("this frames() iterator is closed; ask the board for a new one")
            self._grab = self._board._device.start_grab(self._format, self._queue)
        return self._grab

    def _stop(self, exc: Optional[BaseException] = None) -> None:
        """Stops the grab. A failure to stop is raised, unless ``exc`` is on its way: that wins."""
        if self._done:
            return
        self._done = True
        if self._grab is None:
            return
        self._grab = None
        try:
            self._board._device.stop_grab()
        except Exception as failure:
            if exc is None:
                raise
            _note(exc, failure)

    def close(self) -> None:
        """Stops the grab now. Closing twice is harmless."""
        self._stop()

    def __next__(self) -> T:
        if self._done or (self._count is not None and self._taken >= self._count):
            self._stop()
            raise StopIteration
        grab = self._start()
        try:
            pixels, info = grab.next(self._board._device, self._timeout)
        except RemovedError:
            raise
        except BaseException as exc:
            self._stop(exc)
            raise
        self._taken += 1
        if self._meta:
            return (pixels, FrameInfo(*info))  # type: ignore[return-value]
        return pixels  # type: ignore[return-value]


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

    def __exit__(self, exc_type: Optional[type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        try:
            self.close()
        except Exception as failure:
            if exc is None:
                raise
            _note(exc, failure)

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
    def index(self) -> int:
        """The enumeration index the board had when it was opened."""
        return self._device.index

    @property
    def info(self) -> Info:
        """Driver version, firmware revision and image, edition and video status."""
        major, minor, build = self._device.driver_version()
        fw = Firmware(*self._device.firmware())
        standard, frequency, signal = self._device.video_status()
        return Info(self._device.family, f"{major}.{minor}.{build}", fw.revision, fw.image, fw.edition,
                    standard, frequency, signal, _kordal.standard_name(standard))

    def set_input(self, channel: int, signal_type: Optional[int] = None) -> None:
        """Selects the input connector ``channel``, keeping the signal type unless given.

        Raises ValueError for a connector or signal type the board does not have.
        """
        number = _integer(channel, "channel")
        kind = self._device.input()[0] if signal_type is None else _integer(signal_type, "signal_type")
        if not (-(2**63) <= number < 2**63 and -(2**63) <= kind < 2**63):
            raise ValueError(f"no such input: channel {number}, signal type {kind}")
        self._device.set_input(kind, number)

    @property
    def input_channel(self) -> int:
        """The input connector of the configuration the board holds."""
        return self._device.input()[1]

    @input_channel.setter
    def input_channel(self, channel: int) -> None:
        self.set_input(channel)

    @property
    def signal_type(self) -> int:
        """The signal type of the configuration the board holds (see :attr:`signal_type_name`)."""
        return self._device.input()[0]

    @property
    def signal_type_name(self) -> str:
        """"composite" or "S-Video"."""
        return _kordal.signal_type_name(self.signal_type)

    @property
    def dma_timeout(self) -> int:
        """The driver's DMA (snap) time-out, in the driver's unit."""
        return self._device.dma_timeout()

    @dma_timeout.setter
    def dma_timeout(self, timeout: int) -> None:
        self._device.set_dma_timeout(_unsigned32(timeout, "dma_timeout"))

    def autocrop(self, aspect: bool = False, threshold: int = 32) -> Window:
        """Proposes a window from the black borders of the live picture (about half a second).

        ``aspect`` widens it toward 4:3; a pixel counts as lit when its luminance exceeds
        ``threshold``. The board's own window is left as it was: apply the proposal with
        ``board.window = board.autocrop()``.
        """
        return Window(*self._device.autocrop(bool(aspect), _unsigned32(threshold, "threshold")))

    def configure(self, *, window: Optional[Window] = None, size: Optional[tuple[int, int]] = None,
                  monochrome: Optional[bool] = None) -> None:
        """Changes the acquisition window (decoder samples), the picture ``size`` (width,
        height) it is scaled to and whether only luma is kept, in one step, for the snaps and
        grabs that follow. What is not given stays. Raises :class:`BusyError` while
        :meth:`frames` grabs, ValueError for what the decoder cannot take.
        """
        x_offset = x_active = y_offset = y_active = width = height = None
        if window is not None:
            x_offset, x_active, y_offset, y_active = (
                _integer(v, n) for v, n in zip(window, Window._fields))
        if size is not None:
            width, height = (_unsigned32(v, n) for v, n in zip(size, ("width", "height")))
        for value, name in [(x_offset, "x_offset"), (x_active, "x_active"), (y_active, "y_active")]:
            if value is not None:
                _unsigned32(value, name)
        if y_offset is not None and not -(2**31) <= y_offset < 2**31:
            raise ValueError(f"y_offset must fit in 32 bits (got {y_offset})")
        self._device.set_acquisition(x_offset, x_active, y_offset, y_active, width, height,
                                     None if monochrome is None else bool(monochrome))

    @property
    def window(self) -> Window:
        """The acquisition window of the detected standard, in decoder samples."""
        return Window(*self._device.acquisition()[0])

    @window.setter
    def window(self, window: Window) -> None:
        self.configure(window=Window(*window))

    @property
    def size(self) -> tuple[int, int]:
        """(width, height) of the frames the board delivers; set it to scale the window."""
        width, height, _ = self._device.geometry()
        return width, height

    @size.setter
    def size(self, size: tuple[int, int]) -> None:
        self.configure(size=size)

    @property
    def monochrome(self) -> bool:
        """Whether the board keeps only luma (then "raw" is not available)."""
        return self._device.acquisition()[3]

    @monochrome.setter
    def monochrome(self, monochrome: bool) -> None:
        self.configure(monochrome=monochrome)

    @overload
    def snap(self, format: str = ..., *, timeout: Optional[float] = ...,  # noqa: A002
             meta: Literal[False] = ...) -> Pixels: ...
    @overload
    def snap(self, format: str = ..., *, timeout: Optional[float] = ...,  # noqa: A002
             meta: Literal[True]) -> tuple[Pixels, FrameInfo]: ...

    def snap(self, format: str = "rgb", *, timeout: Optional[float] = None,  # noqa: A002
             meta: bool = False) -> Union[Pixels, tuple[Pixels, FrameInfo]]:
        """Snaps one frame.

        ``format`` gives the array, always uint8 and C-contiguous:

        - ``"rgb"`` (H, W, 3): red, green, blue;
        - ``"bgrx"`` (H, W, 4): blue, green, red and 0, the decoder's own buffer (no copy);
        - ``"gray"`` (H, W): the luma;
        - ``"raw"`` (H, W, 2): the 4:2:2 bytes in picture-row order, Y then Cr for even and
          Cb for odd pixels (so Y, Cr, Y, Cb: not the Y, Cb, Y, Cr that YUY2 conversions
          expect); not available for a monochrome window.

        Waits up to ``timeout`` seconds (None: as long as the board takes) and raises
        :class:`TimeoutError` then; Ctrl-C interrupts the wait. With ``meta`` it returns
        ``(pixels, FrameInfo)``.
        """
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
        pixels, info = self._device.snap(format, _seconds(timeout))
        return (pixels, FrameInfo(*info)) if meta else pixels

    @overload
    def frames(self, count: Optional[int] = ..., *, format: str = ...,  # noqa: A002
               timeout: Optional[float] = ..., queue: int = ...,
               meta: Literal[False] = ...) -> Frames[Pixels]: ...
    @overload
    def frames(self, count: Optional[int] = ..., *, format: str = ...,  # noqa: A002
               timeout: Optional[float] = ..., queue: int = ...,
               meta: Literal[True]) -> Frames[tuple[Pixels, FrameInfo]]: ...

    def frames(self, count: Optional[int] = None, *, format: str = "rgb",  # noqa: A002
               timeout: Optional[float] = 1.0, queue: int = 4,
               meta: bool = False) -> Union[Frames[Pixels], Frames[tuple[Pixels, FrameInfo]]]:
        """Grabs continuously and yields frames as arrays (formats as :meth:`snap`).

        Yields ``count`` frames, or until the loop stops when ``count`` is None; with
        ``meta``, ``(pixels, FrameInfo)`` pairs. Up to ``queue`` frames wait for the loop,
        which decodes each as it takes it (without the interpreter lock); when it falls
        behind, the oldest is dropped and counted in :attr:`stats`.

        When no frame comes within ``timeout`` seconds (None: wait for ever) it raises
        :class:`TimeoutError`, or :class:`Error` with the SDK's code when frames came but
        failed, or :class:`RemovedError` when the card left the bus: a PCI-Express card that
        comes back is opened again and the grab resumes, also within the wait. Use the
        result in a ``with`` block to stop the grab as soon as the block is left.
        """
        if count is not None and _integer(count, "count") < 0:
            raise ValueError("count is never negative")
        if _integer(queue, "queue") < 1:
            raise ValueError("queue must hold at least one frame")
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
        if meta:
            return Frames[tuple[Pixels, FrameInfo]](self, count, format, _seconds(timeout), queue, True)
        return Frames[Pixels](self, count, format, _seconds(timeout), queue, False)

    @property
    def stats(self) -> Stats:
        """Counters of the current or last grab of :meth:`frames`."""
        return Stats(**self._device.grab_stats())

    @property
    def driver_stats(self) -> Optional[DriverStats]:
        """The driver's grab counters, or None for a board that keeps none."""
        stats = self._device.driver_grab_stats()
        return None if stats is None else DriverStats(*stats)


def _seconds(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    seconds = float(timeout)
    if not 0 <= seconds < float("inf"):
        raise ValueError(f"timeout must be None or a finite number of seconds >= 0, not {timeout}")
    return seconds
