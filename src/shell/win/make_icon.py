#!/usr/bin/env python3
"""Packs PNG pictures into one .ico file, each entry stored as PNG (32 bits a pixel).

usage: make_icon.py OUT.ico IN.png [IN.png ...]
"""
import struct
import sys


def png_size(data: bytes, name: str) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    # 8 bits per channel, red-green-blue-alpha: the 32 bits a pixel that the entry declares.
    if depth != 8 or colour != 6:
        sys.exit(f"{name}: expected 8-bit RGBA, found depth {depth} colour type {colour}")
    if width != height or not 1 <= width <= 256:
        sys.exit(f"{name}: expected a square of at most 256 pixels, found {width}x{height}")
    return width, height


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, inputs = sys.argv[1], sys.argv[2:]
    images = []
    for name in inputs:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for (width, height), data in images:
        # A size of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data),
                               offset)
        blobs += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main()
