"""The studio's launcher installer for Linux in the studio release test.

The project builds the Windows installer (installer/launcher.nsi); on Linux the installer a
launcher update starts is the studio's own program, checked by its detached minisign signature
and started with no argument. This one is a self-extracting shell script: the launcher
executable (its debug information stripped) follows the script's text, and the script puts it
into the folder it installs to by a rename over the launcher there (a running launcher keeps
its old file), then appends the launcher version to a record file, so the test knows when the
update is in place.
"""

from __future__ import annotations

import shlex
import subprocess
from pathlib import Path

# The payload's start is written with a fixed width, so the script's length does not depend on it.
_SCRIPT = """#!/bin/sh
# TARNOVEK Launcher {version} for Linux: installs the launcher that follows this script.
set -eu
folder={folder}
new="$folder/.tarnovek-launcher.new"
tail -c +{offset:010d} "$0" >"$new"
chmod 755 "$new"
mv -f "$new" "$folder/tarnovek-launcher"
echo {version} >>{record}
exit 0
"""


def make_installer(launcher: Path, version: str, folder: Path, record: Path, out: Path) -> Path:
    """Writes the installer of `launcher` (version `version`) that installs into `folder` and
    records its run in `record`, as `out`."""
    out.parent.mkdir(parents=True, exist_ok=True)
    stripped = out.with_name(out.name + ".launcher")
    subprocess.run(["strip", "--strip-debug", "-o", str(stripped), str(launcher)], check=True,
                   timeout=120)
    values = {"version": shlex.quote(version), "folder": shlex.quote(str(folder)),
              "record": shlex.quote(str(record))}
    length = len(_SCRIPT.format(offset=0, **values).encode())
    script = _SCRIPT.format(offset=length + 1, **values).encode()
    assert len(script) == length
    out.write_bytes(script + stripped.read_bytes())
    stripped.unlink()
    out.chmod(0o755)
    return out
