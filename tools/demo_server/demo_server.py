#!/usr/bin/python3
"""A stand-in for the game's web server, for the local demo and the end-to-end journeys.

Listens on 127.0.0.1 only and serves a release folder made by tools/release_packer:

    GET /api/version     the version document, its relative addresses made absolute for this
                         server; readable by the launcher page (origin app://localhost)
    GET /files/<name>    the client archive with its signed release manifest and piece tables
                         (<archive>.pieces/<sha256>), the launcher installer and its signature
    GET / /register /login /community
                         the pages behind the launcher's link row

Switches that make the unhappy paths reachable (each also settable while running through
POST /_demo/control with a JSON object of the same names):

    damagedArchive     "truncate": the client archive loses its end (no central directory);
                       "corrupt": bytes inside the first entry's data are flipped
    launcherVersion    announce this launcher version (the banner shows when it is not 1.0.0)
    unsignedInstaller  the installer's signature answers 404
    unsignedClient     the client archive's release manifest and its signature answer 404
    documentStatus     HTTP status of /api/version (the body stays the document)
    slowArchive        send the client archive at this many KiB a second (null: at full speed),
                       so that a download can be watched and paused
    suffixRanges       false: a request for the last N bytes (bytes=-N) is answered with the
                       whole file, as some servers do; the launcher then takes its whole-archive
                       path instead of fetching only what differs

Release files answer byte ranges (Range: bytes=N- or N-M, 206 with Content-Range; If-Range
with the file's strong ETag or its Last-Modified; 416 past the end).

GET /_demo/state answers the switches, the paths requested so far and, for the client archive,
each request's Range and If-Range headers, status and the bytes sent, so a test can tell what
the launcher fetched.
"""

from __future__ import annotations

import argparse
import html
import json
import sys
import hashlib
import re
import threading
import time
from email.utils import formatdate
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urljoin, urlsplit

BIND_ADDRESS = "127.0.0.1"
DEFAULT_PORT = 8765
PAGE_ORIGIN = "app://localhost"
SIGNATURE_SUFFIX = ".minisig"
MANIFEST_SUFFIXES = (".zip.manifest", ".zip.manifest" + SIGNATURE_SUFFIX)
SWITCHES = {
    "damagedArchive": (type(None), str),
    "launcherVersion": (type(None), str),
    "unsignedInstaller": (bool,),
    "unsignedClient": (bool,),
    "documentStatus": (int,),
    "slowArchive": (type(None), int),
    "suffixRanges": (bool,),
}
# A slowed archive goes out in pieces of a tenth of a second's worth, at most this many bytes.
SLOW_CHUNK = 16384
RANGE_PATTERN = re.compile(r"bytes=(\d*)-(\d*)")
DAMAGE_MODES = (None, "truncate", "corrupt")

PAGES = {
    "/": ("TARNOVEK", "Tides of Ash — the demo realm's website."),
    "/register": ("Register", "Create your TARNOVEK account (demo page)."),
    "/login": ("My Account", "Sign in to your TARNOVEK account (demo page)."),
    "/community": ("Community", "The TARNOVEK community (demo page standing in for the invite link)."),
}


def damage(data: bytes, mode: str) -> bytes:
    """A copy of a ZIP archive that the launcher's reader must refuse."""
    if mode == "truncate":
        return data[: len(data) // 2]
    # "corrupt": flip bytes in the middle of the first entry's data. The local header is 30 bytes
    # plus the name and extra field; its data follows.
    name_length = int.from_bytes(data[26:28], "little")
    extra_length = int.from_bytes(data[28:30], "little")
    compressed_size = int.from_bytes(data[18:22], "little")
    start = 30 + name_length + extra_length
    middle = start + max(compressed_size // 2, 0)
    damaged = bytearray(data)
    for i in range(middle, min(middle + 16, start + compressed_size)):
        damaged[i] ^= 0xFF
    return bytes(damaged)


class DemoState:
    def __init__(self, release: Path, switches: dict):
        self.release = release
        self.lock = threading.Lock()
        self.switches = {"damagedArchive": None, "launcherVersion": None,
                         "unsignedInstaller": False, "unsignedClient": False,
                         "documentStatus": 200, "slowArchive": None, "suffixRanges": True}
        self.apply(switches)
        self.requests: list[str] = []
        self.archive_requests: list[dict] = []
        # Validators of a file stay the same while its bytes do.
        self.started = time.time()

    def apply(self, changes: dict) -> None:
        for key, value in changes.items():
            if key not in SWITCHES:
                raise ValueError(f"unknown switch {key!r}")
            if not isinstance(value, SWITCHES[key]) or (key == "documentStatus" and isinstance(value, bool)):
                raise ValueError(f"bad value for {key!r}: {value!r}")
            if key == "damagedArchive" and value not in DAMAGE_MODES:
                raise ValueError(f"damagedArchive must be one of {DAMAGE_MODES}")
            if key == "slowArchive" and value is not None and (isinstance(value, bool) or value <= 0):
                raise ValueError("slowArchive must be a positive number of KiB a second, or null")
        with self.lock:
            self.switches.update(changes)

    def snapshot(self) -> dict:
        with self.lock:
            return {"switches": dict(self.switches), "requests": list(self.requests),
                    "archiveRequests": [dict(r) for r in self.archive_requests]}

    def record(self, path: str) -> None:
        with self.lock:
            self.requests.append(path)

    def record_archive(self, entry: dict) -> dict:
        with self.lock:
            self.archive_requests.append(entry)
        return entry

    def update_archive(self, entry: dict, **changes) -> None:
        with self.lock:
            entry.update(changes)


class Handler(BaseHTTPRequestHandler):
    server_version = "TarnovekDemo/1.0"
    state: DemoState
    quiet = False

    # --- answers -------------------------------------------------------------------------
    def send_body(self, status: int, body: bytes, content_type: str, extra: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_text(self, status: int, text: str) -> None:
        self.send_body(status, text.encode("utf-8"), "text/plain; charset=utf-8")

    def cors_headers(self) -> dict:
        # Only the launcher page may read the document across origins, so the one allowed origin
        # is echoed exactly; other origins get no permission at all.
        if self.headers.get("Origin") == PAGE_ORIGIN:
            return {"Access-Control-Allow-Origin": PAGE_ORIGIN, "Vary": "Origin"}
        return {"Vary": "Origin"}

    # --- routes ----------------------------------------------------------------------------
    def do_OPTIONS(self) -> None:
        extra = self.cors_headers()
        if "Access-Control-Allow-Origin" in extra:
            extra["Access-Control-Allow-Methods"] = "GET"
        self.send_body(HTTPStatus.NO_CONTENT, b"", "text/plain", extra)

    def do_HEAD(self) -> None:
        self.do_GET()

    def do_GET(self) -> None:
        path = urlsplit(self.path).path
        self.state.record(path)
        if path == "/api/version":
            return self.version_document()
        if path.startswith("/files/"):
            return self.release_file(path[len("/files/"):])
        if path == "/_demo/state":
            body = json.dumps(self.state.snapshot()).encode("utf-8")
            return self.send_body(HTTPStatus.OK, body, "application/json")
        if path in PAGES:
            return self.page(*PAGES[path])
        self.send_text(HTTPStatus.NOT_FOUND, "not found\n")

    def do_POST(self) -> None:
        if urlsplit(self.path).path != "/_demo/control":
            return self.send_text(HTTPStatus.NOT_FOUND, "not found\n")
        try:
            length = int(self.headers.get("Content-Length", "0"))
            changes = json.loads(self.rfile.read(length) or b"{}")
            if not isinstance(changes, dict):
                raise ValueError("expected a JSON object")
            self.state.apply(changes)
        except ValueError as e:
            return self.send_text(HTTPStatus.BAD_REQUEST, f"{e}\n")
        body = json.dumps(self.state.snapshot()["switches"]).encode("utf-8")
        self.send_body(HTTPStatus.OK, body, "application/json")

    def version_document(self) -> None:
        switches = self.state.snapshot()["switches"]
        try:
            document = json.loads((self.state.release / "version.json").read_text(encoding="utf-8"))
        except (OSError, ValueError) as e:
            return self.send_text(HTTPStatus.INTERNAL_SERVER_ERROR, f"no version document: {e}\n")
        base = f"http://{BIND_ADDRESS}:{self.server.server_address[1]}/"
        if switches["launcherVersion"] is not None:
            launcher = document.get("launcher")
            if not isinstance(launcher, dict):
                launcher = document["launcher"] = {"url": "files/TARNOVEK-Launcher-Setup.exe"}
            launcher["version"] = switches["launcherVersion"]
        if isinstance(document.get("url"), str) and document["url"]:
            document["url"] = urljoin(base, document["url"])
        launcher = document.get("launcher")
        if isinstance(launcher, dict) and isinstance(launcher.get("url"), str) and launcher["url"]:
            launcher["url"] = urljoin(base, launcher["url"])
        body = json.dumps(document, ensure_ascii=False).encode("utf-8")
        self.send_body(switches["documentStatus"], body, "application/json; charset=utf-8",
                       self.cors_headers())

    def release_file(self, name: str) -> None:
        switches = self.state.snapshot()["switches"]
        files = self.state.release / "files"
        # A piece table lies in the archive's .pieces folder: "<archive>.pieces/<its SHA-256>".
        folder, _, table = name.rpartition("/")
        if folder.endswith(".zip.pieces") and "/" not in folder and (files / folder).is_dir():
            files, name = files / folder, table
        # Only plain names of files in the release folder: nothing outside it can be reached.
        available = {p.name for p in files.iterdir() if p.is_file()} if files.is_dir() else set()
        if name not in available:
            return self.send_text(HTTPStatus.NOT_FOUND, "not found\n")
        if name.endswith(".exe" + SIGNATURE_SUFFIX) and switches["unsignedInstaller"]:
            return self.send_text(HTTPStatus.NOT_FOUND, "not found\n")
        if name.endswith(MANIFEST_SUFFIXES) and switches["unsignedClient"]:
            return self.send_text(HTTPStatus.NOT_FOUND, "not found\n")
        data = (files / name).read_bytes()
        archive = name.endswith(".zip")
        if archive and switches["damagedArchive"]:
            data = damage(data, switches["damagedArchive"])
        content_type = "application/zip" if archive else "application/octet-stream"
        validators = {"ETag": '"' + hashlib.sha256(data).hexdigest()[:32] + '"',
                      "Last-Modified": formatdate(self.state.started, usegmt=True),
                      "Accept-Ranges": "bytes"}
        status, start, end = self.byte_range(len(data), validators, switches["suffixRanges"])
        entry = None
        if archive and self.command == "GET":
            entry = self.state.record_archive({"range": self.headers.get("Range"),
                                               "ifRange": self.headers.get("If-Range"),
                                               "status": int(status), "sent": 0})
        if status == HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE:
            return self.send_body(status, b"", content_type, {"Content-Range": f"bytes */{len(data)}"})
        extra = dict(validators)
        if status == HTTPStatus.PARTIAL_CONTENT:
            extra["Content-Range"] = f"bytes {start}-{end - 1}/{len(data)}"
        rate = switches["slowArchive"] if archive else None
        if rate is None or self.command == "HEAD":
            self.send_body(status, data[start:end], content_type, extra)
            if entry is not None:
                self.state.update_archive(entry, sent=end - start)
            return
        self.send_slowly(status, data[start:end], content_type, extra, rate * 1024, entry)

    def byte_range(self, size: int, validators: dict, suffix: bool) -> tuple[HTTPStatus, int, int]:
        """The status and the [start, end) slice a GET asks for; the whole file unless it
        names one satisfiable range whose If-Range (if any) still matches."""
        match = RANGE_PATTERN.fullmatch(self.headers.get("Range", "").strip())
        if match is None:
            return HTTPStatus.OK, 0, size
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in (validators["ETag"], validators["Last-Modified"]):
            return HTTPStatus.OK, 0, size
        if not match.group(1):
            # The last N bytes: how the launcher asks for an archive's central directory.
            if not suffix or not match.group(2) or int(match.group(2)) == 0:
                return HTTPStatus.OK, 0, size
            return HTTPStatus.PARTIAL_CONTENT, max(0, size - int(match.group(2))), size
        start = int(match.group(1))
        end = min(int(match.group(2)) + 1, size) if match.group(2) else size
        if start >= size or end <= start:
            return HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE, 0, 0
        return HTTPStatus.PARTIAL_CONTENT, start, end

    def send_slowly(self, status: int, body: bytes, content_type: str, extra: dict,
                    bytes_per_second: int, entry: dict | None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra.items():
            self.send_header(name, value)
        self.end_headers()
        sent = 0
        piece = max(1, min(SLOW_CHUNK, bytes_per_second // 10))
        try:
            while sent < len(body):
                chunk = body[sent:sent + piece]
                self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
                if entry is not None:
                    self.state.update_archive(entry, sent=sent)
                time.sleep(len(chunk) / bytes_per_second)
        except (BrokenPipeError, ConnectionResetError):
            # The launcher stopped reading (a pause): the log keeps how far it got.
            self.close_connection = True

    def page(self, title: str, text: str) -> None:
        body = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{html.escape(title)} — TARNOVEK (demo)</title>
<style>body{{font-family:"Segoe UI",Tahoma,sans-serif;background:#241a2e;color:#e9dcc3;
display:flex;align-items:center;justify-content:center;height:100vh;margin:0}}
h1{{color:#f0d27a;letter-spacing:.12em}}</style></head>
<body><main><h1>{html.escape(title)}</h1><p>{html.escape(text)}</p></main></body></html>
"""
        self.send_body(HTTPStatus.OK, body.encode("utf-8"), "text/html; charset=utf-8")

    def log_message(self, format: str, *args) -> None:
        if not self.quiet:
            super().log_message(format, *args)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Local stand-in for the game's web server.")
    parser.add_argument("--release", required=True, help="release folder made by release_packer.py")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="0 picks a free port")
    parser.add_argument("--damaged-archive", choices=["truncate", "corrupt"])
    parser.add_argument("--launcher-version", help="announce this launcher version")
    parser.add_argument("--unsigned-installer", action="store_true")
    parser.add_argument("--slow-archive", type=int, metavar="KIB_PER_S",
                        help="send the client archive at this many KiB a second")
    parser.add_argument("--unsigned-client", action="store_true",
                        help="publish the client archive without its release manifest")
    parser.add_argument("--ready-file", help="write the server's address here once it listens")
    parser.add_argument("--quiet", action="store_true", help="no request log on stderr")
    args = parser.parse_args(argv)

    release = Path(args.release)
    if not (release / "version.json").is_file():
        print(f"demo_server: no version.json in {release}", file=sys.stderr)
        return 1
    Handler.state = DemoState(release, {"damagedArchive": args.damaged_archive,
                                        "launcherVersion": args.launcher_version,
                                        "unsignedInstaller": args.unsigned_installer,
                                        "unsignedClient": args.unsigned_client,
                                        "slowArchive": args.slow_archive})
    Handler.quiet = args.quiet
    try:
        server = ThreadingHTTPServer((BIND_ADDRESS, args.port), Handler)
    except OSError as e:
        print(f"demo_server: cannot listen on {BIND_ADDRESS}:{args.port}: {e}", file=sys.stderr)
        return 1
    server.daemon_threads = True
    address = f"http://{BIND_ADDRESS}:{server.server_address[1]}"
    print(f"demo server listening on {address} (release {release})", flush=True)
    if args.ready_file:
        Path(args.ready_file).write_text(address + "\n", encoding="ascii")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
