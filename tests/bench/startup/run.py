#!/usr/bin/python3
"""Start-up benchmark of the real launcher window under Xvfb (openbox, 24-bit screen).

    tests/bench/startup/run.py LAUNCHER [RUNS]

For each run: the time from starting the launcher process until its page asks for the version
document, and the CPU time that the launcher and WebKit's processes (its descendants) have used
by then. That request is the page's last step before its ready/offline status: the page sets
the status in the same task in which the request fails or its answer is read. No WebDriver is
involved; the launcher honours the proxy variables, so the request reaches a recording proxy
of this script, which notes the moment and the CPU times and refuses it (502), after which
the page shows "Update server unreachable — playing offline.". The first run only warms the
caches. The variants run in turn, so that all meet the same machine load: the launcher as
built (software rendering), the same test build with WebKit's accelerated compositing
(TARNOVEK_WEBKIT_DEFAULTS=compositing) and with all of WebKit's default web-view settings (the
old launcher, TARNOVEK_WEBKIT_DEFAULTS=all). Markdown on stdout: every run and the medians of
each variant, and the load average before and after.
"""

from __future__ import annotations

import os
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e" / "shell"))
from stage import Stage  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def tree(root: int) -> list[int]:
    """The process and all its descendants."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_seconds(pids: list[int]) -> float:
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total / TICK


class RecordingProxy:
    """Notes the first request of each run (the version document) and refuses it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.launcher_pid = 0
        self.event = threading.Event()
        self.when = 0.0
        self.cpu = 0.0
        self.request = ""
        threading.Thread(target=self.serve, daemon=True).start()

    def arm(self, pid: int) -> None:
        self.launcher_pid = pid
        self.event.clear()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            head = conn.recv(4096).decode(errors="replace")
            if not self.event.is_set() and self.launcher_pid:
                self.when = time.monotonic()
                self.cpu = cpu_seconds(tree(self.launcher_pid))
                self.request = head.split("\r\n", 1)[0]
                self.event.set()
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()


VARIANTS = {
    "launcher": {},
    "accelerated compositing": {"TARNOVEK_WEBKIT_DEFAULTS": "compositing"},
    "WebKit defaults (old)": {"TARNOVEK_WEBKIT_DEFAULTS": "all"},
}


def start_once(binary: str, env: dict, proxy: RecordingProxy) -> dict:
    start = time.monotonic()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    proxy.arm(process.pid)
    if not proxy.event.wait(60):
        raise RuntimeError("the page never asked for the version document")
    row = {"request s": proxy.when - start, "cpu s": proxy.cpu, "request": proxy.request}
    pids = tree(process.pid)
    process.terminate()
    process.wait(10)
    for pid in pids:  # WebKit's helpers end with the launcher; make sure
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    time.sleep(1)
    return row


def load_average() -> str:
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


def main() -> None:
    launcher = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    load_before = load_average()
    proxy = RecordingProxy()
    results: dict[str, list[dict]] = {label: [] for label in VARIANTS}
    with Stage(launcher, "startup") as stage:
        env = stage.env()
        env.update({"https_proxy": f"http://127.0.0.1:{proxy.port}",
                    "http_proxy": f"http://127.0.0.1:{proxy.port}", "no_proxy": ""})
        binary = str(stage.app / "tarnovek-launcher")
        for i in range(runs + 1):  # the first round warms the page cache and is not counted
            for label, extra in VARIANTS.items():
                row = start_once(binary, {**env, **extra}, proxy)
                if i > 0:
                    results[label].append(row)
    first = next(iter(results.values()))
    print(f"request: {first[0]['request']}")
    labels = list(VARIANTS)
    print("| run | " + " | ".join(f"{label}: start → version request (s) | CPU by then (s)"
                                   for label in labels) + " |")
    print("|---|" + "---|---|" * len(labels))
    for n in range(runs):
        cells = [f"{results[label][n]['request s']:.2f} | {results[label][n]['cpu s']:.2f}"
                 for label in labels]
        print(f"| {n + 1} | " + " | ".join(cells) + " |")
    medians = [f"{statistics.median(r['request s'] for r in results[label]):.2f} | "
               f"{statistics.median(r['cpu s'] for r in results[label]):.2f}" for label in labels]
    print("| median | " + " | ".join(medians) + " |")
    print(f"\nload average (1 / 5 / 15 min): {load_before} before, {load_average()} after")


if __name__ == "__main__":
    main()
