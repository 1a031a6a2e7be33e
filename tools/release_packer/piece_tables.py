"""Piece tables: for each large file of a client archive, where its pieces are in the archive.

A table is ASCII text, one line per record, each ended by "\\n", fields separated by one space:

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

from content_cuts import AVG, MAX, MIN, RULE
from packed_files import PackedFile

HEADER = "tarnovek piece table 1"
FOLDER_SUFFIX = ".pieces"
TABLE_NAME = re.compile(r"[0-9a-f]{64}")


def table_text(packed: PackedFile) -> str:
    entry = packed.entry
    lines = [HEADER, f"cut {RULE} {MIN} {AVG} {MAX}", f"file {entry.size} {packed.sha256}",
             f"entry {entry.method} {entry.data_offset} {entry.compressed}"]
    lines += [f"piece {p.size} {p.packed} {p.sha256}" for p in packed.pieces]
    return "".join(line + "\n" for line in lines)


def tables_folder(archive: Path) -> Path:
    return archive.with_name(archive.name + FOLDER_SUFFIX)


def write_tables(archive: Path, texts: list[str]) -> list[tuple[int, str]]:
    """Writes the tables into the archive's folder of tables, each named by its SHA-256 and left
    untouched when already there; removes the tables the archive no longer names (and the folder
    when none is left). Answers each table's (size, SHA-256), in the order given."""
    folder = tables_folder(archive)
    named = []
    for text in texts:
        data = text.encode("ascii")
        digest = hashlib.sha256(data).hexdigest()
        named.append((len(data), digest))
        target = folder / digest
        if target.is_file() and target.read_bytes() == data:
            continue
        folder.mkdir(parents=True, exist_ok=True)
        partial = folder / (digest + ".part")
        partial.write_bytes(data)
        partial.replace(target)
    if folder.is_dir():
        keep = {digest for _, digest in named}
        for path in folder.iterdir():
            if path.is_file() and (path.name.endswith(".part") or
                                   TABLE_NAME.fullmatch(path.name) and path.name not in keep):
                path.unlink()
        if not any(folder.iterdir()):
            folder.rmdir()
    return named
