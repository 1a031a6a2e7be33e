#!/usr/bin/python3
"""Seed corpora for the fuzz targets, from the reader's fixture archives.

Usage: make_corpus.py OUTDIR. Writes OUTDIR/zip_reader_fuzz (small whole archives),
OUTDIR/deflate64_fuzz (raw Deflate64 entry data), OUTDIR/zip_decoder_fuzz (entry data of
every method, prefixed as the target expects) and OUTDIR/archive_tail_fuzz (small whole archives
after a byte that sets the first tail's size).
"""
import importlib.util
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "make_fixtures", os.path.join(HERE, "..", "fixtures", "zip", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)

METHODS = [0, 8, 9, 12, 14, 93, 95]
SMALL = 64 * 1024


def raw_entries(path):
    """(method, size, compressed bytes) of each entry, read from the local headers."""
    try:
        z = zipfile.ZipFile(path)
    except Exception:
        return
    with open(path, "rb") as f:
        data = f.read()
    for info in z.infolist():
        at = info.header_offset
        if data[at:at + 4] != b"PK\x03\x04":
            continue
        name_len, extra_len = struct.unpack("<HH", data[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        yield info.compress_type, info.file_size, data[start:start + info.compress_size]


def main(outdir):
    archives = os.path.join(outdir, "fixtures")
    cases = fixtures.make(archives)
    dirs = {name: os.path.join(outdir, name)
            for name in ("zip_reader_fuzz", "deflate64_fuzz", "zip_decoder_fuzz",
                         "archive_tail_fuzz")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    for case in cases:
        with open(case["path"], "rb") as f:
            whole = f.read()
        if len(whole) <= SMALL:
            with open(os.path.join(dirs["zip_reader_fuzz"], case["name"]), "wb") as f:
                f.write(whole)
            for first in (0, 1, 255):
                name = f"{case['name']}-{first}"
                with open(os.path.join(dirs["archive_tail_fuzz"], name), "wb") as f:
                    f.write(bytes([first]) + whole)
        for i, (method, size, raw) in enumerate(raw_entries(case["path"])):
            if method not in METHODS or not raw or len(raw) > SMALL:
                continue
            name = f"{case['name']}-{i}"
            if method == 9:
                with open(os.path.join(dirs["deflate64_fuzz"], name), "wb") as f:
                    f.write(raw)
            declared = min(0xFFFF, (size + 63) // 64)
            with open(os.path.join(dirs["zip_decoder_fuzz"], name), "wb") as f:
                f.write(bytes([METHODS.index(method), declared >> 8, declared & 0xFF]) + raw)


if __name__ == "__main__":
    main(sys.argv[1])
