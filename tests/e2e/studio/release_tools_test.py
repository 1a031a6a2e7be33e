#!/usr/bin/python3
"""The studio's release tools without a window: the packer's key steps and refusals, the
identity check, absolute addresses, scripts/release-client.sh, and the nginx site it writes,
served by a real nginx on 127.0.0.1 and checked with scripts/check-release.py."""

from __future__ import annotations

import base64
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from nginx_site import NginxSite, free_port

REPO = Path(__file__).resolve().parents[3]
PACKER = REPO / "tools" / "release_packer" / "release_packer.py"
RELEASE_CLIENT = REPO / "scripts" / "release-client.sh"
CHECK_RELEASE = REPO / "scripts" / "check-release.py"
VERSION = "1.4.2"
ARCHIVE = f"tarnovek-client-{VERSION}.zip"


def run(*argv: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=120)


def packer(*argv) -> subprocess.CompletedProcess:
    return run(sys.executable, PACKER, *argv)


def fetch(url: str, headers: dict | None = None, method: str = "GET"):
    request = urllib.request.Request(url, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class ReleaseTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tarnovek-release-tools-")
        root = cls.root = Path(cls.tmp.name)
        cls.client = root / "client"
        (cls.client / "data" / "maps").mkdir(parents=True)
        (cls.client / "tarnovek_game.exe").write_bytes(b"game " * 5000)
        (cls.client / "data" / "maps" / "a map.bin").write_bytes(bytes(range(256)) * 40)
        cls.keys, cls.other_keys = root / "keys", root / "other-keys"
        made = packer("key", "--new", "--key-dir", cls.keys)
        assert made.returncode == 0, made.stderr
        cls.key_new_output = made.stdout
        assert packer("key", "--new", "--key-dir", cls.other_keys).returncode == 0
        cls.key = packer("key", "--key-dir", cls.keys).stdout.strip()
        cls.other_key = packer("key", "--key-dir", cls.other_keys).stdout.strip()
        cls.port = free_port()
        cls.base = f"http://127.0.0.1:{cls.port}"
        cls.identity = root / "identity.json"
        cls.identity.write_text(json.dumps({
            "launcher_version": "2.0.0", "publisher_name": "Release Tools Test Studio",
            "publisher_key": cls.key, "server_base": cls.base}))
        cls.launcher_member = root / "launcher-version.json"
        cls.launcher_member.write_text(json.dumps(
            {"launcher": {"version": "2.0.0", "url": f"{cls.base}/downloads/Setup.exe"}}))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self, name: str) -> Path:
        return self.root / "out" / name

    def release_client(self, out: Path, key_dir: Path, *extra: str) -> subprocess.CompletedProcess:
        return run("bash", RELEASE_CLIENT, "--identity", self.identity, "--key-dir", key_dir,
                   "--client", self.client, "--version", VERSION, "--base-url", self.base,
                   "--out", out, *extra)

    def test_key_new_says_where_the_pair_is_and_what_to_build_in(self):
        text = self.key_new_output
        self.assertIn(f"{self.keys / 'publisher.pub'}  public half", text)
        self.assertIn(f"{self.keys / 'publisher.key'}  secret half", text)
        self.assertIn(f'"publisher_key": "{self.key}"', text)
        self.assertIn(f"-DTARNOVEK_PUBLISHER_KEY={self.key}", text)
        # Half a pair is neither replaced nor used.
        half = self.root / "half-keys"
        half.mkdir()
        shutil.copy(self.keys / "publisher.key", half)
        self.assertIn("already exist", packer("key", "--new", "--key-dir", half).stderr)
        self.assertIn("half a key pair", packer("key", "--key-dir", half).stderr)
        self.assertEqual(sorted(p.name for p in half.iterdir()), ["publisher.key"])

    def test_key_new_leaves_a_shared_folder_as_it_is_and_stays_out_of_git(self):
        # An existing folder that others can open: refused, its mode and contents unchanged.
        shared = self.root / "shared-keys"
        shared.mkdir()
        os.chmod(shared, 0o755)
        done = packer("key", "--new", "--key-dir", shared)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"the key folder {shared} can be opened by others (mode 755)", done.stderr)
        self.assertIn(f"`chmod 700 {shared}`", done.stderr)
        self.assertEqual(stat.S_IMODE(shared.stat().st_mode), 0o755)
        self.assertEqual(list(shared.iterdir()), [])
        # One that is its owner's alone is used as it is.
        private = self.root / "private-keys"
        private.mkdir()
        os.chmod(private, 0o700)
        self.assertEqual(packer("key", "--new", "--key-dir", private).returncode, 0)
        self.assertEqual(stat.S_IMODE(private.stat().st_mode), 0o700)
        # Inside a git work tree: refused, unless the repository ignores the folder.
        repo = self.root / "studio-repo"
        self.assertEqual(run("git", "init", "-q", repo).returncode, 0)
        (repo / ".gitignore").write_text("/build/\n")
        done = packer("key", "--new", "--key-dir", repo / "keys")
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"the key folder {repo / 'keys'} is inside the git work tree {repo}",
                      done.stderr)
        self.assertFalse((repo / "keys").exists())
        self.assertEqual(packer("key", "--new", "--key-dir", repo / "build" / "keys").returncode, 0)

    def test_signing_needs_a_key_made_on_purpose(self):
        empty, out = self.root / "no-keys", self.out("no-key")
        archive = self.root / "loose.zip"
        shutil.make_archive(str(archive.with_suffix("")), "zip", self.client)
        for argv in (("pack", "--client", self.client, "--out", out, "--version", VERSION),
                     ("manifest", "--archive", archive, "--version", VERSION)):
            with self.subTest(command=argv[0]):
                done = packer(*argv, "--key-dir", empty)
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"release_packer.py key --new --key-dir {empty}", done.stderr)
        self.assertFalse(empty.exists() or out.exists())
        self.assertFalse(archive.with_name(archive.name + ".manifest").exists())

    def test_a_key_that_is_not_the_identitys_is_refused_with_the_value_to_change(self):
        archive = self.root / "refused.zip"
        shutil.make_archive(str(archive.with_suffix("")), "zip", self.client)
        runs = {
            "pack": packer("pack", "--client", self.client, "--out", self.out("refused-pack"),
                           "--version", VERSION, "--key-dir", self.other_keys,
                           "--identity", self.identity),
            "manifest": packer("manifest", "--archive", archive, "--version", VERSION,
                               "--key-dir", self.other_keys, "--identity", self.identity),
            "release-client.sh": self.release_client(self.out("refused-script"), self.other_keys),
        }
        for name, done in runs.items():
            with self.subTest(command=name):
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(f'set "publisher_key" of the identity to {self.other_key}', done.stderr)
                self.assertIn(f"the key whose public half is {self.key}", done.stderr)
        self.assertFalse(self.out("refused-pack").exists() or self.out("refused-script").exists())
        self.assertFalse(archive.with_name(archive.name + ".manifest").exists())

    def test_an_identity_lists_the_next_publisher_key_beside_the_one_in_use(self):
        identity_tool = REPO / "scripts" / "studio_identity.py"
        third = self.root / "third-keys"
        self.assertEqual(packer("key", "--new", "--key-dir", third).returncode, 0)
        changing = self.root / "changing-identity.json"
        changing.write_text(json.dumps({
            "launcher_version": "2.1.0", "publisher_name": "Release Tools Test Studio",
            "publisher_keys": [self.key, self.other_key], "server_base": self.base}))
        done = run(sys.executable, identity_tool, "cmake-args", "--identity", changing)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"-DTARNOVEK_PUBLISHER_KEY={self.key}\n", done.stdout)
        self.assertIn(f"-DTARNOVEK_PUBLISHER_KEYS={self.key} {self.other_key}\n", done.stdout)
        # An identity with the one key of old builds a list of one.
        done = run(sys.executable, identity_tool, "cmake-args", "--identity", self.identity)
        self.assertIn(f"-DTARNOVEK_PUBLISHER_KEYS={self.key}\n", done.stdout)
        # The packer signs with the second key of the list, never with an unlisted one.
        archive = self.root / "rotating.zip"
        shutil.make_archive(str(archive.with_suffix("")), "zip", self.client)
        signed = packer("manifest", "--archive", archive, "--version", VERSION,
                        "--key-dir", self.other_keys, "--identity", changing)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        refused = packer("manifest", "--archive", archive, "--version", VERSION,
                         "--key-dir", third, "--identity", changing)
        self.assertEqual(refused.returncode, 1)
        third_key = packer("key", "--key-dir", third).stdout.strip()
        self.assertIn(f'add {third_key} to "publisher_keys" of the identity', refused.stderr)
        self.assertIn(f"one of the keys whose public halves are {self.key}, {self.other_key}",
                      refused.stderr)
        bad = [  # identity keys, what the refusal says
            ({"publisher_keys": []}, "publisher_keys must be a list of one to 3"),
            ({"publisher_keys": [self.key] * 2}, "publisher_keys lists a key twice"),
            ({"publisher_keys": [self.key, self.other_key, third_key, self.key[:-2] + "AA"]},
             "publisher_keys must be a list of one to 3"),
            ({"publisher_keys": [self.key, "RWQshort"]}, "publisher_key must be a minisign"),
            ({"publisher_keys": [self.key], "publisher_key": self.key},
             "gives publisher_key and publisher_keys"),
        ]
        for keys, text in bad:
            with self.subTest(keys=keys):
                path = self.root / "bad-identity.json"
                path.write_text(json.dumps({"launcher_version": "2.1.0",
                                            "publisher_name": "Studio", **keys}))
                done = run(sys.executable, identity_tool, "cmake-args", "--identity", path)
                self.assertEqual(done.returncode, 1)
                self.assertIn(text, done.stderr)

    def test_version_document_addresses(self):
        installer = self.root / "Setup.exe"
        installer.write_bytes(b"installer")
        cases = [  # extra options, archive address, launcher member (None: absent)
            (["--base-url", "https://cdn.example/tarnovek/"],
             f"https://cdn.example/tarnovek/files/{ARCHIVE}", None),
            (["--base-url", self.base, "--installer", installer, "--launcher-version", "2.1"],
             f"{self.base}/files/{ARCHIVE}",
             {"version": "2.1", "url": f"{self.base}/files/TARNOVEK-Launcher-Setup.exe"}),
            (["--base-url", self.base, "--launcher-member", self.launcher_member],
             f"{self.base}/files/{ARCHIVE}",
             {"version": "2.0.0", "url": f"{self.base}/downloads/Setup.exe"}),
            ([], f"files/{ARCHIVE}", None),  # the local demo server's relative form
        ]
        for i, (extra, url, launcher) in enumerate(cases):
            with self.subTest(extra=extra):
                out = self.out(f"addresses-{i}")
                done = packer("pack", "--client", self.client, "--out", out, "--version", VERSION,
                              "--key-dir", self.keys, *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                document = json.loads((out / "version.json").read_text())
                self.assertEqual(document["url"], url)
                self.assertEqual(document.get("launcher"), launcher)
                self.assertEqual("no --base-url" in done.stderr, not extra, done.stderr)
        for bad in ("files/", "ftp://cdn.example", "https://cdn.example/?token=1"):
            with self.subTest(base_url=bad):
                done = packer("pack", "--client", self.client, "--out", self.out("bad"),
                              "--version", VERSION, "--key-dir", self.keys, "--base-url", bad)
                self.assertEqual(done.returncode, 1)
                self.assertIn("--base-url must be", done.stderr)

    def test_release_client_serves_through_its_nginx_site_as_the_launcher_needs(self):
        out = self.out("served")
        # The game (25000 bytes) gets a piece table, the map does not.
        done = self.release_client(out, self.keys, "--launcher-member", self.launcher_member,
                                   "--nginx-listen", f"127.0.0.1:{self.port}",
                                   "--nginx-root", out.resolve(), "--pieces-from", "20000")
        self.assertEqual(done.returncode, 0, done.stderr)
        uploads = [line.split() for line in done.stdout.splitlines() if " -> " in line]
        self.assertEqual(uploads, [
            *([f"{out / 'files'}/{name}", "->", f"{self.base}/files/{name}"]
              for name in (ARCHIVE, ARCHIVE + ".pieces/", ARCHIVE + ".manifest",
                           ARCHIVE + ".manifest.minisig")),
            [str(out / "version.json"), "->", f"{self.base}/api/version"]])
        self.assertIn(str(out / "nginx" / "tarnovek-release.conf"), done.stdout)
        manifest = (out / "files" / (ARCHIVE + ".manifest")).read_text().splitlines()
        tables = [line.split()[2] for line in manifest if line.startswith("pieces ")]
        self.assertEqual(len(tables), 1, manifest)
        table = f"/files/{ARCHIVE}.pieces/{tables[0]}"

        site = NginxSite(out, self.root / "nginx", self.port)
        checked = site.check()
        self.assertEqual(checked.returncode, 0, checked.stderr)
        with site:
            archive_url = f"{self.base}/files/{ARCHIVE}"
            whole = (out / "files" / ARCHIVE).read_bytes()
            _, headers, _ = fetch(archive_url)
            etag = headers["ETag"]
            self.assertFalse(etag.startswith("W/"), etag)
            rows = [  # path, request headers, status, expected headers (None: absent)
                ("/api/version", {"Origin": "app://localhost"}, 200,
                 {"Access-Control-Allow-Origin": "app://localhost", "Cache-Control": "no-store",
                  "Content-Type": "application/json; charset=utf-8"}),
                ("/api/version", {"Origin": "https://example.org"}, 200,
                 {"Access-Control-Allow-Origin": None, "Cache-Control": "no-store"}),
                ("/api/version", {}, 200, {"Access-Control-Allow-Origin": None}),
                (f"/files/{ARCHIVE}", {"Range": "bytes=-22", "Accept-Encoding": "gzip"}, 206,
                 {"Content-Range": f"bytes {len(whole) - 22}-{len(whole) - 1}/{len(whole)}",
                  "Content-Type": "application/zip", "Content-Encoding": None}),
                (f"/files/{ARCHIVE}", {"Range": "bytes=10-19", "If-Range": etag}, 206,
                 {"Content-Range": f"bytes 10-19/{len(whole)}"}),
                (f"/files/{ARCHIVE}", {"Range": "bytes=10-19", "If-Range": '"other"'}, 200,
                 {"Content-Range": None}),
                (f"/files/{ARCHIVE}.manifest", {}, 200, {"Content-Type": "text/plain"}),
                (table, {"Range": "bytes=0-9", "Accept-Encoding": "gzip"}, 206,
                 {"Content-Type": "application/octet-stream", "Content-Encoding": None}),
                (f"/files/{ARCHIVE}.manifest.minisig", {}, 200,
                 {"Content-Type": "application/octet-stream"}),
                ("/version.json", {}, 404, {}),
                ("/nginx/tarnovek-release.conf", {}, 404, {}),
                ("/files/", {}, 404, {}),  # no listing
                ("/", {}, 404, {}),
            ]
            for path, request_headers, status, expected in rows:
                with self.subTest(path=path, headers=request_headers):
                    got_status, got, body = fetch(self.base + path, request_headers)
                    self.assertEqual(got_status, status)
                    self.assertEqual({name: got.get(name) for name in expected}, expected)
                    if path == "/api/version":
                        self.assertEqual(body, (out / "version.json").read_bytes())
            self.assertEqual(fetch(self.base + "/api/version", method="POST")[0], 403)

            checked = run(sys.executable, CHECK_RELEASE, "--identity", self.identity)
            # The announced installer is not served here: only that check fails.
            self.assertEqual(checked.returncode, 1, checked.stdout)
            failures = [line for line in checked.stdout.splitlines() if line.startswith("FAIL")]
            self.assertEqual(failures, [f"FAIL GET {self.base}/downloads/Setup.exe: the "
                                        "installer answers: 404"], checked.stdout)
            self.assertIn("ok   the piece tables the manifest names answer as named (1)",
                          checked.stdout)

            # The server announces launcher 2.0.0: a release that announces a lower one, or
            # publishes a launcher that is not above it, is warned of; the same one is not.
            member = self.root / "launcher-member.json"
            rows = [  # the launcher the release announces or publishes, the warning (None: none)
                (["--launcher-member", member], "1.9.5",
                 "launcher version 1.9.5 is below 2.0.0, the one the server announces"),
                (["--launcher-member", member], "2.0.0", None),
                (["--launcher-member", member], "2.0.1", None),
                (["--installer", member, "--launcher-version", "2.0.0"], None,
                 "launcher version 2.0.0 is the one the server already announces"),
            ]
            for i, (extra, version, warning) in enumerate(rows):
                with self.subTest(extra=extra[0], version=version):
                    if version:
                        member.write_text(json.dumps(
                            {"launcher": {"version": version, "url": f"{self.base}/S.exe"}}))
                    done = packer("pack", "--client", self.client, "--out", self.out(f"ann-{i}"),
                                  "--version", VERSION, "--key-dir", self.keys,
                                  "--identity", self.identity, "--base-url", self.base, *extra)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    said = [line for line in done.stderr.splitlines() if "launcher version" in line]
                    if warning is None:
                        self.assertEqual(said, [])
                    else:
                        self.assertEqual(len(said), 1, done.stderr)
                        self.assertTrue(said[0].startswith(f"release_packer: warning: {warning}"),
                                        said[0])
                        self.assertIn("raise launcher_version above 2.0.0", said[0])
            # An identity whose launcher is below the announced one, after the upload.
            lower = self.root / "identity-lower.json"
            lower.write_text(json.dumps({**json.loads(self.identity.read_text()),
                                         "launcher_version": "1.9"}))
            for identity, warned in ((self.identity, False), (lower, True)):
                checked = run(sys.executable, CHECK_RELEASE, "--identity", identity)
                self.assertEqual(
                    "WARN the identity's launcher_version 1.9 is below 2.0.0" in checked.stdout,
                    warned, checked.stdout)

            # A manifest signed by another key is caught before any launcher meets it, and said
            # in plain words with both keys' ids.
            shutil.copy(out / "version.json", self.root / "announced.json")
            done = packer("pack", "--client", self.client, "--out", out, "--version", VERSION,
                          "--key-dir", self.other_keys, "--base-url", self.base)
            self.assertEqual(done.returncode, 0, done.stderr)
            checked = run(sys.executable, CHECK_RELEASE, "--identity", self.identity)
            ids = [(keys / "publisher.pub").read_text().split("\n")[0].split()[-1]
                   for keys in (self.other_keys, self.keys)]
            self.assertIn("FAIL the manifest is signed by the identity's publisher key: it is "
                          f"signed by the key with id {ids[0]}, and the identity's publisher_key "
                          f"has id {ids[1]}", checked.stdout)
            self.assertEqual(checked.returncode, 1)

    def test_the_nginx_site_serves_only_the_release_files_and_follows_no_link(self):
        out, port = self.out("guarded"), free_port()
        done = self.release_client(out, self.keys, "--nginx-listen", f"127.0.0.1:{port}",
                                   "--nginx-root", out.resolve(), "--pieces-from", "20000")
        self.assertEqual(done.returncode, 0, done.stderr)
        files = out / "files"
        tables = files / (ARCHIVE + ".pieces")
        table = next(tables.iterdir()).name
        # What an interrupted pack or upload leaves, a hidden file, and links: to a file outside
        # the release folder, to the release's own archive, and a tables folder linked elsewhere.
        (files / (ARCHIVE + ".part")).write_bytes(b"half an archive")
        (tables / (table + ".part")).write_text("half a table")
        (files / ".hidden.zip").write_bytes(b"hidden")
        outside = self.root / "guarded-outside"
        (outside / "tables").mkdir(parents=True)
        (outside / "secret.txt").write_text("not published")
        (outside / "tables" / ("0" * 64)).write_text("not published")
        (files / "outside.zip").symlink_to(outside / "secret.txt")
        (files / "inside.zip").symlink_to(files / ARCHIVE)
        (files / "linked.zip.pieces").symlink_to(outside / "tables", target_is_directory=True)
        rows = [
            (f"/files/{ARCHIVE}", 200),
            (f"/files/{ARCHIVE}.pieces/{table}", 200),
            ("/api/version", 200),
            (f"/files/{ARCHIVE}.part", 404),
            (f"/files/{ARCHIVE}.pieces/{table}.part", 404),
            ("/files/.hidden.zip", 404),
            ("/files/outside.zip", 403),
            ("/files/inside.zip", 403),
            (f"/files/linked.zip.pieces/{'0' * 64}", 404),  # nginx's answer for a linked folder
        ]
        with NginxSite(out, self.root / "nginx-guarded", port):
            for path, status in rows:
                with self.subTest(path=path):
                    got_status, _, body = fetch(f"http://127.0.0.1:{port}{path}")
                    self.assertEqual(got_status, status)
                    self.assertNotIn(b"not published", body)

    def test_a_secret_key_is_never_published(self):
        """A minisign secret key under any name, in the client folder, the release folder or an
        archive to sign, is refused and named; nothing is written."""
        secret = (self.other_keys / "publisher.key").read_bytes()
        # A password-protected key has the KDF "Sc" where this one has two zero bytes (made
        # here: minisign's scrypt for a real one takes seconds and a lot of memory).
        comment, line = secret.splitlines()[:2]
        raw = base64.b64decode(line)
        self.assertEqual(raw[:6], b"Ed\0\0B2")
        protected = b"untrusted comment: my notes\n" + base64.b64encode(b"EdSc" + raw[4:]) + b"\n"
        cases = [  # where, name, content
            ("client", "data/settings.cfg", secret),
            ("client", "readme.txt", b"notes\n" + protected),
            ("out", "files/backup.bin", secret.replace(b"minisign encrypted secret key",
                                                      b"anything at all")),
        ]
        for i, (where, name, content) in enumerate(cases):
            with self.subTest(where=where, name=name):
                client = self.root / f"secret-client-{i}"
                shutil.copytree(self.client, client)
                out = self.out(f"secret-{i}")
                holder = (client if where == "client" else out) / name
                holder.parent.mkdir(parents=True, exist_ok=True)
                holder.write_bytes(content)
                done = packer("pack", "--client", client, "--out", out, "--version", VERSION,
                              "--key-dir", self.keys)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(f"{holder} (a minisign secret key)", done.stderr)
                self.assertFalse((out / "files" / ARCHIVE).exists())
        # An archive that holds one is not signed.
        archive = self.root / "with-key.zip"
        shutil.make_archive(str(archive.with_suffix("")), "zip", self.root / "secret-client-0")
        done = packer("manifest", "--archive", archive, "--version", VERSION, "--key-dir", self.keys)
        self.assertEqual(done.returncode, 1)
        self.assertIn("'data/settings.cfg', a minisign secret key", done.stderr)
        self.assertFalse(archive.with_name(archive.name + ".manifest").exists())
        # The public half and a signature are no secrets.
        client = self.root / "public-client"
        shutil.copytree(self.client, client)
        shutil.copy(self.keys / "publisher.pub", client / "publisher.pub")
        self.assertEqual(packer("pack", "--client", client, "--out", self.out("public"),
                                "--version", VERSION, "--key-dir", self.keys).returncode, 0)

    def test_the_windows_release_refuses_keys_and_certificate_stores(self):
        """What scripts/release-windows.sh checks its release folder with, on real files, and
        its refusal of a signing key inside the release folder before anything is built."""
        folder = self.root / "windows-release"
        folder.mkdir()
        (folder / "TARNOVEK-Launcher-Setup.exe").write_bytes(b"MZ installer")
        (folder / "SHA256SUMS").write_text("0" * 64 + "  TARNOVEK-Launcher-Setup.exe\n")
        tool = REPO / "tools" / "release_packer" / "secret_files.py"
        self.assertEqual(run(sys.executable, tool, "--stores", folder).returncode, 0)
        work = self.root / "windows-secrets"
        work.mkdir()
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                   "-subj", "/CN=Test", "-keyout", work / "sign.pem", "-out", work / "sign.crt")
        self.assertEqual(made.returncode, 0, made.stderr)
        store = run("openssl", "pkcs12", "-export", "-passout", "pass:x", "-inkey",
                    work / "sign.pem", "-in", work / "sign.crt", "-out", work / "store.pfx")
        self.assertEqual(store.returncode, 0, store.stderr)
        cases = [  # file name in the release, content, what is reported
            ("notes.txt", (work / "sign.pem").read_bytes(), "a PEM private key"),
            ("launcher.dat", (work / "store.pfx").read_bytes(), "a PKCS#12 certificate store"),
            ("sign.key", b"anything", "a private key or certificate store by its name (.key)"),
            ("Store.PFX", b"anything", "a private key or certificate store by its name (.PFX)"),
            ("cert.p12", b"anything", "a private key or certificate store by its name (.p12)"),
            ("publisher", (self.keys / "publisher.key").read_bytes(), "a minisign secret key"),
        ]
        for name, content, what in cases:
            with self.subTest(name=name):
                (folder / name).write_bytes(content)
                done = run(sys.executable, tool, "--stores", folder)
                (folder / name).unlink()
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, f"{folder / name}: {what}\n")
        # The certificate alone is public.
        shutil.copy(work / "sign.crt", folder)
        self.assertEqual(run(sys.executable, tool, "--stores", folder).returncode, 0)

        releases = self.root / "windows-releases"
        done = subprocess.run(
            ["bash", REPO / "scripts" / "release-windows.sh", "--releases", releases],
            env={**os.environ, "TARNOVEK_SIGN_KEY": str(releases / "keys" / "sign.key"),
                 "TARNOVEK_SIGN_CERT": str(work / "sign.crt")},
            capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"TARNOVEK_SIGN_KEY ({releases / 'keys' / 'sign.key'}) lies inside the "
                      f"release folder {releases}", done.stderr)
        self.assertFalse(releases.exists())

    def test_identity_tool_says_what_passes_and_warns_of_the_demos_launcher_key(self):
        tool = REPO / "scripts" / "studio_identity.py"
        done = run(sys.executable, tool, "check-client-key", self.keys / "publisher.pub",
                   "--identity", self.identity)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"the client key {self.keys / 'publisher.pub'} is the "
                                      "identity's publisher key\n")
        with_key = self.root / "identity-with-key.json"
        with_key.write_text(json.dumps({**json.loads(self.identity.read_text()),
                                        "launcher_key": "Zq7vR2mKx9pL4s-Wd8Zf3Nb0"}))
        for identity, warned in ((self.identity, True), (with_key, False)):
            with self.subTest(identity=identity.name):
                done = run(sys.executable, tool, "cmake-args", "--identity", identity)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(f"studio identity: warning: {identity} has no launcher_key" in
                                 done.stderr, warned, done.stderr)
                self.assertNotIn("warning", done.stdout)

    def test_identity_tool_warns_of_plain_http_off_the_loopback(self):
        tool = REPO / "scripts" / "studio_identity.py"
        identity = json.loads(self.identity.read_text())
        for base, warned in (("http://play.example", True), ("http://203.0.113.7:8080", True),
                             ("http://127.0.0.1:8765", False),
                             ("http://localhost:8765", False), ("http://[::1]:8765", False),
                             ("https://play.example", False)):
            with self.subTest(base=base):
                path = self.root / "identity-base.json"
                path.write_text(json.dumps({**identity, "server_base": base}))
                done = run(sys.executable, tool, "cmake-args", "--identity", path)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual("is plain http:// on a host other than the loopback" in done.stderr,
                                 warned, done.stderr)

    def test_release_client_needs_every_value(self):
        done = run("bash", RELEASE_CLIENT, "--identity", self.identity, "--key-dir", self.keys,
                   "--client", self.client, "--version", VERSION, "--out", self.out("partial"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("--base-url is required", done.stderr)
        self.assertFalse(self.out("partial").exists())


if __name__ == "__main__":
    unittest.main()
