#!/usr/bin/python3
"""The release packer and the demo server together: a real release signed with a real
minisign key, served over 127.0.0.1 and read back the way the launcher reads it."""

from __future__ import annotations

import hashlib
import io
import json
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zipfile
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
PACKER = TOOLS / "release_packer" / "release_packer.py"
SERVER = TOOLS / "demo_server" / "demo_server.py"


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=60)


def fetch(url: str, origin: str | None = None, data: bytes | None = None):
    request = urllib.request.Request(url, data=data, headers={"Origin": origin} if origin else {})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, dict(reply.headers), reply.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


class DemoTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tarnovek-demo-tools-")
        root = Path(cls.tmp.name)
        cls.keys, cls.release = root / "keys", root / "release"
        client = root / "client"
        (client / "data").mkdir(parents=True)
        (client / "tarnovek_game.exe").write_bytes(b"\x7fELF demo game " * 4000)
        (client / "data" / "readme.txt").write_text("hello\n")
        installer = root / "TARNOVEK-Launcher-Setup.exe"
        installer.write_bytes(b"installer bytes")
        cls.client, cls.installer = client, installer
        made = run(str(PACKER), "key", "--new", "--key-dir", str(cls.keys))
        assert made.returncode == 0, made.stderr
        done = cls.pack(cls.release)
        assert done.returncode == 0, done.stderr
        cls.public_key = run(str(PACKER), "key", "--key-dir", str(cls.keys)).stdout.strip()

        ready = root / "address"
        cls.server = subprocess.Popen([sys.executable, str(SERVER), "--release", str(cls.release),
                                       "--port", "0", "--ready-file", str(ready), "--quiet"],
                                      stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not (ready.exists() and ready.read_text().strip()):
            assert cls.server.poll() is None and time.monotonic() < deadline, "server did not start"
            time.sleep(0.05)
        cls.base = ready.read_text().strip()

    @classmethod
    def pack(cls, out: Path) -> subprocess.CompletedProcess:
        return run(str(PACKER), "pack", "--key-dir", str(cls.keys), "--client", str(cls.client),
                   "--out", str(out), "--version", "2.0.0", "--notes", "News <b>",
                   "--installer", str(cls.installer), "--launcher-version", "1.0.0",
                   # A fixed release order: otherwise the signing time, which changes the
                   # manifest of every pack.
                   "--order", "1797000000",
                   # The game (64 000 bytes) gets a piece table, the readme none.
                   "--pieces-from", "60000")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.tmp.cleanup()

    def setUp(self):
        self.control(damagedArchive=None, launcherVersion=None, unsignedInstaller=False,
                     unsignedClient=False, documentStatus=200, slowArchive=None,
                     suffixRanges=True)

    def control(self, **switches):
        status, _, body = fetch(f"{self.base}/_demo/control", data=json.dumps(switches).encode())
        self.assertEqual(status, 200, body)

    def document(self) -> dict:
        return json.loads(fetch(f"{self.base}/api/version")[2])

    def test_key_is_made_on_request_and_kept(self):
        self.assertTrue(self.public_key.startswith("RW"), self.public_key)
        self.assertIn(self.public_key, (self.keys / "publisher.pub").read_text())
        self.assertEqual((self.keys / "publisher.key").stat().st_mode & 0o777, 0o600)
        secret = (self.keys / "publisher.key").read_bytes()
        again = run(str(PACKER), "key", "--new", "--key-dir", str(self.keys))
        self.assertEqual(again.returncode, 1)
        self.assertIn("already exist", again.stderr)
        self.assertEqual(run(str(PACKER), "key", "--key-dir", str(self.keys)).stdout.strip(),
                         self.public_key)
        self.assertEqual((self.keys / "publisher.key").read_bytes(), secret)

    def test_packing_again_gives_the_same_bytes_and_touches_nothing_unchanged(self):
        out = Path(self.tmp.name) / "again"
        self.assertEqual(self.pack(out).returncode, 0)
        files = sorted(p for p in out.rglob("*") if p.is_file())
        first = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in files}
        # Later, from client files written afresh with the same content.
        time.sleep(1.1)
        for path in (self.client / "tarnovek_game.exe", self.client / "data" / "readme.txt"):
            path.write_bytes(path.read_bytes())
        self.assertEqual(self.pack(out).returncode, 0)
        self.assertEqual(sorted(p for p in out.rglob("*") if p.is_file()), files)
        self.assertEqual({p: (p.read_bytes(), p.stat().st_mtime_ns) for p in files}, first)
        # The same bytes as the release the server was started with, made by another run.
        for path in files:
            self.assertEqual(path.read_bytes(), (self.release / path.relative_to(out)).read_bytes(),
                             path.name)

        # A changed file changes the archive, its manifest and their signatures, nothing else.
        readme = self.client / "data" / "readme.txt"
        try:
            readme.write_text("changed\n")
            self.assertEqual(self.pack(out).returncode, 0)
        finally:
            readme.write_text("hello\n")
        now = sorted(p for p in out.rglob("*") if p.is_file())
        changed = {p.relative_to(out).as_posix() for p in files
                   if p in now and p.read_bytes() != first[p][0]}
        self.assertEqual(changed, {"files/tarnovek-client-2.0.0.zip",
                                   "files/tarnovek-client-2.0.0.zip.manifest",
                                   "files/tarnovek-client-2.0.0.zip.manifest.minisig"})
        # The game's piece table names where its data starts, which the longer readme before
        # it moved: the table is replaced by the new one, named by its new SHA-256.
        tables = out / "files" / "tarnovek-client-2.0.0.zip.pieces"
        self.assertEqual(len([p for p in files if p.parent == tables]), 1)
        self.assertEqual(len([p for p in now if p.parent == tables]), 1)
        self.assertEqual(set(now) - {p for p in now if p.parent == tables},
                         set(files) - {p for p in files if p.parent == tables})

    def test_version_document_answers_absolute_addresses_for_the_page_origin_only(self):
        status, headers, body = fetch(f"{self.base}/api/version", origin="app://localhost")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "app://localhost")
        self.assertEqual(headers["Cache-Control"], "no-store")
        document = json.loads(body)
        self.assertEqual(document["version"], "2.0.0")
        self.assertEqual(document["notes"], "News <b>")
        self.assertEqual(document["url"], f"{self.base}/files/tarnovek-client-2.0.0.zip")
        self.assertEqual(document["launcher"],
                         {"version": "1.0.0", "url": f"{self.base}/files/TARNOVEK-Launcher-Setup.exe"})
        for origin in ("http://127.0.0.1:1", "null", None):
            with self.subTest(origin=origin):
                _, headers, _ = fetch(f"{self.base}/api/version", origin=origin)
                self.assertNotIn("Access-Control-Allow-Origin", headers)

    def test_client_archive_is_deflate_and_carries_the_games_valid_signature(self):
        status, _, data = fetch(self.document()["url"])
        self.assertEqual(status, 200)
        with zipfile.ZipFile(io.BytesIO(data)) as zf:
            names = sorted(zf.namelist())
            self.assertEqual(names, ["data/readme.txt", "tarnovek_game.exe",
                                     "tarnovek_game.exe.minisig"])
            # Deflate, but where Deflate saves less than 5 % (the six bytes of the readme).
            methods = {i.filename: i.compress_type for i in zf.infolist()}
            self.assertEqual(methods, {"data/readme.txt": zipfile.ZIP_STORED,
                                       "tarnovek_game.exe": zipfile.ZIP_DEFLATED,
                                       "tarnovek_game.exe.minisig": zipfile.ZIP_DEFLATED})
            with tempfile.TemporaryDirectory() as out:
                zf.extractall(out)
                verify = subprocess.run(["minisign", "-V", "-P", self.public_key, "-m",
                                         str(Path(out) / "tarnovek_game.exe")],
                                        capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)

    def test_installer_signature_is_served_beside_it_unless_switched_off(self):
        url = self.document()["launcher"]["url"]
        self.assertEqual(fetch(url)[2], b"installer bytes")
        self.assertEqual(fetch(url + ".minisig")[0], 200)
        self.control(unsignedInstaller=True)
        self.assertEqual(fetch(url + ".minisig")[0], 404)
        self.assertEqual(fetch(url)[0], 200)

    def test_client_archive_has_a_signed_manifest_of_its_files_unless_switched_off(self):
        url = self.document()["url"]
        archive = fetch(url)[2]
        status, _, manifest = fetch(url + ".manifest")
        self.assertEqual(status, 200)
        status, _, signature = fetch(url + ".manifest.minisig")
        self.assertEqual(status, 200)
        with zipfile.ZipFile(io.BytesIO(archive)) as zf:
            rows = [f"file {i.file_size} {hashlib.sha256(zf.read(i)).hexdigest()} {i.filename}"
                    for i in zf.infolist()]
        lines = manifest.decode().splitlines()
        self.assertEqual(lines[:3], ["tarnovek release manifest 3", "version 2.0.0",
                                     f"archive {len(archive)} {hashlib.sha256(archive).hexdigest()}"])
        self.assertRegex(lines[3], r"^order \d+$")
        self.assertEqual([line for line in lines[4:] if line.startswith("file ")], rows)
        # Every piece table the manifest names is served from the archive's .pieces folder.
        tables = [line.split() for line in lines[4:] if line.startswith("pieces ")]
        self.assertTrue(tables)
        for _, size, digest in tables:
            status, _, table = fetch(f"{url}.pieces/{digest}")
            self.assertEqual((status, len(table), hashlib.sha256(table).hexdigest()),
                             (200, int(size), digest))
        with tempfile.TemporaryDirectory() as out:
            (Path(out) / "m").write_bytes(manifest)
            (Path(out) / "m.minisig").write_bytes(signature)
            verify = subprocess.run(["minisign", "-V", "-P", self.public_key, "-m",
                                     str(Path(out) / "m")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        self.assertIn("Trusted comment: tarnovek client release 2.0.0", verify.stdout)
        self.control(unsignedClient=True)
        self.assertEqual(fetch(url + ".manifest")[0], 404)
        self.assertEqual(fetch(url + ".manifest.minisig")[0], 404)
        self.assertEqual(fetch(url)[0], 200)

    def test_damaged_archives_are_refused_by_a_zip_reader(self):
        for mode in ("truncate", "corrupt"):
            with self.subTest(mode=mode):
                self.control(damagedArchive=mode)
                data = fetch(self.document()["url"])[2]
                with self.assertRaises((zipfile.BadZipFile, zipfile.zlib.error, EOFError)):
                    with zipfile.ZipFile(io.BytesIO(data)) as zf:
                        for name in zf.namelist():
                            zf.read(name)

    def test_switches(self):
        self.control(launcherVersion="0.9", documentStatus=503)
        status, _, body = fetch(f"{self.base}/api/version")
        self.assertEqual(status, 503)
        self.assertEqual(json.loads(body)["launcher"]["version"], "0.9")
        for bad in ({"nope": 1}, {"documentStatus": True}, {"damagedArchive": "burn"}, [1],
                    {"slowArchive": 0}, {"slowArchive": "fast"}, {"suffixRanges": 1}):
            with self.subTest(bad=bad):
                status, _, _ = fetch(f"{self.base}/_demo/control", data=json.dumps(bad).encode())
                self.assertEqual(status, 400)

    def test_release_files_answer_byte_ranges(self):
        url = self.document()["url"]
        _, headers, whole = fetch(url)
        etag, modified = headers["ETag"], headers["Last-Modified"]
        self.assertEqual(headers["Accept-Ranges"], "bytes")
        self.assertTrue(etag.startswith('"'), etag)
        size = len(whole)
        rows = [  # Range, If-Range, status, body, Content-Range
            ("bytes=100-", None, 206, whole[100:], f"bytes 100-{size - 1}/{size}"),
            ("bytes=0-9", etag, 206, whole[:10], f"bytes 0-9/{size}"),
            (f"bytes={size - 1}-", modified, 206, whole[-1:], f"bytes {size - 1}-{size - 1}/{size}"),
            ("bytes=100-", '"another"', 200, whole, None),
            (f"bytes={size}-", None, 416, b"", f"bytes */{size}"),
            ("bytes=-5", None, 206, whole[-5:], f"bytes {size - 5}-{size - 1}/{size}"),
            ("bytes=-", None, 200, whole, None),
        ]
        for range_, if_range, status, body, content_range in rows:
            with self.subTest(range=range_, if_range=if_range):
                headers = {"Range": range_} | ({"If-Range": if_range} if if_range else {})
                request = urllib.request.Request(url, headers=headers)
                try:
                    with urllib.request.urlopen(request, timeout=10) as reply:
                        got = (reply.status, reply.read(), reply.headers.get("Content-Range"))
                except urllib.error.HTTPError as e:
                    got = (e.code, e.read(), e.headers.get("Content-Range"))
                self.assertEqual(got, (status, body, content_range))
        logged = json.loads(fetch(f"{self.base}/_demo/state")[2])["archiveRequests"][-len(rows):]
        self.assertEqual([(r["range"], r["ifRange"], r["status"]) for r in logged],
                         [(r[0], r[1], r[2]) for r in rows])

        # Switched off, the last N bytes come as the whole file; other ranges as before.
        self.control(suffixRanges=False)
        for range_, status, body in (("bytes=-5", 200, whole), ("bytes=100-", 206, whole[100:])):
            with self.subTest(range=range_, suffix_ranges=False):
                request = urllib.request.Request(url, headers={"Range": range_})
                with urllib.request.urlopen(request, timeout=10) as reply:
                    self.assertEqual((reply.status, reply.read()), (status, body))

    def test_slow_archive_is_whole_and_logs_what_a_reader_that_stops_got(self):
        url = self.document()["url"]
        whole = fetch(url)[2]
        self.control(slowArchive=2)
        self.assertEqual(fetch(url)[2], whole)
        with urllib.request.urlopen(url, timeout=10) as reply:
            reply.read(100)
        time.sleep(0.5)
        last = json.loads(fetch(f"{self.base}/_demo/state")[2])["archiveRequests"][-1]
        self.assertEqual(last["status"], 200)
        self.assertLess(last["sent"], len(whole))

    def test_packer_warns_about_names_and_paths_windows_cannot_take_and_signs_all_the_same(self):
        names = {  # entry name -> the part of the warning that names the reason
            "nul": "'nul' is a device name on Windows",
            "NUL.txt": "'NUL.txt' is a device name on Windows",
            "data/com1.pak": "'com1.pak' is a device name on Windows",
            "Con ": "'Con ' is a device name on Windows",
            "trail.": "'trail.' ends with a dot or a blank, which Windows drops",
            "x?.txt": "'x?.txt' holds a character Windows forbids in names",
            # Under the 75 characters of the typical game folder and a backslash:
            f"{'f' * 190}.pak": "makes a path of 270 characters under C:\\Users\\",  # file > 259
            f"{'g' * 174}/x": "makes a path of 250 characters under",  # its folder > 247
            f"{'h' * 170}/x": None,  # 246 and 248
            "😀" * 92: "makes a path of 260 characters",  # 168 code points, 260 UTF-16 units
            "data/readme.txt": None,
            "../outside.txt": None,  # skipped on every system: no row, no warning
        }
        with tempfile.TemporaryDirectory() as out:
            archive = Path(out) / "client.zip"
            with zipfile.ZipFile(archive, "w") as zf:
                for name in names:
                    zf.writestr(name, b"x")
            done = run(str(PACKER), "manifest", "--key-dir", str(self.keys), "--archive",
                       str(archive), "--version", "1.0")
            self.assertEqual(done.returncode, 0, done.stderr)
            warnings = done.stderr.splitlines()
            manifest = (Path(out) / "client.zip.manifest").read_text()
        for name, reason in names.items():
            with self.subTest(name=name):
                lines = [w for w in warnings if w.startswith(f"release_packer: warning: {name!r} ")]
                if reason is None:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(len(lines), 1, warnings)
                    self.assertIn(reason, lines[0])
        self.assertEqual(len(warnings), 9, warnings)
        self.assertIn(" nul\n", manifest)  # Linux installs it: the row stays

    def test_only_release_files_and_pages_are_served(self):
        pieces = "/files/tarnovek-client-2.0.0.zip.pieces/"
        for path in ("/files/../version.json", "/files/%2e%2e%2fversion.json", "/files/",
                     "/version.json", "/files/nothing.zip", pieces, pieces + "../version.json",
                     pieces[:-1], "/files/a.zip.pieces/x", pieces + "x/y"):
            with self.subTest(path=path):
                self.assertEqual(fetch(self.base + path)[0], 404)
        for path in ("/", "/register", "/login", "/community"):
            with self.subTest(path=path):
                status, headers, _ = fetch(self.base + path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith("text/html"))


if __name__ == "__main__":
    unittest.main()
