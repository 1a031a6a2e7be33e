"""A stage for the launcher window: a private Xvfb screen (24-bit) with openbox, a sandbox with
a copy of the launcher (its game directory is the sandbox's own "game" folder), and the
launcher started through WebKitWebDriver behind a wrapper that records its exit code and its
standard error stream. Everything started here is ended by process id."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.options import ArgOptions

AUTOMATION_NAME = "tarnovek-launcher"
WINDOW_TITLE = "TARNOVEK Launcher"
PAGE_URI = "app://localhost/index.html"
SCREEN = (2560, 1600)  # room for the window at scale 2

WRAPPER = """#!/bin/sh
here=$(dirname "$0")
"$here/app/tarnovek-launcher" "$@" 2>>"$here/launcher.err"
code=$?
echo "$code" > "$here/launcher.rc"
exit "$code"
"""

# Calls the bridge from the page and reports {"ok": value} or {"err": text}.
INVOKE_JS = """
const [name, args, done] = arguments;
window.__TARNOVEK__.invoke(name, args).then(
    (value) => done({ok: value === undefined ? null : value}),
    (error) => done({err: error instanceof Error ? error.message : String(error)}));
"""


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = predicate()
        except WebDriverException as e:
            last = f"<{type(e).__name__}>"
        else:
            if last:
                return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last: {last!r})")
        time.sleep(interval)


def end_process(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Stage:
    def __init__(self, launcher: Path, name: str, extra_env: dict | None = None):
        self.launcher_build = launcher
        self.extra_env = extra_env or {}
        self.root = Path(tempfile.mkdtemp(prefix=f"tarnovek-shell-{name}-"))
        self.app = self.root / "app"
        self.game_dir = self.app / "game"
        self.rc_file = self.root / "launcher.rc"
        self.err_file = self.root / "launcher.err"
        self.processes: list[subprocess.Popen] = []
        self.webdriver_process: subprocess.Popen | None = None
        self.driver: webdriver.Remote | None = None
        self.display = ""

    def __enter__(self) -> "Stage":
        try:
            self.app.mkdir()
            self.game_dir.mkdir()
            (self.root / "home").mkdir()
            (self.root / "run").mkdir(mode=0o700)
            shutil.copy2(self.launcher_build, self.app / "tarnovek-launcher")
            wrapper = self.root / "launch.sh"
            wrapper.write_text(WRAPPER)
            wrapper.chmod(0o755)
            self._start_display()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, tb) -> None:
        self.stop_launcher()
        for process in reversed(self.processes):
            end_process(process)
        launcher = self.app / "tarnovek-launcher"
        for pid in self.launcher_pids() if launcher.exists() else []:
            os.kill(pid, 9)
        if kind is None:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print(f"stage kept in {self.root}", file=sys.stderr)

    def _start_display(self) -> None:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        # Minimising needs a window manager; openbox is small and honours the window's hints.
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def env(self, display: bool = True) -> dict:
        home = self.root / "home"
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(self.root / "run"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # The page reads the built-in server base at start; keep that on this machine.
            "https_proxy": "http://127.0.0.1:9", "http_proxy": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
        }
        if display:
            env["DISPLAY"] = self.display
        env.update(self.extra_env)
        return env

    # --- the launcher --------------------------------------------------------------------
    def start_launcher(self) -> None:
        self.rc_file.unlink(missing_ok=True)
        port = free_port()
        self.webdriver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"], env=self.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: _accepts(port), 15, "WebKitWebDriver")
        options = ArgOptions()
        options.set_capability("browserName", AUTOMATION_NAME)
        options.set_capability("webkitgtk:browserOptions",
                               {"binary": str(self.root / "launch.sh"), "args": []})
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                       options=options)
        self.driver.set_script_timeout(30)
        wait_for(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__TARNOVEK__"), 60,
            "the page to load")

    def stop_launcher(self) -> None:
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the launcher may have ended already
                pass
            self.driver = None
        if self.webdriver_process is not None:
            end_process(self.webdriver_process)
            self.webdriver_process = None

    def launcher_pids(self) -> list[int]:
        target = str((self.app / "tarnovek-launcher").resolve())
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.readlink(entry / "exe") == target:
                        found.append(int(entry.name))
                except OSError:
                    pass
        return found

    def wait_exit_code(self, timeout: float) -> int:
        wait_for(lambda: self.rc_file.exists() and self.rc_file.read_text().strip(), timeout,
                 "the launcher to exit")
        return int(self.rc_file.read_text())

    def stderr_text(self) -> str:
        return self.err_file.read_text(errors="replace") if self.err_file.exists() else ""

    # --- the page --------------------------------------------------------------------------
    def invoke(self, name: str, args=None) -> dict:
        return self.driver.execute_async_script(INVOKE_JS, name, {} if args is None else args)

    def js(self, expression: str):
        return self.driver.execute_script("return " + expression)

    # --- the X server ------------------------------------------------------------------------
    def x(self, *argv: str) -> str:
        done = subprocess.run(list(argv), env=self.env(), capture_output=True, text=True,
                              timeout=15)
        return done.stdout

    def window_id(self, visible_only: bool = True) -> str | None:
        flags = ["--onlyvisible"] if visible_only else []
        ids = self.x("xdotool", "search", *flags, "--name", f"^{WINDOW_TITLE}$").split()
        return ids[0] if ids else None

    def geometry(self, window: str) -> dict:
        info = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return {"x": int(info["Absolute upper-left X"]), "y": int(info["Absolute upper-left Y"]),
                "width": int(info["Width"]), "height": int(info["Height"])}


def _accepts(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False
