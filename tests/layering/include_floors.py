#!/usr/bin/env python3
"""The launcher's libraries stand on floors: a folder of src/ includes only folders on floors
below its own, so the delivery's stages read bottom-up and nothing includes upward (a stage
that needs a type of a stage above it means the type sits on the wrong floor).

Usage: include_floors.py SRC_DIR. Prints every include that breaks the rule and exits 1."""
import pathlib
import re
import sys

# Lowest floor first; folders on one floor do not include each other.
FLOORS = [
    ["platform", "host"],
    ["text", "zip", "net"],
    ["delivery/progress"],
    ["delivery/staging"],
    ["delivery/release_check"],
    ["delivery/plan"],
    ["delivery/unpack"],
    ["delivery/fetch"],
    ["delivery/pieces"],
    ["install", "process"],
    ["commands"],
    ["shell"],
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(relative: str) -> str | None:
    parts = relative.split("/")
    name = "/".join(parts[:2]) if parts[0] == "delivery" else parts[0]
    return name if len(parts) > 1 else None


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(src).as_posix()
        own = folder_of(relative)
        if own not in FLOOR_OF:
            faults.append(f"{relative}: its folder {own} is on no floor")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            other = folder_of(included)
            # Generated headers (launcher_config.h) and SDK headers name no folder of src/.
            if other is None or other == own or not (src / included).exists():
                continue
            if other not in FLOOR_OF:
                faults.append(f"{relative}: includes {included}, whose folder is on no floor")
            elif FLOOR_OF[other] >= FLOOR_OF[own]:
                faults.append(f"{relative}: includes {included}, on the same floor or above")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
