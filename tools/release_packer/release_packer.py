#!/usr/bin/python3
"""Packs a release of the game client, signed with the studio's publisher key.

A release folder holds what the game's web server publishes:

    <out>/version.json                          the version document, served as /api/version
    <out>/files/tarnovek-client-<version>.zip   the client archive (Deflate), with the game's signature
    <out>/files/tarnovek-client-<version>.zip.pieces/<sha256>  the piece table of each large file
    <out>/files/tarnovek-client-<version>.zip.manifest          the release manifest
    <out>/files/tarnovek-client-<version>.zip.manifest.minisig  its signature
    <out>/files/TARNOVEK-Launcher-Setup.exe     the launcher installer, when one is given (--installer)
    <out>/files/TARNOVEK-Launcher-Setup.exe.minisig
    <out>/nginx/tarnovek-release.conf           an nginx site that serves the folder as the launcher
                                                needs it (not itself published)

On Linux the launcher checks a detached minisign signature beside each program it starts, so
the packer signs tarnovek_game.exe (the signature travels inside the archive, next to the game)
and the installer (its signature is served at the installer's address plus ".minisig").

The release manifest (docs/release-manifest.md) lists the version, the archive's size and
SHA-256 and every file the archive puts into the game directory with its size and SHA-256; it
is signed with the same key, its trusted comment naming the version. It also names the
release's order: the signing time in seconds since 1970 (UTC) unless --order gives it. The
launcher refuses a client whose files do not match it, a manifest signed by any key but those
it was built with (the identity file's publisher_key, or its publisher_keys during a change of
keys), and a release
whose order is below the installed one's, so an older release replayed by the server is never
installed over a newer one. To go back to an older client, publish its files again as a new
release (a new order): `pack --client <the old client folder> --version <its version> ...`.

Each client file of at least --pieces-from bytes (1 MiB unless told) is cut into pieces by its
content (content_cuts.py), so that a piece of a new release that an installed client already
holds is found again wherever it moved: the file's Deflate stream is flushed at every piece's end
(packed_files.py), so each piece can be fetched by a byte range and decoded alone, and its piece
table (piece_tables.py) says where each piece is in the archive. The manifest names every table
with its size and SHA-256. `--table-format 2` writes binary tables of two levels over finer
pieces (format 4 of the manifest: launchers that read only formats 1 to 3 refuse it, so the
launcher release that reads it goes out first); the default, 1, writes text tables (format 3). The packer writes
the archive itself (zip_writer.py): Python's zipfile cannot flush a Deflate stream at chosen
points. It prints the archive's size against a plain Deflate archive of the same files.

The version document's addresses are absolute with --base-url (the address the release folder
is served at: <base-url>/files/<name>). Without it they stay relative ("files/<name>"), which
only the local demo server answers as absolute addresses of its own port.

Packing the same client again gives the same archive: signatures carry a fixed trusted comment
(minisign's default names the time of signing), archive entries a fixed time, and a file whose
new bytes equal the old ones is left untouched. So a restarted local server does not count every
installed signature as damaged, and a paused download can go on after a restart. Only the
manifest changes, with its order.

The publisher key is a minisign pair made once, on purpose, with `key --new --key-dir DIR`
(publisher.pub, publisher.key; no password, so keep the folder on an encrypted volume that only
the people who publish can read). A folder it makes is its owner's alone (0700); an existing one
that others can open is refused, never changed, and so is a folder inside a git work tree that
the repository does not ignore. The packer never makes a key by itself: a release signed by a
key that no launcher was built with would be refused by every player.

Usage:
    release_packer.py key --new --key-dir DIR      make the publisher key pair (never replaces one)
    release_packer.py key --key-dir DIR            print the public key (the base64 line)
    release_packer.py pack --client DIR --out DIR --version TEXT --key-dir DIR [--order SECONDS]
                           [--base-url URL] [--identity FILE] [--notes TEXT]
                           [--launcher-member FILE | --installer FILE [--launcher-version TEXT]]
                           [--nginx-listen ADDRESS] [--nginx-root DIR] [--pieces-from BYTES]
    release_packer.py manifest --archive FILE --version TEXT --key-dir DIR [--identity FILE]
                           [--order SECONDS]
                           write and sign the manifest of an existing client archive
                           (no piece tables)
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
import time
import zipfile
from pathlib import Path
from urllib.parse import quote, urlsplit

from content_cuts import NumpyMissing, numpy_module
from packed_files import pack_file
from content_cuts import RULE_1, RULE_2
from piece_tables import table_2, table_text, tables_folder, write_tables
from secret_files import HEAD_BYTES, find_secrets, secret_in_head
from zip_writer import ZipWriter, archive_size

GAME_EXE = "tarnovek_game.exe"
INSTALLER_NAME = "TARNOVEK-Launcher-Setup.exe"
SIGNATURE_SUFFIX = ".minisig"
# The launcher keeps the installed release's order in this file of the game directory.
KEPT_ORDER_FILE = ".tarnovek-release-order"
MANIFEST_SUFFIX = ".manifest"
# Format 3: the release's order on line 4, piece tables where the release has them. Launchers
# that read only formats 1 and 2 refuse it (docs/release-manifest.md, "Publishing order").
MANIFEST_HEADER = "tarnovek release manifest 3"
# Format 4: as format 3, its `pieces` lines naming piece tables of format 2.
MANIFEST_HEADER_4 = "tarnovek release manifest 4"
# An order further ahead of this machine's clock than this is refused: every launcher that
# installed it would refuse the studio's releases until the clock caught up.
ORDER_AHEAD_LIMIT = 24 * 60 * 60
# Files from this size on are cut into pieces unless --pieces-from says otherwise.
DEFAULT_PIECES_FROM = 1 << 20
REPO_ROOT = Path(__file__).resolve().parents[2]
IDENTITY_TOOL = REPO_ROOT / "scripts" / "studio_identity.py"
PUBLIC_KEY_FILE = "publisher.pub"
SECRET_KEY_FILE = "publisher.key"
NGINX_SITE = Path("nginx") / "tarnovek-release.conf"
# The page's origin on both window shells (WebKitGTK's registered scheme and WebView2's
# virtual host): the one origin the version document is readable from.
PAGE_ORIGIN = "app://localhost"
# Where the site serves from until told otherwise: the release folder as uploaded to the server.
DEFAULT_NGINX_ROOT = "/srv/tarnovek/release"


class PackError(Exception):
    pass


def key_files(key_dir: Path) -> tuple[Path, Path]:
    return key_dir / PUBLIC_KEY_FILE, key_dir / SECRET_KEY_FILE


def git_work_tree(folder: Path) -> Path | None:
    """The git work tree that holds folder (or would hold it, for one not made yet), if any."""
    for place in (folder, *folder.parents):
        if (place / ".git").exists():
            return place
    return None


def check_key_folder_place(key_dir: Path) -> None:
    """Refuses a key folder that a `git add` would take into a repository: a secret key once
    committed and pushed is published. A folder that git ignores (a build folder) is fine."""
    folder = key_dir.resolve()
    tree = git_work_tree(folder)
    if tree is None:
        return
    try:
        ignored = subprocess.run(["git", "-C", str(tree), "check-ignore", "-q",
                                  str(folder / SECRET_KEY_FILE)],
                                 capture_output=True, check=False).returncode == 0
    except OSError:
        ignored = False  # without git, nothing tells that it is ignored
    if not ignored:
        raise PackError(f"the key folder {key_dir} is inside the git work tree {tree}, where the "
                        "secret key is one `git add` away from being committed and published: "
                        "give a folder outside every repository (or one the repository's "
                        ".gitignore leaves out)")


def check_existing_key_folder(key_dir: Path) -> None:
    """Refuses an existing folder that others can open: its mode is its owner's to choose, and
    the secret key must not lie where others can read or replace it."""
    mode = key_dir.stat().st_mode & 0o777
    if mode & 0o077:
        raise PackError(f"the key folder {key_dir} can be opened by others (mode {mode:03o}), "
                        "and the secret key must be readable by you alone: give a new folder "
                        "(the packer makes it for you alone), or make this one yours alone with "
                        f"`chmod 700 {key_dir}` if nothing else in it is shared")


def new_key(key_dir: Path) -> tuple[Path, Path]:
    """Makes the publisher pair in key_dir; never replaces a file that is there."""
    public, secret = key_files(key_dir)
    present = [str(path) for path in (public, secret) if path.exists()]
    if present:
        raise PackError(f"{' and '.join(present)} already exist: a new pair would orphan every "
                        "launcher built with the old public key; remove the files yourself if "
                        "you really mean to replace the key")
    check_key_folder_place(key_dir)
    if key_dir.exists():
        check_existing_key_folder(key_dir)
    else:
        key_dir.mkdir(parents=True)
        # Only a folder made here gets its mode set: it is for the key alone.
        os.chmod(key_dir, 0o700)
    run_minisign(["-G", "-W", "-p", str(public), "-s", str(secret)])
    os.chmod(secret, 0o600)
    return public, secret


def existing_key(key_dir: Path) -> tuple[Path, Path]:
    """Answers the (public, secret) key files of key_dir; fails when the pair is not there."""
    public, secret = key_files(key_dir)
    if public.is_file() and secret.is_file():
        return public, secret
    if public.exists() or secret.exists():
        raise PackError(f"half a key pair in {key_dir}: restore the missing one of "
                        f"{PUBLIC_KEY_FILE} and {SECRET_KEY_FILE} from the studio's copy")
    raise PackError(f"no publisher key in {key_dir} ({PUBLIC_KEY_FILE}, {SECRET_KEY_FILE}): make "
                    f"the pair once with `release_packer.py key --new --key-dir {key_dir}` and "
                    "build its public half into the launcher, or give the folder that holds the "
                    "studio's key")


def public_key_text(public: Path) -> str:
    """The base64 key line of a minisign public key file (the second line)."""
    lines = [line.strip() for line in public.read_text(encoding="ascii").splitlines() if line.strip()]
    if len(lines) < 2 or not lines[0].startswith("untrusted comment:"):
        raise PackError(f"{public} is not a minisign public key file")
    return lines[1]


def check_identity(public: Path, identity: str | None) -> None:
    """Refuses a key that is not the identity's publisher key: every launcher built with the
    identity would refuse what it signs."""
    if not identity:
        return
    done = subprocess.run([sys.executable, str(IDENTITY_TOOL), "check-client-key", str(public),
                           "--identity", identity], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        text = done.stderr.strip().removeprefix("studio identity: ")
        raise PackError(f"not signing with {public} (identity {identity}): "
                        f"{text or 'the identity check failed'}")


def compare_launcher_version(identity: str | None, version: str, new: bool) -> None:
    """Warns when the launcher this release announces is below the one the identity's server
    announces now (or, for a launcher published here, not above it): players who have that one
    would see a launcher-update banner they can never clear."""
    if not identity:
        return
    done = subprocess.run([sys.executable, str(IDENTITY_TOOL), "compare-launcher-version", version,
                           "--identity", identity, *(["--new"] if new else [])],
                          capture_output=True, text=True, check=False)
    for line in (done.stderr or "").splitlines():
        print(f"release_packer: {line.removeprefix('studio identity: ')}", file=sys.stderr)


def check_key_outside(key_dir: Path, out: Path) -> None:
    """The secret key must never land in the folder that is uploaded."""
    key, folder = key_dir.resolve(), out.resolve()
    if key == folder or folder in key.parents:
        raise PackError(f"the key folder {key_dir} is inside the release folder {out}, which is "
                        "published: keep the key elsewhere")


def refuse_secrets(folder: Path, what: str) -> None:
    """Refuses to publish a folder that holds a secret key (found by content, whatever its name):
    a key that signs releases, once on a player's machine or a server, signs anything."""
    if not folder.exists():
        return
    found = find_secrets(folder)
    if found:
        names = "; ".join(f"{path} ({kind})" for path, kind in found)
        raise PackError(f"not packing: the {what} {folder} holds a secret key, and everything in "
                        f"it is published: {names}. Move it out (and if it is the publisher key, "
                        "treat it as leaked: docs/release-trust.md, \"After a leak\")")


def refuse_secret_entries(archive: Path) -> None:
    """The same for the entries of an archive the packer did not write."""
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            with zf.open(info) as entry:
                kind = secret_in_head(entry.read(HEAD_BYTES))
            if kind:
                raise PackError(f"not signing: {archive} holds {info.filename!r}, {kind}, and "
                                "would publish it to every player")


def run_minisign(args: list[str]) -> None:
    try:
        done = subprocess.run(["minisign", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)
    except FileNotFoundError as e:
        raise PackError("minisign is not installed (bash scripts/bootstrap.sh installs it)") from e
    if done.returncode != 0:
        raise PackError(f"minisign {' '.join(args[:1])} failed: {done.stderr.strip() or done.stdout.strip()}")


def same_bytes(a: Path, b: Path) -> bool:
    """Whether two files hold the same bytes, compared a block at a time."""
    if a.stat().st_size != b.stat().st_size:
        return False
    with a.open("rb") as fa, b.open("rb") as fb:
        while True:
            block = fa.read(1 << 20)
            if block != fb.read(1 << 20):
                return False
            if not block:
                return True


def replace_if_changed(new: Path, target: Path) -> None:
    """Moves `new` onto `target` unless the target already holds the same bytes; then `new`
    goes and the target keeps its time."""
    if target.is_file() and same_bytes(new, target):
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


def has_pieces(size: int, pieces_from: int) -> bool:
    return size > 0 and size >= pieces_from


def write_client_archive(client: Path, archive: Path, secret: Path, pieces_from: int,
                         table_format: int = 1, level: int = 6) -> tuple[dict, int]:
    """Writes the archive: the client's files, sorted, then the game's signature. Answers the
    piece table of each entry that has one, by entry name, and the size of a plain Deflate
    archive of the same files (each deflated whole, the same records)."""
    entries = client_entries(client)
    if not any(name == GAME_EXE for _, name in entries):
        raise PackError(f"{client} holds no {GAME_EXE} at its top level")
    kept = [name for _, name in entries if name.lower() == KEPT_ORDER_FILE]
    if kept:
        raise PackError(f"{client / kept[0]} is where the launcher keeps the installed release's "
                        "order: a client file of that name would overwrite it; rename it")
    tables, plain = {}, []
    with tempfile.TemporaryDirectory(prefix="tarnovek-pack-") as staging:
        # The game is signed as a copy so that the client folder (often a build folder) stays as it was.
        game_copy = Path(staging) / GAME_EXE
        shutil.copyfile(client / GAME_EXE, game_copy)
        game_signature = sign(game_copy, secret)
        partial = archive.with_name(archive.name + ".part")
        try:
            with partial.open("w+b") as f:
                writer = ZipWriter(f)
                for path, name in [*entries, (game_signature, GAME_EXE + SIGNATURE_SUFFIX)]:
                    source = game_copy if name == GAME_EXE else path
                    mode = 0o755 if os.access(source, os.X_OK) else 0o644
                    packed = pack_file(writer, name, source, mode,
                                       has_pieces(source.stat().st_size, pieces_from),
                                       RULE_2 if table_format == 2 else RULE_1, level)
                    plain.append((name, packed.entry.size, packed.plain))
                    if packed.pieces is not None:
                        tables[name] = table_2(packed) if table_format == 2 else table_text(packed)
                writer.close()
        except BaseException:
            partial.unlink(missing_ok=True)
            raise
        replace_if_changed(partial, archive)
    return tables, archive_size(plain)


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


def release_order(given: int | None) -> int:
    """The release's order: the signing time (seconds since 1970, UTC) unless given. Launchers
    refuse a release whose order is below the installed one's."""
    now = int(time.time())
    if given is None:
        return now
    if given < 0 or given > now + ORDER_AHEAD_LIMIT:
        raise PackError(f"--order {given} must be a number of seconds since 1970 (UTC) no more "
                        f"than a day past this machine's clock ({now}): a launcher that installs "
                        "a release keeps its order and refuses every release of a lower one")
    return given


def manifest_text(archive: Path, version: str, order: int,
                  tables: dict[str, tuple[int, str]] | None = None, table_format: int = 1) -> str:
    """The release manifest of a client archive (format 3): its order after the archive's line,
    and with `tables` (the size and SHA-256 of a piece table by entry name) each table named
    right after its file's row."""
    if not version or version != version.strip() or any(ord(c) < 0x20 or ord(c) == 0x7F for c in version):
        raise PackError(f"the version {version!r} cannot be written into a manifest")
    with archive.open("rb") as f:
        archive_digest = sha256_of(f)
    tables = dict(tables or {})
    lines = [MANIFEST_HEADER_4 if table_format == 2 and tables else MANIFEST_HEADER,
             f"version {version}",
             f"archive {archive.stat().st_size} {archive_digest}", f"order {order}"]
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
            if info.filename in tables:
                size, digest = tables.pop(info.filename)
                lines.append(f"pieces {size} {digest}")
    if tables:
        raise PackError(f"piece tables of entries without a row: {', '.join(sorted(tables))}")
    return "".join(line + "\n" for line in lines)


def write_manifest(archive: Path, version: str, secret: Path, order: int,
                   tables: dict[str, tuple[int, str]] | None = None, table_format: int = 1) -> Path:
    """Writes and signs <archive>.manifest; the signature's trusted comment names the version."""
    manifest = archive.with_name(archive.name + MANIFEST_SUFFIX)
    partial = archive.with_name(archive.name + MANIFEST_SUFFIX + ".part")
    partial.write_text(manifest_text(archive, version, order, tables, table_format),
                       encoding="utf-8",
                       newline="\n")
    replace_if_changed(partial, manifest)
    sign(manifest, secret, f"tarnovek client release {version}")
    return manifest


def absolute_base(url: str) -> str:
    """The --base-url without its trailing slash; only http(s) addresses without a query."""
    parts = urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.netloc or parts.query or parts.fragment \
            or any(c.isspace() for c in url):
        raise PackError(f"--base-url must be an http or https address without query or fragment "
                        f"(https://play.example or https://cdn.example/tarnovek), not {url!r}")
    return url.rstrip("/")


def launcher_member(path: Path) -> dict:
    """The "launcher" member of the version document from the file the launcher's release
    writes (launcher-version.json: {"launcher": {"version": ..., "url": ...}}) or the bare member."""
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except ValueError as e:
        raise PackError(f"{path} is not JSON: {e}") from e
    member = data.get("launcher", data) if isinstance(data, dict) else None
    if not isinstance(member, dict) or not isinstance(member.get("version"), str) \
            or not member["version"].strip() or not isinstance(member.get("url"), str):
        raise PackError(f"{path} holds no launcher member ({{\"launcher\": {{\"version\": ..., \"url\": ...}}}})")
    if urlsplit(member["url"]).scheme not in ("http", "https"):
        raise PackError(f"the installer's address in {path} must be an absolute http or https "
                        f"address, not {member['url']!r}")
    return {"version": member["version"], "url": member["url"]}


def nginx_value(value: str, what: str) -> str:
    if not value or any(c in '"\\$;{}' or ord(c) < 0x20 or c.isspace() and c != " " for c in value):
        raise PackError(f"{what} {value!r} cannot be written into an nginx configuration")
    return value


def nginx_site(listen: str, root: str, server_name: str) -> str:
    """An nginx site (a map and a server block, for the http block) that serves a release folder
    as the launcher needs it."""
    listen = nginx_value(listen, "the nginx listen address")
    if " " in listen:
        raise PackError(f"the nginx listen address {listen!r} cannot hold a blank")
    root = nginx_value(root, "the nginx root").rstrip("/") or "/"
    if not root.startswith("/"):
        raise PackError(f"the nginx root must be an absolute folder on the server, not {root!r}")
    return f"""# nginx site of a TARNOVEK release, written by tools/release_packer/release_packer.py.
# Include it in nginx's http block (on Debian: put it into /etc/nginx/sites-enabled/), with
# `listen` and `root` set to the server's address and to where the release folder (version.json
# and files/) was uploaded; for HTTPS add `listen 443 ssl;` with ssl_certificate and
# ssl_certificate_key. It answers:
#   /api/version    the version document: JSON, never stored by a cache (no-store), readable
#                   by the launcher's page, whose origin is {PAGE_ORIGIN} on both window shells
#                   (only that origin is allowed, never *)
#   /files/<name>   the client archive, its piece tables (<archive>.pieces/<sha256>, as
#                   application/octet-stream), its manifest and signature, the launcher
#                   installer and its signature: byte ranges with a strong ETag and
#                   Last-Modified, which the ranged install, the repair and the paused update need
# and 404 for everything else (the nginx folder, version.json by its own name, the ".part" files
# that an interrupted pack or upload leaves, hidden files, a listing of files/). No link inside
# the release folder is followed: a linked file or folder is refused, whether it points into the
# folder or elsewhere on the server.

map $http_origin $tarnovek_release_cors_origin {{
    default "";
    "{PAGE_ORIGIN}" "{PAGE_ORIGIN}";
}}

server {{
    listen {listen};
    server_name {server_name};
    root "{root}";

    # nginx answers byte ranges of static files by default. Nothing here changes a file's bytes
    # on the way (compression, includes), which would turn ranges off and weaken the ETag.
    gzip off;
    ssi off;
    etag on;
    # Links below the release folder are not followed (the folder's own path may hold links).
    disable_symlinks on from=$document_root;

    location = /api/version {{
        limit_except GET {{ deny all; }}
        try_files /version.json =404;
        types {{ }}
        default_type application/json;
        charset utf-8;
        charset_types application/json;
        add_header Cache-Control "no-store" always;
        add_header Access-Control-Allow-Origin $tarnovek_release_cors_origin always;
        add_header Vary Origin always;
    }}

    # The release's own files by their names' form, nothing else: <name>.zip with .manifest,
    # .manifest.minisig and .pieces/<sha256>, <name>.exe with .minisig; no name starts with a dot.
    location ~ "^/files/[^/.][^/]*\\.(zip(\\.manifest(\\.minisig)?|\\.pieces/[0-9a-f]{{64}})?|exe(\\.minisig)?)$" {{
        limit_except GET {{ deny all; }}
        types {{
            application/zip zip;
            text/plain manifest;
            application/octet-stream minisig exe;
        }}
        default_type application/octet-stream;
    }}

    location / {{
        return 404;
    }}
}}
"""


def write_if_changed(target: Path, text: str) -> None:
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(target.name + ".part")
    partial.write_text(text, encoding="utf-8", newline="\n")
    replace_if_changed(partial, target)


def pack(args: argparse.Namespace) -> None:
    client, out, key_dir = Path(args.client), Path(args.out), Path(args.key_dir)
    if not client.is_dir():
        raise PackError(f"client folder not found: {client}")
    if "/" in args.version or "\\" in args.version:
        raise PackError("the version must not contain a path separator")
    base = absolute_base(args.base_url) if args.base_url else None
    member = launcher_member(Path(args.launcher_member)) if args.launcher_member else None
    if args.pieces_from < 0:
        raise PackError("--pieces-from must be 0 (every file) or a size in bytes")
    if args.pieces_from == 0 or any(has_pieces(path.stat().st_size, args.pieces_from)
                                    for path, _ in client_entries(client)):
        numpy_module()  # the content cuts need it: refused before anything is written
    order = release_order(args.order)
    public, secret = existing_key(key_dir)
    check_key_outside(key_dir, out)
    refuse_secrets(client, "client folder")
    refuse_secrets(out, "release folder")
    if args.installer:
        refuse_secrets(Path(args.installer), "installer")
    check_identity(public, args.identity)
    if member:
        compare_launcher_version(args.identity, str(member.get("version")), new=False)
    elif args.installer:
        compare_launcher_version(args.identity, args.launcher_version, new=True)
    server_name = (urlsplit(base).hostname if base else None) or "_"
    site = nginx_site(args.nginx_listen, args.nginx_root, server_name)
    files = out / "files"
    files.mkdir(parents=True, exist_ok=True)

    def address(name: str) -> str:
        return f"{base}/files/{quote(name)}" if base else f"files/{name}"

    archive_name = f"tarnovek-client-{args.version}.zip"
    archive = files / archive_name
    texts, plain_size = write_client_archive(client, archive, secret, args.pieces_from,
                                             args.table_format, args.deflate_level)
    warn_about_windows(archive)
    tables = dict(zip(texts, write_tables(archive, list(texts.values()))))
    write_manifest(archive, args.version, secret, order, tables, args.table_format)
    document: dict = {"version": args.version, "url": address(archive_name)}
    if args.notes:
        document["notes"] = args.notes
    published = [archive_name]
    if tables:
        published.append(tables_folder(archive).name + "/")
    published += [archive_name + MANIFEST_SUFFIX, archive_name + MANIFEST_SUFFIX + SIGNATURE_SUFFIX]

    if member:
        document["launcher"] = member
    elif args.installer:
        installer = files / INSTALLER_NAME
        partial = files / (INSTALLER_NAME + ".part")
        shutil.copyfile(args.installer, partial)
        replace_if_changed(partial, installer)
        sign(installer, secret)
        document["launcher"] = {"version": args.launcher_version, "url": address(INSTALLER_NAME)}
        published += [INSTALLER_NAME, INSTALLER_NAME + SIGNATURE_SUFFIX]

    if base is None:
        # The local demo server answers relative addresses as absolute ones of whatever port it
        # listens on, so one release serves the demo and the tests alike; no other server does.
        print("release_packer: warning: no --base-url: the version document's addresses are "
              "relative (files/...), which only the local demo server makes absolute; a release "
              "for players needs --base-url", file=sys.stderr)
    write_if_changed(out / "version.json",
                     json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    write_if_changed(out / NGINX_SITE, site)

    size = archive.stat().st_size
    print(f"release_packer: archive {size} bytes; a plain Deflate archive would be {plain_size} "
          f"bytes ({(size - plain_size) / plain_size * 100:+.2f} %)")
    print(f"release_packer: client {args.version} packed in {out}, signed with {public} "
          f"({public_key_text(public)})")
    if base is None:
        return

    def local(name: str) -> str:
        return str(files / name) + ("/" if name.endswith("/") else "")

    width = max(len(local(name)) for name in published)
    print("Upload, the version document last (once every file it names can be fetched):")
    for name in published:
        print(f"  {local(name):<{width}}  ->  {address(name)}")
    print(f"  {str(out / 'version.json'):<{width}}  ->  {base}/api/version")
    if "launcher" not in document:
        print("The version document announces no launcher: add --launcher-member with the "
              "launcher release's launcher-version.json to offer players the launcher update.")
    print(f"Server configuration: {out / NGINX_SITE} (an nginx site serving the release folder "
          f"at {args.nginx_root}, listening on {args.nginx_listen}; it is not uploaded)")


def add_key_dir(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--key-dir", required=True, metavar="DIR",
                        help=f"folder of the publisher key pair ({PUBLIC_KEY_FILE}, {SECRET_KEY_FILE})")


def add_order(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--order", type=int, metavar="SECONDS",
                        help="the release's order in the signed manifest (default: now, in "
                             "seconds since 1970 UTC); launchers refuse a release whose order "
                             "is below the installed one's")


def add_identity(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--identity", metavar="FILE",
                        help="the studio's identity file: refuse to sign unless the key's public "
                             "half is one of its publisher keys (the keys the launcher is built "
                             "with)")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        description="Pack a release of the game client, signed with the studio's publisher key.")
    sub = parser.add_subparsers(dest="command", required=True)
    key = sub.add_parser("key", help="make the publisher key pair (--new) or print its public key",
                         description="Without --new: print the public key (base64 line) of the "
                                     "pair in --key-dir.")
    key.add_argument("--new", action="store_true",
                     help="make a new pair with minisign (no password); refuses to replace one")
    add_key_dir(key)
    p = sub.add_parser("pack", help="make a release folder: archive, signed manifest, version "
                                    "document, nginx site")
    p.add_argument("--client", required=True, metavar="DIR",
                   help=f"folder with {GAME_EXE} and the client's other files")
    p.add_argument("--out", required=True, metavar="DIR", help="release folder to write")
    p.add_argument("--version", required=True, help="client version to publish (1.4.2)")
    add_order(p)
    add_key_dir(p)
    p.add_argument("--base-url", metavar="URL",
                   help="address the release folder is served at: the version document names "
                        "<URL>/files/<name>; without it the addresses stay relative (local demo "
                        "server only)")
    add_identity(p)
    p.add_argument("--notes", default="", help="news text of the version document")
    p.add_argument("--launcher-member", metavar="FILE",
                   help="launcher-version.json of the launcher's release: its \"launcher\" member "
                        "(version and installer address) goes into the version document")
    p.add_argument("--installer", metavar="FILE",
                   help="a launcher installer to publish in files/ beside the client, signed "
                        "with minisign (Linux launchers check that signature)")
    p.add_argument("--launcher-version", default="1.0.0",
                   help="launcher version announced with --installer (default 1.0.0)")
    p.add_argument("--nginx-listen", default="80", metavar="ADDRESS",
                   help="the nginx site's listen value (default 80; 127.0.0.1:8080 for a test)")
    p.add_argument("--nginx-root", default=DEFAULT_NGINX_ROOT, metavar="DIR",
                   help="the release folder's place on the server, served by the nginx site "
                        f"(default {DEFAULT_NGINX_ROOT})")
    p.add_argument("--pieces-from", type=int, default=DEFAULT_PIECES_FROM, metavar="BYTES",
                   help="cut each client file of at least this size into pieces with a piece "
                        f"table, for updates by piece (default {DEFAULT_PIECES_FROM}; 0: every "
                        "file that is not empty)")
    p.add_argument("--deflate-level", type=int, choices=(6, 7, 8, 9), default=6,
                   help="zlib's level for the archive (default 6, zlib's own; 9 makes a client "
                        "with pieces of about 8 KiB some 2 %% smaller for every first install "
                        "and takes the packer about three times the CPU)")
    p.add_argument("--table-format", type=int, choices=(1, 2), default=1,
                   help="1: text tables, pieces of about 64 KiB (manifest format 3, read by "
                        "every launcher that updates by pieces); 2: binary tables of two levels, "
                        "pieces of about 8 KiB (manifest format 4: publish the launcher that "
                        "reads it first)")
    m = sub.add_parser("manifest", help="write and sign the manifest of an existing client archive")
    m.add_argument("--archive", required=True, metavar="FILE",
                   help="client archive (the manifest goes beside it)")
    m.add_argument("--version", required=True, help="client version the archive publishes")
    add_order(m)
    add_key_dir(m)
    add_identity(m)
    args = parser.parse_args(argv)
    try:
        if args.command == "key" and args.new:
            public, secret = new_key(Path(args.key_dir))
            key_line = public_key_text(public)
            print(f"""release_packer: made the publisher key pair:
  {public}  public half: built into the launcher
  {secret}  secret half (no password): signs every client release; keep it, with a copy,
      on an encrypted volume only the people who publish can read; never publish or commit it
Build the public half into the launcher: in the studio's identity file
  "publisher_key": "{key_line}"
or as the build setting
  -DTARNOVEK_PUBLISHER_KEY={key_line}
To change from an earlier key, list it after the key in use instead ("publisher_keys") and ship
that launcher before signing with it (docs/release-trust.md, "Changing the publisher key").""")
        elif args.command == "key":
            public, _ = existing_key(Path(args.key_dir))
            print(public_key_text(public))
        elif args.command == "manifest":
            public, secret = existing_key(Path(args.key_dir))
            check_identity(public, args.identity)
            refuse_secret_entries(Path(args.archive))
            warn_about_windows(Path(args.archive))
            write_manifest(Path(args.archive), args.version, secret, release_order(args.order))
        else:
            if args.launcher_member and args.installer:
                raise PackError("give --launcher-member or --installer, not both")
            pack(args)
    except (PackError, NumpyMissing, OSError, zipfile.BadZipFile) as e:
        print(f"release_packer: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
