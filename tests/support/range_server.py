#!/usr/bin/python3
"""A static server with one flaw for the ranged-install tests, on 127.0.0.1.

Usage: range_server.py ROOT MODE. Prints "PORT <n>" once listening. Serves ROOT's files at
"/"; a "Range: bytes=A-B" or "bytes=-N" is answered with 206 and a Content-Range, and the
answer carries ETag and Last-Modified. If-Range is never looked at: a range is answered with
206 whatever validator it names, as by a server that ignores it. Several ranges in one request
("bytes=A-B,C-D") are not served as such: the answer is 200 with the whole file, as servers
without multipart answers do. Except as MODE says:
  ranges        nothing else.
  no-range      Range is ignored: always 200 with the whole file (and an ETag).
  no-validator  206 as asked, but neither ETag nor Last-Modified.
  other-range   the probe of the tail is answered right; every other range with the bytes
                one further on, and a Content-Range that says so.
  flip-once:N   the first answer that holds the byte at offset N carries it with its bits
                flipped (a byte damaged once on the way); later answers are right.
  drop-once:N   the first answer that holds the byte at offset N breaks off just before it
                (the connection closed mid-body); later answers are right.
"""
import os
import re
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode = self.server.mode
        path = os.path.join(self.server.root, self.path.lstrip("/"))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        total = len(data)
        validators = [] if mode == "no-validator" else [
            ("ETag", '"%x-%d"' % (int(os.stat(path).st_mtime), total)),
            ("Last-Modified", self.date_time_string(int(os.stat(path).st_mtime)))]
        asked = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if mode == "no-range" or not asked:
            return self.answer(200, data, validators)
        first, last = asked.groups()
        if first == "":
            first, last = max(0, total - int(last)), total - 1
        else:
            first, last = int(first), min(int(last) if last else total - 1, total - 1)
            if mode == "other-range":
                first, last = first + 1, min(last + 1, total - 1)
        body = data[first:last + 1]
        flip = mode.startswith("flip-once:") and int(mode.split(":")[1])
        if flip is not False and first <= flip <= last and not self.server.flipped:
            self.server.flipped = True
            body = body[:flip - first] + bytes([body[flip - first] ^ 0xFF]) + body[flip - first + 1:]
        drop = mode.startswith("drop-once:") and int(mode.split(":")[1])
        sent = None
        if drop is not False and first <= drop <= last and not self.server.flipped:
            self.server.flipped = True
            sent = drop - first
        self.answer(206, body,
                    validators + [("Content-Range", "bytes %d-%d/%d" % (first, last, total))],
                    sent)

    def answer(self, status, body, headers, sent=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body if sent is None else body[:sent])
        except (BrokenPipeError, ConnectionResetError):
            pass
        if sent is not None:
            self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = sys.argv[1]
    server.mode = sys.argv[2]
    server.flipped = False
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
