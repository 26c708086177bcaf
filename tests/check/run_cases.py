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

if __name__ == "__main__":
    sys.exit(run.main())
