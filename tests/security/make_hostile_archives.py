#!/usr/bin/python3
"""Archives whose entry names try to leave the game directory, for the security checks.

Usage: make_hostile_archives.py OUTDIR EVIL_DIR. EVIL_DIR is an absolute folder outside the
game directory that some names point at. Writes:
  climbing.zip  every way a name can climb out or become absolute (all must be skipped),
                mixed with names that look odd but stay inside (all must be written)
  link.zip      a symbolic-link entry (Unix mode 0120777, made by Python's zipfile) pointing
                at EVIL_DIR, then a file entry below the link's name
"""
import importlib.util
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "make_fixtures", os.path.join(HERE, "..", "fixtures", "zip", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)

UTF8 = 0x0800


def climbing(evil):
    e = evil.encode()
    bad = [
        b"../evil-1.txt", b"..\\evil-2.txt", b"a/../../evil-3.txt", b"a\\..\\..\\evil-4.txt",
        b"a/..\\..\\evil-5.txt", b"./../evil-6.txt", b"a//../../evil-7.txt",
        b"a/b/../../../evil-8.txt", b"../" * 12 + b"tmp/evil-9.txt",
        b"/tmp/evil-10.txt", b"\\tmp\\evil-11.txt", e + b"/evil-12.txt",
        e.replace(b"/", b"\\") + b"\\evil-13.txt", b"//127.0.0.1/share/evil-14.txt",
        b"\\\\127.0.0.1\\share\\evil-15.txt", b"C:evil-16.txt", b"C:\\evil-17.txt",
        b"c:/evil-18.txt", b"..", b"../", b"..\\", b"evil-19.txt\0/../../x",
    ]
    entries = [fixtures.entry(name, b"evil") for name in bad]
    # A Unicode Path field (right checksum) carries the name that counts.
    for i, target in enumerate(["../evil-20.txt", "..\\evil-21.txt", evil + "/evil-22.txt"]):
        raw = f"innocent-{i}.txt".encode()
        entries.append(fixtures.entry(raw, b"evil", extra=fixtures.unicode_path_field(
            raw, target.encode())))
    good = [
        (b"inside/./kept-1.txt", 0), (b"inside/sub/../kept-2.txt", 0),
        (b"inside\\sub\\..\\kept-3.txt", 0), (b"...", 0), (b"inside/..../kept-4.txt", 0),
        # An overlong "." ("\xc0\xae") is not UTF-8: it becomes U+FFFD, a plain name.
        (b"\xc0\xae\xc0\xae/kept-5.txt", UTF8),
        # Code page 437 has no byte that reads as "/" or "\" beyond ASCII.
        (b"\xaf\xae\xae/kept-6.txt", 0),
    ]
    entries += [fixtures.entry(name, b"kept", flags=flags) for name, flags in good]
    return fixtures.build_zip(entries)


def main(outdir, evil):
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "climbing.zip"), "wb") as f:
        f.write(climbing(evil))
    with zipfile.ZipFile(os.path.join(outdir, "link.zip"), "w") as z:
        link = zipfile.ZipInfo("link")
        link.external_attr = 0o120777 << 16
        link.create_system = 3
        z.writestr(link, evil)
        z.writestr("link/evil-23.txt", "evil")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
