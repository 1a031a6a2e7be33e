"""Debian's nginx serving a release folder with the site the release packer wrote
(<release>/nginx/tarnovek-release.conf), as a studio's server would: the site is included in
an http block of a test's own configuration (one process, no root, everything in a work
folder). Its access log gives each request's method, path as asked, status, Range and Origin."""

from __future__ import annotations

import socket
import subprocess
import time
from pathlib import Path

NGINX = "/usr/sbin/nginx"
SITE = Path("nginx") / "tarnovek-release.conf"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NginxSite:
    def __init__(self, release: Path, work: Path, port: int):
        self.site = release / SITE
        self.work = work
        self.port = port
        self.process: subprocess.Popen | None = None
        (work / "temp").mkdir(parents=True, exist_ok=True)
        w = str(work)
        temp = "".join(f"  {kind}_temp_path {w}/temp/{kind};\n"
                       for kind in ("proxy", "fastcgi", "uwsgi", "scgi"))
        (work / "nginx.conf").write_text(
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            f"error_log {w}/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format studio '$request_method $request_uri $status \"$http_range\" "
            "\"$http_origin\"';\n"
            f"  access_log {w}/access.log studio;\n"
            f"  client_body_temp_path {w}/temp/body;\n{temp}"
            f"  include {self.site};\n"
            "}\n")

    def _command(self, *extra: str) -> list[str]:
        w = str(self.work)
        return [NGINX, *extra, "-p", w, "-e", f"{w}/error.log", "-c", f"{w}/nginx.conf",
                "-g", f"pid {w}/nginx.pid;"]

    def check(self) -> subprocess.CompletedProcess:
        """`nginx -t` of the configuration with the site."""
        return subprocess.run(self._command("-t"), capture_output=True, text=True, timeout=30)

    def start(self) -> None:
        (self.work / "access.log").write_text("")
        self.process = subprocess.Popen(self._command(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            with socket.socket() as s:
                s.settimeout(0.5)
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            if self.process.poll() is not None or time.monotonic() > deadline:
                log = (self.work / "error.log").read_text(errors="replace")
                self.stop()
                raise RuntimeError(f"nginx did not serve on 127.0.0.1:{self.port}: {log}")
            time.sleep(0.05)

    def stop(self) -> None:
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None

    def requests(self) -> list[dict]:
        """Every request so far: method, uri, status, range, origin ("-" when absent)."""
        found = []
        for line in (self.work / "access.log").read_text().splitlines():
            method, uri, status, rest = line.split(" ", 3)
            quoted = rest.split('"')
            # The path asked for, before the site's own rewrites (/api/version is served from
            # version.json), without its query.
            found.append({"method": method, "uri": uri.split("?", 1)[0], "status": int(status),
                          "range": quoted[1], "origin": quoted[3]})
        return found

    def __enter__(self) -> "NginxSite":
        self.start()
        return self

    def __exit__(self, *_) -> None:
        self.stop()
