#!/usr/bin/python3
"""HTTP server for the download tests, on 127.0.0.1 with a random port.

Prints "PORT <n>" once it listens. Every request is appended to the log file as one JSON line
{"path", "proxied", "headers": [[name, value], ...]}. A request line in absolute form
("GET http://host/path") is taken as a proxy request: it is logged with proxied = true and
answered as if its path had been asked directly.

Routes:
  /files/<name>                 the file <root>/<name>, with a strong ETag (from its content) and
                                Last-Modified; "Range: bytes=N-" answered with 206 (416 past the
                                end) unless If-Range names neither validator
  /ranged/<name>                the same file with every byte range a static host answers:
                                "bytes=A-B", "bytes=A-" and the last bytes "bytes=-N" (206),
                                If-Range as above
  /status/<code>                that status with a short body (?retry-after=<value> adds that
                                Retry-After header)
  /html                         200 with an HTML page
  /redirect/<n>/<rest>          302 to /redirect/<n-1>/<rest>, at n = 1 to /<rest>
  /redirect-to?url=<address>    302 to <address>
  /loop                         302 to itself
  /hold/<name>                  Content-Length of the whole file, half of it, then nothing until
                                the client closes the connection
  /broken/<name>                Content-Length of the whole file, half of it, then close
  /steady/<seconds>/<name>      the file in small pieces spread evenly over <seconds>
  /trickle/<name>               Content-Length of the whole file, then one byte of it every tenth
                                of a second until the client closes the connection
  /auth/<name>                  the file for "Basic user:secret", 401 otherwise
  /holdhead/<name>              no response head, nothing until the client closes the connection
  /endless[/<name>]             a body that never ends (?length=N announces N bytes first); a
                                manifest or signature name is served as the file

A server that holds its answer until the client gives up leaves the client's time limit or its
stop as the only way the request can end, however slow the machine.
"""
import argparse
import base64
import email.utils
import hashlib
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, path, proxied):
        entry = {"path": path, "proxied": proxied, "headers": [[k, v] for k, v in self.headers.items()]}
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def file_bytes(self, name):
        with open(os.path.join(self.server.root, urllib.parse.unquote(name)), "rb") as f:
            return f.read()

    def file_and_validators(self, name):
        path = os.path.join(self.server.root, urllib.parse.unquote(name))
        data = self.file_bytes(name)
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        return data, [("ETag", etag), ("Last-Modified", modified)]

    def serve_file(self, name):
        data, validators = self.file_and_validators(name)
        etag, modified = validators[0][1], validators[1][1]
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if not wanted.startswith("bytes=") or not wanted.endswith("-") or \
                (if_range is not None and if_range not in (etag, modified)):
            self.reply(200, data, validators)
            return
        first = int(wanted[len("bytes="):-1])
        if first >= len(data):
            self.reply(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            return
        self.reply(206, data[first:],
                   validators + [("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))])

    def serve_ranges(self, name):
        data, validators = self.file_and_validators(name)
        asked = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if_range = self.headers.get("If-Range")
        if not asked or asked.groups() == ("", "") or \
                (if_range is not None and if_range not in (validators[0][1], validators[1][1])):
            self.reply(200, data, validators)
            return
        first, last = asked.groups()
        if first == "":
            first, last = max(0, len(data) - int(last)), len(data) - 1
        else:
            first, last = int(first), min(int(last) if last else len(data) - 1, len(data) - 1)
        if first > last:
            self.reply(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            return
        self.reply(206, data[first:last + 1],
                   validators + [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))])

    def wait_for_close(self):
        """Sends nothing more until the client closes the connection (it sends nothing either)."""
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        self.close_connection = True

    def start_body(self, length):
        self.send_response(200)
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        target = self.path
        proxied = target.startswith("http://") or target.startswith("https://")
        if proxied:
            parts = urllib.parse.urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        self.record(self.path, proxied)
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query)
        segments = url.path.lstrip("/").split("/")
        route = segments[0]
        try:
            if route == "files":
                self.serve_file("/".join(segments[1:]))
            elif route == "ranged":
                self.serve_ranges("/".join(segments[1:]))
            elif route == "status":
                extra = [("Retry-After", query["retry-after"][0])] if "retry-after" in query else []
                self.reply(int(segments[1]), b"status page\n", extra)
            elif route == "html":
                self.reply(200, b"<!doctype html><html><body><h1>Not a zip</h1></body></html>\n",
                           [("Content-Type", "text/html")])
            elif route == "redirect":
                n = int(segments[1])
                rest = "/".join(segments[2:])
                location = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
                self.reply(302, b"", [("Location", location)])
            elif route == "redirect-to":
                self.reply(302, b"", [("Location", query["url"][0])])
            elif route == "loop":
                self.reply(302, b"", [("Location", "/loop")])
            elif route == "hold":
                data = self.file_bytes("/".join(segments[1:]))
                self.start_body(len(data))
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.wait_for_close()
            elif route == "broken":
                data = self.file_bytes("/".join(segments[1:]))
                self.start_body(len(data))
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.connection.shutdown(2)
            elif route == "steady":
                data = self.file_bytes("/".join(segments[2:]))
                seconds = float(segments[1])
                pieces = max(1, int(seconds * 10))
                size = max(1, -(-len(data) // pieces))
                self.start_body(len(data))
                for start in range(0, len(data), size):
                    self.wfile.write(data[start:start + size])
                    self.wfile.flush()
                    time.sleep(seconds / pieces)
            elif route == "trickle":
                data = self.file_bytes("/".join(segments[1:]))
                self.start_body(len(data))
                # Far slower than any body limit: the body never ends while the client waits.
                for byte in data:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.1)
            elif route == "holdhead":
                self.wait_for_close()
            elif route == "endless" and url.path.endswith((".manifest", ".minisig")):
                # A release's manifest and signature beside an archive that never ends.
                self.reply(200, self.file_bytes("/".join(segments[1:])))
            elif route == "endless":
                # A body that never ends: 1 MiB blocks until the client hangs up; with
                # ?length=N it announces N bytes first (and still never stops).
                self.send_response(200)
                if "length" in query:
                    self.send_header("Content-Length", query["length"][0])
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                block = b"e" * (1 << 20)
                while True:
                    self.wfile.write(block)
            elif route == "auth":
                expected = "Basic " + base64.b64encode(b"user:secret").decode()
                if self.headers.get("Authorization") == expected:
                    self.reply(200, self.file_bytes("/".join(segments[1:])))
                else:
                    self.reply(401, b"who are you\n", [("WWW-Authenticate", 'Basic realm="t"')])
            else:
                self.reply(404, b"no such route\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        except FileNotFoundError:
            self.reply(404, b"no such file\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
