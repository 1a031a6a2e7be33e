#!/usr/bin/python3
"""Archives for the install fault tests, made with real tools around the fixture writer.

Usage: make_fault_archives.py OUTDIR. Writes:
  liar-<method>.zip   first.txt, then huge.bin whose few bytes of data (compressed with that
                      method by a real tool) declare 4 GiB, then last.txt
  short-declared.zip  first.txt, then bomb.bin: 8 MiB of zeros declared as 1000 bytes, last.txt
  zeros-bomb.zip      first.txt, then zeros.bin: 256 MiB of zeros, truthfully declared, in
                      about 250 KiB of Deflate data, then last.txt
"""
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "make_fixtures", os.path.join(HERE, "..", "fixtures", "zip", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)

HUGE = 0xFFFFFFFE
TINY = b"tiny data that declares a huge size\n" * 8


def first_entry_raw(path):
    """(flags, compressed bytes) of the first entry, read from its local header."""
    with open(path, "rb") as f:
        data = f.read()
    flags, = struct.unpack("<H", data[6:8])
    csize, = struct.unpack("<I", data[18:22])
    name_len, extra_len = struct.unpack("<HH", data[26:30])
    start = 30 + name_len + extra_len
    return flags, data[start:start + csize]


def compressed(method, content, tmp):
    """(flags, data) for `content` compressed by a real packer as a ZIP entry of `method`."""
    piece = os.path.join(tmp, "piece.bin")
    with open(piece, "wb") as f:
        f.write(content)
    if method == 0:
        return 0, content
    if method == 8:
        return 0, fixtures.deflated(content)
    if method in (12, 14):
        kind = zipfile.ZIP_BZIP2 if method == 12 else zipfile.ZIP_LZMA
        out = os.path.join(tmp, f"m{method}.zip")
        with zipfile.ZipFile(out, "w", kind) as z:
            z.writestr("piece.bin", content)
        return first_entry_raw(out)
    if method == 9:
        out = os.path.join(tmp, "m9.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", out, piece], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return first_entry_raw(out)
    tool = {93: "zstd", 95: "xz"}[method]
    return 0, fixtures.tool_compressed(tool, content, tmp)


def plain(name, content):
    return fixtures.entry(name, content)


def write(outdir, name, entries):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(fixtures.build_zip(entries))


def zeros_deflated(size):
    """Deflate data and CRC-32 of `size` zero bytes, made a piece at a time."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = bytes(1 << 20)
    out, crc = bytearray(), 0
    for _ in range(size >> 20):
        out += c.compress(piece)
        crc = zlib.crc32(piece, crc)
    return bytes(out + c.flush()), crc


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for method, label in [(0, "stored"), (8, "deflate"), (9, "deflate64"), (12, "bzip2"),
                              (14, "lzma"), (93, "zstd"), (95, "xz")]:
            flags, data = compressed(method, TINY, tmp)
            huge = dict(fixtures.entry(b"huge.bin", TINY, method, data, flags=flags), size=HUGE)
            write(outdir, f"liar-{label}.zip",
                  [plain(b"first.txt", b"first"), huge, plain(b"last.txt", b"last")])

    bomb = bytes(8 << 20)
    write(outdir, "short-declared.zip", [
        plain(b"first.txt", b"first"),
        dict(fixtures.entry(b"bomb.bin", bomb, 8, fixtures.deflated(bomb)), size=1000),
        plain(b"last.txt", b"last")])

    size = 256 << 20
    data, crc = zeros_deflated(size)
    write(outdir, "zeros-bomb.zip", [
        plain(b"first.txt", b"first"),
        dict(method=8, name=b"zeros.bin", data=data, crc=crc, size=size),
        plain(b"last.txt", b"last")])


if __name__ == "__main__":
    main(sys.argv[1])
