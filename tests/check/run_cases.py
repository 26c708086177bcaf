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

run.CASES_DIR = os.path.join(HERE, "cases")
run.SPECIAL.clear()
if "--wine" not in sys.argv:
    run.CRLF = b"\n"

_console_tokens = run.ConsoleTokens


def ConsoleTokens(target):
    tokens = _console_tokens(target)
    tokens["cwd"] = b"{cwd}"  # put into the actual output by Run below
    return tokens


_target_run = run.Target.Run


def Run(self, args, cwd, **popen):
    status, out, err = _target_run(self, args, cwd, **popen)
    real = os.path.realpath(cwd)
    shown = "Z:" + real.replace("/", "\\") if self.wine else real
    return status, out.replace(os.fsencode(shown), b"{cwd}"), err


run.ConsoleTokens = ConsoleTokens
run.Target.Run = Run


# Matched Linux names that Windows would take as another file's, the name that zoknit-check
# shows for each, and why.
INVALID_NAMES = [
    ("b:c.htm", b"b:c.htm", b"this name holds a \\, / or : that Windows reads as a separator"),
    ("b\u0101.htm", b"b?.htm", b"this name holds a character outside the ANSI code page, which "
     b"Windows' search hands back as a ?"),
    ("b.htm.", b"b.htm.", b"this name ends in a dot or a blank, which Windows drops when it "
     b"opens a name"),
    ("b.htm ", b"b.htm ", b"this name ends in a dot or a blank, which Windows drops when it "
     b"opens a name"),
]


@run.Special(hosts=("win32",))
def page_name_invalid(target):
    """Matched Linux names seen through Wine that Windows can't hold or would take as another
    (a colon, a character outside the code page, a final dot or blank): the 123 that ends
    zoknit's run at that page. Made at run time, since no Windows checkout could hold them."""
    problems = []
    for name, shown, why in INVALID_NAMES:
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, {"a.htm": b"A\r\n", name: b"B\r\n", "c.htm": b"C\r\n"})
            before = run.Snapshot(tmp)
            status, out, err = target.Run([b".\\*.htm*", b"-oout"], tmp)
            lines = [b".\\" + shown + b":1:1: error: " + why + b", so it would name another "
                     b"file; zoknit refuses it with I/O error 123; zoknit stops the run here "
                     b"(status 1) and writes neither this page nor the pages after it; rename "
                     b"the file [page-name-invalid]",
                     b"zoknit-check: note: zoknit '.\\*.htm*' reads 3 pages from '{cwd}\\' "
                     b"with 0 include files and writes 1 of them before it fails (status 1) into "
                     b"'{cwd}\\out\\', which it creates [run]"]
            found = run.CheckRun(target, 2, run.Console(target, lines), status, out, err)
            problems += ["%r: %s" % (name, p) for p in found]
            if run.Snapshot(tmp) != before:
                problems.append("%r: the checker changed the folder" % name)
    return problems


@run.Special(hosts=("posix",))
def program_path_unreadable(target):
    """The checker in a folder whose path the system can't give, where zoknit fails with 206 on
    a bare pattern or without -o: no prediction from the current folder, a word on standard
    error and status 2; with a folder and -o it predicts as usual."""
    problems = []
    files = {"p.htm": b"far\r\n"}
    with run.ProgramBeyondPathLimit(target, files) as (check, here):
        run.WriteFiles(here, {"p.htm": b"here\r\n"})
        for args in ([b"p.htm", b"-oout"], [b"./p.htm"]):
            status, out, err = check(args)
            words = (b"zoknit-check: the program's own path can't be had (I/O error 206), and "
                     b"zoknit, beside it, fails the same way: give the pattern a folder and give "
                     b"-o\n")
            if (status, out, err) != (2, b"", words):
                problems.append("%r: status %d, stdout %r, stderr %r" % (args, status, out, err))
        status, out, err = check([b"./p.htm", b"-oout"])
        if status != 0 or b"reads 1 page" not in out:
            problems.append("with -o: status %d, stdout %r, stderr %r" % (status, out, err))
    return problems


if __name__ == "__main__":
    sys.exit(run.main())
