#!/usr/bin/python3
"""Seeded clients for the benchmark of updates by pieces (tests/bench/pieces/run.sh).

Usage: make_clients.py OUTDIR [--pak-mib 400] [--seed 1]

Writes five client folders and what changed between them:

  OUTDIR/1.0     paks/world.pak (PAK_MIB MiB: 64 assets of varying sizes, each made of
                 alternating blocks of compressible tables and noise, 256 KiB to 2 MiB a block),
                 tarnovek_game.exe and a few small files
  OUTDIR/1.1     the same, with five regions of 100 KiB of the pak rewritten (spread across it),
                 50 KiB inserted at one place (every later byte moves) and config/settings.json
                 changed
  OUTDIR/1.1r    the same as 1.0, but the pak's 64 assets in another order
  OUTDIR/1.1c    the same as 1.0, with 300 regions of 4 KiB of the pak rewritten, scattered
  OUTDIR/1.1d    the same as 1.0, with 20 MiB appended to the pak (tables and noise)
  OUTDIR/changes.env  shell assignments: the pak's name, the bytes changed, the regions changed

The tables are records of 16 bytes (a running number, a skewed kind, a level, a weight in
quarter steps, one of eight flag sets): Deflate packs them to about half, and no two blocks
are alike, so a piece is found again only where the content really is the same. numpy's
seeded generator makes 400 MiB in a few seconds; the same seed gives the same bytes.
"""
from __future__ import annotations

import argparse
import json
import shutil
from pathlib import Path

import numpy as np

KIB = 1024
MIB = 1024 * KIB
PAK = "paks/world.pak"
ASSETS = 64
REWRITE = 100 * KIB
REWRITE_AT = (0.1, 0.3, 0.5, 0.7, 0.9)
INSERT = 50 * KIB
INSERT_AT = 0.4
CHANGED_SMALL_FILE = "config/settings.json"
SCATTERED = 300
SCATTERED_BYTES = 4 * KIB
APPENDED = 20 * MIB

RECORD = np.dtype([("id", "<u4"), ("kind", "<u2"), ("level", "<u2"), ("weight", "<f4"),
                   ("flags", "<u4")])
FLAG_SETS = np.array([0, 1, 3, 0x10, 0x11, 0x100, 0x8001, 0xFFFF0000], dtype="<u4")


class Content:
    """Compressible tables and noise from one seeded generator."""

    def __init__(self, rng: np.random.Generator) -> None:
        self.rng = rng
        self.next_id = 0

    def noise(self, size: int) -> np.ndarray:
        return np.frombuffer(self.rng.bytes(size), dtype=np.uint8)

    def tables(self, size: int) -> np.ndarray:
        count = -(-size // RECORD.itemsize)
        records = np.empty(count, dtype=RECORD)
        records["id"] = np.arange(self.next_id, self.next_id + count, dtype=np.uint64).astype("<u4")
        self.next_id += count
        records["kind"] = np.minimum(self.rng.geometric(0.2, count), 40)
        records["level"] = self.rng.integers(1, 100, count)
        records["weight"] = np.round(self.rng.normal(50.0, 10.0, count) * 4) / 4
        records["flags"] = FLAG_SETS[self.rng.integers(0, len(FLAG_SETS), count)]
        return records.view(np.uint8)[:size]

    def blocks(self, size: int) -> np.ndarray:
        """`size` bytes of alternating tables and noise, tables first."""
        out = np.empty(size, dtype=np.uint8)
        at, tables = 0, True
        while at < size:
            n = min(int(self.rng.integers(256 * KIB, 2 * MIB + 1)), size - at)
            out[at:at + n] = self.tables(n) if tables else self.noise(n)
            at, tables = at + n, not tables
        return out


def asset_sizes(rng: np.random.Generator, total: int) -> list[int]:
    """64 sizes that add up to `total`, from a few hundred KiB to tens of MiB."""
    weights = rng.lognormal(0.0, 1.0, ASSETS)
    sizes = np.maximum((weights / weights.sum() * total).astype(np.int64), 64 * KIB)
    sizes[-1] += total - sizes.sum()
    assert sizes[-1] > 0
    return [int(s) for s in sizes]


def write(path: Path, *parts) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as f:
        for part in parts:
            f.write(memoryview(part))


def small_files(content: Content, rng: np.random.Generator) -> dict[str, bytes]:
    words = "quest npc dialog item weapon armor spell effect terrain water sky light camera " \
            "guild chat trade market inventory skill level damage health".split()
    lines = [f"str_{i:05d} = {' '.join(rng.choice(words, int(rng.integers(3, 12))))}"
             for i in range(4000)]
    settings = {"video": {"width": 1920, "height": 1080, "vsync": True},
                "audio": {"master": 0.8, "music": 0.5}, "network": {"region": "eu", "port": 7777},
                "keys": {f"action_{i}": f"key_{i % 40}" for i in range(120)}}
    return {
        # Under 1 MiB, as the small files: no piece table with the packer's default.
        "tarnovek_game.exe": bytes(content.blocks(768 * KIB)),
        CHANGED_SMALL_FILE: json.dumps(settings, indent=2).encode(),
        "data/strings.txt": ("\n".join(lines) + "\n").encode(),
        "data/ui.bin": bytes(content.noise(300 * KIB)),
        "readme.txt": b"TARNOVEK client, benchmark build.\n",
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path)
    parser.add_argument("--pak-mib", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    content = Content(rng)
    total = args.pak_mib * MIB
    sizes = asset_sizes(rng, total)
    pak = np.concatenate([content.blocks(size) for size in sizes])
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    files = small_files(content, rng)

    shutil.rmtree(args.out, ignore_errors=True)
    for version in ("1.0", "1.1", "1.1r", "1.1c", "1.1d"):
        for name, data in files.items():
            write(args.out / version / name, data)
    write(args.out / "1.0" / PAK, pak)

    # 1.1: five regions rewritten and one insertion, placed with a little jitter so that none
    # falls on an asset's or a block's edge by design; offsets are 1.0's.
    def jitter() -> int:
        return int(rng.integers(-MIB, MIB))

    rewrites = sorted(int(total * f) + jitter() for f in REWRITE_AT)
    insert_at = int(total * INSERT_AT) + jitter()
    assert all(not (r <= insert_at < r + REWRITE) for r in rewrites)
    edited = pak.copy()
    for at in rewrites:
        edited[at:at + REWRITE] = content.noise(REWRITE)
    write(args.out / "1.1" / PAK, edited[:insert_at], content.noise(INSERT), edited[insert_at:])
    settings = json.loads(files[CHANGED_SMALL_FILE])
    settings["video"]["vsync"] = False
    settings["network"]["region"] = "na"
    changed_settings = json.dumps(settings, indent=2).encode()
    write(args.out / "1.1" / CHANGED_SMALL_FILE, changed_settings)

    # 1.1r: the same assets in another order.
    order = rng.permutation(ASSETS)
    write(args.out / "1.1r" / PAK, *(pak[starts[i]:starts[i] + sizes[i]] for i in order))

    # 1.1c: small rewrites scattered over the whole pak, none overlapping another.
    scattered = np.sort(rng.choice(total // SCATTERED_BYTES, SCATTERED, replace=False))
    edited = pak.copy()
    for block in scattered:
        at = int(block) * SCATTERED_BYTES
        edited[at:at + SCATTERED_BYTES] = content.noise(SCATTERED_BYTES)
    write(args.out / "1.1c" / PAK, edited)
    del edited

    # 1.1d: new assets appended.
    write(args.out / "1.1d" / PAK, pak, content.blocks(APPENDED))

    changed = len(rewrites) * REWRITE + INSERT + len(changed_settings)
    (args.out / "changes.env").write_text(
        f"pak={PAK}\n"
        f"pak_bytes={total}\n"
        f"assets={ASSETS}\n"
        f"rewrites='{' '.join(str(r) for r in rewrites)}'\n"
        f"rewrite_bytes={REWRITE}\n"
        f"insert_at={insert_at}\n"
        f"insert_bytes={INSERT}\n"
        f"small_file={CHANGED_SMALL_FILE}\n"
        f"small_file_bytes={len(changed_settings)}\n"
        f"changed_bytes={changed}\n"
        f"changed_regions={len(rewrites) + 1}\n"
        f"scattered={SCATTERED}\n"
        f"scattered_bytes={SCATTERED_BYTES}\n"
        f"appended_bytes={APPENDED}\n")


if __name__ == "__main__":
    main()
