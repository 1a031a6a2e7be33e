"""A ZIP writer whose entries' data the caller writes itself, a piece at a time.

Python's zipfile compresses an entry in one go; the client archive needs its Deflate streams
flushed at chosen points, so the packer compresses the data and this module writes the records
around it: a local header before the data (its CRC-32 and sizes filled in once the data is
written, so nothing is held in memory), then the central directory and the end records, with
ZIP64 records wherever a size, an offset or the number of entries does not fit the classic
fields. The fields are those zipfile writes (Unix as the maker, version 2.0, or 4.5 with ZIP64;
the UTF-8 flag for a name that is not ASCII; no data descriptor), so readers see the same
archive as before.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import BinaryIO

STORED = 0
DEFLATED = 8
LIMIT_32 = 0xFFFFFFFF
LIMIT_16 = 0xFFFF
VERSION = 20
VERSION_ZIP64 = 45
MADE_ON_UNIX = 3
UTF8_NAME = 0x800
# 1980-01-01 00:00:00, the earliest time a ZIP entry can hold, in MS-DOS form.
DOS_TIME, DOS_DATE = 0, (0 << 9) | (1 << 5) | 1

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
CENTRAL_HEADER = struct.Struct("<IBBHHHHHIIIHHHHHII")
END_RECORD = struct.Struct("<IHHHHIIH")
ZIP64_END_RECORD = struct.Struct("<IQHHIIQQQQ")
ZIP64_LOCATOR = struct.Struct("<IIQI")
LOCAL_SIGNATURE, CENTRAL_SIGNATURE = 0x04034B50, 0x02014B50
END_SIGNATURE, ZIP64_END_SIGNATURE, ZIP64_LOCATOR_SIGNATURE = 0x06054B50, 0x06064B50, 0x07064B50
ZIP64_EXTRA = 1


def encoded_name(name: str) -> tuple[bytes, int]:
    """The name's bytes and the flags that go with them."""
    try:
        return name.encode("ascii"), 0
    except UnicodeEncodeError:
        return name.encode("utf-8"), UTF8_NAME


def zip64_extra(values: list[int]) -> bytes:
    return struct.pack(f"<HH{len(values)}Q", ZIP64_EXTRA, 8 * len(values), *values) if values else b""


@dataclass
class Entry:
    name: bytes
    flags: int
    mode: int
    size: int  # the file's size, known before its data is written
    offset: int  # of the local header
    zip64: bool  # the local header carries the sizes in a ZIP64 field
    method: int = DEFLATED
    crc: int = 0
    compressed: int = 0

    @property
    def data_offset(self) -> int:
        return self.offset + local_header_size(self.name, self.zip64)


def local_header_size(name: bytes, zip64: bool) -> int:
    return LOCAL_HEADER.size + len(name) + (20 if zip64 else 0)


def central_fields(size: int, compressed: int, offset: int, limit: int) -> tuple[list[int], list[int]]:
    """The (size, compressed size, offset) for the classic fields, and the ZIP64 field's values:
    each value from `limit` on is moved there and its classic field marked."""
    fields, extra = [], []
    for value in (size, compressed, offset):
        if value >= limit:
            extra.append(value)
            fields.append(LIMIT_32)
        else:
            fields.append(value)
    return fields, extra


def central_record_size(name: bytes, size: int, compressed: int, offset: int, limit: int) -> int:
    _, extra = central_fields(size, compressed, offset, limit)
    return CENTRAL_HEADER.size + len(name) + len(zip64_extra(extra))


def end_records_size(count: int, directory_size: int, directory_offset: int, limit: int) -> int:
    size = END_RECORD.size
    if count >= LIMIT_16 or directory_size >= limit or directory_offset >= limit:
        size += ZIP64_END_RECORD.size + ZIP64_LOCATOR.size
    return size


def archive_size(entries: list[tuple[str, int, int]], limit: int = LIMIT_32) -> int:
    """The size of the archive ZipWriter writes for entries of (name, size, compressed size)."""
    offset, directory = 0, 0
    for name, size, compressed in entries:
        encoded, _ = encoded_name(name)
        directory += central_record_size(encoded, size, compressed, offset, limit)
        offset += local_header_size(encoded, size >= limit) + compressed
    return offset + directory + end_records_size(len(entries), directory, offset, limit)


class ZipWriter:
    """Writes entries one after the other into a seekable file opened for writing and reading
    ("w+b"): begin() an entry, write its data to .file, finish() it; close() writes the
    directory. `limit`: the first value kept out of the classic fields (below the format's own
    limit only to try the ZIP64 records on small archives)."""

    def __init__(self, file: BinaryIO, limit: int = LIMIT_32):
        self.file = file
        self.limit = limit
        self.entries: list[Entry] = []

    def begin(self, name: str, mode: int, size: int) -> Entry:
        """Writes the local header of a file of `size` bytes and Unix `mode`; its data follows.
        The compressed size may not exceed `size`."""
        encoded, flags = encoded_name(name)
        entry = Entry(encoded, flags, mode, size, self.file.tell(), size >= self.limit)
        self.entries.append(entry)
        self.file.write(self._local_header(entry))
        return entry

    def finish(self, entry: Entry, method: int, crc: int, compressed: int) -> None:
        """Fills in the local header once the data, `compressed` bytes, is written after it."""
        if entry.data_offset + compressed != self.file.tell():
            raise ValueError(f"{entry.name!r}: {compressed} bytes of data announced, "
                             f"{self.file.tell() - entry.data_offset} written")
        if compressed > entry.size:
            raise ValueError(f"{entry.name!r}: more data than the file holds")
        entry.method, entry.crc, entry.compressed = method, crc, compressed
        end = self.file.tell()
        self.file.seek(entry.offset)
        self.file.write(self._local_header(entry))
        self.file.seek(end)

    def rewind(self, entry: Entry) -> None:
        """Drops the data written after the last entry's header, to write it another way."""
        if entry is not self.entries[-1]:
            raise ValueError("only the last entry's data can be written again")
        self.file.seek(entry.data_offset)
        self.file.truncate()

    def close(self) -> None:
        """Writes the central directory and the end records; the file stays open."""
        directory_offset = self.file.tell()
        for entry in self.entries:
            self.file.write(self._central_record(entry))
        directory_size = self.file.tell() - directory_offset
        count = len(self.entries)
        if count >= LIMIT_16 or directory_size >= self.limit or directory_offset >= self.limit:
            zip64_end = self.file.tell()
            self.file.write(ZIP64_END_RECORD.pack(
                ZIP64_END_SIGNATURE, ZIP64_END_RECORD.size - 12, VERSION_ZIP64, VERSION_ZIP64,
                0, 0, count, count, directory_size, directory_offset))
            self.file.write(ZIP64_LOCATOR.pack(ZIP64_LOCATOR_SIGNATURE, 0, zip64_end, 1))
        self.file.write(END_RECORD.pack(
            END_SIGNATURE, 0, 0, min(count, LIMIT_16), min(count, LIMIT_16),
            directory_size if directory_size < self.limit else LIMIT_32,
            directory_offset if directory_offset < self.limit else LIMIT_32, 0))

    def _local_header(self, entry: Entry) -> bytes:
        if entry.zip64:
            sizes, extra = (LIMIT_32, LIMIT_32), zip64_extra([entry.size, entry.compressed])
        else:
            sizes, extra = (entry.compressed, entry.size), b""
        version = VERSION_ZIP64 if entry.zip64 else VERSION
        return LOCAL_HEADER.pack(
            LOCAL_SIGNATURE, version, entry.flags, entry.method, DOS_TIME, DOS_DATE, entry.crc,
            *sizes, len(entry.name), len(extra)) + entry.name + extra

    def _central_record(self, entry: Entry) -> bytes:
        (size, compressed, offset), values = central_fields(
            entry.size, entry.compressed, entry.offset, self.limit)
        extra = zip64_extra(values)
        version = VERSION_ZIP64 if entry.zip64 or values else VERSION
        return CENTRAL_HEADER.pack(
            CENTRAL_SIGNATURE, version, MADE_ON_UNIX, version, entry.flags, entry.method,
            DOS_TIME, DOS_DATE, entry.crc, compressed, size, len(entry.name), len(extra), 0, 0, 0,
            entry.mode << 16, offset) + entry.name + extra
