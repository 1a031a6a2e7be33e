#!/usr/bin/python3
"""A studio's release end to end, with the studio's own tools and nothing of the demo: the
launcher built by scripts/build-launcher-linux.sh with an identity of its own (key pair, publisher
name, launcher version, server base 127.0.0.1:8771; tests/e2e/studio/build_launcher.sh), a
client released by scripts/release-client.sh, served by nginx with the site it wrote and checked
by scripts/check-release.py, and the real launcher window under Xvfb driven by WebKitWebDriver:

  - the page reads /api/version across origins, offers the update and installs it; the installed
    files are the signed manifest's, the version file the released version; the launcher version
    the document announces is the launcher's own, so no launcher-update banner shows;
  - a release whose piece tables were not uploaded (nginx answers 404 for each) still updates,
    the files that changed fetched whole;
  - a client signed by another key is refused with the signature text before its archive is
    fetched, the installed client left as it was; a raised launcher version shows the banner;
  - the launcher's log (in its XDG_STATE_HOME) holds its start and that failure with the
    address, whose query (a token) is dropped, and never the launcher key; a launcher that
    cannot start (no display) writes why;
  - the studio changes its publisher key as docs/release-trust.md tells, the player's launcher
    updating itself through it, and a server that freezes the version document can hold the
    player on the installed release but not take it back (key_change.py).

    studio_release.py      exit code 0 when it passed; screenshots in build/e2e-studio/journeys/
"""

from __future__ import annotations

import hashlib
import json
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "journeys"))
from harness import GAME_EXE, Stage  # noqa: E402
from key_change import KeyChange  # noqa: E402
from nginx_site import NginxSite  # noqa: E402

REPO = Path(__file__).resolve().parents[3]
BUILD = REPO / "build" / "e2e-studio"
KEY_DIR = REPO / "build" / "e2e-studio-keys"
IDENTITY = BUILD / "identity.json"
PACKER = REPO / "tools" / "release_packer" / "release_packer.py"
INSTALL_TIMEOUT = 60


def run(*argv) -> subprocess.CompletedProcess:
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300)
    print(done.stdout, end="")
    print(done.stderr, end="", file=sys.stderr)
    return done


def find_launcher() -> Path:
    for path in (BUILD / "src").rglob("tarnovek-launcher"):
        if path.is_file():
            return path
    raise SystemExit(f"no launcher in {BUILD}: run tests/e2e/studio/build_launcher.sh first")


def make_client(folder: Path, version: str) -> dict[str, bytes]:
    """A client folder of the given version; answers its files by name."""
    files = {GAME_EXE: f"game of {version}\n".encode() * 2000,
             "data/maps/a map.bin": bytes(range(256)) * 300,
             "data/readme.txt": f"Client {version} of the studio release.\n".encode()}
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return files


def read_launcher_key() -> str:
    """The key the launcher hands the game: the build's (the identity has none of its own)."""
    cache = (BUILD / "CMakeCache.txt").read_text()
    return cache.split("TARNOVEK_LAUNCHER_KEY:STRING=", 1)[1].split("\n", 1)[0]


def launcher_member(path: Path, version: str, url: str) -> Path:
    """The launcher release's launcher-version.json (as scripts/release-windows.sh writes it)."""
    path.write_text(json.dumps({"launcher": {"version": version, "url": url}}, indent=2))
    return path


def tree(folder: Path) -> dict[str, bytes]:
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def main() -> int:
    identity = json.loads(IDENTITY.read_text())
    base = identity["server_base"]
    port = urlsplit(base).port
    work = Path(tempfile.mkdtemp(prefix="tarnovek-e2e-studio-"))
    release = work / "release"
    nginx_options = ["--nginx-listen", f"127.0.0.1:{port}", "--nginx-root", release]
    installer_url = f"{base}/files/TARNOVEK-Launcher-Setup.exe"
    try:
        # The studio's client release, announcing the launcher version it builds.
        client = make_client(work / "client-2.3.0", "2.3.0")
        same = launcher_member(work / "launcher-same.json", identity["launcher_version"],
                               installer_url)
        done = run("bash", REPO / "scripts" / "release-client.sh", "--identity", IDENTITY,
                   "--key-dir", KEY_DIR, "--client", work / "client-2.3.0", "--version", "2.3.0",
                   "--base-url", base, "--out", release, "--launcher-member", same, *nginx_options)
        assert done.returncode == 0, "release-client.sh failed"
        # The launcher's installer, uploaded where its member says.
        (release / "files" / "TARNOVEK-Launcher-Setup.exe").write_bytes(b"installer stand-in")

        site = NginxSite(release, work / "nginx", port)
        checked = site.check()
        assert checked.returncode == 0, f"nginx -t: {checked.stderr}"
        with site, Stage("studio_release", find_launcher(), BUILD / "journeys" / "studio_release") as stage:
            # What the guide has the studio check after the upload.
            assert run(sys.executable, REPO / "scripts" / "check-release.py",
                       "--identity", IDENTITY).returncode == 0, "check-release.py failed"
            head = run("curl", "-sSI", "-H", "Origin: app://localhost", f"{base}/api/version")
            assert "access-control-allow-origin: app://localhost" in head.stdout.lower(), head.stdout

            checks = len(site.requests())
            stage.start_launcher()
            stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
            assert stage.text("status") == "Update available: v0.0.0 → v2.3.0", stage.text("status")
            # The page read the document across origins, from its own.
            reads = [r for r in site.requests()[checks:] if r["uri"] == "/api/version"]
            assert reads and all(r["origin"] == "app://localhost" for r in reads), reads
            stage.click("action")
            stage.wait_status(lambda s: s.startswith("Ready") or "failed" in s, INSTALL_TIMEOUT,
                              "the end of the install")
            assert stage.text("status") == "Ready — v2.3.0", stage.text("status")
            assert not stage.has_class("lupd", "show"), "the launcher's own version is announced"
            stage.screenshot("studio-installed")

            # The installed client is the signed manifest's, and the client's files.
            manifest = (release / "files" / "tarnovek-client-2.3.0.zip.manifest").read_text()
            rows = {name: (int(size), digest) for _, size, digest, name in
                    (line.split(" ", 3) for line in manifest.splitlines() if line.startswith("file "))}
            installed = tree(stage.game_dir)
            assert installed.pop("version.txt") == b"2.3.0", "version file"
            # The installed release's order, kept with the client against a rollback, with the
            # id of the key that signed it.
            kept = installed.pop(".tarnovek-release-order")
            assert re.fullmatch(rb"[0-9]+ [0-9a-f]{16}\n", kept), f"release order {kept!r}"
            assert set(installed) == set(rows), f"{sorted(installed)} against {sorted(rows)}"
            for name, data in installed.items():
                assert rows[name] == (len(data), hashlib.sha256(data).hexdigest()), name
            assert all(installed[name] == data for name, data in client.items())
            assert GAME_EXE + ".minisig" in installed
            stage.stop_launcher()

            # The next release has piece tables, and its .pieces folder was left out of the
            # upload: each changed file comes whole, and the update succeeds.
            client = make_client(work / "client-2.3.1", "2.3.1")
            done = run("bash", REPO / "scripts" / "release-client.sh", "--identity", IDENTITY,
                       "--key-dir", KEY_DIR, "--client", work / "client-2.3.1", "--version",
                       "2.3.1", "--base-url", base, "--out", release, "--launcher-member", same,
                       "--pieces-from", "0", *nginx_options)
            assert done.returncode == 0, "release-client.sh 2.3.1 failed"
            shutil.rmtree(release / "files" / "tarnovek-client-2.3.1.zip.pieces")
            requests_before = len(site.requests())
            stage.start_launcher()
            stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
            stage.click("action")
            stage.wait_status(lambda s: s.startswith("Ready") or "failed" in s, INSTALL_TIMEOUT,
                              "the end of the update without piece tables")
            assert stage.text("status") == "Ready — v2.3.1", stage.text("status")
            installed = tree(stage.game_dir)
            assert installed.pop("version.txt") == b"2.3.1", "version file"
            installed.pop(".tarnovek-release-order")
            assert all(installed[name] == data for name, data in client.items())
            tables = [r for r in site.requests()[requests_before:]
                      if r["uri"].startswith("/files/tarnovek-client-2.3.1.zip.pieces/")]
            assert tables and all(r["status"] == 404 for r in tables), tables
            stage.stop_launcher()

            # The next release is signed by another key (the demo's kind: not the studio's), and
            # the document announces a newer launcher.
            others = work / "other-keys"
            assert run(sys.executable, PACKER, "key", "--new", "--key-dir", others).returncode == 0
            make_client(work / "client-2.4.0", "2.4.0")
            raised = launcher_member(work / "launcher-raised.json",
                                     identity["launcher_version"] + ".1", installer_url)
            done = run(sys.executable, PACKER, "pack", "--key-dir", others,
                       "--client", work / "client-2.4.0", "--version", "2.4.0", "--base-url", base,
                       "--out", release, "--launcher-member", raised, *nginx_options)
            assert done.returncode == 0, "packing with another key failed"
            # An address with a token, as a CDN's signed address: the log must not keep it.
            document = json.loads((release / "version.json").read_text())
            document["url"] += "?token=s3cret-token"
            (release / "version.json").write_text(json.dumps(document))
            before = tree(stage.game_dir)
            requests_before = len(site.requests())

            stage.start_launcher()
            stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
            assert stage.text("status") == "Update available: v2.3.1 → v2.4.0", stage.text("status")
            assert stage.has_class("lupd", "show"), "a raised launcher version shows the banner"
            stage.click("action")
            status = stage.wait_status(lambda s: s.startswith(("Update failed", "Ready")),
                                       INSTALL_TIMEOUT, "the end of the refused update")
            print(f"another key: {status}")
            assert status == ("Update failed: release check failed: the manifest's signature "
                              "test failed: signed with another key"), status
            stage.screenshot("studio-other-key-refused")
            assert tree(stage.game_dir) == before, "the refused release changed the client"
            fetched = [r["uri"] for r in site.requests()[requests_before:]]
            assert "/files/tarnovek-client-2.4.0.zip" not in fetched, fetched
            stage.stop_launcher()

            # The log for support: three starts, and the failure with its address, no token.
            log = (stage.root / "home" / ".local" / "state" / "com.tarnovek.launcher" /
                   "launcher.log").read_text()
            print(log, end="")
            lines = [line.split(" ", 1)[1] for line in log.splitlines()]
            starts = [line for line in lines if line.startswith("started: ")]
            assert len(starts) == 3, lines
            assert starts[0].startswith(f"started: TARNOVEK Launcher {identity['launcher_version']}, "
                                        f"server {base}, publisher name \"Kestrel Forge Test "
                                        "Studio\", publisher key id "), starts[0]
            assert ("download_and_install failed: release check failed: the manifest's signature "
                    "test failed: signed with another key "
                    f"[url {base}/files/tarnovek-client-2.4.0.zip]") in lines, lines
            assert "s3cret-token" not in log and "launcherKey" not in log
            assert read_launcher_key() not in log

            # The studio changes its publisher key, and the server freezes the document.
            KeyChange(stage, site, work, release, base, nginx_options, run, make_client,
                      tree).run_all()
        # A launcher that cannot start (no display) says why in its log as well: a Windows player
        # never sees the error stream.
        state = work / "no-display-state"
        ended = subprocess.run([str(find_launcher())], capture_output=True, text=True, timeout=60,
                               env={"PATH": "/usr/bin:/bin", "HOME": str(work / "no-display-home"),
                                    "XDG_STATE_HOME": str(state)})
        assert ended.returncode == 101, (ended.returncode, ended.stderr)
        log = (state / "com.tarnovek.launcher" / "launcher.log").read_text()
        assert ("start failed: error while running TARNOVEK launcher: cannot open display: no "
                "display is set (DISPLAY and WAYLAND_DISPLAY are empty)") in log, log
    except Exception:
        traceback.print_exc()
        print(f"studio release failed; its files are kept in {work}", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("studio release: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
