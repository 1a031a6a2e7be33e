#!/usr/bin/python3
"""Client archives for the Windows install tests of file names, made with Python's zipfile:

    <out>/windows-names.zip  normal files between names Windows cannot hold as files (devices,
                             a trailing blank or dot, a colon, a question mark)
    <out>/deep.zip           a client whose deepest file lies more than 300 characters below the
                             game directory

Usage: make_name_fixtures.py OUT
"""

import sys
import zipfile
from pathlib import Path

# In archive order; None marks a name that must never reach the file system on Windows.
NAMES = [
    ("readme.txt", b"readme"),
    ("nul", None),
    ("bin/engine.dll", b"engine"),
    ("NUL.txt", None),
    ("data/com1.pak", None),
    ("data/maps/a.bin", b"map a"),
    ("Con ", None),
    ("trail.", None),
    ("a:b", None),
    ("x?.txt", None),
    ("data/ok.pak", b"ok"),
]

DEEP_FOLDER = "/".join(f"level {i} of a deeply nested client folder tree.." + "x" for i in range(6))


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(out / "windows-names.zip", "w", compression=zipfile.ZIP_DEFLATED) as zf:
        for name, data in NAMES:
            zf.writestr(name, data if data is not None else b"must not be written: " + name.encode())
    with zipfile.ZipFile(out / "deep.zip", "w", compression=zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("readme.txt", b"deep client")
        zf.writestr(f"{DEEP_FOLDER}/engine.pak", b"deep engine " * 1000)
        zf.writestr(f"{DEEP_FOLDER}/data.pak", b"deep data " * 1000)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
