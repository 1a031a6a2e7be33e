#!/usr/bin/python3
"""End-to-end journeys of the real launcher against the demo server.

    journeys.py <journey>      runs one journey; exit code 0 when it passed

Journeys: first_install, play, repair, offline, self_update, self_update_unsigned, cheat_tool,
install_progress, pause_update, close_during_update, layout.
Screenshots of the states go to build/e2e-demo/journeys/<journey>/ and, when
TARNOVEK_E2E_SCREENSHOTS names a folder, there too.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

from harness import (GAME_EXE, INSTALLER_NAME, RELEASE, SERVER_BASE, Stage, argv_of, pid_alive,
                     wait_for)

PUBLISHED = "1.0.0"
READY = f"Ready — v{PUBLISHED}"
INSTALL_TIMEOUT = 60
# The page's monitor asks every 4000 ms; allow for a slow machine on top.
MONITOR_SLACK = 4.0 + 3.0
PAUSED = "Update paused — press Update to continue"
LIVE_DOWNLOAD = re.compile(r"^Downloading \d[\d.]* [KMG]?B of \d[\d.]* [KMG]?B( · |$)")


def slow_rate(seconds: float) -> int:
    """KiB a second at which the demo server sends the client archive in about `seconds`."""
    size = sum(p.stat().st_size for p in (RELEASE / "files").glob("*.zip"))
    return max(1, round(size / 1024 / seconds))


def tree(folder) -> dict:
    """Every file under `folder` with its bytes, and every folder (value None)."""
    found = {}
    for path in sorted(folder.rglob("*")):
        found[str(path.relative_to(folder))] = path.read_bytes() if path.is_file() else None
    return found


def install_through_update(stage: Stage) -> None:
    """From nothing installed to the published version, through the page's Update."""
    stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
    stage.click("action")
    stage.wait_status(lambda s: s.startswith(READY) or "failed" in s, INSTALL_TIMEOUT,
                      "the end of the install")
    assert stage.text("status") == READY, stage.text("status")


def play_until_game_runs(stage: Stage) -> int:
    """Presses Play and answers the game's process id once the game has started."""
    pressed = time.monotonic()
    stage.click("action")
    wait_for(lambda: stage.has_class("ac-overlay", "show"), 5, "the protection overlay")
    wait_for(lambda: stage.text("ac-status") != "Initializing secure environment…", 30,
             "the overlay's first mark")
    stage.screenshot("protection-overlay", still=False)
    overlay_stop = ("Launch failed:", "⛔")
    wait_for(lambda: stage.game_pids() or stage.text("ac-status").startswith(overlay_stop), 30,
             "the game to start")
    assert not stage.text("ac-status").startswith(overlay_stop), stage.text("ac-status")
    pids = stage.game_pids()
    started = time.monotonic() - pressed
    assert started >= 5.0, f"the game started {started:.2f} s after Play, before the 5 s check"
    assert len(pids) == 1, f"expected one game process, found {pids}"
    return pids[0]


def check_game_arguments(stage: Stage, game_pid: int) -> None:
    argv = argv_of(game_pid)
    assert len(argv) == 3, f"the game got {argv}"
    assert argv[0] == str(stage.game_dir / GAME_EXE), argv
    key = argv[1].removeprefix("-launcherKey=")
    assert argv[1].startswith("-launcherKey=") and len(key) == 24 and " " not in key, argv
    launchers = stage.launcher_pids()
    assert argv[2] == f"-acpid={launchers[0]}", f"{argv} against launcher ids {launchers}"
    assert os.readlink(f"/proc/{game_pid}/cwd") == str(stage.game_dir)


def end_game(game_pid: int) -> float:
    """Ends the demo game the way closing its window does (it quits its loop on SIGTERM)."""
    os.kill(game_pid, signal.SIGTERM)
    wait_for(lambda: not pid_alive(game_pid), 10, "the game to end")
    return time.monotonic()


# --- the journeys ------------------------------------------------------------------------------

def first_install(stage: Stage) -> None:
    stage.start_server()
    stage.start_launcher()
    assert stage.version_file() is None
    stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
    assert stage.text("status") == f"Update available: v0.0.0 → v{PUBLISHED}", stage.text("status")
    assert stage.text("action") == "⬇ Update" and not stage.disabled("action")
    assert stage.text("news") == "Journey release notes."
    stage.screenshot("update-available")

    install_through_update(stage)
    stage.screenshot("ready")
    assert stage.version_file() == PUBLISHED
    assert (stage.game_dir / GAME_EXE).is_file()
    assert (stage.game_dir / (GAME_EXE + ".minisig")).is_file()
    assert (stage.game_dir / "data" / "readme.txt").read_text() == "Client data of the journeys.\n"
    assert stage.text("action") == "▶ Play" and not stage.disabled("action")
    assert not stage.has_class("progress", "show")

    # The link row hands each address, whole, to the system's opener.
    for link in ("lnk-register", "lnk-account", "lnk-discord", "lnk-website"):
        stage.click(link)
    wait_for(lambda: len(stage.opened()) == 4, 10, "four addresses handed to the opener")
    assert stage.opened() == [[f"{SERVER_BASE}/register"], [f"{SERVER_BASE}/login"],
                              [f"{SERVER_BASE}/community"], [SERVER_BASE]], stage.opened()

    # The next start reads the installed version and the document afresh (no cached copy).
    reads_before = stage.server_requests().count("/api/version")
    stage.stop_launcher()
    stage.start_launcher()
    stage.wait_status(lambda s: not s.startswith("Checking for updates…"), 30, "the start-up")
    assert stage.text("status") == READY, stage.text("status")
    assert stage.server_requests().count("/api/version") > reads_before, stage.server_requests()


def play(stage: Stage) -> None:
    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)
    game = play_until_game_runs(stage)
    check_game_arguments(stage, game)
    wait_for(lambda: not stage.window_visible(), 5, "the launcher window to hide")
    assert pid_alive(game)
    stage.screenshot_display("game-running")

    ended = end_game(game)
    code = stage.wait_launcher_exit(MONITOR_SLACK + 2)
    took = time.monotonic() - ended
    assert code == 0, f"the launcher exited with {code}"
    assert took <= MONITOR_SLACK, f"the launcher ended {took:.1f} s after the game"


def repair(stage: Stage) -> None:
    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)

    # A damaged installation is made whole again: the installed files are checked against the
    # signed release manifest and only the two that fail are fetched, by byte ranges.
    readme = stage.game_dir / "data" / "readme.txt"
    readme.write_text("changed by hand")
    (stage.game_dir / GAME_EXE).unlink()
    requests_before = len(stage.server_state()["archiveRequests"])
    stage.click("lnk-repair")
    stage.wait_status(lambda s: s.startswith("✓") or "failed" in s, INSTALL_TIMEOUT, "the repair")
    assert stage.text("status") == f"✓ Files repaired — v{PUBLISHED}", stage.text("status")
    files = sum(line.startswith("file ") for manifest in (RELEASE / "files").glob("*.zip.manifest")
                for line in manifest.read_text().splitlines())
    assert stage.text("status-detail") == \
        f"2 of {files} files were damaged and have been replaced", stage.text("status-detail")
    assert readme.read_text() == "Client data of the journeys.\n"
    assert (stage.game_dir / GAME_EXE).is_file()
    repair_log = stage.server_state()["archiveRequests"][requests_before:]
    assert repair_log and all(r["status"] == 206 for r in repair_log), repair_log
    stage.screenshot("repaired")

    # A damaged archive fails with the reader's text and leaves the version file alone. The
    # client's files are removed first, so that the damaged entries must be fetched.
    (stage.game_dir / "version.txt").write_text("0.9.0")
    readme.unlink()
    (stage.game_dir / GAME_EXE).unlink()
    for signature in stage.game_dir.glob("*.minisig"):
        signature.unlink()
    for mode, expected_start in (("truncate", "Repair failed: bad zip: invalid Zip archive: "),
                                 ("corrupt", "Repair failed: ")):
        stage.control(damagedArchive=mode)
        before = stage.text("status")
        stage.click("lnk-repair")
        # The progress of the fetch shows on the way; the end is a failure or a success.
        status = stage.wait_status(
            lambda s: s != before and (s.startswith("Repair failed") or s.startswith("✓")),
            INSTALL_TIMEOUT, f"the repair from a {mode} archive")
        print(f"repair from a {mode} archive: {status}")
        assert status.startswith(expected_start), f"{mode}: {status!r}"
        assert len(status) > len("Repair failed: "), f"{mode}: no reader text in {status!r}"
        assert stage.version_file() == "0.9.0", f"{mode}: version file now {stage.version_file()!r}"
        assert not stage.disabled("action"), f"{mode}: the action button stayed disabled"
        if mode == "truncate":
            stage.screenshot("repair-failed")


def offline(stage: Stage) -> None:
    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)
    stage.stop_launcher()
    stage.stop_server()

    stage.start_launcher()
    stage.wait_status(lambda s: not s.startswith("Checking for updates…"), 30,
                      "the end of the update check")
    assert stage.text("status") == f"Update server unreachable — playing offline. (v{PUBLISHED})", \
        stage.text("status")
    assert stage.text("action") == "▶ Play" and not stage.disabled("action")
    stage.screenshot("offline")

    game = play_until_game_runs(stage)
    check_game_arguments(stage, game)
    end_game(game)
    assert stage.wait_launcher_exit(MONITOR_SLACK + 2) == 0


def self_update(stage: Stage) -> None:
    stage.start_server("--launcher-version", "1.1.0")
    stage.start_launcher()
    wait_for(lambda: stage.has_class("lupd", "show"), 10, "the self-update banner")
    assert stage.text("lupd-btn") == "⬆ Update Launcher"
    stage.screenshot("launcher-update-banner")

    stage.click_to_exit("lupd-btn")
    code = stage.wait_launcher_exit(30)
    assert code == 0, f"the launcher exited with {code}"
    saved = stage.run_dir / INSTALLER_NAME
    assert saved.read_bytes() == (RELEASE / "files" / INSTALLER_NAME).read_bytes()
    runs = wait_for(lambda: stage.installer_log.exists() and stage.installer_log.read_text(), 10,
                    "the installer's record")
    assert " args=0 " in runs, f"the installer was started with arguments: {runs!r}"
    assert stage.opened() == [], "nothing should open in the browser after a good update"


def self_update_unsigned(stage: Stage) -> None:
    stage.start_server("--launcher-version", "1.1.0", "--unsigned-installer")
    stage.start_launcher()
    wait_for(lambda: stage.has_class("lupd", "show"), 10, "the self-update banner")

    stage.click("lupd-btn")
    wait_for(lambda: stage.text("lupd-btn") == "Open download", 30, "the fallback label")
    assert stage.disabled("lupd-btn")
    opened = wait_for(stage.opened, 10, "the download address to open")
    assert opened == [[f"{SERVER_BASE}/files/{INSTALLER_NAME}"]], opened
    assert not stage.installer_log.exists(), "the unsigned installer must not run"
    assert stage.launcher_pids(), "the launcher must keep running"
    stage.screenshot("launcher-update-open-download")


def cheat_tool(stage: Stage) -> None:
    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)
    game = play_until_game_runs(stage)
    wait_for(lambda: not stage.window_visible(), 5, "the launcher window to hide")

    # A copy of sleep under a name of the protection check's table stands in for the tool.
    tool = stage.root / "bin" / "scanmem"
    shutil.copy2("/bin/sleep", tool)
    cheat = subprocess.Popen([str(tool), "60"])
    try:
        wait_for(lambda: not pid_alive(game), MONITOR_SLACK, "the game to be ended")
        wait_for(stage.window_visible, 5, "the launcher window to show again")
        text = wait_for(lambda: (lambda t: t if t.startswith("⛔") else None)(stage.text("ac-status")),
                        5, "the detection text")
    finally:
        cheat.kill()
        cheat.wait()
    assert text.startswith("⛔ Cheat tool detected — game closed:"), text
    assert "scanmem" in text, text
    assert stage.text("ac-btn") == "Exit"
    stage.screenshot("cheat-detected")
    stage.click_to_exit("ac-btn")
    assert stage.wait_launcher_exit(10) == 0


def install_progress(stage: Stage) -> None:
    stage.start_server("--slow-archive", str(slow_rate(12)))
    stage.start_launcher()
    stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
    stage.click("action")
    status = stage.wait_status(LIVE_DOWNLOAD.match, 20, "the live download progress")
    print(f"live progress: {status}")
    assert stage.has_class("progress", "determinate"), "the bar should show how far it is"
    assert stage.has_class("cancel", "show") and not stage.disabled("cancel")
    # A later line has the speed and the time left; the picture is taken once they show.
    status = stage.wait_status(lambda s: LIVE_DOWNLOAD.match(s) and " left" in s, 20,
                               "the speed and the time left")
    print(f"live progress: {status}")
    stage.screenshot("install-progress", still=False)
    stage.wait_status(lambda s: s.startswith(READY) or "failed" in s, INSTALL_TIMEOUT,
                      "the end of the install")
    assert stage.text("status") == READY, stage.text("status")
    assert not stage.has_class("cancel", "show")
    assert stage.version_file() == PUBLISHED


def install_older_client(stage: Stage) -> None:
    """An installed older client: the published files with a version file of 0.9.0; the
    launcher is not running."""
    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)
    stage.stop_launcher()
    (stage.game_dir / "version.txt").write_text("0.9.0")


def start_slowed_update(stage: Stage, rate: int) -> int:
    """Starts the launcher and its update from a server without suffix ranges (so the whole
    archive is downloaded) sending at `rate`, and lets a part of the archive arrive. Answers
    how many archive requests the server had seen before."""
    stage.control(slowArchive=rate, suffixRanges=False)
    requests_before = len(stage.server_state()["archiveRequests"])
    stage.start_launcher()
    stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
    stage.click("action")
    stage.wait_status(LIVE_DOWNLOAD.match, 20, "the live download progress")
    time.sleep(2)
    return requests_before


def pause_update(stage: Stage) -> None:
    install_older_client(stage)
    (stage.game_dir / "data" / "readme.txt").write_text("the old client's data\n")
    before = tree(stage.game_dir)

    # The pause keeps the bytes of the whole archive that have come.
    requests_before = start_slowed_update(stage, slow_rate(40))
    pressed = time.monotonic()
    stage.click("cancel")
    stage.wait_status(lambda s: s == PAUSED or "failed" in s, 15, "the paused status")
    print(f"paused {time.monotonic() - pressed:.2f} s after Cancel")
    assert stage.text("status") == PAUSED, stage.text("status")
    assert stage.js("document.getElementById('status').children.length") == 0, "not a failure label"
    assert stage.text("action") == "⬇ Update" and not stage.disabled("action")
    assert not stage.has_class("progress", "show") and not stage.has_class("cancel", "show")
    assert tree(stage.game_dir) == before, "the paused update changed the installed client"
    stage.screenshot("update-paused")

    # Update again: the download goes on and the install ends as usual.
    stage.control(slowArchive=None)
    stage.click("action")
    stage.wait_status(lambda s: s.startswith(READY) or "failed" in s, INSTALL_TIMEOUT,
                      "the end of the continued install")
    assert stage.text("status") == READY, stage.text("status")
    assert stage.version_file() == PUBLISHED
    # The paused download had a part of the archive; the continued one asks only for the rest.
    resumed_rest(stage, requests_before)


def resumed_rest(stage: Stage, requests_before: int) -> None:
    """The last whole-archive request since `requests_before` asked only for the rest."""
    archive_log = stage.server_state()["archiveRequests"][requests_before:]
    print(f"archive requests: {archive_log}")
    # Each install first probes the archive's tail (a suffix range), left out here.
    archive_log = [r for r in archive_log if not (r["range"] or "").startswith("bytes=-")]
    size = sum(p.stat().st_size for p in (RELEASE / "files").glob("*.zip"))
    resumed = archive_log[-1]
    start = int(re.fullmatch(r"bytes=(\d+)-", resumed["range"] or "bytes=0-").group(1))
    assert resumed["status"] == 206 and 0 < start < size, archive_log
    assert start + resumed["sent"] == size, archive_log


def close_during_update(stage: Stage) -> None:
    # Closing the window during a slowed download pauses it at once, as Cancel does: the
    # launcher ends with 0 straight away and the next start's Update goes on from there.
    install_older_client(stage)
    before = tree(stage.game_dir)

    requests_before = start_slowed_update(stage, slow_rate(60))
    pressed = time.monotonic()
    stage.click_to_exit("close")
    code = stage.wait_launcher_exit(20)
    took = time.monotonic() - pressed
    print(f"the launcher ended {took:.2f} s after the close")
    assert code == 0, f"the launcher exited with {code}"
    assert not stage.launcher_pids(), "the launcher is still running"
    assert took < 10, f"the close waited {took:.1f} s: the download was not paused"
    assert tree(stage.game_dir) == before, "the closed update changed the installed client"

    stage.stop_launcher()
    stage.control(slowArchive=None)
    stage.start_launcher()
    stage.wait_status(lambda s: s.startswith("Update available:"), 20, "the update offer")
    stage.click("action")
    stage.wait_status(lambda s: s.startswith(READY) or "failed" in s, INSTALL_TIMEOUT,
                      "the end of the continued install")
    assert stage.text("status") == READY, stage.text("status")
    assert stage.version_file() == PUBLISHED
    resumed_rest(stage, requests_before)


def crop_ppm(ppm: bytes, box: tuple[int, int, int, int]) -> list[int]:
    """The samples of `box` (x, y, w, h) of a binary PPM picture, scaled to 0..255."""
    magic, width, _height, depth, pixels = ppm.split(maxsplit=4)
    assert magic == b"P6", "not a binary PPM"
    size = 1 if int(depth) < 256 else 2
    x, y, w, h = box
    row = int(width) * 3 * size
    raw = b"".join(pixels[(y + i) * row + x * 3 * size:(y + i) * row + (x + w) * 3 * size]
                   for i in range(h))
    if size == 1:
        return list(raw)
    return [int.from_bytes(raw[i:i + 2], "big") * 255 // int(depth) for i in range(0, len(raw), 2)]


def same_pixels(a: list[int], b: list[int]) -> bool:
    """Equal but for the rendering's dithering (a step or two of 255); one pixel of shift in
    text or borders changes samples by far more."""
    return len(a) == len(b) and all(abs(p - q) <= 3 for p, q in zip(a, b))


def layout(stage: Stage) -> None:
    # The banner and the offline notice leave the link row and the action button where the
    # plain state has them: the same pixels at the same places of the window.
    places_js = ("[...['.links', '#action', '.actionbar']].map(s => {"
                 " const r = document.querySelector(s).getBoundingClientRect();"
                 " return [Math.floor(r.x), Math.floor(r.y), Math.ceil(r.width), Math.ceil(r.height)]; })")

    def look() -> tuple[list, list[list[int]]]:
        # No pointer over the window (a button rises under it); the window follows the page
        # with a lag under load: two pictures that agree.
        stage._x("xdotool", "mousemove", "0", "0")
        picture, again = None, stage._grab_window()
        deadline = time.monotonic() + 15
        while picture != again and time.monotonic() < deadline:
            time.sleep(0.5)
            picture, again = again, stage._grab_window()
        places = stage.js(places_js)
        return places, [crop_ppm(picture, tuple(box)) for box in places[:2]]

    stage.start_server()
    stage.start_launcher()
    install_through_update(stage)
    plain_places, plain_pixels = look()
    stage.stop_launcher()

    stage.start_server("--launcher-version", "1.1.0")
    stage.start_launcher()
    wait_for(lambda: stage.has_class("lupd", "show"), 10, "the self-update banner")
    places, pixels = look()
    assert places == plain_places, f"banner: {places} against {plain_places}"
    assert all(map(same_pixels, pixels, plain_pixels)), \
        "banner: the link row or the action button looks different"
    stage.stop_launcher()

    stage.stop_server()
    stage.start_launcher()
    stage.wait_status(lambda s: s.startswith("Update server unreachable"), 30, "the offline notice")
    places, pixels = look()
    assert places == plain_places, f"offline: {places} against {plain_places}"
    assert all(map(same_pixels, pixels, plain_pixels)), \
        "offline: the link row or the action button looks different"


JOURNEYS = {f.__name__: f for f in (first_install, play, repair, offline, self_update,
                                    self_update_unsigned, cheat_tool, install_progress,
                                    pause_update, close_during_update, layout)}


def main(argv: list[str]) -> int:
    if len(argv) != 1 or argv[0] not in JOURNEYS:
        print(f"usage: journeys.py {{{','.join(JOURNEYS)}}}", file=sys.stderr)
        return 2
    name = argv[0]
    try:
        with Stage(name) as stage:
            JOURNEYS[name](stage)
    except Exception:
        traceback.print_exc()
        return 1
    print(f"journey {name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
