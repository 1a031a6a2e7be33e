#!/usr/bin/python3
"""Writes a ZIP archive whose entries declare far more than any disk holds (1000 stored
entries of one byte each, each declaring 4 GiB - 2), for the free-space check of the install:
it must refuse the archive from its central directory before writing anything.

Usage: make_oversized_zip.py OUT.zip
"""
import struct
import sys
import zlib

DECLARED = 0xFFFFFFFE
COUNT = 1000


def main(out):
    data, directory = bytearray(), bytearray()
    crc = zlib.crc32(b"x")
    for i in range(COUNT):
        name = f"part{i:04}.bin".encode()
        offset = len(data)
        data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, 1, DECLARED,
                            len(name), 0) + name + b"x"
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, 1,
                                 DECLARED, len(name), 0, 0, 0, 0, 0, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, COUNT, COUNT, len(directory), len(data), 0)
    with open(out, "wb") as f:
        f.write(data + directory + end)


if __name__ == "__main__":
    main(sys.argv[1])
