#!/usr/bin/env python3
"""Checks a published release from outside, as launchers will fetch it, after the upload:

    scripts/check-release.py --identity FILE [--server-base URL]
    scripts/check-release.py --server-base URL

  /api/version    200, JSON, Cache-Control no-store, Access-Control-Allow-Origin exactly
                  app://localhost for the launcher page's origin and nothing for another origin;
                  a client version and an absolute archive address
  the archive     a byte range answers 206 with Content-Range, not compressed on the way, with a
                  strong ETag or a Last-Modified, and If-Range with that validator keeps the range
  its manifest    the format's first line, the document's version and the archive's size; its
                  signature is fetched and, with --identity, checked with minisign against the
                  identity's publisher keys (any of them) with the trusted comment naming the
                  version; format 3 names the release's order
  piece tables    each one the manifest names (formats 2 to 4) answers at <archive>.pieces/<sha256>,
                  a table of format 2 its lists beside it by a range (<sha256>.lists)
                  as application/octet-stream, with the size and SHA-256 the manifest gives
  the launcher    when the document announces one: an absolute address that answers; with
                  --identity, a warning when the identity's launcher_version is below the
                  announced one (launchers built with it would show a banner they can never clear)

The server base is the identity's server_base unless --server-base gives one. Prints one line
per check; exits 1 when any fails.
"""
import argparse
import base64
import binascii
import hashlib
import json
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
from pathlib import Path
from urllib.parse import urlsplit, urlunsplit

PAGE_ORIGIN = "app://localhost"
OTHER_ORIGIN = "https://example.org"
IDENTITY_TOOL = Path(__file__).resolve().parent / "studio_identity.py"


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name)


def fetch(url, headers=None, method="GET"):
    request = urllib.request.Request(url, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return Reply(reply.status, reply.headers, reply.read())
    except urllib.error.HTTPError as error:
        return Reply(error.code, error.headers, error.read())


def with_suffix(url, suffix):
    """The manifest's address: the suffix at the end of the path, the query kept."""
    parts = urlsplit(url)
    return urlunsplit(parts._replace(path=parts.path + suffix, fragment=""))


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {what}{'' if ok or not detail else ': ' + detail}")
        self.failed += not ok
        return ok


def key_id(base64_line, start):
    """The key id in a minisign key or signature line as minisign prints it (its 8 bytes read
    little-endian, upper-case hex without leading zeros, as in the key file's comment); None when
    the line is not base64."""
    try:
        raw = base64.b64decode(base64_line.strip(), validate=True)
    except (binascii.Error, ValueError):
        return None
    if len(raw) < start + 8:
        return None
    return format(int.from_bytes(raw[start:start + 8], "little"), "X")


def signature_key_id(signature):
    lines = signature.decode("utf-8", "replace").splitlines()
    return key_id(lines[1], 2) if len(lines) > 1 else None


def identity_value(identity, name):
    done = subprocess.run([sys.executable, str(IDENTITY_TOOL), "get", name, "--identity", identity],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"check-release: {done.stderr.strip()}")
    return done.stdout.strip()


def check_document(c, base):
    url = f"{base}/api/version"
    reply = fetch(url, {"Origin": PAGE_ORIGIN})
    c.check(reply.status == 200, f"GET {url}: 200", f"{reply.status}")
    c.check((reply.header("Content-Type") or "").startswith("application/json"),
            "the document is application/json", f"Content-Type {reply.header('Content-Type')}")
    c.check("no-store" in (reply.header("Cache-Control") or ""), "the document is never cached",
            f"Cache-Control {reply.header('Cache-Control')} (want no-store)")
    c.check(reply.header("Access-Control-Allow-Origin") == PAGE_ORIGIN,
            f"the launcher page ({PAGE_ORIGIN}) may read it",
            f"Access-Control-Allow-Origin {reply.header('Access-Control-Allow-Origin')}")
    other = fetch(url, {"Origin": OTHER_ORIGIN}).header("Access-Control-Allow-Origin")
    c.check(other is None, "no other origin may read it", f"Access-Control-Allow-Origin {other}")
    try:
        document = json.loads(reply.body)
    except ValueError as error:
        c.check(False, "the document is JSON", str(error))
        return None
    if not c.check(isinstance(document, dict) and isinstance(document.get("version"), str),
                   "the document names a client version"):
        return None
    archive = document.get("url")
    if not c.check(isinstance(archive, str) and urlsplit(archive).scheme in ("http", "https"),
                   "the archive's address is absolute", f"url {archive!r}"):
        return None
    return document


def check_archive(c, url):
    reply = fetch(url, {"Range": "bytes=0-99", "Accept-Encoding": "gzip"})
    c.check(reply.status == 206, f"GET {url} with a byte range: 206", f"{reply.status}")
    content_range = reply.header("Content-Range") or ""
    c.check(content_range.startswith("bytes 0-99/"), "Content-Range of the range",
            f"Content-Range {content_range!r}")
    c.check(reply.header("Content-Encoding") is None, "the archive is sent as it is",
            f"Content-Encoding {reply.header('Content-Encoding')}")
    c.check(reply.header("Content-Type") in ("application/zip", "application/octet-stream"),
            "the archive is application/zip", f"Content-Type {reply.header('Content-Type')}")
    etag = reply.header("ETag")
    validator = etag if etag and not etag.startswith("W/") else reply.header("Last-Modified")
    if c.check(validator is not None, "a strong ETag or a Last-Modified",
               f"ETag {etag}, Last-Modified {reply.header('Last-Modified')}"):
        again = fetch(url, {"Range": "bytes=100-199", "If-Range": validator})
        c.check(again.status == 206, "If-Range with that validator keeps the range",
                f"{again.status}")
    size = content_range.rpartition("/")[2]
    return int(size) if size.isdigit() else None


def check_manifest(c, url, version, size, publisher_keys):
    manifest = fetch(with_suffix(url, ".manifest"))
    signature = fetch(with_suffix(url, ".manifest.minisig"))
    c.check(manifest.status == 200, "the release manifest answers", f"{manifest.status}")
    c.check(signature.status == 200, "its signature answers", f"{signature.status}")
    lines = manifest.body.decode("utf-8", "replace").split("\n")
    formats = {f"tarnovek release manifest {n}": n for n in (1, 2, 3, 4)}
    form = formats.get(lines[0], 0)
    c.check(form > 0 and lines[1:2] == [f"version {version}"],
            f"the manifest is of version {version}", f"{lines[:2]}")
    if form >= 3:
        # Launchers refuse a release whose order is below the one they have installed.
        c.check(len(lines) > 3 and re.fullmatch(r"order (0|[1-9][0-9]*)", lines[3]) is not None,
                "the manifest names the release's order", f"{lines[3:4]}")
    if form >= 2:
        check_piece_tables(c, url, [line.split(" ")[1:] for line in lines
                                    if line.startswith("pieces ")])
    if size is not None:
        c.check(len(lines) > 2 and lines[2].startswith(f"archive {size} "),
                "the manifest names the archive's size", f"{lines[2:3]}, served {size}")
    if not publisher_keys or manifest.status != 200 or signature.status != 200:
        return
    with tempfile.TemporaryDirectory(prefix="check-release-") as folder:
        (Path(folder) / "m").write_bytes(manifest.body)
        (Path(folder) / "m.minisig").write_bytes(signature.body)
        # Launchers accept any key of the identity's list.
        keys = publisher_keys.split()
        for key in keys:
            done = subprocess.run(["minisign", "-V", "-P", key, "-m", str(Path(folder) / "m")],
                                  capture_output=True, text=True, check=False)
            if done.returncode == 0:
                break
    signed_by = signature_key_id(signature.body)
    wanted = [wanted_id for wanted_id in (key_id(key, 2) for key in keys) if wanted_id]
    if done.returncode != 0 and signed_by and wanted and signed_by not in wanted:
        which = (f"the identity's publisher_key has id {wanted[0]}" if len(wanted) == 1 else
                 f"the identity's publisher_keys have ids {', '.join(wanted)}")
        why = (f"it is signed by the key with id {signed_by}, and {which}: sign the release with "
               "the identity's key pair (the --key-dir whose publisher.pub is the identity's "
               "publisher_key), or build and ship launchers with the other key")
    else:
        why = (done.stderr or done.stdout).strip()
    c.check(done.returncode == 0, "the manifest is signed by the identity's publisher key", why)
    comment = f"Trusted comment: tarnovek client release {version}"
    c.check(done.returncode != 0 or comment in done.stdout, "the signed comment names the version",
            done.stdout.strip())


def check_piece_tables(c, url, tables):
    """Each table the manifest names, fetched as the launcher fetches it."""
    faults = []
    for size, digest in tables:
        table_url = with_suffix(url, f".pieces/{digest}")
        reply = fetch(table_url)
        kind, encoding = reply.header("Content-Type"), reply.header("Content-Encoding")
        if reply.status != 200:
            faults.append(f"{table_url} answers {reply.status}")
        elif str(len(reply.body)) != size or hashlib.sha256(reply.body).hexdigest() != digest:
            faults.append(f"{table_url} is not the table the manifest names")
        elif kind != "application/octet-stream" or encoding is not None:
            faults.append(f"{table_url} is {kind}, Content-Encoding {encoding}")
        elif reply.body.startswith(b"tarnovek piece table 2\n"):
            # Format 2: its fine lists beside it, fetched by ranges.
            lists_url = with_suffix(url, f".pieces/{digest}.lists")
            lists = fetch(lists_url, {"Range": "bytes=0-0"})
            total = (lists.header("Content-Range") or "").rpartition("/")[2]
            if lists.status != 206 or total != str(lists_size(reply.body)):
                faults.append(f"{lists_url} does not answer a range of the lists the table names "
                              f"({lists.status}, {lists.header('Content-Range')})")
    c.check(not faults, f"the piece tables the manifest names answer as named ({len(tables)})",
            "; ".join(faults[:3]) + (f" (and {len(faults) - 3} more)" if len(faults) > 3 else ""))


def lists_size(top: bytes):
    """The size of the lists file that a top table of format 2 names (its fifth number)."""
    at = len(b"tarnovek piece table 2\n")
    for _ in range(2):  # the cut rule's and the group rule's lines
        at = top.index(b"\n", at) + 1
    numbers = []
    while len(numbers) < 5 and at < len(top):
        value, shift = 0, 0
        while at < len(top):
            byte = top[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        numbers.append(value)
        if len(numbers) == 1:
            at += 32  # the file's SHA-256
    return numbers[4] if len(numbers) == 5 else None


def version_numbers(version):
    numbers = [int(n) for n in version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


def check_launcher(c, document, identity_version):
    member = document.get("launcher")
    if member is None:
        print("info no launcher announced")
        return
    url = member.get("url") if isinstance(member, dict) else None
    if c.check(isinstance(url, str) and urlsplit(url).scheme in ("http", "https"),
               "the launcher installer's address is absolute", f"{member!r}"):
        reply = fetch(url, {"Range": "bytes=0-0"})
        c.check(reply.status in (200, 206), f"GET {url}: the installer answers", f"{reply.status}")
    announced = member.get("version") if isinstance(member, dict) else None
    if identity_version and isinstance(announced, str) and \
            re.fullmatch(r"\d+(\.\d+){0,3}", announced) and \
            version_numbers(identity_version) < version_numbers(announced):
        print(f"WARN the identity's launcher_version {identity_version} is below {announced}, the "
              f"launcher the document announces: launchers built with the identity would show a "
              f"launcher-update banner that players can never clear (the installer refuses to go "
              f"back); raise launcher_version above {announced}")


def main():
    parser = argparse.ArgumentParser(description="Check a published release as launchers fetch it.")
    parser.add_argument("--identity", help="the studio's identity file: its server_base, and its "
                                           "publisher_key to check the manifest's signature")
    parser.add_argument("--server-base", help="the game's web server (default: the identity's)")
    args = parser.parse_args()
    if not args.identity and not args.server_base:
        parser.error("give --identity or --server-base")
    base = args.server_base or identity_value(args.identity, "server_base")
    key = identity_value(args.identity, "publisher_keys") if args.identity else None
    launcher_version = identity_value(args.identity, "launcher_version") if args.identity else None
    c = Checks()
    document = check_document(c, base.rstrip("/"))
    if document is not None:
        size = check_archive(c, document["url"])
        check_manifest(c, document["url"], document["version"], size, key)
        check_launcher(c, document, launcher_version)
    print(f"check-release: {'every check passed' if not c.failed else f'{c.failed} checks failed'}")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
