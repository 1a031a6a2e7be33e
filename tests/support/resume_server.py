#!/usr/bin/python3
"""HTTP server with the faults a resumable download meets, on 127.0.0.1 with a random port.

Prints "PORT <n>" once it listens. Serves /serve/<options>/<name>: the file <root>/<name> with a
strong ETag (from its content) and Last-Modified, "Range: bytes=N-" answered with 206 while
If-Range (when sent) names a validator of the file, 416 past its end. <options> are
comma-separated, each used up once per server run:
  cut=<at>       the body is cut (the connection closed) once the file's byte <at> was sent
  hold=<at>      the body stops once byte <at> was sent and the connection stays open, sending
                 nothing more, until the client closes it (a client paused at a known byte)
  busy=<code>    the next request is answered with that status (repeat the option for more)
  busyat=<n>     the n-th request for the archive with these options is answered 503 (the
                 second connection of an install, say)
  retry=<value>  the busy answers carry this Retry-After
  norange        Range is ignored: every answer is 200 with the whole file
  weak           the ETag is weak (W/), so only Last-Modified can serve for If-Range
  then=<other>   after the first cut, the file <root>/<other> is served instead (a new ETag)
  rate=<bytes>   the body is sent at about that many bytes a second
  short=<bytes>  the next 206 carries only that many bytes, its Content-Range ending before the
                 last byte asked for (a complete answer, short of the file's end)
  ranges         byte ranges as a static host answers them, for the install by ranges: the
                 probe for the archive's tail (a suffix range) gets its 206, and
                 "Range: bytes=A-B" the bytes A to B (cuts and holds count from the file's start)
  bigdir=<bytes> a hostile server for the install by ranges: the probe for the archive's tail
                 gets an end record saying that the central directory is that many bytes long
                 and starts at byte 0; any range below the tail is answered 206 with an empty
                 body, and every other request 404
A name ending in ".manifest" is answered 404 and not logged; so is the probe for the
archive's tail (a suffix range), answered 416 unless `ranges` is given. Every other request is
logged as
two JSON lines: {"id", "range", "if_range"} when it arrives and
{"id", "status", "sent"} when its answer ends.
"""
import argparse
import email.utils
import hashlib
import json
import os
import re
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
used = set()  # options used up, as (option string, index)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log(self, entry):
        with lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def record(self, status, sent):
        self.log({"id": self.id, "status": status, "sent": sent})

    def take(self, options, name, label):
        """The index of the first unused option called `name`, marking it used; None if none."""
        with lock:
            for index, (key, _) in enumerate(options):
                if key == name and (label, index) not in used:
                    used.add((label, index))
                    return index
        return None

    def head(self, status, headers):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        # The install asks for a signed manifest beside the archive first; there is none here,
        # and that question is left out of the log and uses up no option.
        if urllib.parse.urlsplit(self.path).path.endswith(".manifest"):
            self.head(404, [("Content-Length", "0")])
            return
        segments = urllib.parse.urlsplit(self.path).path.lstrip("/").split("/")
        # The install's probe for the archive's tail (a suffix range) is refused, so that the
        # install takes the whole-archive path, unless `ranges` is asked for; the probe is left
        # out of the log and uses up no option either.
        if self.headers.get("Range", "").startswith("bytes=-"):
            if len(segments) == 3 and segments[1].startswith("bigdir="):
                self.send_big_directory_tail(int(segments[1][len("bigdir="):]),
                                             int(self.headers["Range"][len("bytes=-"):]))
            elif len(segments) == 3 and "ranges" in segments[1].split(","):
                self.send_tail(segments[2], int(self.headers["Range"][len("bytes=-"):]))
            else:
                self.head(416, [("Content-Length", "0")])
            return
        with lock:
            self.server.count += 1
            self.id = self.server.count
        self.log({"id": self.id, "range": self.headers.get("Range"),
                  "if_range": self.headers.get("If-Range")})
        if len(segments) != 3 or segments[0] != "serve":
            self.head(404, [("Content-Length", "0")])
            self.record(404, 0)
            return
        options = [tuple((item + "=").split("=")[:2]) for item in segments[1].split(",") if item]
        values = {key: value for key, value in options}
        if "bigdir" in values:
            self.answer_below_big_directory(int(values["bigdir"]))
            return
        name = segments[2]
        if "then" in values and any(key == "cut" and (segments[1], i) in used
                                    for i, (key, _) in enumerate(options)):
            name = values["then"]

        with lock:
            seen = self.server.requests_by_options.get(segments[1], 0) + 1
            self.server.requests_by_options[segments[1]] = seen
        busy = self.take(options, "busy", segments[1])
        if busy is None and "busyat" in values and seen == int(values["busyat"]):
            busy = next(i for i, (key, _) in enumerate(options) if key == "busyat")
            options[busy] = ("busyat", "503")
        if busy is not None:
            extra = [("Retry-After", values["retry"])] if "retry" in values else []
            self.head(int(options[busy][1]), extra + [("Content-Length", "0")])
            self.record(int(options[busy][1]), 0)
            return

        data, validators = self.file_and_validators(name, "weak" in values)
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        first = 0
        end = len(data)
        status = 200
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted)
        if ("norange" not in values and asked and ("ranges" in values or asked.group(2) == "")
                and (if_range is None or if_range in (validators[0][1], validators[1][1]))):
            first = int(asked.group(1))
            if asked.group(2):
                end = min(end, int(asked.group(2)) + 1)
            if first >= end:
                self.head(416, [("Content-Range", "bytes */%d" % len(data)), ("Content-Length", "0")])
                self.record(416, 0)
                return
            status = 206
            short = self.take(options, "short", segments[1]) if first > 0 else None
            if short is not None:
                end = min(end, first + int(options[short][1]))
        headers = validators + [("Content-Length", str(end - first))]
        if status == 206:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, end - 1, len(data))))
        self.head(status, headers)

        # Where the body stops: the first unused cut or hold ahead of `first`.
        stops = sorted((int(value), key, index) for index, (key, value) in enumerate(options)
                       if key in ("cut", "hold") and (segments[1], index) not in used
                       and int(value) > first)
        rate = int(values["rate"]) if "rate" in values else 0
        at = first
        try:
            while at < end:
                piece_end = min(end, at + 16384)
                if stops and stops[0][0] < piece_end:
                    piece_end = stops[0][0]
                self.wfile.write(data[at:piece_end])
                self.wfile.flush()
                at = piece_end
                if rate:
                    time.sleep(16384 / rate)
                if stops and at == stops[0][0]:
                    where, kind, index = stops.pop(0)
                    with lock:
                        used.add((segments[1], index))
                    if kind == "hold":
                        # The client sends nothing more on this connection: a read ends when
                        # it closes the connection.
                        while self.connection.recv(4096):
                            pass
                    self.connection.shutdown(2)
                    break
        except OSError:  # the client closed the connection first
            pass
        self.record(status, at - first)

    def file_and_validators(self, name, weak):
        path = os.path.join(self.server.root, name)
        with open(path, "rb") as f:
            data = f.read()
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        if weak:
            etag = "W/" + etag
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        return data, [("ETag", etag), ("Last-Modified", modified)]

    def send_tail(self, name, size):
        data, validators = self.file_and_validators(name, False)
        first = max(0, len(data) - size)
        self.head(206, validators + [
            ("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))),
            ("Content-Length", str(len(data) - first))])
        self.wfile.write(data[first:])


    def big_directory_total(self, size):
        return size + 22

    def send_big_directory_tail(self, size, asked):
        total = self.big_directory_total(size)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, size, 0, 0)
        tail_size = min(asked, total)
        data = bytes(tail_size - len(end)) + end
        self.head(206, [("ETag", '"big-directory"'),
                        ("Content-Range", "bytes %d-%d/%d" % (total - tail_size, total - 1, total)),
                        ("Content-Length", str(tail_size))])
        self.wfile.write(data)

    def answer_below_big_directory(self, size):
        asked = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if asked:
            first, last = int(asked.group(1)), int(asked.group(2))
            total = self.big_directory_total(size)
            self.head(206, [("ETag", '"big-directory"'),
                            ("Content-Range", "bytes %d-%d/%d" % (first, last, total)),
                            ("Content-Length", str(last - first + 1))])
            self.record(206, 0)
            return
        self.head(404, [("Content-Length", "0")])
        self.record(404, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    server.count = 0
    server.requests_by_options = {}
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
