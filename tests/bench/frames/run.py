#!/usr/bin/python3
"""Frame rate of the page's animations in the real launcher window under Xvfb.

    tests/bench/frames/run.py LAUNCHER [SECONDS]

The launcher (a test build) is started through WebKitWebDriver, once as built (software
rendering) and once with WebKit's accelerated compositing (TARNOVEK_WEBKIT_DEFAULTS=compositing).
In each, the page's two animations run in
turn for SECONDS (4 by default, counted from the first frame): the status bar's indeterminate progress bar, and the protection
overlay with its bar filling frame by frame (the page's own runProgress). Meanwhile a
requestAnimationFrame loop records the time between frames. Markdown on stdout: frames per
second from the median interval, the share of intervals over 25 ms (a dropped frame at 60 Hz)
and the longest interval.
"""

from __future__ import annotations

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e" / "shell"))
from stage import Stage, wait_for  # noqa: E402

VARIANTS = {
    "launcher (software rendering)": {},
    "accelerated compositing": {"TARNOVEK_WEBKIT_DEFAULTS": "compositing"},
}

# Starts one of the page's animations, records frame intervals for `ms` and answers them.
RECORD = """
const [animation, ms, done] = arguments;
if (animation === "progress bar") {
  showProgress(true);
} else {
  showAC(true);
  hideACBtn();
  setACBar(0);
  runProgress(ms);
}
const deltas = [];
let first = null;
let last = null;
const frame = (now) => {
  if (first === null) first = now;
  else deltas.push(now - last);
  last = now;
  if (now - first < ms) requestAnimationFrame(frame);
  else { showProgress(false); showAC(false); done(deltas); }
};
requestAnimationFrame(frame);
"""


class VariantStage(Stage):
    def __init__(self, launcher: Path, extra: dict):
        super().__init__(launcher, "frames")
        self.extra = extra

    def env(self, display: bool = True) -> dict:
        env = super().env(display)
        env.update(self.extra)
        return env


def load_average() -> str:
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


def main() -> None:
    launcher = Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 4
    load_before = load_average()
    print("| variant | animation | frames/s (median interval) | intervals > 25 ms | "
          "longest interval (ms) |")
    print("|---|---|---|---|---|")
    for label, extra in VARIANTS.items():
        with VariantStage(launcher, extra) as stage:
            stage.start_launcher()
            wait_for(lambda: not stage.js("document.getElementById('status').textContent")
                     .startswith(("Starting", "Checking")), 30, "the start-up status")
            stage.driver.set_script_timeout(seconds + 30)
            for animation in ("progress bar", "protection overlay"):
                deltas = stage.driver.execute_async_script(RECORD, animation, seconds * 1000)
                late = sum(1 for d in deltas if d > 25) / len(deltas)
                print(f"| {label} | {animation} | {1000 / statistics.median(deltas):.1f} | "
                      f"{late:.1%} | {max(deltas):.0f} |", flush=True)
    print(f"\nload average (1 / 5 / 15 min): {load_before} before, {load_average()} after")


if __name__ == "__main__":
    main()
