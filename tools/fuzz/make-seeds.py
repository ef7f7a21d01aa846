#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes the binary seed inputs under fuzz/seeds/ (the text seeds there are written by hand).

Run again after a change of an input layout: tools/fuzz/make-seeds.py
"""
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "seeds"


def put(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# --- fuzz_sim_drivers: register scripts (operation 1 write, 2 read; register 3 flash command,
# 4 flash data), see fuzz/sim/fuzz_drivers.cpp.
CMD, DATA = 3, 4


def write(reg, value):
    return bytes([1, reg]) + struct.pack("<Q", value)


def read(reg):
    return bytes([2, reg])


def command(cmd, address):
    return write(CMD, (cmd << 24) | address)


sector = 0x410000
erase = command(0x01, sector) + read(CMD)
loads = b"".join(write(DATA, 0x0123456789ABCDEF ^ i) + command(0x02, 0) for i in range(32))
program = command(0x03, sector) + read(CMD)
readback = b"".join(command(0x04, sector + 8 * i) + read(DATA) for i in range(4))
reset = write(CMD, 0xA500000000000000)
put("fuzz_sim_drivers", "erase-program-read", erase + loads + program + readback)
put("fuzz_sim_drivers", "erase-program-read-reset", erase + loads[:200] + program + readback[:12] + reset + read(1))
put("fuzz_sim_drivers", "illegal", command(0x01, 0x10000) + read(CMD) + command(0x03, sector + 1) +
    command(0x07, 0) + read(CMD) + command(0x04, 0x800000) + read(CMD))
put("fuzz_sim_drivers", "bad-header", read(0 | 8) + read(1 | 16) + bytes([2, 5, 0xFF]) + write(7, 1))
put("fuzz_sim_drivers", "registers", read(0) + read(1) + write(2, 0x55AA) + read(2) + bytes([2, 6, 0x1F]))
# Raw requests: get handle with the card handle, versions, Pellix slot description.
raw = lambda board, handle, code, out, data: bytes([board << 2 | handle << 3]) + struct.pack("<I", code) + \
    bytes([out, len(data)]) + data
put("fuzz_sim_drivers", "raw", raw(0, 1, 0xCE322054, 3, bytes(5)) + raw(0, 1, 0xCE3220C4, 6, bytes(5)) +
    raw(1, 0, 0x221C48, 10, struct.pack("<QI", 2, 64)) + raw(1, 0, 0x221C40, 2, b""))

# --- fuzz_sim_state: a valid 256-byte flash state, and one with a wrong checksum.
flash = bytes(range(256))
header = b"KSIMSTA1" + struct.pack("<IIIII", 1, 256, 1, 0x00010008, 10) + bytes(4)
good = header + flash
put("fuzz_sim_state", "valid", good + struct.pack("<I", zlib.crc32(good)))
put("fuzz_sim_state", "bad-crc", good + struct.pack("<I", zlib.crc32(good) ^ 1))
put("fuzz_sim_state", "short", header[:20])

# --- fuzz_package: revision length byte (x3 bytes), edition length byte, the two items, image.
revision = "0.1.0.8".encode("utf-16-le")
revision = revision + bytes(-len(revision) % 3)
image = bytes(0x400000)
stream = zlib.compress(image, 9)
body = lambda size, s: struct.pack("<I", size) + s
put("fuzz_package", "valid", bytes([len(revision) // 3, 2]) + revision + "0".encode("utf-16-le") +
    body(0x400000, stream))
put("fuzz_package", "cut", bytes([len(revision) // 3, 2]) + revision + "1".encode("utf-16-le") +
    body(0x400000, stream[: len(stream) // 2]))
put("fuzz_package", "declared-small", bytes([0, 0]) + body(0x400000 - 1, stream))
