#!/usr/bin/python3
"""Unpacks every fixture archive with the reader (zip_extract) and checks the result: the same
tree that Info-ZIP unzip or 7-Zip makes of the archive (or the expected files where no such
tool reads it), or the expected failure text.

Usage: zip_reader_test.py ZIP_EXTRACT [CASE...]
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "make_fixtures", os.path.join(HERE, "..", "..", "fixtures", "zip", "make_fixtures.py"))
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)


def reference_unpack(tool, archive, dest):
    os.makedirs(dest)
    if tool == "unzip":
        args = ["unzip", "-q", "-o", archive, "-d", dest]
    else:
        args = ["7zz", "x", "-y", "-o" + dest, archive]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def with_parents(tree):
    """The expected files plus the folders that unpacking them creates."""
    out = dict(tree)
    for name in list(out):
        parts = name.rstrip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            out.setdefault("/".join(parts[:i]) + "/", None)
    return list(out.items())


def check(extract, case, work):
    """Answers a list of problems (empty when the case passes)."""
    ours = os.path.join(work, case["name"], "ours")
    os.makedirs(ours)
    run = subprocess.run([extract, case["path"], ours], stdout=subprocess.PIPE, text=True,
                         timeout=120)
    lines = run.stdout.splitlines()
    skipped = [line[len("skipped: "):] for line in lines if line.startswith("skipped: ")]
    failures = [line for line in lines if not line.startswith("skipped: ")]
    if "open_error" in case:
        if run.returncode != 2 or not failures[0].startswith("open: " + case["open_error"]):
            return [f"expected open failure {case['open_error']!r}, got {run.returncode} {lines}"]
        return []
    if "entry_error" in case:
        text = failures[0].split(": ", 1)[1] if failures else ""
        expected = case["entry_error"]
        ok = text.startswith(expected) if expected else (
            text.startswith("invalid Zip archive: ") or text == "Invalid checksum")
        if run.returncode != 3 or not ok:
            return [f"expected entry failure {expected!r}, got {run.returncode} {lines}"]
        return []
    problems = []
    if run.returncode != 0:
        return [f"unpack failed ({run.returncode}): {lines} {run.stderr if run.stderr else ''}"]
    if sorted(skipped) != sorted(case.get("skipped", [])):
        problems.append(f"skipped {skipped}, expected {case.get('skipped', [])}")
    if "ref" in case:
        theirs = os.path.join(work, case["name"], "theirs")
        reference_unpack(case["ref"], case["path"], theirs)
        expected = fixtures.tree_files(theirs)
    else:
        expected = with_parents(case["tree"])
    got = fixtures.tree_files(ours)
    expected_map, got_map = dict(expected), dict(got)
    if sorted(expected_map) != sorted(got_map):
        problems.append(f"names differ: ours {sorted(got_map)} expected {sorted(expected_map)}")
    for name in sorted(set(expected_map) & set(got_map)):
        if expected_map[name] != got_map[name]:
            problems.append(f"{name}: content differs")
    return problems


def main():
    extract = os.path.abspath(sys.argv[1])
    if not os.access(extract, os.X_OK):
        sys.exit(f"not built: {extract} (cmake --build --preset <preset> --target zip_extract)")
    only = set(sys.argv[2:])
    with tempfile.TemporaryDirectory(prefix="zip-reader-test-") as work:
        cases = fixtures.make(os.path.join(work, "fixtures"))
        failed = 0
        for case in cases:
            if only and case["name"] not in only:
                continue
            problems = check(extract, case, work)
            print(("FAIL " if problems else "ok   ") + case["name"])
            for p in problems:
                print("     " + p)
            failed += bool(problems)
        print(f"{failed} of {len(cases)} cases failed")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
