#!/usr/bin/python3
"""HTTP server with the faults a resumable download meets, on 127.0.0.1 with a random port.

Prints "PORT <n>" once it listens. Serves /serve/<options>/<name>: the file <root>/<name> with a
strong ETag (from its content) and Last-Modified, "Range: bytes=N-" answered with 206 while
If-Range (when sent) names a validator of the file, 416 past its end. <options> are
comma-separated, each used up once per server run:
  cut=<at>       the body is cut (the connection closed) once the file's byte <at> was sent
  stall=<at>     the body stops for 3 s once byte <at> was sent, then the connection closes
  busy=<code>    the next request is answered with that status (repeat the option for more)
  retry=<value>  the busy answers carry this Retry-After
  norange        Range is ignored: every answer is 200 with the whole file
  weak           the ETag is weak (W/), so only Last-Modified can serve for If-Range
  then=<other>   after the first cut, the file <root>/<other> is served instead (a new ETag)
  rate=<bytes>   the body is sent at about that many bytes a second
A name ending in ".manifest" is answered 404 and not logged; so is the probe for the
archive's tail (a suffix range), answered 416. Every other request is logged as
two JSON lines: {"id", "range", "if_range"} when it arrives and
{"id", "status", "sent"} when its answer ends.
"""
import argparse
import email.utils
import hashlib
import json
import os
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
        if self.path.endswith(".manifest"):
            self.head(404, [("Content-Length", "0")])
            return
        # The install's probe for the archive's tail (a suffix range) is refused, so every
        # install here takes the whole-archive path that these tests are about; the probe is
        # left out of the log and uses up no option either.
        if self.headers.get("Range", "").startswith("bytes=-"):
            self.head(416, [("Content-Length", "0")])
            return
        with lock:
            self.server.count += 1
            self.id = self.server.count
        self.log({"id": self.id, "range": self.headers.get("Range"),
                  "if_range": self.headers.get("If-Range")})
        segments = urllib.parse.urlsplit(self.path).path.lstrip("/").split("/")
        if len(segments) != 3 or segments[0] != "serve":
            self.head(404, [("Content-Length", "0")])
            self.record(404, 0)
            return
        options = [tuple((item + "=").split("=")[:2]) for item in segments[1].split(",") if item]
        values = {key: value for key, value in options}
        name = segments[2]
        if "then" in values and any(key == "cut" and (segments[1], i) in used
                                    for i, (key, _) in enumerate(options)):
            name = values["then"]

        busy = self.take(options, "busy", segments[1])
        if busy is not None:
            extra = [("Retry-After", values["retry"])] if "retry" in values else []
            self.head(int(options[busy][1]), extra + [("Content-Length", "0")])
            self.record(int(options[busy][1]), 0)
            return

        path = os.path.join(self.server.root, name)
        with open(path, "rb") as f:
            data = f.read()
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        if "weak" in values:
            etag = "W/" + etag
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        validators = [("ETag", etag), ("Last-Modified", modified)]
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        first = 0
        status = 200
        if ("norange" not in values and wanted.startswith("bytes=") and wanted.endswith("-")
                and (if_range is None or if_range in (etag, modified))):
            first = int(wanted[len("bytes="):-1])
            if first >= len(data):
                self.head(416, [("Content-Range", "bytes */%d" % len(data)), ("Content-Length", "0")])
                self.record(416, 0)
                return
            status = 206
        headers = validators + [("Content-Length", str(len(data) - first))]
        if status == 206:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))))
        self.head(status, headers)

        # Where the body stops: the first unused cut or stall ahead of `first`.
        stops = sorted((int(value), key, index) for index, (key, value) in enumerate(options)
                       if key in ("cut", "stall") and (segments[1], index) not in used
                       and int(value) > first)
        rate = int(values["rate"]) if "rate" in values else 0
        at = first
        try:
            while at < len(data):
                end = min(len(data), at + 16384)
                if stops and stops[0][0] < end:
                    end = stops[0][0]
                self.wfile.write(data[at:end])
                self.wfile.flush()
                at = end
                if rate:
                    time.sleep(16384 / rate)
                if stops and at == stops[0][0]:
                    where, kind, index = stops.pop(0)
                    with lock:
                        used.add((segments[1], index))
                    if kind == "stall":
                        time.sleep(3)
                    self.connection.shutdown(2)
                    break
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.record(status, at - first)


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
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
