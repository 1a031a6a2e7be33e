#!/usr/bin/python3
"""Memory of the launcher while the game runs: the window hidden, the page's monitor ticking.

    tests/bench/memory/run.py LAUNCHER [SECONDS]

For each variant of the environment (below), the real launcher is started under Xvfb through
WebKitWebDriver, waits for its start-up status, then does what the page does once the game has
started: hides its window and every 4000 ms asks is_running (for a live process id) and runs
the protection check. PSS (proportional set size, shared pages split between their users, as
smem counts it) is summed from /proc/<pid>/smaps_rollup over the launcher and its WebKit
processes: once shown and idle, and then while hidden over SECONDS (60 by default), the
median of one sample every 5 s. Markdown on stdout, in MB.
"""

from __future__ import annotations

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e" / "shell"))
from stage import Stage, wait_for  # noqa: E402

VARIANTS = {
    "default": {},
    "WEBKIT_DISABLE_COMPOSITING_MODE=1": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
    "JSC_useJIT=0": {"JSC_useJIT": "0"},
    "both": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "JSC_useJIT": "0"},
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


def measure(launcher: Path, extra: dict, seconds: float) -> tuple[dict, dict]:
    with VariantStage(launcher, extra) as stage:
        stage.start_launcher()
        wait_for(lambda: not stage.js("document.getElementById('status').textContent")
                 .startswith(("Starting", "Checking")), 30, "the start-up status")
        root = stage.launcher_pids()[0]
        time.sleep(5)
        shown = pss_by_name(root)
        stage.driver.execute_script(MONITOR, os.getpid())
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(5)
            samples.append(pss_by_name(root))
        assert stage.js("window.__ticks") >= 1, "the monitor did not tick"
        assert stage.invoke("window:is_visible") == {"ok": False}, "the window is not hidden"
        names = set().union(*samples)
        hidden = {n: statistics.median(s.get(n, 0.0) for s in samples) for n in names}
        return shown, hidden


def main() -> None:
    launcher = Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    print("| variant | shown, idle: total | hidden, monitor ticking: total | launcher | "
          "WebKitWebProcess | WebKitNetworkProcess |")
    print("|---|---|---|---|---|---|")
    for label, extra in VARIANTS.items():
        shown, hidden = measure(launcher, extra, seconds)
        launcher_name = next((n for n in hidden if n.startswith("tarnovek")), "")
        print(f"| {label} | {shown['total']:.0f} | {hidden['total']:.0f} | "
              f"{hidden.get(launcher_name, 0):.0f} | {hidden.get('WebKitWebProces', 0):.0f} | "
              f"{hidden.get('WebKitNetworkPr', 0):.0f} |", flush=True)


if __name__ == "__main__":
    main()
