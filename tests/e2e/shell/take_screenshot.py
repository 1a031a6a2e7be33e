"""Saves a picture of the launcher window as the X server shows it (not the page's own
rendering), for docs/screenshots/launcher.png.

    take_screenshot.py <launcher> <out.png>
"""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from stage import Stage, wait_for  # noqa: E402


def main() -> None:
    launcher, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    with Stage(launcher, "screenshot") as stage:
        (stage.game_dir / "version.txt").write_text("1.0.0\n")
        stage.start_launcher()
        wait_for(lambda: stage.js("document.getElementById('status').textContent") not in
                 ("", "Starting…"), 60, "the page's start-up")
        time.sleep(5)  # let the first paint and transitions settle
        window = wait_for(stage.window_id, 10, "the window")
        g = stage.geometry(window)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage", str(out)],
                       env=stage.env(), check=True, timeout=30)
    print(out)


if __name__ == "__main__":
    main()
