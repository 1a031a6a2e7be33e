"""Piece tables: for each large file of a client archive, where its pieces are in the archive.

Format 2 (what `pack` writes; docs/release-manifest.md) is binary and has two levels: a top table
of content-defined groups of pieces, each named by the SHA-256 of its pieces' sizes and digests,
and beside it the groups' fine lists, one after another, each fetched only when the installed
file does not hold its group. Unsigned numbers are LEB128 varints; digests are 32 raw bytes:

    <archive>.pieces/<sha256 of the top table>
        "tarnovek piece table 2\n" "cut fastcdc-2 2048 8192 32768\n" "groups 8 24 128\n"
        file size, file SHA-256, method (0 or 8), entry data offset, compressed size,
        lists size (bytes of the lists file), group count
        per group: pieces, size, packed size, list size, id
    <archive>.pieces/<sha256 of the top table>.lists
        per group, per piece: size, packed size, SHA-256
    id = SHA-256 of (size as 4 bytes little-endian + SHA-256) of each of the group's pieces

Format 1 (`--table-format 1`, for launchers that read only manifest formats 2 and 3) is ASCII text, one line per record, each ended by "\\n", fields separated by one space:

    tarnovek piece table 1
    cut fastcdc-1 16384 65536 262144
    file <size> <sha256 of the whole file>
    entry <method: 0 or 8> <archive offset of the entry's first data byte> <compressed size>
    piece <size> <packed size> <sha256 of the piece>      one per piece, in file order

It is published beside the archive as <archive>.pieces/<sha256 of the table>, and the signed
release manifest names it (its size and SHA-256) on a `pieces` line after the file's row.
"""

from __future__ import annotations

import hashlib
import re
from pathlib import Path

from content_cuts import AVG, MAX, MIN, RULE, RULE_2
from packed_files import PackedFile

HEADER = "tarnovek piece table 1"
HEADER_2 = b"tarnovek piece table 2\n"
FOLDER_SUFFIX = ".pieces"
LISTS_SUFFIX = ".lists"
TABLE_NAME = re.compile(r"[0-9a-f]{64}(\.lists)?")
# A group ends after a piece once it holds GROUP_MIN pieces and the piece's digest, its first 4
# bytes read little-endian, is a multiple of GROUP_DIVISOR, or once it holds GROUP_MAX pieces:
# groups of about 32 pieces, cut by content so that an edit moves only the groups around it.
GROUP_MIN, GROUP_DIVISOR, GROUP_MAX = 8, 24, 128


def varint(value: int) -> bytes:
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def ends_group(count: int, digest: bytes) -> bool:
    return count >= GROUP_MAX or (
        count >= GROUP_MIN and int.from_bytes(digest[:4], "little") % GROUP_DIVISOR == 0)


def table_2(packed: PackedFile) -> tuple[bytes, bytes]:
    """The top table and the fine lists of a file cut by rule fastcdc-2."""
    entry = packed.entry
    groups, lists = [], bytearray()
    members: list = []
    for k, piece in enumerate(packed.pieces):
        members.append(piece)
        if ends_group(len(members), bytes.fromhex(piece.sha256)) or k == len(packed.pieces) - 1:
            listed = b"".join(varint(p.size) + varint(p.packed) + bytes.fromhex(p.sha256)
                              for p in members)
            group_id = hashlib.sha256(b"".join(p.size.to_bytes(4, "little") + bytes.fromhex(p.sha256)
                                               for p in members)).digest()
            groups.append(varint(len(members)) + varint(sum(p.size for p in members))
                          + varint(sum(p.packed for p in members)) + varint(len(listed)) + group_id)
            lists += listed
            members = []
    top = (HEADER_2 + f"cut {RULE_2.name} {RULE_2.min} {RULE_2.avg} {RULE_2.max}\n".encode()
           + f"groups {GROUP_MIN} {GROUP_DIVISOR} {GROUP_MAX}\n".encode()
           + varint(entry.size) + bytes.fromhex(packed.sha256) + varint(entry.method)
           + varint(entry.data_offset) + varint(entry.compressed) + varint(len(lists))
           + varint(len(groups)) + b"".join(groups))
    return top, bytes(lists)


def table_text(packed: PackedFile) -> str:
    entry = packed.entry
    lines = [HEADER, f"cut {RULE} {MIN} {AVG} {MAX}", f"file {entry.size} {packed.sha256}",
             f"entry {entry.method} {entry.data_offset} {entry.compressed}"]
    lines += [f"piece {p.size} {p.packed} {p.sha256}" for p in packed.pieces]
    return "".join(line + "\n" for line in lines)


def tables_folder(archive: Path) -> Path:
    return archive.with_name(archive.name + FOLDER_SUFFIX)


def write_tables(archive: Path, tables: list) -> list[tuple[int, str]]:
    """Writes the tables into the archive's folder of tables, each named by its SHA-256 (a
    format-2 table's lists beside it, with ".lists" after the name) and left untouched when
    already there; removes the tables the archive no longer names (and the folder when none is
    left). `tables`: format-1 texts or format-2 (top, lists) pairs. Answers each table's (size,
    SHA-256), in the order given: of the top table for format 2, which the manifest names."""
    folder = tables_folder(archive)
    named, keep = [], set()
    for table in tables:
        top, lists = (table.encode("ascii"), None) if isinstance(table, str) else table
        digest = hashlib.sha256(top).hexdigest()
        named.append((len(top), digest))
        files = [(digest, top)] + ([(digest + LISTS_SUFFIX, lists)] if lists is not None else [])
        for name, data in files:
            keep.add(name)
            target = folder / name
            if target.is_file() and target.read_bytes() == data:
                continue
            folder.mkdir(parents=True, exist_ok=True)
            partial = folder / (name + ".part")
            partial.write_bytes(data)
            partial.replace(target)
    if folder.is_dir():
        for path in folder.iterdir():
            if path.is_file() and (path.name.endswith(".part") or
                                   TABLE_NAME.fullmatch(path.name) and path.name not in keep):
                path.unlink()
        if not any(folder.iterdir()):
            folder.rmdir()
    return named
