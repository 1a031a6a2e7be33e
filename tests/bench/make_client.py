#!/usr/bin/python3
"""A seeded stand-in for a game client, for the unpacking benchmark.

Usage: make_client.py OUTDIR [SEED]. About 1 GB in about 3000 files: many small text and
JSON files (configs, scripts, localisation), medium binaries (models, textures, sounds: part
structured and compressible, part noise) and a few large pak files mixing all of it. The same
seed gives the same bytes.
"""
import json
import os
import random
import sys

KB, MB = 1024, 1024 * 1024


def chunk_pools(rng):
    """64 KiB building blocks of three kinds; files are cut from them with a little noise."""
    words = [w.encode() for w in (
        "tarnovek client engine shader texture sound model quest npc dialog item weapon armor "
        "spell effect particle terrain water sky light shadow camera input network packet "
        "server login account guild chat trade market inventory skill level damage health").split()]
    text, structured, noise = [], [], []
    for _ in range(48):
        line_words = []
        size = 0
        while size < 64 * KB:
            w = rng.choice(words)
            line_words.append(w)
            size += len(w) + 1
        text.append(b" ".join(line_words)[: 64 * KB])
        # Tables of little-endian numbers that change slowly, like vertex or animation data.
        base = rng.randrange(1 << 16)
        structured.append(b"".join(
            ((base + i * rng.randrange(1, 4)) & 0xFFFF).to_bytes(2, "little") +
            rng.randrange(256).to_bytes(1, "little") + b"\0" for i in range(16 * KB)))
        noise.append(rng.randbytes(64 * KB))
    return text, structured, noise


def body(rng, pools, size, mix):
    """`size` bytes drawn from the pools with weights `mix` (text, structured, noise)."""
    out = bytearray()
    while len(out) < size:
        pool = rng.choices(pools, weights=mix)[0]
        piece = bytearray(rng.choice(pool))
        for _ in range(4):  # a few changed bytes so that no two pieces are equal
            piece[rng.randrange(len(piece))] = rng.randrange(256)
        start = rng.randrange(len(piece) // 2)
        out += piece[start:]
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(outdir, seed=1):
    rng = random.Random(seed)
    pools = chunk_pools(rng)
    total = 0
    # 2700 small text and JSON files, 1-40 KiB.
    for i in range(2700):
        folder = f"{outdir}/data/{rng.choice(['config', 'scripts', 'locale', 'ui', 'quests'])}"
        folder += f"/{i % 37:02d}"
        if i % 3 == 0:
            doc = {"id": i, "name": f"item{i}", "values": [rng.randrange(1000) for _ in range(
                rng.randrange(20, 600))], "flags": {"tradable": rng.random() < 0.5}}
            data = json.dumps(doc, indent=2).encode()
            write(f"{folder}/entry{i:04d}.json", data)
        else:
            data = body(rng, pools, rng.randrange(1 * KB, 40 * KB), (1, 0, 0))
            write(f"{folder}/script{i:04d}.txt", data)
        total += len(data)
    # 290 medium binaries, 100 KiB - 3 MiB.
    for i in range(290):
        kind = rng.choice(["models", "textures", "sounds"])
        mix = {"models": (1, 6, 1), "textures": (0, 3, 3), "sounds": (0, 1, 4)}[kind]
        data = body(rng, pools, rng.randrange(100 * KB, 3 * MB), mix)
        write(f"{outdir}/assets/{kind}/{i:03d}.bin", data)
        total += len(data)
    # Pak files fill the rest up to about 1 GB (a few of 100-250 MB).
    i = 0
    while total < 1000 * MB:
        size = min(rng.randrange(100 * MB, 250 * MB), 1000 * MB - total + MB)
        data = body(rng, pools, size, (2, 4, 3))
        write(f"{outdir}/paks/pak{i}.pak", data)
        total += len(data)
        i += 1
    # The executable and its folder layout at the top.
    write(f"{outdir}/tarnovek_game.exe", body(rng, pools, 8 * MB, (1, 2, 3)))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1)
