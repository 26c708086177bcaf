#!/usr/bin/python3
"""The finding table of zoknit-check: one small site per finding, played by the black-box runner.

Usage: run_cases.py --program PATH [--wine] [--host posix|win32] [-j N] [--keep] [CASE...]

The case folders under cases/ have the black-box runner's form (in/, args, stdout, status,
host variants; see tests/blackbox/run.py), and the same check holds after each run: the tree
is exactly as it was, since the checker writes nothing. Its console lines end in LF on POSIX
and CR LF on Windows, as a text stream's do. One more token: {cwd}, the folder the checker
runs in, as it prints whole paths.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "blackbox"))
import run  # noqa: E402

CASES = {}


def ConsoleLineEnd(target):
    return b"\r\n" if target.wine else b"\n"


def ShownFolder(target, cwd):
    """The folder the checker runs in as it prints it: Wine shows the Linux root as Z:."""
    real = os.path.realpath(cwd)
    return os.fsencode("Z:" + real.replace("/", "\\") if target.wine else real)


@run.Special(CASES, hosts=("win32",))
def page_name_invalid(target):
    """A matched Linux name with a colon, seen through Wine: the 123 that ends zoknit's run at
    that page. Made at run time, since no Windows checkout could hold the file."""
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"a.htm": b"A\r\n", "b:c.htm": b"B\r\n", "c.htm": b"C\r\n"})
        before = run.Snapshot(tmp)
        status, out, err = target.Run([b".\\*.htm", b"-oout"], tmp)
        lines = [b".\\b:c.htm:1:1: error: this name holds a \\, / or : that Windows reads as a "
                 b"separator, so it would name another file; zoknit refuses it with I/O error 123; "
                 b"zoknit stops the run here (status 1) and writes neither this page nor the "
                 b"pages after it; rename the file [page-name-invalid]",
                 b"zoknit-check: note: zoknit '.\\*.htm' reads 3 pages from '{cwd}\\' with 0 "
                 b"include files and writes 1 of them before it fails (status 1) into "
                 b"'{cwd}\\out\\', which it creates [run]"]
        problems = run.CheckRun(target, 2, run.Console(target, lines), status, out, err)
        if run.Snapshot(tmp) != before:
            problems.append("the checker changed the folder")
        return problems


if __name__ == "__main__":
    sys.exit(run.main(cases_dir=os.path.join(HERE, "cases"), line_end=ConsoleLineEnd,
                      tokens={"cwd": ShownFolder}, special=CASES))
