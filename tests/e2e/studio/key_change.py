"""A change of publisher keys run end to end as docs/release-trust.md ("Changing the publisher
key") tells a studio, with the studio's tools, nginx and the real launcher window; then what a
server that freezes the version document can do to the launcher that came out of it.

Launchers (tests/e2e/studio/build_launcher.sh): 3.2.1 trusts the key in use only, 3.2.2 the key
in use and the next key, 3.2.3 the next key only. The player starts with 3.2.1 and never
installs a launcher by hand: each later one comes by the launcher's own update, through the
studio's Linux installer (linux_installer.py) signed with a key the running launcher trusts.

  1. the next key is made and added to the identity; launcher 3.2.2 ships with client 2.5.0,
     both signed with the key in use: 3.2.1 installs the client, then updates itself to 3.2.2;
  2. signing switches to the next key: 3.2.2 installs 2.6.0, and keeps its order with the next
     key's id;
  3. the old key is dropped: launcher 3.2.3 ships with 2.7.0, both signed with the next key;
     3.2.2 updates itself to 3.2.3, which installs 2.7.0;
  4. a release the old key signs is refused by 3.2.3 with the signature text, before its
     archive is fetched, the client as it was;
  5. freeze: the server keeps serving the document of 2.7.0 while 2.8.0 is published: the
     launcher shows the installed release as current and fetches nothing of 2.8.0; the document
     of 2.6.0 served again: the update is refused by the release's order, the client as it was,
     and the installer of launcher 3.2.2 served again is refused (signed with the dropped key).
"""

from __future__ import annotations

import base64
import json
import sys
from pathlib import Path

from harness import Stage, wait_for  # noqa: E402
from linux_installer import make_installer  # noqa: E402
from nginx_site import NginxSite  # noqa: E402

REPO = Path(__file__).resolve().parents[3]
KEY_DIR = REPO / "build" / "e2e-studio-keys"
NEXT_KEY_DIR = REPO / "build" / "e2e-studio-next-keys"
BOTH_KEYS = REPO / "build" / "e2e-studio-both-keys"
NEXT_KEY = REPO / "build" / "e2e-studio-next-key"
PACKER = REPO / "tools" / "release_packer" / "release_packer.py"
INSTALLER = "TARNOVEK-Launcher-Setup.exe"
# Hang guards only, far above what a busy machine takes: no verdict rests on them.
HANG_GUARD = 300


def find_launcher(build: Path) -> Path:
    for path in (build / "src").rglob("tarnovek-launcher"):
        if path.is_file():
            return path
    raise SystemExit(f"no launcher in {build}: run tests/e2e/studio/build_launcher.sh first")


def key_id(key_dir: Path) -> str:
    """The key id as the launcher keeps it beside the release order (16 hexadecimal digits)."""
    line = (key_dir / "publisher.pub").read_text().splitlines()[1]
    return base64.b64decode(line)[2:10].hex()


class KeyChange:
    def __init__(self, stage: Stage, site: NginxSite, work: Path, release: Path, base: str,
                 nginx_options: list, run, make_client, tree):
        self.stage, self.site, self.work, self.release = stage, site, work, release
        self.base, self.nginx_options = base, nginx_options
        self.run, self.make_client, self.tree = run, make_client, tree
        self.installs = stage.root / "launcher-installs.log"

    # --- the studio -----------------------------------------------------------------------------
    def publish(self, version: str, identity: Path, key_dir: Path, *launcher: str) -> None:
        """Packs and signs client `version` with the studio's one command, then checks the
        upload as the guide says."""
        folder = self.work / f"client-{version}"
        self.make_client(folder, version)
        done = self.run("bash", REPO / "scripts" / "release-client.sh", "--identity", identity,
                        "--key-dir", key_dir, "--client", folder, "--version", version,
                        "--base-url", self.base, "--out", self.release, *launcher,
                        *self.nginx_options)
        assert done.returncode == 0, f"release-client.sh {version} failed"
        checked = self.run(sys.executable, REPO / "scripts" / "check-release.py",
                           "--identity", identity)
        assert checked.returncode == 0, f"check-release.py after {version} failed"

    def installer_of(self, build: Path, version: str) -> Path:
        return make_installer(find_launcher(build), version, self.stage.app, self.installs,
                              self.work / f"installer-{version}" / INSTALLER)

    def document(self) -> str:
        return (self.release / "version.json").read_text()

    # --- the player -----------------------------------------------------------------------------
    def log(self) -> str:
        return (self.stage.root / "home" / ".local" / "state" / "com.tarnovek.launcher" /
                "launcher.log").read_text()

    def start(self, launcher: str, offer: str | None, banner: bool) -> None:
        """Starts the launcher in the player's folder, which must be launcher version `launcher`
        (its log's start line says so): `offer` is the update it offers (None: "Ready" for the
        installed version), `banner` whether it announces a launcher update."""
        stage = self.stage
        stage.start_launcher()
        started = [line for line in self.log().splitlines() if " started: " in line][-1]
        assert f" started: TARNOVEK Launcher {launcher}, " in started, started
        if offer:
            stage.wait_status(lambda s: s.startswith("Update available:"), HANG_GUARD,
                              "the update offer")
            assert stage.text("status") == offer, stage.text("status")
        else:
            stage.wait_status(lambda s: s.startswith("Ready"), HANG_GUARD, "the installed release")
        assert stage.has_class("lupd", "show") == banner, f"banner shown: {not banner}"

    def install(self, version: str) -> None:
        stage = self.stage
        stage.click("action")
        stage.wait_status(lambda s: s.startswith("Ready") or "failed" in s, HANG_GUARD,
                          f"the end of the install of {version}")
        assert stage.text("status") == f"Ready — v{version}", stage.text("status")
        assert stage.version_file() == version

    def update_launcher(self, installer: Path, version: str) -> None:
        """Presses the banner's button: the launcher fetches the installer, checks its signature,
        starts it and ends; the installer puts the new launcher in place of the running one."""
        stage = self.stage
        runs = self.installs.read_text().split() if self.installs.exists() else []
        stage.click_to_exit("lupd-btn")
        code = stage.wait_launcher_exit(HANG_GUARD)
        assert code == 0, f"the launcher ended with {code} on its update"
        stage.stop_launcher()
        wait_for(lambda: self.installs.exists() and self.installs.read_text().split() ==
                 runs + [version], HANG_GUARD, f"the installer of launcher {version}")
        saved = stage.run_dir / INSTALLER
        assert saved.read_bytes() == installer.read_bytes(), "not the installer served"
        assert stage.opened() == [], "a launcher update that worked opens nothing in the browser"

    def kept_signer(self) -> str:
        return (self.stage.game_dir / ".tarnovek-release-order").read_text().split()[1]

    def refused(self, version: str, status: str) -> None:
        """Presses Update on an offer the launcher must refuse after fetching no archive."""
        stage = self.stage
        before = self.tree(stage.game_dir)
        requests_before = len(self.site.requests())
        stage.click("action")
        shown = stage.wait_status(lambda s: s.startswith(("Update failed", "Ready")),
                                  HANG_GUARD, f"the refusal of {version}")
        assert shown == status, shown
        assert self.tree(stage.game_dir) == before, f"the refused {version} changed the client"
        fetched = [r["uri"] for r in self.site.requests()[requests_before:]]
        assert f"/files/tarnovek-client-{version}.zip" not in fetched, fetched

    # --- the procedure --------------------------------------------------------------------------
    def run_all(self) -> None:
        stage, base = self.stage, self.base
        both = BOTH_KEYS / "identity.json"
        next_only = NEXT_KEY / "identity.json"
        members = {}
        for version in ("3.2.2", "3.2.3"):
            members[version] = self.work / f"launcher-{version}.json"
            members[version].write_text(json.dumps(
                {"launcher": {"version": version, "url": f"{base}/files/{INSTALLER}"}}))

        # 1. Launcher 3.2.2 (both keys) ships with the next client, signed with the key in use.
        installer = self.installer_of(BOTH_KEYS, "3.2.2")
        self.publish("2.5.0", both, KEY_DIR, "--installer", installer,
                     "--launcher-version", "3.2.2")
        served_3_2_2 = {name: (self.release / "files" / name).read_bytes()
                        for name in (INSTALLER, INSTALLER + ".minisig")}
        self.start("3.2.1", "Update available: v2.3.1 → v2.5.0", banner=True)
        self.install("2.5.0")
        stage.screenshot("key-change-launcher-offered")
        self.update_launcher(installer, "3.2.2")

        # 2. Signing switches to the next key; the launcher announced stays 3.2.2, its installer
        # still signed with the key in use (launchers that trust only that key can still take it).
        self.publish("2.6.0", both, NEXT_KEY_DIR, "--launcher-member", members["3.2.2"])
        document_2_6_0 = self.document()
        self.start("3.2.2", "Update available: v2.5.0 → v2.6.0", banner=False)
        self.install("2.6.0")
        assert self.kept_signer() == key_id(NEXT_KEY_DIR), "the order is kept with its key's id"
        stage.stop_launcher()

        # 3. The old key is dropped: launcher 3.2.3 ships with 2.7.0, both signed with the next
        # key, which 3.2.2 trusts.
        installer = self.installer_of(NEXT_KEY, "3.2.3")
        self.publish("2.7.0", next_only, NEXT_KEY_DIR, "--installer", installer,
                     "--launcher-version", "3.2.3")
        document_2_7_0 = self.document()
        self.start("3.2.2", "Update available: v2.6.0 → v2.7.0", banner=True)
        self.update_launcher(installer, "3.2.3")
        self.start("3.2.3", "Update available: v2.6.0 → v2.7.0", banner=False)
        self.install("2.7.0")
        stage.stop_launcher()

        # 4. A release signed with the dropped key (a leaked key, an old signing machine): packed
        # without the identity, which would refuse the key.
        self.make_client(self.work / "client-2.7.1", "2.7.1")
        done = self.run(sys.executable, PACKER, "pack", "--key-dir", KEY_DIR, "--client",
                        self.work / "client-2.7.1", "--version", "2.7.1", "--base-url", base,
                        "--out", self.release, *self.nginx_options)
        assert done.returncode == 0, "packing with the dropped key failed"
        self.start("3.2.3", "Update available: v2.7.0 → v2.7.1", banner=False)
        self.refused("2.7.1", "Update failed: release check failed: the manifest's signature test "
                              "failed: signed with another key")
        stage.screenshot("key-change-dropped-key-refused")
        stage.stop_launcher()

        # 5. Freeze. 2.8.0 is published, but the server keeps the document of 2.7.0: the
        # launcher shows the installed release as current and asks for nothing of 2.8.0.
        self.publish("2.8.0", next_only, NEXT_KEY_DIR, "--launcher-member", members["3.2.3"])
        (self.release / "version.json").write_text(document_2_7_0)
        requests_before = len(self.site.requests())
        self.start("3.2.3", None, banner=False)
        assert stage.text("status") == "Ready — v2.7.0", stage.text("status")
        stage.stop_launcher()
        asked = wait_for(lambda: [r["uri"] for r in self.site.requests()[requests_before:]],
                         HANG_GUARD, "the launcher's request of the document")
        assert set(asked) == {"/api/version"}, asked
        # The document of 2.6.0 served again (its archive, manifest and signature are genuine and
        # still on the server): offered, and refused by the order kept with 2.7.0.
        (self.release / "version.json").write_text(document_2_6_0)
        self.start("3.2.3", "Update available: v2.7.0 → v2.6.0", banner=True)
        self.refused("2.6.0", "Update failed: release check failed: 2.6.0 is older than the "
                              "installed 2.7.0")
        # With it the installer of 3.2.2, signed with the dropped key: the banner offers it (the
        # page offers any launcher version but its own), and the launcher refuses to start it.
        for name, data in served_3_2_2.items():
            (self.release / "files" / name).write_bytes(data)
        installs = self.installs.read_text()
        stage.click("lupd-btn")
        wait_for(lambda: stage.text("lupd-btn") == "Open download", HANG_GUARD,
                 "the fallback label")
        assert self.installs.read_text() == installs, "an installer of the dropped key ran"
        assert stage.launcher_pids(), "the launcher must keep running"
        stage.stop_launcher()
        log = self.log()
        assert any("failed to start installer:" in line and "signed with another key" in line
                   for line in log.splitlines()), log
