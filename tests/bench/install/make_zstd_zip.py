#!/usr/bin/python3
"""Packs a folder into a ZIP archive whose entries are Zstandard (method 93), each compressed
by the zstd tool, because no packer at hand writes that method. Streams: memory stays small.

Usage: make_zstd_zip.py FOLDER OUT.zip [LEVEL]
"""
import os
import struct
import subprocess
import sys
import zlib


def main(folder, out, level="3"):
    central = bytearray()
    count = 0
    with open(out, "wb") as f:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, folder).replace(os.sep, "/").encode()
                crc, size = 0, 0
                with open(path, "rb") as src:
                    for piece in iter(lambda: src.read(1 << 20), b""):
                        crc = zlib.crc32(piece, crc)
                        size += len(piece)
                data = subprocess.run(["zstd", "-q", "-c", f"-{level}", path], check=True,
                                      stdout=subprocess.PIPE).stdout
                offset = f.tell()
                f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x21, crc,
                                    len(data), size, len(rel), 0) + rel)
                f.write(data)
                central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, 0, 93, 0,
                                       0x21, crc, len(data), size, len(rel), 0, 0, 0, 0,
                                       0o100644 << 16, offset) + rel
                count += 1
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start, 0))


if __name__ == "__main__":
    main(*sys.argv[1:])
