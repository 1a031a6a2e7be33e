#!/usr/bin/python3
"""Signed client releases for the Windows install tests, made with the release packer and
minisign keys:

    <out>/client.zip              its manifest signed by the publisher key (version 2.0.0)
    <out>/other-key.zip           the same client, its manifest signed by another key
    <out>/changed-bytes.zip       one file's bytes differ from the manifest (same sizes)
    <out>/unsigned.zip            no manifest
    <out>/windows-name.zip        its manifest lists a file named like a device (data/com1.pak)
    <out>/publisher.txt           the publisher's public key (base64 line)

Usage: make_signed_release.py PACKER OUT
"""

import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

VERSION = "2.0.0"
FILES = {"bin/engine.dll": b"engine 2.0.0", "readme.txt": b"readme 2.0.0",
         "data/maps/a.bin": b"map a"}


def main(packer: str, out: Path) -> None:
    # The keys stay outside the served folder.
    keys = out.with_name(out.name + "-keys")
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    # A fresh pair of each key for every run.
    shutil.rmtree(keys, ignore_errors=True)
    for key in ("publisher", "stranger"):
        subprocess.run([sys.executable, packer, "key", "--new", "--key-dir", str(keys / key)],
                       check=True, stdout=subprocess.DEVNULL)

    def pack(name: str, files: dict, stored: bool = False) -> Path:
        method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(out / name, "w", compression=method) as zf:
            for entry, data in files.items():
                zf.writestr(entry, data)
        return out / name

    def sign(archive: Path, key: str) -> None:
        subprocess.run([sys.executable, packer, "manifest", "--archive", str(archive),
                        "--version", VERSION, "--key-dir", str(keys / key)], check=True)

    sign(pack("client.zip", FILES), "publisher")
    sign(pack("other-key.zip", FILES), "stranger")
    pack("unsigned.zip", FILES)
    # The packer warns about the name and signs the release all the same.
    sign(pack("windows-name.zip", {**FILES, "data/com1.pak": b"port"}), "publisher")
    # Stored entries of equal length: the archives have one size, only the content differs.
    sign(pack("signed-bytes.zip", FILES, stored=True), "publisher")
    pack("changed-bytes.zip", {**FILES, "readme.txt": b"README 2.0.0"}, stored=True)
    for suffix in (".manifest", ".manifest.minisig"):
        (out / f"signed-bytes.zip{suffix}").rename(out / f"changed-bytes.zip{suffix}")

    lines = (keys / "publisher" / "publisher.pub").read_text().splitlines()
    (out / "publisher.txt").write_text(lines[1].strip())


if __name__ == "__main__":
    main(sys.argv[1], Path(sys.argv[2]))
