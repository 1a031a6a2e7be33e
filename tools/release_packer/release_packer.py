#!/usr/bin/python3
"""Packs a demo release of the game client for the local demo server.

A release folder holds what the game's web server publishes:

    <out>/version.json                          the version document (addresses relative to the server)
    <out>/files/tarnovek-client-<version>.zip   the client archive (Deflate), with the game's signature
    <out>/files/TARNOVEK-Launcher-Setup.exe     the launcher installer, when one is given
    <out>/files/TARNOVEK-Launcher-Setup.exe.minisig

    <out>/files/tarnovek-client-<version>.zip.manifest          the release manifest
    <out>/files/tarnovek-client-<version>.zip.manifest.minisig  its signature

On Linux the launcher checks a detached minisign signature beside each program it starts, so
the packer signs tarnovek_game.exe (the signature travels inside the archive, next to the game)
and the installer (its signature is served at the installer's address plus ".minisig").

The release manifest (docs/release-manifest.md) lists the version, the archive's size and
SHA-256 and every file the archive puts into the game directory with its size and SHA-256; it
is signed with the same key, its trusted comment naming the version. The launcher refuses a
client whose files do not match it.

Packing the same client again gives the same bytes: signatures carry a fixed trusted comment
(minisign's default names the time of signing), archive entries a fixed time, and a file whose
new bytes equal the old ones is left untouched. So a restarted demo does not count every installed
signature as damaged, and a paused download can go on after a restart.

The signing key is a demo publisher key made on first use with `minisign -G -W` (no password,
because it only ever signs demo builds) and kept outside the source tree's tracked files, in
build/demo-keys by default. It is never committed; the launcher gets its public half as a build
setting.

Usage:
    release_packer.py key [--key-dir DIR]          print the public key (makes the pair if missing)
    release_packer.py pack --client DIR --out DIR --version TEXT [--notes TEXT]
                           [--installer FILE] [--launcher-version TEXT] [--key-dir DIR]
    release_packer.py manifest --archive FILE --version TEXT [--key-dir DIR]
                           write and sign the manifest of an existing client archive
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

GAME_EXE = "tarnovek_game.exe"
INSTALLER_NAME = "TARNOVEK-Launcher-Setup.exe"
SIGNATURE_SUFFIX = ".minisig"
MANIFEST_SUFFIX = ".manifest"
MANIFEST_HEADER = "tarnovek release manifest 1"
REPO_ROOT = Path(__file__).resolve().parents[2]
DEFAULT_KEY_DIR = REPO_ROOT / "build" / "demo-keys"
PUBLIC_KEY_FILE = "tarnovek-demo.pub"
SECRET_KEY_FILE = "tarnovek-demo.key"


class PackError(Exception):
    pass


def ensure_key(key_dir: Path) -> tuple[Path, Path]:
    """Answers the (public, secret) key files, making the pair on first use."""
    public, secret = key_dir / PUBLIC_KEY_FILE, key_dir / SECRET_KEY_FILE
    if public.is_file() and secret.is_file():
        return public, secret
    if public.exists() or secret.exists():
        raise PackError(f"half a key pair in {key_dir}: remove it or restore the missing file")
    key_dir.mkdir(parents=True, exist_ok=True)
    os.chmod(key_dir, 0o700)
    run_minisign(["-G", "-W", "-p", str(public), "-s", str(secret)])
    os.chmod(secret, 0o600)
    return public, secret


def public_key_text(public: Path) -> str:
    """The base64 key line of a minisign public key file (the second line)."""
    lines = [line.strip() for line in public.read_text(encoding="ascii").splitlines() if line.strip()]
    if len(lines) < 2 or not lines[0].startswith("untrusted comment:"):
        raise PackError(f"{public} is not a minisign public key file")
    return lines[1]


def run_minisign(args: list[str]) -> None:
    try:
        done = subprocess.run(["minisign", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)
    except FileNotFoundError as e:
        raise PackError("minisign is not installed (bash scripts/bootstrap.sh installs it)") from e
    if done.returncode != 0:
        raise PackError(f"minisign {' '.join(args[:1])} failed: {done.stderr.strip() or done.stdout.strip()}")


# The entries' time: the earliest a ZIP archive can hold, the same at every packing.
ENTRY_TIME = (1980, 1, 1, 0, 0, 0)


def replace_if_changed(new: Path, target: Path) -> None:
    """Moves `new` onto `target` unless the target already holds the same bytes; then `new`
    goes and the target keeps its time."""
    if target.is_file() and target.read_bytes() == new.read_bytes():
        new.unlink()
    else:
        new.replace(target)


def sign(file: Path, secret: Path, trusted_comment: str | None = None) -> Path:
    """Writes <file>.minisig beside the file and answers its path. The trusted comment is fixed
    (the file's name unless given), so that the same file signed again gives the same bytes."""
    comment = trusted_comment if trusted_comment is not None else f"file:{file.name}"
    signature = file.with_name(file.name + SIGNATURE_SUFFIX)
    partial = file.with_name(file.name + SIGNATURE_SUFFIX + ".part")
    partial.unlink(missing_ok=True)
    run_minisign(["-S", "-s", str(secret), "-m", str(file), "-x", str(partial), "-t", comment])
    if not partial.is_file():
        raise PackError(f"minisign wrote no signature for {file}")
    replace_if_changed(partial, signature)
    return signature


def client_entries(client: Path) -> list[tuple[Path, str]]:
    """Every file of the client folder with its archive name ('/' separated, relative)."""
    entries = []
    for path in sorted(client.rglob("*")):
        if path.is_file() and not path.name.endswith(SIGNATURE_SUFFIX):
            entries.append((path, path.relative_to(client).as_posix()))
    return entries


def write_client_archive(client: Path, archive: Path, secret: Path) -> None:
    entries = client_entries(client)
    if not any(name == GAME_EXE for _, name in entries):
        raise PackError(f"{client} holds no {GAME_EXE} at its top level")
    with tempfile.TemporaryDirectory(prefix="tarnovek-pack-") as staging:
        # The game is signed as a copy so that the client folder (often a build folder) stays as it was.
        game_copy = Path(staging) / GAME_EXE
        shutil.copyfile(client / GAME_EXE, game_copy)
        game_signature = sign(game_copy, secret)
        partial = archive.with_name(archive.name + ".part")
        with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as zf:
            for path, name in [*entries, (game_signature, GAME_EXE + SIGNATURE_SUFFIX)]:
                source = game_copy if name == GAME_EXE else path
                info = zipfile.ZipInfo(name, date_time=ENTRY_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = (0o755 if os.access(source, os.X_OK) else 0o644) << 16
                zf.writestr(info, source.read_bytes())
        replace_if_changed(partial, archive)


def landing_name(entry: str) -> str | None:
    """Where the launcher writes an archive entry, relative to the game directory, with "/"
    between parts; None for the names it skips (NUL, drive or share prefix, leading separator,
    climbing above the top). Mirrors the launcher's name check."""
    if "\0" in entry or entry[:1] in ("/", "\\") or (len(entry) >= 2 and entry[1] == ":"):
        return None
    parts: list[str] = []
    for part in entry.replace("\\", "/").split("/"):
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    return "/".join(parts)


# Where a player's launcher typically keeps the game: the per-user install folder, for a user
# name of 20 characters (the longest Windows allows).
TYPICAL_GAME_DIR = "C:\\Users\\" + "u" * 20 + "\\AppData\\Local\\Programs\\TARNOVEK Launcher\\game"
# Without long-path awareness Windows takes at most 259 characters for a file path (260 with the
# terminating NUL) and 247 for a folder (room for an 8.3 name). The launcher itself reaches past
# them; the game and the player's other programs may not.
WINDOWS_FILE_PATH_LIMIT = 259
WINDOWS_FOLDER_PATH_LIMIT = 247
WINDOWS_DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                   *(f"{port}{n}" for port in ("COM", "LPT") for n in "0123456789\u00b9\u00b2\u00b3")}
WINDOWS_FORBIDDEN = set('<>:"|?*') | {chr(c) for c in range(1, 32)}


def windows_name_fault(name: str) -> str | None:
    """Why Windows cannot hold a landing name as a file, or None. Mirrors the launcher's rule
    for Windows (src/zip/windows_names.cpp), which skips such entries."""
    for part in name.split("/"):
        stem = "".join(c.upper() if c.isascii() else c for c in part.split(".", 1)[0].rstrip(" "))
        if stem in WINDOWS_DEVICES:
            return f"{part!r} is a device name on Windows"
        if part.endswith((".", " ")):
            return f"{part!r} ends with a dot or a blank, which Windows drops"
        if any(c in WINDOWS_FORBIDDEN for c in part):
            return f"{part!r} holds a character Windows forbids in names"
    return None


def windows_path_length(name: str) -> int:
    """UTF-16 length of a landing name under the typical game folder, as Windows counts it."""
    path = TYPICAL_GAME_DIR + "\\" + name.replace("/", "\\")
    return len(path.encode("utf-16-le")) // 2


def windows_warnings(archive: Path) -> list[str]:
    """What a Windows player would meet in this archive: names the launcher skips there, and
    paths past the 260-character limit under the typical game folder."""
    warnings = []
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            name = landing_name(info.filename)
            if not name:
                continue
            fault = windows_name_fault(name)
            if fault:
                warnings.append(f"{info.filename!r} is skipped on Windows: {fault}")
                continue
            # The entry's own path, and the folder that holds it, each against its limit.
            checks = [(name, WINDOWS_FILE_PATH_LIMIT)]
            if info.filename.endswith(("/", "\\")):
                checks = [(name, WINDOWS_FOLDER_PATH_LIMIT)]
            elif "/" in name:
                checks.append((name.rsplit("/", 1)[0], WINDOWS_FOLDER_PATH_LIMIT))
            for path, limit in checks:
                length = windows_path_length(path)
                if length > limit:
                    warnings.append(
                        f"{info.filename!r} makes a path of {length} characters under "
                        f"{TYPICAL_GAME_DIR}, more than the {limit} that Windows programs "
                        "without long-path support can reach")
                    break
    return warnings


def warn_about_windows(archive: Path) -> None:
    for warning in windows_warnings(archive):
        print(f"release_packer: warning: {warning}", file=sys.stderr)


def sha256_of(stream) -> str:
    digest = hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 20), b""):
        digest.update(block)
    return digest.hexdigest()


def manifest_text(archive: Path, version: str) -> str:
    """The release manifest of a client archive."""
    if not version or version != version.strip() or any(ord(c) < 0x20 or ord(c) == 0x7F for c in version):
        raise PackError(f"the version {version!r} cannot be written into a manifest")
    with archive.open("rb") as f:
        archive_digest = sha256_of(f)
    lines = [MANIFEST_HEADER, f"version {version}", f"archive {archive.stat().st_size} {archive_digest}"]
    seen: set[str] = set()
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            if info.filename.endswith(("/", "\\")):
                continue
            name = landing_name(info.filename)
            if name is None:
                continue
            if not name or any(ord(c) < 0x20 or ord(c) == 0x7F or c == ":" for c in name):
                raise PackError(f"the entry name {info.filename!r} cannot be written into a manifest")
            if name in seen:
                raise PackError(f"two entries land on {name}")
            seen.add(name)
            with zf.open(info) as entry:
                lines.append(f"file {info.file_size} {sha256_of(entry)} {name}")
    return "".join(line + "\n" for line in lines)


def write_manifest(archive: Path, version: str, secret: Path) -> Path:
    """Writes and signs <archive>.manifest; the signature's trusted comment names the version."""
    manifest = archive.with_name(archive.name + MANIFEST_SUFFIX)
    partial = archive.with_name(archive.name + MANIFEST_SUFFIX + ".part")
    partial.write_text(manifest_text(archive, version), encoding="utf-8", newline="\n")
    replace_if_changed(partial, manifest)
    sign(manifest, secret, f"tarnovek client release {version}")
    return manifest


def pack(args: argparse.Namespace) -> None:
    client, out = Path(args.client), Path(args.out)
    if not client.is_dir():
        raise PackError(f"client folder not found: {client}")
    _, secret = ensure_key(Path(args.key_dir))
    files = out / "files"
    files.mkdir(parents=True, exist_ok=True)

    archive_name = f"tarnovek-client-{args.version}.zip"
    if "/" in archive_name or "\\" in archive_name:
        raise PackError("the version must not contain a path separator")
    write_client_archive(client, files / archive_name, secret)
    warn_about_windows(files / archive_name)
    write_manifest(files / archive_name, args.version, secret)
    document: dict = {"version": args.version, "url": f"files/{archive_name}"}
    if args.notes:
        document["notes"] = args.notes

    if args.installer:
        installer = files / INSTALLER_NAME
        partial = files / (INSTALLER_NAME + ".part")
        shutil.copyfile(args.installer, partial)
        replace_if_changed(partial, installer)
        sign(installer, secret)
        document["launcher"] = {"version": args.launcher_version, "url": f"files/{INSTALLER_NAME}"}

    # Addresses stay relative: the demo server answers them as absolute addresses of whatever
    # port it listens on, so one release serves the demo and the tests alike.
    partial = out / "version.json.part"
    partial.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    replace_if_changed(partial, out / "version.json")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Pack a demo release of the game client.")
    sub = parser.add_subparsers(dest="command", required=True)
    key = sub.add_parser("key", help="print the demo publisher's public key, making the pair if missing")
    key.add_argument("--key-dir", default=str(DEFAULT_KEY_DIR))
    p = sub.add_parser("pack", help="make a release folder")
    p.add_argument("--client", required=True, help=f"folder with {GAME_EXE} and the client's other files")
    p.add_argument("--out", required=True, help="release folder to write")
    p.add_argument("--version", required=True, help="client version to publish")
    p.add_argument("--notes", default="", help="news text of the version document")
    p.add_argument("--installer", help="launcher installer to publish and sign")
    p.add_argument("--launcher-version", default="1.0.0", help="launcher version to publish")
    p.add_argument("--key-dir", default=str(DEFAULT_KEY_DIR))
    m = sub.add_parser("manifest", help="write and sign the manifest of a client archive")
    m.add_argument("--archive", required=True, help="client archive (the manifest goes beside it)")
    m.add_argument("--version", required=True, help="client version the archive publishes")
    m.add_argument("--key-dir", default=str(DEFAULT_KEY_DIR))
    args = parser.parse_args(argv)
    try:
        if args.command == "key":
            public, _ = ensure_key(Path(args.key_dir))
            print(public_key_text(public))
        elif args.command == "manifest":
            _, secret = ensure_key(Path(args.key_dir))
            warn_about_windows(Path(args.archive))
            write_manifest(Path(args.archive), args.version, secret)
        else:
            pack(args)
    except (PackError, OSError, zipfile.BadZipFile) as e:
        print(f"release_packer: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
