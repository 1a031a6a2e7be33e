#!/usr/bin/python3
"""Client archives with names spelt in more than one way, made with Python's zipfile, for the
Windows install tests of entry names.

Usage: make_name_archives.py OUTDIR. Writes:
  linked.zip     names that pass through a folder the player linked elsewhere:
                 link/../escaped.txt and link/./sub/../kept.txt
  spellings.zip  one file in two spellings that Windows takes for one: a.txt, then A.TXT
  staging.zip    names of the staging folder in other letter case (skipped on Windows), and
                 readme.txt
  data.zip       a.txt, and files in data/ (which the tests link to another file system)
"""
import os
import sys
import zipfile

ARCHIVES = {
    "linked.zip": [("link/../escaped.txt", "escaped"), ("link/./sub/../kept.txt", "kept")],
    "spellings.zip": [("a.txt", "first"), ("A.TXT", "second"), ("b.txt", "b")],
    "staging.zip": [(".TARNOVEK-STAGING/x.txt", "never"), ("./.Tarnovek-Staging/new/0", "never"),
                    ("readme.txt", "readme")],
    "data.zip": [("a.txt", "new a"), ("data/x.txt", "new x"), ("data/new/added.txt", "added")],
}


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, entries in ARCHIVES.items():
        with zipfile.ZipFile(os.path.join(outdir, name), "w") as archive:
            for entry, content in entries:
                archive.writestr(entry, content)


if __name__ == "__main__":
    main(sys.argv[1])
