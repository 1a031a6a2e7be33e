#!/usr/bin/python3
"""The release packer's pieces: its content cuts against the shared golden vectors and the plain
loop, and a packed release read from outside: the archive unpacked by Info-ZIP unzip, bsdtar,
Python's zipfile and the launcher's own reader (zip_extract, when given), each piece table
checked against the archive's bytes (every piece decoded alone, as a launcher fetching it by a
byte range would), the manifest naming the tables, the same bytes when packed again.

Usage: packer_pieces_test.py [ZIP_EXTRACT] [unittest options]
"""

from __future__ import annotations

import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
PACKER_DIR = REPO / "tools" / "release_packer"
PACKER = PACKER_DIR / "release_packer.py"
GOLDEN = REPO / "tests" / "fixtures" / "pieces" / "golden_cuts.txt"
sys.path.insert(0, str(PACKER_DIR))

import content_cuts  # noqa: E402
from content_cuts import MAX, MIN, RULE_2, cut_lengths, reference_cut_lengths  # noqa: E402
from packed_files import pack_file  # noqa: E402
from zip_writer import ZipWriter  # noqa: E402

ZIP_EXTRACT = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
VERSION = "2.0.1"
ARCHIVE = f"tarnovek-client-{VERSION}.zip"
WINDOW = 32768


def run(*argv) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300)


def golden_input() -> bytes:
    """The input the golden file's comment describes."""
    def stream(n: int) -> bytes:
        out, k = bytearray(), 0
        while len(out) < n:
            out += hashlib.sha256(b"tarnovek cut vector " + k.to_bytes(8, "big")).digest()
            k += 1
        return bytes(out[:n])
    fox = b"the quick brown fox jumps over the lazy dog\n"
    text = (fox * ((200 << 10) // len(fox) + 1))[:200 << 10]
    return stream(3 << 20) + bytes(600 << 10) + text + stream(10000)[::-1]


def golden() -> tuple[bytes, list[int]]:
    records = {line.split(" ", 1)[0]: line.split()[1:] for line in GOLDEN.read_text().splitlines()
               if line and not line.startswith("#")}
    data = golden_input()
    size, digest = records["input"]
    assert (len(data), hashlib.sha256(data).hexdigest()) == (int(size), digest), \
        "the golden input is not made as its comment says"
    return data, [int(n) for n in records["cuts"]]


def fast_cuts(data: bytes, block: int = 1 << 20) -> list[int]:
    return list(cut_lengths(io.BytesIO(data), block))


class ContentCuts(unittest.TestCase):
    def test_golden_vectors(self):
        data, cuts = golden()
        self.assertEqual(reference_cut_lengths(data), cuts)
        self.assertEqual(fast_cuts(data), cuts)
        # The finer rule of the two-level tables, from the same input.
        finer = [int(n) for n in GOLDEN.read_text().split("cuts-fastcdc-2 ")[1].split()]
        self.assertEqual(reference_cut_lengths(data, RULE_2), finer)
        self.assertEqual(list(cut_lengths(io.BytesIO(data), 1 << 20, RULE_2)), finer)

    def test_reads_split_anywhere(self):
        # A read boundary (where the hashing slices start too) from just after the last byte
        # of a piece to 64 bytes before it, for a piece cut by the strict mask and one cut by
        # the loose one: the window hashed across the boundary must still find them.
        data, cuts = golden()
        for end in (cuts[0] + cuts[1], cuts[0]):
            for before in (-1, 0, 1, 5, 62, 63, 64, 5 + 32768):
                with self.subTest(cut_end=end, bytes_before=before):
                    self.assertEqual(fast_cuts(data, end - 1 - before), cuts)

    def test_small_cases(self):
        noise = hashlib.sha256(b"noise").digest() * (MAX // 32)
        # After MIN bytes, these three make the rolling hash pass the strict mask at once: a
        # cut among the first 63 hashed bytes, where the window is shorter than 64.
        early = noise[:MIN] + bytes([110, 224, 2]) + noise[:100000]
        # A hash that passes at the 63rd hashed byte, where the 64-byte window (reaching the
        # byte 0 before the piece's MIN bytes, whose gear value is odd) would not.
        last_short = noise[:MIN - 1] + b"\0" + noise[MIN:MIN + 60] + bytes([115, 62, 6]) \
            + noise[:100000]
        cases = [  # name, data, piece lengths
            ("empty", b"", []),
            ("100 bytes", noise[:100], [100]),
            ("MIN", noise[:MIN], [MIN]),
            ("MIN + 1", noise[:MIN + 1], [MIN + 1]),
            ("1 MiB of zeros: no hash passes", bytes(1 << 20), [MAX] * 4),
            ("cut in the short window", early, [MIN + 3, len(early) - MIN - 3]),
            ("cut at the short window's end", last_short, [MIN + 63, len(last_short) - MIN - 63]),
        ]
        for name, data, lengths in cases:
            with self.subTest(name):
                self.assertEqual(reference_cut_lengths(data), lengths)
                self.assertEqual(fast_cuts(data), lengths)


# The release order the tests pack with, so that packing again gives the same manifest.
ORDER = 1797000000


def tree(folder: Path) -> dict[str, bytes]:
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def parse_table(text: str) -> dict:
    """A piece table read strictly, as the launcher reads it."""
    number, digest = r"(0|[1-9][0-9]*)", r"([0-9a-f]{64})"
    lines = text.split("\n")
    assert lines[-1] == "" and text.isascii(), "every line ends with a line feed, ASCII only"
    assert lines[0] == "tarnovek piece table 1", lines[0]
    assert lines[1] == "cut fastcdc-1 16384 65536 262144", lines[1]
    file = re.fullmatch(f"file {number} {digest}", lines[2])
    entry = re.fullmatch(f"entry (0|8) {number} {number}", lines[3])
    assert file and entry, lines[2:4]
    pieces = []
    for line in lines[4:-1]:
        piece = re.fullmatch(f"piece {number} {number} {digest}", line)
        assert piece, line
        pieces.append((int(piece[1]), int(piece[2]), piece[3]))
    return {"size": int(file[1]), "sha256": file[2], "method": int(entry[1]),
            "offset": int(entry[2]), "compressed": int(entry[3]), "pieces": pieces}


def data_offset(archive: bytes, info: zipfile.ZipInfo) -> int:
    name_length = int.from_bytes(archive[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(archive[info.header_offset + 28:info.header_offset + 30], "little")
    return info.header_offset + 30 + name_length + extra_length


class PackedRelease(unittest.TestCase):
    PIECES_FROM = 20000

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tarnovek-packer-pieces-")
        root = cls.root = Path(cls.tmp.name)
        cls.keys = root / "keys"
        assert run(sys.executable, PACKER, "key", "--new", "--key-dir", cls.keys).returncode == 0
        client = cls.client = root / "client"
        (client / "data" / "maps").mkdir(parents=True)
        noise = b"".join(hashlib.sha256(i.to_bytes(4, "big")).digest() for i in range(3 << 15))
        words = b"".join(b"%d tower river stone gate %d\n" % (i, i * 7 % 1000) for i in range(120000))
        cls.files = {  # name: bytes; each from PIECES_FROM bytes on gets a table
            "data/world.pak": words[:3 << 19] + noise[:3 << 19],  # half text, half random
            # Deflate saves about 2.6 % of it, less than the 5 % it takes: stored.
            "data/noise.bin": noise[(3 << 19) + (40 << 10):] + bytes(40 << 10),
            "data/empty.txt": b"",
            "data/launch.sh": b"#!/bin/sh\nexec ./tarnovek_game.exe\n",
            "data/maps/\u010dapelo \u00fcn\u00ef.map": words[:200000],
            "tarnovek_game.exe": b"game " * 5000,
        }
        for name, data in cls.files.items():
            (client / name).write_bytes(data)
        os.chmod(client / "data" / "launch.sh", 0o755)
        cls.out = root / "out"
        cls.packed = cls.pack(cls.out, "--pieces-from", str(cls.PIECES_FROM))
        assert cls.packed.returncode == 0, cls.packed.stderr
        cls.archive_path = cls.out / "files" / ARCHIVE
        cls.archive = cls.archive_path.read_bytes()
        cls.manifest = (cls.out / "files" / (ARCHIVE + ".manifest")).read_text(encoding="utf-8")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def pack(cls, out: Path, *extra: str, python: tuple[str, ...] = (sys.executable,)):
        return run(*python, PACKER, "pack", "--client", cls.client, "--out", out,
                   "--version", VERSION, "--key-dir", cls.keys, "--base-url", "https://cdn.example",
                   "--order", str(ORDER), *extra)

    def tables(self) -> dict[str, tuple[int, str]]:
        """The manifest's tables by file name; each `pieces` line follows its file's row."""
        found, last = {}, None
        for line in self.manifest.splitlines():
            if line.startswith("pieces "):
                self.assertIsNotNone(last, "a pieces line after a file row")
                size, digest = line.split()[1:]
                found[last] = (int(size), digest)
                last = None
            else:
                last = line.split(" ", 3)[3] if line.startswith("file ") else None
        return found

    def assert_every_reader_gives(self, archive, into: Path, expected: dict[str, bytes]):
        """unzip, bsdtar and (when given) the launcher's reader unpack the archive, each into a
        folder of its own below `into`, to exactly the expected tree."""
        readers = {"unzip": ["unzip", "-q", archive, "-d"],
                   "bsdtar": ["bsdtar", "-x", "-f", archive, "-C"]}
        if ZIP_EXTRACT:
            readers["zip_extract"] = [ZIP_EXTRACT, archive]
        for reader, argv in readers.items():
            with self.subTest(reader=reader):
                folder = into / reader
                folder.mkdir(parents=True)
                done = run(*argv, folder)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(tree(folder), expected)

    def test_every_reader_unpacks_the_client(self):
        expected = dict(self.files)
        with zipfile.ZipFile(self.archive_path) as zf:
            expected["tarnovek_game.exe.minisig"] = zf.read("tarnovek_game.exe.minisig")
            self.assertIsNone(zf.testzip())
            self.assertEqual({i.filename: i.external_attr >> 16 for i in zf.infolist()},
                             {name: 0o755 if name == "data/launch.sh" else 0o644
                              for name in expected})
        self.assert_every_reader_gives(self.archive_path, self.root / "unpacked", expected)
        if not ZIP_EXTRACT:
            print("packer_pieces_test: no zip_extract given, the launcher's reader not tried")

    def test_piece_tables_match_the_archive(self):
        tables = self.tables()
        self.assertEqual(sorted(tables), sorted(name for name, data in self.files.items()
                                                 if len(data) >= self.PIECES_FROM))
        folder = self.out / "files" / (ARCHIVE + ".pieces")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(digest for _, digest in tables.values()))
        methods, pieces = {}, {}
        with zipfile.ZipFile(self.archive_path) as zf:
            infos = {info.filename: info for info in zf.infolist()}
        for name, (size, digest) in tables.items():
            with self.subTest(name=name):
                text = (folder / digest).read_bytes()
                self.assertEqual((len(text), hashlib.sha256(text).hexdigest()), (size, digest))
                table, data, info = parse_table(text.decode("ascii")), self.files[name], infos[name]
                methods[name], pieces[name] = table["method"], len(table["pieces"])
                self.assertEqual((table["size"], table["sha256"]),
                                 (len(data), hashlib.sha256(data).hexdigest()))
                self.assertEqual((table["method"], table["offset"], table["compressed"]),
                                 (info.compress_type, data_offset(self.archive, info),
                                  info.compress_size))
                self.assertEqual(sum(p[0] for p in table["pieces"]), len(data))
                self.assertEqual(sum(p[1] for p in table["pieces"]), table["compressed"])
                self.assertEqual([p[0] for p in table["pieces"]], fast_cuts(data))
                self.check_pieces(table, data)
        self.assertEqual(methods, {"data/world.pak": 8, "data/noise.bin": 0,
                                   "data/maps/\u010dapelo \u00fcn\u00ef.map": 8,
                                   "tarnovek_game.exe": 8})
        self.assertGreater(pieces["data/world.pak"], 20)
        self.assertGreater(pieces["data/maps/\u010dapelo \u00fcn\u00ef.map"], 1)

    def check_pieces(self, table: dict, data: bytes) -> None:
        """Each piece alone, from its bytes in the archive: raw inflate given the 32 KiB of the
        file before it (or the bytes themselves when stored) gives the piece."""
        start, at = 0, table["offset"]
        for k, (size, packed, digest) in enumerate(table["pieces"]):
            raw = self.archive[at:at + packed]
            if table["method"] == 0:
                self.assertEqual(packed, size)
                piece = raw
            else:
                inflater = zlib.decompressobj(-15, zdict=data[max(0, start - WINDOW):start]) \
                    if start else zlib.decompressobj(-15)
                piece = inflater.decompress(raw)
                last = k == len(table["pieces"]) - 1
                self.assertEqual((inflater.eof, inflater.unused_data), (last, b""), f"piece {k}")
            self.assertEqual(piece, data[start:start + size], f"piece {k}")
            self.assertEqual(hashlib.sha256(piece).hexdigest(), digest, f"piece {k}")
            start, at = start + size, at + packed

    def test_manifest_is_format_3_with_the_order_and_the_rows_of_format_1(self):
        lines = self.manifest.splitlines()
        self.assertEqual(lines[:2], ["tarnovek release manifest 3", f"version {VERSION}"])
        self.assertEqual(lines[2], f"archive {len(self.archive)} "
                                   f"{hashlib.sha256(self.archive).hexdigest()}")
        self.assertEqual(lines[3], f"order {ORDER}")
        rows = [line for line in lines[4:] if not line.startswith("pieces ")]
        expected = {**self.files, "tarnovek_game.exe.minisig":
                    zipfile.ZipFile(self.archive_path).read("tarnovek_game.exe.minisig")}
        self.assertEqual(rows, [f"file {len(data)} {hashlib.sha256(data).hexdigest()} {name}"
                                for name, data in sorted(expected.items())])
        # The manifest command, for archives the packer did not write: no piece tables, and
        # the signing time as the order unless told.
        copy = self.root / "copy.zip"
        copy.write_bytes(self.archive)
        before = int(time.time())
        done = run(sys.executable, PACKER, "manifest", "--archive", copy, "--version", VERSION,
                   "--key-dir", self.keys)
        after = int(time.time())
        self.assertEqual(done.returncode, 0, done.stderr)
        written = (self.root / "copy.zip.manifest").read_text(encoding="utf-8").splitlines()
        self.assertEqual([written[:3], written[4:]], [lines[:3], rows])
        self.assertRegex(written[3], r"^order \d+$")
        self.assertTrue(before <= int(written[3].split()[1]) <= after, written[3])
        # An order far ahead of the clock would freeze every launcher that installed it.
        ahead = run(sys.executable, PACKER, "manifest", "--archive", copy, "--version", VERSION,
                    "--key-dir", self.keys, "--order", str(after + 2 * 86400))
        self.assertEqual(ahead.returncode, 1)
        self.assertIn("no more than a day past this machine's clock", ahead.stderr)

    def test_two_level_tables_at_level_9_stay_the_same_tree_and_smaller_than_level_6(self):
        out = self.root / "format-2"
        done = self.pack(out, "--pieces-from", str(self.PIECES_FROM), "--table-format", "2",
                         "--deflate-level", "9")
        self.assertEqual(done.returncode, 0, done.stderr)
        archive = out / "files" / ARCHIVE
        manifest = (out / "files" / (ARCHIVE + ".manifest")).read_text(encoding="utf-8")
        self.assertTrue(manifest.startswith("tarnovek release manifest 4\n"))
        # Each table the manifest names is a top table, its fine lists beside it.
        folder = out / "files" / (ARCHIVE + ".pieces")
        named = [line.split()[1:] for line in manifest.splitlines() if line.startswith("pieces ")]
        self.assertTrue(named)
        for size, digest in named:
            top = (folder / digest).read_bytes()
            self.assertEqual((len(top), hashlib.sha256(top).hexdigest()), (int(size), digest))
            self.assertTrue(top.startswith(b"tarnovek piece table 2\ncut fastcdc-2 2048 8192 "
                                           b"32768\ngroups 8 24 128\n"))
            self.assertTrue((folder / (digest + ".lists")).is_file())
        self.assertEqual(len(list(folder.iterdir())), 2 * len(named))
        # The same tree for every reader, and smaller than both plain Deflate and level 6.
        expected = dict(self.files)
        with zipfile.ZipFile(archive) as zf:
            self.assertIsNone(zf.testzip())
            expected["tarnovek_game.exe.minisig"] = zf.read("tarnovek_game.exe.minisig")
        self.assert_every_reader_gives(archive, self.root / "unpacked-format-2", expected)
        sizes = re.search(r"archive (\d+) bytes; a plain Deflate archive would be (\d+)", done.stdout)
        level6 = re.search(r"archive (\d+) bytes; a plain Deflate archive would be (\d+)",
                           self.packed.stdout)
        self.assertEqual(sizes[2], level6[2], "compared with zlib's default level either way")
        self.assertLess(int(sizes[1]), int(level6[1]))

    def test_size_against_plain_deflate_and_the_upload_list(self):
        reported = re.search(r"release_packer: archive (\d+) bytes; a plain Deflate archive "
                             r"would be (\d+) bytes \(([+-]\d+\.\d\d) %\)", self.packed.stdout)
        self.assertIsNotNone(reported, self.packed.stdout)
        # The plain archive: zipfile's, each file deflated whole, the same names and order.
        plain = io.BytesIO()
        with zipfile.ZipFile(self.archive_path) as zf, \
                zipfile.ZipFile(plain, "w", zipfile.ZIP_DEFLATED) as out:
            for info in zf.infolist():
                out.writestr(zipfile.ZipInfo(info.filename, (1980, 1, 1, 0, 0, 0)),
                             zf.read(info), zipfile.ZIP_DEFLATED)
        size, plain_size = len(self.archive), len(plain.getvalue())
        self.assertEqual((int(reported[1]), int(reported[2])), (size, plain_size))
        self.assertEqual(reported[3], f"{(size - plain_size) / plain_size * 100:+.2f}")
        files = self.out / "files"
        uploads = [line.split() for line in self.packed.stdout.splitlines() if " -> " in line]
        self.assertEqual(uploads, [
            [f"{files}/{name}", "->", f"https://cdn.example/files/{name}"]
            for name in (ARCHIVE, ARCHIVE + ".pieces/", ARCHIVE + ".manifest",
                         ARCHIVE + ".manifest.minisig")] + [
            [str(self.out / "version.json"), "->", "https://cdn.example/api/version"]])

    def test_packing_again_gives_the_same_bytes_and_drops_tables_no_longer_named(self):
        again = self.root / "again"
        for run_ in (1, 2):
            done = self.pack(again, "--pieces-from", str(self.PIECES_FROM))
            self.assertEqual(done.returncode, 0, done.stderr)
            if run_ == 1:
                archive_time = (again / "files" / ARCHIVE).stat().st_mtime_ns
        self.assertEqual(tree(again / "files"), tree(self.out / "files"))
        self.assertEqual((again / "files" / ARCHIVE).stat().st_mtime_ns, archive_time,
                         "an archive of the same bytes is left untouched")
        folder = again / "files" / (ARCHIVE + ".pieces")
        (folder / "ab.part").write_text("left by a stopped run")
        (folder / "README").write_text("not a table")
        self.assertEqual(self.pack(again, "--pieces-from", str(1 << 20)).returncode, 0)
        self.assertEqual(len([p for p in folder.iterdir() if p.name != "README"]), 2)
        self.assertEqual(self.pack(again, "--pieces-from", str(1 << 30)).returncode, 0)
        self.assertEqual([p.name for p in folder.iterdir()], ["README"])
        self.assertTrue((again / "files" / (ARCHIVE + ".manifest")).read_text()
                        .startswith("tarnovek release manifest 3\n"))

    def test_without_numpy_only_a_release_with_tables_is_refused(self):
        # -S leaves out the site packages, where Debian's numpy is.
        refused = self.pack(self.root / "no-numpy", python=(sys.executable, "-S"))
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr.strip(), "release_packer: python3-numpy is not installed "
                                                 "(bash scripts/bootstrap.sh installs it)")
        self.assertFalse((self.root / "no-numpy").exists())
        done = self.pack(self.root / "no-numpy", "--pieces-from", str(1 << 30),
                         python=(sys.executable, "-S"))
        self.assertEqual(done.returncode, 0, done.stderr)


class Zip64Records(unittest.TestCase):
    def test_readers_take_every_value_from_the_zip64_records(self):
        # The classic fields are given up from 0 on: every size and offset, and the directory,
        # go through the ZIP64 records, as they would past 4 GiB.
        with tempfile.TemporaryDirectory(prefix="tarnovek-zip64-") as tmp:
            root = Path(tmp)
            files = {"stored.bin": os.urandom(70000), "text.txt": b"zip64 " * 20000,
                     "empty": b"", "\u00fcn\u00ef/c\u00f6de.txt": b"x" * 100}
            for name, data in files.items():
                (root / "in" / name).parent.mkdir(parents=True, exist_ok=True)
                (root / "in" / name).write_bytes(data)
            archive = root / "zip64.zip"
            with archive.open("w+b") as f:
                writer = ZipWriter(f, limit=0)
                for name in files:
                    pack_file(writer, name, root / "in" / name, 0o644, pieces=name == "text.txt")
                writer.close()
            with zipfile.ZipFile(archive) as zf:
                self.assertEqual({i.filename: zf.read(i) for i in zf.infolist()}, files)
            readers = {"unzip": ["unzip", "-q", archive, "-d"],
                       "bsdtar": ["bsdtar", "-x", "-f", archive, "-C"]}
            if ZIP_EXTRACT:
                readers["zip_extract"] = [ZIP_EXTRACT, archive]
            for reader, argv in readers.items():
                with self.subTest(reader=reader):
                    (root / reader).mkdir()
                    done = run(*argv, root / reader)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(tree(root / reader), files)


if __name__ == "__main__":
    content_cuts.numpy_module()  # fails with the text that says what to install
    unittest.main()
