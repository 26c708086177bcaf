#!/usr/bin/python3
"""The manual of zoknit-check renders without a groff warning and lists every finding id that
`zoknit-check --help` prints, and no other.

Usage: manual_test.py --program PATH --manual PATH
"""

import argparse
import re
import shutil
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--manual", required=True)
    opts = parser.parse_args()
    if not shutil.which("groff"):
        print("SKIP: groff is missing")
        return 77
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", opts.manual],
                              capture_output=True)
    if rendered.returncode != 0 or rendered.stdout or rendered.stderr:
        print("groff warns:\n" + (rendered.stdout + rendered.stderr).decode(errors="replace"))
        return 1
    help_text = subprocess.run([opts.program, "--help"], capture_output=True, check=True).stdout
    ids = re.findall(rb"^  ([a-z][a-z-]+) +(?:error|warning|note) ", help_text, re.M)
    with open(opts.manual, "rb") as f:
        manual = f.read()
    findings = manual.split(b".SH FINDINGS", 1)[1].split(b"\n.SH ", 1)[0]
    listed = [m.replace(b"\\-", b"-") for m in re.findall(rb"^\.TP\n\.B ([a-z\\-]+)$", findings, re.M)]
    if sorted(ids) != sorted(listed) or not ids:
        print("--help lists %s\nthe manual lists %s" % (ids, listed))
        return 1
    print("%d finding ids in both" % len(ids))
    return 0


if __name__ == "__main__":
    sys.exit(main())
