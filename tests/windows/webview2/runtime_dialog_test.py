"""The Windows launcher on a machine without the WebView2 runtime, under Wine.

    runtime_dialog_test.py <tarnovek-launcher.exe> <dialog_reader.exe> <screenshot.png>

Runs on the virtual display of display_fixture.sh, in its Wine prefix. The real launcher with the SDK's real loader beside it
finds no runtime, shows the task dialog and no main window; dialog_reader.exe reads the
dialog's title, icon, texts and buttons from the real window and presses OK; the launcher then
ends with exit code 101 and one line on the standard error stream. A picture of the screen
with the dialog is kept at <screenshot.png>.
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
WINE_RUN = str(ROOT / "scripts" / "wine-display-run.sh")
os.environ["DISPLAY"] = (ROOT / "build" / "wine-display" / "display").read_text().strip()
LAUNCHER, READER, SCREENSHOT = (Path(arg).resolve() for arg in sys.argv[1:4])

ADDRESS = "https://developer.microsoft.com/microsoft-edge/webview2/"
CONTENT = ("Could not find the WebView2 Runtime.\n\n"
           f"Make sure it is installed or download it from <A HREF=\"{ADDRESS}\">{ADDRESS}</A>"
           "\n\nYou may have it installed on another user account, but it is not available for "
           "this one.")


def windows_named(title: str) -> list[str]:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def icon_colour(place: list[str]) -> str:
    """The main colour of the picture at this place of the screenshot: the system's error
    icon is a red disc (a warning is yellow, information blue)."""
    x, y, width, height = (int(value) for value in place)
    mean = subprocess.run(["convert", str(SCREENSHOT), "-crop", f"{width}x{height}+{x}+{y}",
                           "-format", "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    red, green, blue = (float(value) for value in mean)
    return "red" if red > green + 0.2 and red > blue + 0.2 else f"rgb {red} {green} {blue}"


def wait_for(probe, seconds: float, what: str):
    give_up = time.monotonic() + seconds
    while time.monotonic() < give_up:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class RuntimeMissingTest(unittest.TestCase):
    def test_dialog_then_exit_101_without_a_main_window(self):
        with tempfile.TemporaryFile() as stderr:
            launcher = subprocess.Popen([WINE_RUN, str(LAUNCHER)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                wait_for(lambda: windows_named("Error"), 120, "the dialog")
                # A failed start leaves no main window on the screen.
                self.assertEqual(windows_named("TARNOVEK Launcher"), [])
                time.sleep(1)  # let it paint before the picture is taken
                SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
                subprocess.run(["import", "-window", "root", str(SCREENSHOT)], check=True)

                read = subprocess.run([WINE_RUN, str(READER), "Error"], capture_output=True,
                                      text=True, timeout=120)
                self.assertEqual(read.returncode, 0, read.stderr)
                lines = read.stdout.replace("\r\n", "\n").split("\n")
                items = [line for line in "\n".join(lines).split("\n") if line]
                self.assertIn("title: Error", items)
                icons = [item.split()[1:] for item in items if item.startswith("icon: ")]
                self.assertEqual(len(icons), 1, items)
                self.assertEqual(icon_colour(icons[0]), "red", "not the system's error icon")
                self.assertIn("button: OK", items)
                self.assertEqual([item for item in items if item.startswith("button: ")],
                                 ["button: OK"])
                text = read.stdout.replace("\r\n", "\n")
                self.assertIn("text: " + CONTENT, text)

                code = launcher.wait(timeout=60)
            finally:
                if launcher.poll() is None:
                    launcher.kill()
            self.assertEqual(code, 101)
            stderr.seek(0)
            lines = [line for line in stderr.read().decode("utf-8", "replace").splitlines()
                     if line.strip()]
            self.assertEqual(len(lines), 1, lines)
            self.assertRegex(lines[0], r"^error while running TARNOVEK launcher: cannot find the "
                             r"WebView2 runtime: .+ \(os error 2\)$")
            self.assertEqual(windows_named("Error"), [])


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(RuntimeMissingTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
