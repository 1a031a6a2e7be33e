"""The launcher window end to end: the real launcher under Xvfb, driven by WebKitWebDriver.

    shell_window_test.py <launcher> bridge|keyboard|lifecycle|no_display

bridge:     commands through the real page-side bridge, their error texts, the window
            operations' grant table, calls without the run's key, navigation and frames refused,
            the page served from app://localhost, the window's geometry, hiding, minimising,
            dragging by the top bar.
keyboard:   a new player's first keys: the web view has the keyboard at start, the page's focus
            is on its main action, Tab goes round the page, Enter presses Play.
lifecycle:  a long command on the worker (the window keeps answering, calls keep their order,
            a pause request reaches a running install at once and only that one; a close pauses
            a running install at once, by the page's close and by the window manager's Alt+F4,
            and waits for any other running command), a reloaded page gets only the events of
            its own install and no install gets an earlier one's, closing by the window operation,
            exit_app, the end of the WebDriver session; each ends the launcher with exit code 0.
            The window's physical size on a scaled display.
no_display: no display to open: the start error on stderr and exit code 101.
"""

from __future__ import annotations

import http.server
import json
import os
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

from selenium.common.exceptions import NoSuchWindowException

sys.path.insert(0, str(Path(__file__).resolve().parent))
from stage import PAGE_URI, SCREEN, WINDOW_TITLE, Stage, wait_for  # noqa: E402

LAUNCHER = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
# Shared with the WebView2 shell's tests under Wine.
CASES = json.loads((Path(__file__).resolve().parent / "bridge_cases.json").read_text("utf-8"))


class LocalServer:
    """A server on 127.0.0.1 that records every request; /slow sends a few bytes and then
    holds the response open until release() is called."""

    def __init__(self):
        self.requests: list[str] = []
        self.release_event = threading.Event()
        self.slow_started = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path.startswith("/slow"):
                    self.send_response(200)
                    self.send_header("Content-Length", "1000")
                    self.end_headers()
                    self.wfile.write(b"PK" + b"\0" * 98)
                    self.wfile.flush()
                    server.slow_started.set()
                    server.release_event.wait(60)
                    self.wfile.write(b"\0" * 900)
                    return
                body = b"<p>not the launcher page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def release(self):
        self.release_event.set()

    def close(self):
        self.release()
        self.httpd.shutdown()


class BridgeTest(unittest.TestCase):
    """One launcher session for every case: starting WebKit takes seconds."""

    @classmethod
    def setUpClass(cls):
        cls.stage = Stage(LAUNCHER, "bridge").__enter__()
        (cls.stage.game_dir / "version.txt").write_text(" 4.5.6\n", encoding="utf-8")
        cls.server = LocalServer()
        try:
            cls.stage.start_launcher()
            # Taken before any case can move the window.
            cls.first_window = wait_for(cls.stage.window_id, 10, "the window")
            cls.first_geometry = cls.stage.geometry(cls.first_window)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.stage.__exit__(None, None, None)

    def call(self, name, args=None):
        return self.stage.invoke(name, args)

    def test_page_reads_game_dir_and_installed_version(self):
        game_dir = str(self.stage.app / "game")
        self.assertEqual(self.call("default_game_dir"), {"ok": game_dir})
        self.assertEqual(self.call("get_local_version", {"gameDir": game_dir}), {"ok": "4.5.6"})
        # Members the command does not take are ignored.
        self.assertEqual(self.call("default_game_dir", {"gameDir": "x"}), {"ok": game_dir})

    def test_unknown_names_are_not_found(self):
        for name in CASES["unknown_names"]:
            with self.subTest(name=name):
                self.assertEqual(self.call(name), {"err": f"Command {name} not found"})

    def test_argument_errors(self):
        cases = CASES["argument_errors"]
        for name, args, expected in cases:
            with self.subTest(name=name, args=args):
                self.assertEqual(self.call(name, args), {"err": expected})
        self.assertEqual(self.call("is_running", {"pid": 4294967295}), {"ok": False})

    def test_buffer_arguments_travel_as_bytes(self):
        for buffer in ["new Uint8Array([1, 2, 255])", "new Uint8Array([7]).buffer"]:
            with self.subTest(buffer=buffer):
                reply = self.stage.driver.execute_async_script(
                    "const done = arguments[0];"
                    f"window.__TARNOVEK__.invoke('get_local_version', {buffer})"
                    ".then(v => done({ok: v}), e => done({err: e.message}));")
                self.assertEqual(reply, {"err": "invalid args `gameDir` for command "
                                        "`get_local_version`: command get_local_version expected "
                                        "a value for key gameDir but the IPC call used a bytes "
                                        "payload"})

    def test_window_operations_outside_the_grant_are_refused(self):
        for op in CASES["refused_window_ops"]:
            with self.subTest(op=op):
                name = f"window:{op}"
                self.assertEqual(self.call(name, CASES["refused_window_op_args"]),
                                 {"err": f"Command {name} not allowed by ACL"})
        self.assertEqual(self.call("window:title"), {"ok": WINDOW_TITLE})
        self.assertEqual(self.call("window:is_decorated"), {"ok": False})
        self.assertEqual(self.call("window:is_resizable"), {"ok": False})
        self.assertEqual(self.call("window:inner_size"), {"ok": {"width": 1000, "height": 620}})
        self.assertEqual(self.call("window:scale_factor"), {"ok": 1})

    def test_window_is_frameless_centred_and_sized(self):
        window, geometry = self.first_window, self.first_geometry
        self.assertEqual((geometry["width"], geometry["height"]), (1000, 620))
        self.assertEqual((geometry["x"], geometry["y"]),
                         ((SCREEN[0] - 1000) // 2, (SCREEN[1] - 620) // 2))
        extents = self.stage.x("xprop", "-id", window, "_NET_FRAME_EXTENTS")
        self.assertIn("= 0, 0, 0, 0", extents)
        icon = self.stage.x("xprop", "-id", window, "-notype", "_NET_WM_ICON")
        self.assertIn("Icon (32 x 32)", icon)

    def test_hide_show_minimise_and_focus(self):
        stage = self.stage
        self.assertEqual(self.call("window:hide"), {"ok": None})
        self.assertEqual(self.call("window:is_visible"), {"ok": False})
        wait_for(lambda: stage.window_id() is None, 5, "the window to be unmapped")
        # The page keeps running while hidden.
        self.assertEqual(self.call("default_game_dir")["ok"], str(stage.game_dir))
        self.assertEqual(self.call("window:show"), {"ok": None})
        self.assertEqual(self.call("window:is_visible"), {"ok": True})
        wait_for(stage.window_id, 5, "the window to be mapped again")

        self.assertEqual(self.stage.js("window.__TARNOVEK__.window.minimize() && 1"), 1)
        wait_for(lambda: self.call("window:is_minimized") == {"ok": True}, 5, "minimised")
        self.assertEqual(self.call("window:set_focus"), {"ok": None})
        wait_for(lambda: self.call("window:is_minimized") == {"ok": False}, 5, "restored")

    def test_call_without_the_run_key_is_not_run(self):
        before = self.stage.stderr_text().count("refused a bridge call")
        # exit_app would end the launcher if it ran.
        for message in ["{name: 'exit_app', args: {}}",
                        "{key: '0'.repeat(64), name: 'exit_app', args: {}}",
                        "{key: 12, name: 'exit_app'}", "'exit_app'"]:
            with self.subTest(message=message):
                self.stage.js("(window.__settled = 'pending', "
                              f"window.webkit.messageHandlers.tarnovek.postMessage({message})"
                              ".then(() => window.__settled = 'resolved',"
                              " () => window.__settled = 'rejected'), 1)")
        # Each message was refused once its line is there: exit_app could not run after it.
        wait_for(lambda: self.stage.stderr_text().count("refused a bridge call") - before == 4, 5,
                 "one stderr line for each refused message")
        self.assertTrue(self.stage.launcher_pids(), "the launcher ended")
        self.assertEqual(self.call("window:is_visible"), {"ok": True})

    def test_navigation_and_frames_are_refused(self):
        stage, base = self.stage, self.server.base
        stage.js(f"(location.href = '{base}/away', 1)")
        stage.js(f"(document.body.insertAdjacentHTML('beforeend',"
                 f" '<iframe id=\"probe\" src=\"{base}/frame\"></iframe>'), 1)")
        stage.js(f"(window.open('{base}/popup'), 1)")
        stage.js(f"(document.body.insertAdjacentHTML('beforeend',"
                 f" '<a id=\"ext\" href=\"{base}/link\" target=\"_blank\">x</a>'),"
                 " document.getElementById('ext').click(), 1)")
        time.sleep(2)
        self.assertEqual(stage.js("location.href"), PAGE_URI)
        self.assertEqual(len(stage.driver.window_handles), 1)
        self.assertEqual(self.server.requests, [])
        stage.js("(document.getElementById('probe').remove(), document.getElementById('ext')"
                 ".remove(), 1)")
        # The page itself still reads http(s) addresses with fetch.
        status = stage.driver.execute_async_script(
            "const done = arguments[0];"
            f"fetch('{base}/data').then(r => done(r.status), e => done(String(e)));")
        self.assertEqual(status, 200)
        self.server.requests.clear()

    def test_page_is_served_from_app_localhost_only(self):
        result = self.stage.driver.execute_async_script("""
            const done = arguments[0];
            Promise.all([
              fetch('app://localhost/index.html').then(
                  async r => [r.status, document.contentType, (await r.text()).length]),
              fetch('app://localhost/other.html').then(r => r.status, e => 'failed'),
              fetch('app://elsewhere/index.html').then(r => r.status, e => 'failed'),
            ]).then(done, e => done(String(e)));""")
        (status, content_type, length), other, elsewhere = result
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/html")
        self.assertGreater(length, 1000)
        self.assertEqual((other, elsewhere), ("failed", "failed"))
        self.assertEqual(self.stage.js("document.title"), WINDOW_TITLE)

    def test_drag_area_moves_the_window(self):
        stage = self.stage
        window = wait_for(stage.window_id, 10, "the window")
        # A point of the page that is a drag area and one that is a button.
        point = stage.js("""(() => {
            for (let y = 4; y < 40; y += 4) for (let x = 200; x < 800; x += 20) {
              const el = document.elementFromPoint(x, y);
              if (el && getComputedStyle(el).getPropertyValue('--app-region').trim() === 'drag')
                return [x, y];
            }
            return null; })()""")
        self.assertIsNotNone(point, "the page has no drag area")
        start = stage.geometry(window)
        sx, sy = start["x"] + point[0], start["y"] + point[1]
        stage.x("xdotool", "mousemove", str(sx), str(sy), "mousedown", "1")
        for step in range(1, 6):
            time.sleep(0.1)
            stage.x("xdotool", "mousemove", str(sx + 20 * step), str(sy + 10 * step))
        time.sleep(0.3)
        stage.x("xdotool", "mouseup", "1")
        moved = wait_for(lambda: (lambda g: g if g["x"] != start["x"] else None)(
            stage.geometry(window)), 5, "the window to move")
        self.assertEqual((moved["x"] - start["x"], moved["y"] - start["y"]), (100, 50))


class KeyboardTest(unittest.TestCase):
    """Real key presses through the X server, as a player types them; no click before them."""

    def setUp(self):
        self.stage = Stage(LAUNCHER, "keyboard").__enter__()
        self.stage.start_launcher()

    def tearDown(self):
        self.stage.__exit__(None, None, None)

    def focus(self):
        return self.stage.js("[document.activeElement.id, document.hasFocus()]")

    def key(self, name):
        self.stage.x("xdotool", "key", "--clearmodifiers", name)

    def test_first_keys_reach_the_main_action(self):
        stage = self.stage
        window = wait_for(stage.window_id, 10, "the window")
        wait_for(lambda: stage.x("xdotool", "getactivewindow").strip() == window, 10,
                 "the window to be active")
        # The built-in server is out of reach here: the offline notice and Play.
        wait_for(lambda: stage.js("document.getElementById('status').textContent")
                 .startswith("Update server unreachable"), 30, "the offline notice")
        self.assertEqual(self.focus(), ["action", True])
        self.key("Tab")
        wait_for(lambda: self.focus() == ["min", True], 5, "Tab to go round to Minimise")
        self.key("shift+Tab")
        wait_for(lambda: self.focus() == ["action", True], 5, "Shift+Tab back to Play")
        self.key("Return")
        wait_for(lambda: stage.js("document.getElementById('ac-overlay').classList"
                                  ".contains('show')"), 5, "Enter to press Play")


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.stage = Stage(LAUNCHER, "lifecycle").__enter__()
        self.server = LocalServer()
        self.stage.start_launcher()

    def tearDown(self):
        self.server.close()
        self.stage.__exit__(None, None, None)

    def start_slow_download(self):
        self.stage.js(
            "(window.__done = [], window.__TARNOVEK__.invoke('download_and_install', "
            f"{{url: '{self.server.base}/slow.zip', gameDir: '{self.stage.game_dir}', "
            "version: '9.9.9'}).then(() => window.__done.push('download'),"
            " (e) => { window.__failure = e.message; window.__done.push('download'); }), 1)")
        self.assertTrue(self.server.slow_started.wait(30), "the download did not start")

    def close_during_slow_download(self, close) -> None:
        """Closes the window with `close` while an install hangs on its download: the install
        pauses at once and the launcher ends with 0, long before the server would send more."""
        self.start_slow_download()
        started = time.monotonic()
        close()
        code = self.stage.wait_exit_code(15)
        print(f"ended {time.monotonic() - started:.2f} s after the close", file=sys.stderr)
        self.assertEqual(code, 0)
        self.assertFalse(self.server.release_event.is_set(), "the download was never let go")
        self.assertEqual(self.stage.launcher_pids(), [])

    def test_long_command_keeps_the_window_answering_and_calls_in_order(self):
        self.start_slow_download()
        self.stage.js("(window.__TARNOVEK__.invoke('default_game_dir', {})"
                      ".then(() => window.__done.push('game dir')), 1)")
        # The server holds the download until it is released: an answer now is an answer while
        # the command runs, however long it took.
        self.assertEqual(self.stage.invoke("window:is_visible"), {"ok": True})
        self.assertEqual(self.stage.js("window.__done"), [])
        self.server.release()
        wait_for(lambda: len(self.stage.js("window.__done")) == 2, 30, "both answers")
        self.assertEqual(self.stage.js("window.__done"), ["download", "game dir"])

    def test_pause_reaches_the_running_install_and_not_the_next_command(self):
        self.start_slow_download()
        # Out of band: answered while the download still holds the worker (the server holds
        # it until it is released).
        self.assertEqual(self.stage.invoke("install:pause"), {"ok": None})
        wait_for(lambda: self.stage.js("window.__done"), 10, "the paused install's answer")
        self.assertEqual(self.stage.js("window.__failure"), "install paused")
        # The request was for that install only: the next one runs to its own end.
        self.server.release()
        reply = self.stage.invoke("download_and_install",
                                  {"url": f"{self.server.base}/page.zip",
                                   "gameDir": str(self.stage.game_dir), "version": "9.9.9"})
        self.assertTrue(reply.get("err", "").startswith("bad zip: "), reply)

    def test_a_reloaded_page_gets_the_events_of_its_own_install_only(self):
        # The new page used to receive the later events of the install that the old page had
        # started (the first batch after the reload went to the old page's wait, the rest
        # queued for whoever waited next), so an earlier install's progress and checks showed
        # during the next one.
        listen = ("(window.__events = [], window.__TARNOVEK__.on('install-progress',"
                  " (d) => window.__events.push(d)), 1)")
        self.stage.js(listen)
        self.start_slow_download()
        self.stage.js("(location.reload(), 1)")
        wait_for(lambda: self.stage.js("document.readyState === 'complete'"
                                       " && window.__done === undefined"), 15, "the new page")
        self.stage.js(listen)
        # Answered on the event loop after the new page's wait for events has arrived there.
        self.assertEqual(self.stage.invoke("window:is_visible"), {"ok": True})
        self.server.release()
        # Queued behind the old page's install: that install has ended once this answers.
        self.assertEqual(self.stage.invoke("default_game_dir"), {"ok": str(self.stage.game_dir)})
        reply = self.stage.invoke("download_and_install",
                                  {"url": f"{self.server.base}/page.zip",
                                   "gameDir": str(self.stage.game_dir), "version": "9.9.9"})
        self.assertTrue(reply.get("err", "").startswith("bad zip: "), reply)
        totals = [event.get("bytesTotal") for event in self.stage.js("window.__events")]
        self.assertIn(len(b"<p>not the launcher page</p>"), totals)
        self.assertNotIn(1000, totals, "an event of the old page's install reached the new page")

    def test_events_of_an_ended_install_never_reach_the_next_one(self):
        # The events of an install that no listener waited for used to stay queued and reach
        # the listener of the next install.
        page_zip = {"url": f"{self.server.base}/page.zip", "gameDir": str(self.stage.game_dir),
                    "version": "9.9.9"}
        reply = self.stage.invoke("download_and_install", page_zip)
        self.assertTrue(reply.get("err", "").startswith("bad zip: "), reply)
        self.stage.js("(window.__events = [], window.__TARNOVEK__.on('install-progress',"
                      " (d) => window.__events.push(d)), 1)")
        self.server.release()  # /slow then sends its whole body at once
        reply = self.stage.invoke("download_and_install", {**page_zip,
                                  "url": f"{self.server.base}/slow.zip"})
        self.assertTrue(reply.get("err", "").startswith("bad zip: "), reply)
        totals = [event.get("bytesTotal") for event in self.stage.js("window.__events")]
        self.assertIn(1000, totals)
        self.assertNotIn(len(b"<p>not the launcher page</p>"), totals,
                         "an event of the earlier install reached the next one")

    def test_close_pauses_a_running_install_and_exits_0(self):
        self.close_during_slow_download(lambda: self.stage.js(
            "(setTimeout(() => window.__TARNOVEK__.window.close(), 200), 1)"))

    def test_window_manager_close_pauses_a_running_install_and_exits_0(self):
        window = wait_for(self.stage.window_id, 10, "the window")
        self.close_during_slow_download(lambda: self.stage.x(
            "xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"))

    def test_close_waits_for_a_running_command_that_is_not_an_install(self):
        # The launcher's own update cannot be paused: the close takes effect once it answered.
        self.stage.js("(window.__TARNOVEK__.invoke('self_update', "
                      f"{{url: '{self.server.base}/slow-setup.exe'}}).catch(() => {{}}), 1)")
        self.assertTrue(self.server.slow_started.wait(30), "the download did not start")
        self.stage.js("(setTimeout(() => window.__TARNOVEK__.window.close(), 200), 1)")
        time.sleep(1.5)
        self.assertIsNotNone(self.stage.window_id(), "the window closed before the command ended")
        self.assertFalse(self.stage.rc_file.exists())
        self.server.release()
        self.assertEqual(self.stage.wait_exit_code(30), 0)

    def test_close_operation_exits_0(self):
        # Later than the script's own answer: the window and its page go away with the close.
        self.stage.js("(setTimeout(() => window.__TARNOVEK__.window.close(), 200), 1)")
        self.assertEqual(self.stage.wait_exit_code(30), 0)

    def test_exit_app_exits_0(self):
        self.stage.js("(setTimeout(() => window.__TARNOVEK__.invoke('exit_app', {}), 200), 1)")
        self.assertEqual(self.stage.wait_exit_code(30), 0)

    def test_end_of_the_webdriver_session_exits_0(self):
        # Ending the session closes the window, and the launcher, seeing its session end, may
        # be gone before the driver has closed it: the driver then reports the window missing.
        # Either way the exit code below tells whether the launcher ended cleanly.
        try:
            self.stage.driver.quit()
        except NoSuchWindowException:
            pass
        self.stage.driver = None
        self.assertEqual(self.stage.wait_exit_code(30), 0)


class ScaledDisplayTest(unittest.TestCase):
    def test_window_measures_logical_size_times_scale(self):
        with Stage(LAUNCHER, "scaled", {"GDK_SCALE": "2"}) as stage:
            stage.start_launcher()
            self.assertEqual(stage.invoke("window:scale_factor"), {"ok": 2})
            self.assertEqual(stage.invoke("window:inner_size"),
                             {"ok": {"width": 2000, "height": 1240}})
            window = wait_for(stage.window_id, 10, "the window")
            geometry = stage.geometry(window)
            self.assertEqual((geometry["width"], geometry["height"]), (2000, 1240))


class NoDisplayTest(unittest.TestCase):
    def test_start_without_a_display_fails_with_101_and_names_the_display(self):
        # No display at all, and a display that is set but where no server listens.
        cases = [(None, "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)"),
                 (":4093", ":4093")]
        for display, named in cases:
            with self.subTest(display=display), Stage(LAUNCHER, "nodisplay") as stage:
                env = stage.env(display=False)
                env.pop("GDK_BACKEND")
                if display is not None:
                    env["DISPLAY"] = display
                done = subprocess.run([str(stage.app / "tarnovek-launcher")], env=env,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 101, done.stderr)
                lines = [line for line in done.stderr.splitlines() if line.strip()]
                self.assertEqual(lines[-1], "error while running TARNOVEK launcher: "
                                 f"cannot open display: {named}", done.stderr)


SUITES = {"bridge": [BridgeTest], "keyboard": [KeyboardTest],
          "lifecycle": [LifecycleTest, ScaledDisplayTest],
          "no_display": [NoDisplayTest]}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in SUITES:
        raise SystemExit(__doc__)
    if not LAUNCHER.is_file():
        raise SystemExit(f"not built: {LAUNCHER} (cmake --build --preset ci --target tarnovek-launcher)")
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in SUITES[sys.argv[2]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
