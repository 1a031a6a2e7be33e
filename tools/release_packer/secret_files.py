#!/usr/bin/python3
"""Finds secret keys in a folder that is about to be published, by their content whatever their
names: a release must never carry the key that signs it (or any other private key) to players.

    secret_files.py [--stores] FOLDER...
        prints one line per secret found ("<path>: <what it is>") and exits 1; exits 0 when
        there is none. --stores also counts files named like private keys or certificate
        stores (.key, .pfx, .p12), for folders that should hold no such file at all (the
        launcher's Windows release).

What counts as a secret:
  - a minisign secret key: an `untrusted comment:` line, then a line of base64 that decodes to
    158 bytes: "Ed", the key derivation ("Sc" for scrypt, or two zero bytes for a key without
    a password), the checksum algorithm "B2", then the salt, the scrypt limits and the
    (encrypted) key. The comment is free text, so only the decoded bytes are matched.
  - a PEM private key: a "-----BEGIN ... PRIVATE KEY-----" line (RSA, EC, encrypted PKCS#8 ...).
  - with --stores: a file whose name ends in .key, .pfx or .p12, or whose content is a PKCS#12
    store (DER, starting with a SEQUENCE whose first element is the version INTEGER 3).
"""

from __future__ import annotations

import base64
import binascii
import re
import sys
from pathlib import Path

# A secret key file is a few hundred bytes and minisign reads its first two lines; a comment
# line is at most 1024 bytes. A PEM block may follow other text (a certificate, say). Only the
# head of each file is read, so large client files cost little.
HEAD_BYTES = 64 * 1024
MINISIGN_SECRET_SIZE = 158
PEM_PRIVATE = re.compile(rb"-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----")
STORE_SUFFIXES = (".key", ".pfx", ".p12")


def is_minisign_secret(line: bytes) -> bool:
    try:
        data = base64.b64decode(line.strip(), validate=True)
    except (binascii.Error, ValueError):
        return False
    return (len(data) == MINISIGN_SECRET_SIZE and data[:2] == b"Ed"
            and data[2:4] in (b"Sc", b"\0\0") and data[4:6] == b"B2")


def holds_minisign_secret(head: bytes) -> bool:
    lines = head.splitlines()
    return any(line.startswith(b"untrusted comment:") and is_minisign_secret(following)
               for line, following in zip(lines, lines[1:]))


def is_pkcs12(head: bytes) -> bool:
    """DER: SEQUENCE (0x30, a long-form length), then INTEGER 3 (PFX version 3)."""
    if len(head) < 8 or head[0] != 0x30:
        return False
    length_bytes = head[1] & 0x7F if head[1] & 0x80 else 0
    at = 2 + length_bytes
    return head[at:at + 3] == b"\x02\x01\x03"


def secret_in(path: Path, stores: bool) -> str | None:
    """What secret the file at `path` is, or None."""
    if stores and path.name.lower().endswith(STORE_SUFFIXES):
        return f"a private key or certificate store by its name ({path.suffix})"
    try:
        with path.open("rb") as f:
            head = f.read(HEAD_BYTES)
    except OSError:
        return None
    return secret_in_head(head, stores)


def secret_in_head(head: bytes, stores: bool = False) -> str | None:
    """What secret a file is by the first HEAD_BYTES of its content, or None."""
    if holds_minisign_secret(head):
        return "a minisign secret key"
    if PEM_PRIVATE.search(head):
        return "a PEM private key"
    if stores and is_pkcs12(head):
        return "a PKCS#12 certificate store"
    return None


def find_secrets(folder: Path, stores: bool = False) -> list[tuple[Path, str]]:
    """Every secret under `folder`, in path order. A link to a file counts by the file it
    leads to: packing and uploading copy that content."""
    found = []
    if folder.is_file():
        what = secret_in(folder, stores)
        return [(folder, what)] if what else []
    for path in sorted(folder.rglob("*")):
        if path.is_file():
            what = secret_in(path, stores)
            if what:
                found.append((path, what))
    return found


def main(argv: list[str]) -> int:
    stores = "--stores" in argv
    folders = [Path(a) for a in argv if a != "--stores"]
    if not folders:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    found = [hit for folder in folders if folder.exists() for hit in find_secrets(folder, stores)]
    for path, what in found:
        print(f"{path}: {what}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
