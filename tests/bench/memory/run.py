#!/usr/bin/python3
"""Memory of the launcher while the game runs: the window hidden, the page's monitor ticking.

    tests/bench/memory/run.py LAUNCHER [SECONDS]

For each variant (below), the real launcher (a test build) is started under Xvfb through
WebKitWebDriver, waits for its start-up status, then does what the page does once the game has
started: hides its window and every 4000 ms asks is_running (for a live process id) and runs
the protection check. The variants are the launcher's own web-view settings and, for the
comparison, WebKit's defaults for all of them (the old launcher) or some
(TARNOVEK_WEBKIT_DEFAULTS, test builds). PSS (proportional set size, shared pages split between their
users, as smem counts it) is summed from /proc/<pid>/smaps_rollup over the launcher and its
WebKit processes: once shown and idle, and then while hidden over SECONDS (60 by default), the
median of one sample every 5 s. Other programs that map the same libraries (another WebKit
program, another launcher) take their share of those pages and lower PSS; the last columns
therefore split each page only among the launcher's own processes (from /proc/<pid>/pagemap,
which needs root): the figure PSS gives on a machine where nothing else runs WebKit.
Markdown on stdout, in MB.
"""

from __future__ import annotations

import array
import collections
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e" / "shell"))
from stage import Stage, wait_for  # noqa: E402

VARIANTS = {
    "launcher (software rendering)": {},
    "WebKit defaults (the old launcher)": {"TARNOVEK_WEBKIT_DEFAULTS": "all"},
    "accelerated compositing": {"TARNOVEK_WEBKIT_DEFAULTS": "compositing"},
    "no release on hide": {"TARNOVEK_WEBKIT_DEFAULTS": "release"},
    "caches and storage at WebKit's default": {"TARNOVEK_WEBKIT_DEFAULTS": "cache,storage"},
}

# What the page does while the game runs (its monitor), started from the page itself.
MONITOR = """
const pid = arguments[0];
window.__TARNOVEK__.window.hide();
window.__ticks = 0;
setInterval(() => {
  window.__TARNOVEK__.invoke('is_running', {pid}).then(() => window.__ticks++);
  window.__TARNOVEK__.invoke('anticheat_scan', {});
}, 4000);
"""


class VariantStage(Stage):
    def __init__(self, launcher: Path, extra: dict):
        super().__init__(launcher, "memory")
        self.extra = extra

    def env(self, display: bool = True) -> dict:
        env = super().env(display)
        env.update(self.extra)
        return env


def descendants(root: int) -> list[int]:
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


def pss_by_name(root: int) -> dict[str, float]:
    """PSS in MB of the process tree under `root`, by process name, and the total."""
    out: dict[str, float] = {}
    for pid in descendants(root):
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    out[name] = out.get(name, 0.0) + int(line.split()[1]) / 1024
        except OSError:
            pass
    out["total"] = sum(out.values())
    return out


PAGE = os.sysconf("SC_PAGE_SIZE")
CHUNK = 8192  # pagemap entries read at once
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def resident_frames(pid: int) -> list[int]:
    """The physical frames behind the process's resident pages (pagemap; needs root)."""
    frames: list[int] = []
    ranges = []
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = (int(x, 16) for x in head.split("-"))
            elif head == "Rss:" and int(line.split()[1]) > 0:
                ranges.append((start, end))
    zero = bytes(8 * CHUNK)
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in ranges:
            first, count = start // PAGE, (end - start) // PAGE
            for offset in range(0, count, CHUNK):
                n = min(CHUNK, count - offset)
                pagemap.seek(8 * (first + offset))
                raw = pagemap.read(8 * n)
                if raw == zero[: len(raw)]:
                    continue
                entries = array.array("Q", raw)
                frames.extend(e & PFN_MASK for e in entries if e & PRESENT)
    return frames


def own_pss_by_name(root: int) -> dict[str, float]:
    """PSS in MB with pages split only among the launcher's own processes: what PSS reads when
    no other program maps the same libraries (other WebKit programs on the machine lower the
    plain figure)."""
    per_pid = {}
    users: collections.Counter = collections.Counter()
    for pid in descendants(root):
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            frames = resident_frames(pid)
        except OSError:
            continue
        per_pid[pid] = (name, frames)
        users.update(frames)
    out: dict[str, float] = {}
    for name, frames in per_pid.values():
        out[name] = out.get(name, 0.0) + sum(1 / users[f] for f in frames) * PAGE / 2**20
    out["total"] = sum(out.values())
    return out


def median_by_name(samples: list[dict]) -> dict[str, float]:
    names = set().union(*samples)
    return {n: statistics.median(s.get(n, 0.0) for s in samples) for n in names}


def measure(launcher: Path, extra: dict, seconds: float) -> tuple[dict, dict, dict]:
    """PSS shown and idle, PSS hidden and ticking, and the latter among the launcher's own."""
    with VariantStage(launcher, extra) as stage:
        stage.start_launcher()
        wait_for(lambda: not stage.js("document.getElementById('status').textContent")
                 .startswith(("Starting", "Checking")), 30, "the start-up status")
        root = stage.launcher_pids()[0]
        time.sleep(5)
        shown = pss_by_name(root)
        stage.driver.execute_script(MONITOR, os.getpid())
        samples, own_samples = [], []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(5)
            samples.append(pss_by_name(root))
            own_samples.append(own_pss_by_name(root))
        assert stage.js("window.__ticks") >= 1, "the monitor did not tick"
        assert stage.invoke("window:is_visible") == {"ok": False}, "the window is not hidden"
        return shown, median_by_name(samples), median_by_name(own_samples)


def by_process(sizes: dict) -> str:
    launcher_name = next((n for n in sizes if n.startswith("tarnovek")), "")
    return (f"{sizes.get(launcher_name, 0):.0f} | {sizes.get('WebKitWebProces', 0):.0f} | "
            f"{sizes.get('WebKitNetworkPr', 0):.0f}")


def load_average() -> str:
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


def main() -> None:
    launcher = Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    load_before = load_average()
    print("| variant | shown, idle: PSS | hidden, ticking: PSS | launcher | WebKitWebProcess | "
          "WebKitNetworkProcess | hidden, ticking: PSS among its own processes | launcher | "
          "WebKitWebProcess | WebKitNetworkProcess |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for label, extra in VARIANTS.items():
        shown, hidden, own = measure(launcher, extra, seconds)
        print(f"| {label} | {shown['total']:.0f} | {hidden['total']:.0f} | {by_process(hidden)} | "
              f"{own['total']:.0f} | {by_process(own)} |", flush=True)
    print(f"\nload average (1 / 5 / 15 min): {load_before} before, {load_average()} after")


if __name__ == "__main__":
    main()
