"""The stage of an end-to-end journey: the real launcher under Xvfb, driven by WebKitWebDriver,
against the demo server.

Each journey gets its own sandbox folder: a copy of the launcher executable (so its game
directory, the "game" folder beside it, is the journey's own), its own HOME and
XDG_CACHE_HOME (the launcher's temporary folder is the application's folder in it), a stand-in xdg-open first on PATH that
records what it was asked to open, and the record file of the stand-in installer. Everything the
journey starts is ended by process id when it ends.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions

REPO = Path(__file__).resolve().parents[3]
BUILD = REPO / "build" / "e2e-demo"
RELEASE = BUILD / "release"
SERVER_PORT = 8766  # the launcher of build/e2e-demo is built against this port
SERVER_BASE = f"http://127.0.0.1:{SERVER_PORT}"
AUTOMATION_NAME = "tarnovek-launcher"
WINDOW_TITLE = "TARNOVEK Launcher"
GAME_EXE = "tarnovek_game.exe"
INSTALLER_NAME = "TARNOVEK-Launcher-Setup.exe"

XDG_OPEN_STUB = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["TARNOVEK_E2E_OPENED"], "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Records the launcher's exit code: WebKitWebDriver starts the program but does not report how
# it ended.
LAUNCHER_WRAPPER = """#!/bin/sh
here=$(dirname "$0")
"$here/app/tarnovek-launcher" "$@"
code=$?
echo "$code" > "$here/launcher.rc"
exit "$code"
"""


def find_launcher() -> Path:
    for path in BUILD.rglob("tarnovek-launcher"):
        if path.is_file() and os.access(path, os.X_OK):
            return path
    raise SystemExit(f"no launcher in {BUILD}: run tests/e2e/journeys/build_launcher.sh first")


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    """Polls until predicate() answers a true value and answers it; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = predicate()
        except WebDriverException as e:
            last = f"<{type(e).__name__}: {e.msg}>"
        else:
            if last:
                return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last: {last!r})")
        time.sleep(interval)


def pids_of(executable: Path) -> list[int]:
    """Ids of the processes whose executable is `executable`."""
    found = []
    target = str(executable.resolve())
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe") == target:
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def argv_of(pid: int) -> list[str]:
    raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    return raw.rstrip(b"\0").decode("utf-8", "replace").split("\0")


def pid_alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


class Stage:
    """One journey's world. Use as a context manager; `start_launcher()` opens a session."""

    def __init__(self, name: str, launcher: Path | None = None, artifacts: Path | None = None):
        """`launcher` and `artifacts` default to the journeys' build (build/e2e-demo)."""
        self.name = name
        self.launcher_build = launcher or find_launcher()
        self.root = Path(tempfile.mkdtemp(prefix=f"tarnovek-e2e-{name}-"))
        self.app = self.root / "app"
        self.game_dir = self.app / "game"
        # The launcher's temporary folder: its application id's folder in XDG_CACHE_HOME.
        self.run_dir = self.root / "home" / ".cache" / "com.tarnovek.launcher"
        self.bin_dir = self.root / "bin"
        self.opened_log = self.root / "opened.log"
        self.installer_log = self.root / "installer-runs.log"
        self.rc_file = self.root / "launcher.rc"
        self.artifacts = artifacts or BUILD / "journeys" / name
        self.processes: list[subprocess.Popen] = []
        self.server: subprocess.Popen | None = None
        self.webdriver: subprocess.Popen | None = None
        self.driver: webdriver.Remote | None = None
        self.display = ""
        self.failed = False

    # --- set-up and tear-down ---------------------------------------------------------------
    def __enter__(self) -> "Stage":
        try:
            self._prepare_sandbox()
            self._start_display()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, tb) -> None:
        self.failed = kind is not None
        if self.failed and self.driver is not None:
            self.screenshot("failure")
        self.stop_launcher()
        self.stop_server()
        for process in reversed(self.processes):
            self._end(process)
        # Whatever the launcher started from the sandbox (game, installer) ends with the journey.
        for executable in (self.app / "tarnovek-launcher", self.game_dir / GAME_EXE,
                           self.run_dir / INSTALLER_NAME):
            for pid in pids_of(executable) if executable.exists() else []:
                os.kill(pid, signal.SIGKILL)
        if self.failed:
            print(f"journey {self.name} failed; sandbox kept in {self.root}", file=sys.stderr)
            return
        # The web engine's helper processes may still be ending and writing into the sandbox.
        for _ in range(50):
            shutil.rmtree(self.root, ignore_errors=True)
            if not self.root.exists():
                break
            time.sleep(0.1)

    def _prepare_sandbox(self) -> None:
        self.app.mkdir()
        shutil.copy2(self.launcher_build, self.app / "tarnovek-launcher")
        for folder in (self.run_dir, self.bin_dir, self.root / "home", self.root / "run"):
            folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        stub = self.bin_dir / "xdg-open"
        stub.write_text(XDG_OPEN_STUB)
        stub.chmod(0o755)
        wrapper = self.root / "launch.sh"
        wrapper.write_text(LAUNCHER_WRAPPER)
        wrapper.chmod(0o755)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)

    def _start_display(self) -> None:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(openbox)

    def env(self) -> dict:
        home = self.root / "home"
        env = {
            "PATH": f"{self.bin_dir}:/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(self.root / "run"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_STATE_HOME": str(home / ".local" / "state"),
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "MESA_SHADER_CACHE_DISABLE": "true",
            "TARNOVEK_E2E_OPENED": str(self.opened_log),
            "TARNOVEK_DEMO_RECORD": str(self.installer_log),
        }
        return env

    @staticmethod
    def _end(process: subprocess.Popen) -> None:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # --- the demo server ---------------------------------------------------------------------
    def start_server(self, *switches: str) -> None:
        self.stop_server()
        ready = self.root / "server.address"
        ready.unlink(missing_ok=True)
        self.server = subprocess.Popen(
            ["/usr/bin/python3", str(REPO / "tools" / "demo_server" / "demo_server.py"),
             "--release", str(RELEASE), "--port", str(SERVER_PORT), "--ready-file", str(ready),
             "--quiet", *switches])
        wait_for(lambda: ready.exists() or self.server.poll() is not None, 15, "the demo server")
        if self.server.poll() is not None:
            raise RuntimeError(f"the demo server could not start on port {SERVER_PORT}")

    def stop_server(self) -> None:
        if self.server is not None:
            self._end(self.server)
            self.server = None

    def control(self, **switches) -> None:
        request = urllib.request.Request(f"{SERVER_BASE}/_demo/control",
                                         data=json.dumps(switches).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=5) as reply:
            reply.read()

    def server_state(self) -> dict:
        with urllib.request.urlopen(f"{SERVER_BASE}/_demo/state", timeout=5) as reply:
            return json.loads(reply.read())

    def server_requests(self) -> list[str]:
        return self.server_state()["requests"]

    # --- the launcher --------------------------------------------------------------------------
    def start_launcher(self) -> None:
        """Starts the launcher through a WebDriver session and waits for the page's start-up."""
        self.rc_file.unlink(missing_ok=True)
        port = free_port()
        self.webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env(),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: _accepts(port), 15, "WebKitWebDriver")
        options = ArgOptions()
        options.set_capability("browserName", AUTOMATION_NAME)
        options.set_capability("webkitgtk:browserOptions",
                               {"binary": str(self.root / "launch.sh"), "args": []})
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        wait_for(lambda: self.text("status") not in ("", "Starting…"), 30, "the page's start-up")

    def stop_launcher(self) -> None:
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the launcher may have ended on its own
                pass
            self.driver = None
        if self.webdriver is not None:
            self._end(self.webdriver)
            self.webdriver = None

    def launcher_pids(self) -> list[int]:
        return pids_of(self.app / "tarnovek-launcher")

    def wait_launcher_exit(self, timeout: float) -> int:
        """Waits for the launcher to end on its own and answers its exit code."""
        wait_for(lambda: self.rc_file.exists() and self.rc_file.read_text().strip(), timeout,
                 "the launcher to exit")
        return int(self.rc_file.read_text())

    # --- the page ------------------------------------------------------------------------------
    def js(self, expression: str):
        return self.driver.execute_script("return " + expression)

    def text(self, element_id: str) -> str:
        return self.js(f"document.getElementById({json.dumps(element_id)}).textContent")

    def has_class(self, element_id: str, name: str) -> bool:
        return self.js(f"document.getElementById({json.dumps(element_id)})"
                       f".classList.contains({json.dumps(name)})")

    def disabled(self, element_id: str) -> bool:
        return self.js(f"document.getElementById({json.dumps(element_id)}).disabled")

    def click(self, element_id: str) -> None:
        self.driver.find_element(By.ID, element_id).click()

    def click_to_exit(self, element_id: str) -> None:
        """Clicks a control that ends the launcher: the click's own answer may be lost with it."""
        try:
            self.click(element_id)
        except WebDriverException:
            pass

    def wait_status(self, predicate, timeout: float, what: str) -> str:
        return wait_for(lambda: (lambda s: s if predicate(s) else None)(self.text("status")),
                        timeout, what)

    def screenshot(self, name: str, still: bool = True) -> None:
        """Saves the launcher window as the X server shows it as <artifacts>/<name>.png, and into
        $TARNOVEK_E2E_SCREENSHOTS.

        The picture comes from the display, not from WebDriver: with software rendering the
        web engine's own screenshot waits for a new frame, which a page that does not change
        never draws. The window follows the page with a lag under load, so a `still` state is
        taken once two pictures half a second apart agree; a state that moves (the overlay's
        bar) is taken after a fixed second.
        """
        try:
            time.sleep(1.0)
            picture = self._grab_window()
            deadline = time.monotonic() + 15
            while still and time.monotonic() < deadline:
                time.sleep(0.5)
                again = self._grab_window()
                if again == picture:
                    break
                picture = again
            png = self._to_png(picture)
        except Exception as e:  # a picture is evidence, never the reason a journey fails
            print(f"screenshot {name}: {e}", file=sys.stderr)
            return
        (self.artifacts / f"{name}.png").write_bytes(png)
        if folder := os.environ.get("TARNOVEK_E2E_SCREENSHOTS"):
            Path(folder).mkdir(parents=True, exist_ok=True)
            (Path(folder) / f"{name}.png").write_bytes(png)

    def window_geometry(self) -> tuple[int, int, int, int]:
        """Position and size of the launcher's visible window on the screen (x, y, w, h)."""
        window = self._x("xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$")
        if not window.split():
            raise RuntimeError("the launcher's window is not on the screen")
        info = {}
        for line in self._x("xwininfo", "-id", window.split()[0]).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def _grab_window(self) -> bytes:
        """The window's pixels from the screen, as a PPM (no metadata: equal pictures are equal
        bytes)."""
        x, y, w, h = self.window_geometry()
        done = subprocess.run(["/usr/bin/import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                               "+repage", "ppm:-"], env=self.env(), capture_output=True,
                              check=True, timeout=30)
        return done.stdout

    def _to_png(self, ppm: bytes) -> bytes:
        done = subprocess.run(["/usr/bin/convert", "ppm:-", "-define", "png:exclude-chunks=date,time",
                               "png:-"], input=ppm, capture_output=True, check=True, timeout=30)
        return done.stdout

    def _x(self, *argv: str) -> str:
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True,
                              timeout=15).stdout

    def screenshot_display(self, name: str) -> None:
        """Saves the whole virtual screen (windows other than the launcher's, too)."""
        time.sleep(1.0)
        target = self.artifacts / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(target)], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if folder := os.environ.get("TARNOVEK_E2E_SCREENSHOTS"):
            Path(folder).mkdir(parents=True, exist_ok=True)
            shutil.copyfile(target, Path(folder) / f"{name}.png")

    def window_visible(self) -> bool:
        """Whether the launcher's window is mapped (xdotool; hidden windows are unmapped)."""
        return bool(self._x("xdotool", "search", "--onlyvisible", "--name",
                            f"^{WINDOW_TITLE}$").strip())

    # --- what the launcher left behind --------------------------------------------------------
    def version_file(self) -> str | None:
        path = self.game_dir / "version.txt"
        return path.read_text(encoding="utf-8") if path.exists() else None

    def game_pids(self) -> list[int]:
        return pids_of(self.game_dir / GAME_EXE)

    def opened(self) -> list[list[str]]:
        if not self.opened_log.exists():
            return []
        return [json.loads(line) for line in self.opened_log.read_text().splitlines() if line]


def _accepts(port: int) -> bool:
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0
