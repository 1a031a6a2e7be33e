"""One client file's data in the archive: Deflate (zlib level 6, raw), or stored when Deflate
saves less than 5 % of it (and for an empty file).

A file cut into pieces (content_cuts) is compressed as one Deflate stream that is sync-flushed
at the end of each piece but the last: each piece's compressed bytes are then exactly what the
compressor gave out for it, start on a byte boundary, and decode alone with raw inflate given
the 32 KiB of the file before the piece as its dictionary. The file is read twice (cut, then
compressed) a piece at a time, never whole.

Each file is also deflated whole in one go, as a plain Deflate archive would hold it, for the
size the packer reports against; with pieces that runs on a thread of its own beside the piece
compression (zlib lets go of the interpreter lock while it compresses).
"""

from __future__ import annotations

import hashlib
import queue
import threading
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO

from content_cuts import RULE_1, CutRule, cut_lengths
from zip_writer import DEFLATED, STORED, Entry, ZipWriter

# zlib's default: what the archive is compared with, and what the packer uses unless told.
LEVEL = 6
READ_BLOCK = 1 << 20


@dataclass
class Piece:
    size: int
    packed: int  # its bytes in the archive entry's data
    sha256: str


@dataclass
class PackedFile:
    entry: Entry
    plain: int  # the whole file's size deflated in one go
    sha256: str | None = None  # with pieces: the whole file's
    pieces: list[Piece] | None = None


def deflater(level: int = LEVEL):
    return zlib.compressobj(level, zlib.DEFLATED, -15)


def worth_deflating(size: int, compressed: int) -> bool:
    """Deflate is kept when it saves at least 5 % of the file."""
    return compressed * 20 <= size * 19


class FileChanged(OSError):
    pass


def pack_file(writer: ZipWriter, name: str, source: Path, mode: int, pieces: bool,
              rule: CutRule = RULE_1, level: int = LEVEL) -> PackedFile:
    """Writes `source` as the archive entry `name`, cut into pieces by `rule` when `pieces` (and
    it is not empty), deflated at zlib's `level`."""
    size = source.stat().st_size
    entry = writer.begin(name, mode, size)
    with source.open("rb") as f:
        if size == 0:
            writer.finish(entry, STORED, 0, 0)
            return PackedFile(entry, len(deflater().flush()))
        if pieces:
            packed, crc = _deflate_pieces(writer, entry, f, source, rule, level)
        else:
            packed, crc = _deflate_whole(writer, entry, f, source, level)
        compressed = writer.file.tell() - entry.data_offset
        if worth_deflating(size, compressed):
            writer.finish(entry, DEFLATED, crc, compressed)
        else:
            _store(writer, entry, f, source, crc)
            for piece in packed.pieces or []:
                piece.packed = piece.size
    return packed


# Each writes the file's Deflate stream after the entry's header and answers what is known of the
# file so far, and its CRC-32.

def _deflate_whole(writer: ZipWriter, entry: Entry, f: BinaryIO, source: Path,
                   level: int) -> tuple[PackedFile, int]:
    compressor, crc, read, written = deflater(level), 0, 0, 0
    # At another level than zlib's default, the size compared with is deflated beside.
    plain = _PlainDeflate() if level != LEVEL else None
    try:
        for block in iter(lambda: f.read(READ_BLOCK), b""):
            crc = zlib.crc32(block, crc)
            read += len(block)
            if plain:
                plain.feed(block)
            written += _write(writer, compressor.compress(block))
        written += _write(writer, compressor.flush())
    finally:
        plain_size = plain.result() if plain else None
    _check_size(source, entry, read)
    return PackedFile(entry, written if plain_size is None else plain_size), crc


def _deflate_pieces(writer: ZipWriter, entry: Entry, f: BinaryIO, source: Path,
                    rule: CutRule, level: int) -> tuple[PackedFile, int]:
    lengths = list(cut_lengths(f, rule=rule))
    _check_size(source, entry, sum(lengths))
    f.seek(0)
    compressor, crc, whole, pieces = deflater(level), 0, hashlib.sha256(), []
    plain = _PlainDeflate()
    try:
        for k, length in enumerate(lengths):
            data = f.read(length)
            if len(data) != length:
                raise FileChanged(f"{source} changed while it was packed")
            plain.feed(data)
            crc = zlib.crc32(data, crc)
            whole.update(data)
            last = k == len(lengths) - 1
            packed = _write(writer, compressor.compress(data)
                            + compressor.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH))
            pieces.append(Piece(length, packed, hashlib.sha256(data).hexdigest()))
    finally:
        plain_size = plain.result()
    if f.read(1):
        raise FileChanged(f"{source} changed while it was packed")
    return PackedFile(entry, plain_size, whole.hexdigest(), pieces), crc


def _store(writer: ZipWriter, entry: Entry, f: BinaryIO, source: Path, deflated_crc: int) -> None:
    """Writes the entry's data again, stored."""
    writer.rewind(entry)
    f.seek(0)
    crc, read = 0, 0
    for block in iter(lambda: f.read(READ_BLOCK), b""):
        crc = zlib.crc32(block, crc)
        read += len(block)
        writer.file.write(block)
    _check_size(source, entry, read)
    if crc != deflated_crc:
        raise FileChanged(f"{source} changed while it was packed")
    writer.finish(entry, STORED, crc, read)


def _write(writer: ZipWriter, data: bytes) -> int:
    writer.file.write(data)
    return len(data)


def _check_size(source: Path, entry: Entry, read: int) -> None:
    if read != entry.size:
        raise FileChanged(f"{source} changed while it was packed ({entry.size} bytes, then {read})")


class _PlainDeflate:
    """The size of what is fed, deflated in one go, on a thread of its own."""

    def __init__(self) -> None:
        self.blocks: queue.Queue = queue.Queue(maxsize=16)
        self.size = 0
        self.thread = threading.Thread(target=self._run, name="plain-deflate", daemon=True)
        self.thread.start()

    def feed(self, data: bytes) -> None:
        self.blocks.put(data)

    def result(self) -> int:
        self.blocks.put(None)
        self.thread.join()
        return self.size

    def _run(self) -> None:
        compressor = deflater()
        while (data := self.blocks.get()) is not None:
            self.size += len(compressor.compress(data))
        self.size += len(compressor.flush())
