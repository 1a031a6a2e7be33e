"""Window-level security checks on the real launcher under Xvfb, driven by WebKitWebDriver.

    window_frames_test.py <launcher>

A frame of another origin (an http server on 127.0.0.1, a sandboxed srcdoc, data:, blob:) is
never loaded, so its script never runs and the server sees no request. The one frame that can
run script is a same-origin about:blank frame written by the page itself; it gets no bridge
object of its own, and every message it posts to the bridge's channel, without the run's key
or with a forged one, for a command that would end the launcher, is refused with one line on
stderr and not run. The install's progress events reach the page's listener and nothing else:
such a frame cannot wait for them without the key, and no message reaches it.
"""

from __future__ import annotations

import http.server
import io
import os
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e" / "shell"))
from stage import PAGE_URI, Stage, wait_for  # noqa: E402

LAUNCHER = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None

# Reports to the page that it ran, what it can reach, and what calling the bridge gave.
PROBE = """<script>
const report = (what) => parent.postMessage(what, '*');
report('ran at ' + location.href);
try { parent.__TARNOVEK__.invoke('exit_app', {}).then(() => report('invoked'),
        (e) => report('invoke failed: ' + e)); }
catch (e) { report('no access: ' + e.name); }
</script>"""

# The page's listener collects what frames report.
LISTEN = """window.__reports = [];
window.addEventListener('message', (e) => window.__reports.push(String(e.data)));"""


def client_archive() -> bytes:
    """A small client: a little text and a few hundred KiB that do not compress."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("readme.txt", "client\n")
        archive.writestr("data/noise.bin", os.urandom(512 * 1024))
    return buffer.getvalue()


class Server:
    def __init__(self):
        self.requests: list[str] = []
        self.archive = client_archive()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                # No signed release manifest is published beside the archive.
                if ".manifest" in self.path:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                archive = self.path == "/client.zip"
                body = server.archive if archive else PROBE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/zip" if archive else "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


class FramesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = Stage(LAUNCHER, "security").__enter__()
        cls.server = Server()
        try:
            cls.stage.start_launcher()
            cls.stage.driver.execute_script(LISTEN)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.stage.__exit__(None, None, None)

    def add_frame(self, frame_id: str, attributes: dict) -> None:
        self.stage.driver.execute_script("""
            const [id, attributes] = arguments;
            const frame = document.createElement('iframe');
            frame.id = id;
            for (const [k, v] of Object.entries(attributes)) frame.setAttribute(k, v);
            document.body.appendChild(frame);""", frame_id, attributes)

    def refusals(self) -> int:
        return self.stage.stderr_text().count("refused a bridge call")

    def test_frames_of_other_origins_never_run(self):
        stage = self.stage
        blob = stage.js(f"URL.createObjectURL(new Blob([{PROBE!r}], {{type: 'text/html'}}))")
        frames = {
            "http": {"src": f"{self.server.base}/frame"},
            "srcdoc-sandboxed": {"sandbox": "allow-scripts", "srcdoc": PROBE},
            "srcdoc": {"srcdoc": PROBE},
            "data": {"src": "data:text/html," + PROBE},
            "blob": {"src": blob},
        }
        before = stage.stderr_text().count("refused a navigation")
        for frame_id, attributes in frames.items():
            self.add_frame(frame_id, attributes)
        wait_for(lambda: stage.stderr_text().count("refused a navigation") - before >= len(frames),
                 10, "a refused navigation for every frame")
        time.sleep(1)
        self.assertEqual(stage.js("window.__reports"), [])
        self.assertEqual(self.server.requests, [])
        self.assertEqual(stage.js("location.href"), PAGE_URI)
        self.assertTrue(stage.launcher_pids(), "the launcher ended")
        stage.js("(document.querySelectorAll('iframe').forEach((f) => f.remove()), 1)")

    def test_messages_from_a_frame_without_the_key_are_not_run(self):
        stage = self.stage
        self.add_frame("own", {})
        # The page's own blank frame runs script; it has the channel but no bridge object.
        reach = stage.js("""(() => { const w = document.getElementById('own').contentWindow;
            return [typeof w.__TARNOVEK__, typeof w.webkit.messageHandlers.tarnovek]; })()""")
        self.assertEqual(reach, ["undefined", "object"])
        before = self.refusals()
        forged = ["{name: 'exit_app', args: {}}",
                  "{key: 'f'.repeat(64), name: 'exit_app', args: {}}",
                  "{key: '', name: 'exit_app', args: {}}",
                  "{key: null, name: 'exit_app', bytes: []}",
                  "{key: ['f'.repeat(64)], name: 'exit_app'}"]
        for message in forged:
            with self.subTest(message=message):
                stage.js("(document.getElementById('own').contentWindow.webkit.messageHandlers"
                         f".tarnovek.postMessage({message}), 1)")
        wait_for(lambda: self.refusals() - before == len(forged), 10,
                 "one stderr line for each refused message")
        time.sleep(1)
        # exit_app would have ended the launcher.
        self.assertTrue(stage.launcher_pids(), "the launcher ended")
        self.assertEqual(stage.invoke("window:is_visible"), {"ok": True})
        stage.js("(document.getElementById('own').remove(), 1)")

    def test_install_events_reach_the_page_only(self):
        stage = self.stage
        self.add_frame("listener", {})
        before = self.refusals()
        stage.js("""(() => {
            window.__events = [];
            window.__stopEvents = window.__TARNOVEK__.on('install-progress',
                                                         (d) => window.__events.push(d));
            const w = document.getElementById('listener').contentWindow;
            w.__got = [];
            w.addEventListener('message', (e) => w.__got.push('message ' + String(e.data)));
            // A refused call is never answered: its promise settles empty when the shell
            // drops it, and anything else would be events.
            for (const key of [undefined, 'f'.repeat(64)]) {
              w.webkit.messageHandlers.tarnovek.postMessage({key, name: 'page:next_events', args: {}})
                .then((v) => { if (v !== undefined) w.__got.push('answered ' + JSON.stringify(v)); },
                      () => {});
            }
            return 1; })()""")
        with tempfile.TemporaryDirectory(prefix="tarnovek-events-") as game:
            reply = stage.invoke("download_and_install",
                                 {"url": f"{self.server.base}/client.zip", "gameDir": game,
                                  "version": "1.0.0"})
            self.assertEqual(reply, {"ok": None})
            self.assertEqual((Path(game) / "version.txt").read_text(), "1.0.0")
        events = wait_for(lambda: stage.js("window.__events"), 10, "the page's events")
        time.sleep(1)
        events = stage.js("window.__events")
        phases = [e["phase"] for e in events]
        self.assertTrue(set(phases) <= {"downloading", "waiting", "unpacking", "moving"}, phases)
        self.assertIn("downloading", phases)
        last_download = [e for e in events if e["phase"] == "downloading"][-1]
        self.assertEqual(last_download["bytesDone"], len(self.server.archive))
        self.assertEqual(last_download["bytesTotal"], len(self.server.archive))
        self.assertEqual(stage.js("document.getElementById('listener').contentWindow.__got"), [])
        self.assertEqual(self.refusals() - before, 2, "each wait from the frame is refused")
        stage.js("(window.__stopEvents(), document.getElementById('listener').remove(), 1)")


if __name__ == "__main__":
    if LAUNCHER is None or not LAUNCHER.is_file():
        sys.exit(f"not built: {LAUNCHER} (cmake --build --preset ci --target tarnovek-launcher)")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
