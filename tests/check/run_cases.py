#!/usr/bin/python3
"""The finding table of zoknit-check: one small site per finding, played by the black-box runner.

Usage: run_cases.py --program PATH [--wine] [--host posix|win32] [-j N] [--keep] [CASE...]

The case folders under cases/ have the black-box runner's form (in/, args, stdout, status,
host variants; see tests/blackbox/run.py), and the same check holds after each run: the tree
is exactly as it was, since the checker writes nothing. Its console lines end in LF on POSIX
and CR LF on Windows, as a text stream's do. One more token: {cwd}, the folder the checker
runs in, as it prints whole paths.
"""

import contextlib
import os
import resource
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "blackbox"))
import run  # noqa: E402
from differential import Unwritable  # noqa: E402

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


@run.Special(hosts=("win32",))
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

def CheckUnwritable(target, files, unwritable, args, status, lines, making=Unwritable):
    """Runs the checker on `files` with the names in `unwritable` made unwritable by `making`
    (folders where no file has the name)."""
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, files)
        for name in unwritable:
            if name not in files:
                os.makedirs(os.path.join(tmp, name), exist_ok=True)
        with making([os.path.join(tmp, name) for name in unwritable]):
            before = run.Snapshot(tmp)
            got = target.Run(args, tmp)
            problems = run.CheckRun(target, status, run.Console(target, lines), *got)
            if run.Snapshot(tmp) != before:
                problems.append("the checker changed the folder")
        return problems


PAGES = {"a.htm": b"A\r\n", "b.htm": b"B\r\n"}


@run.Special()
def output_unwritable(target):
    """An output folder that exists and refuses a new file: zoknit fails at the first page's
    write."""
    return CheckUnwritable(target, PAGES, ["out"], [b"./*.htm", b"-oout", b"-q"], 2, [
        b"./a.htm:1:1: error: zoknit can't write this page: the output folder 'out/' refuses "
        b"this user a new file (File access denied); zoknit stops the run here (status 1) and "
        b"writes neither this page nor the pages after it; give -o a folder that this user may "
        b"write [output-unwritable]"])


@run.Special()
def output_parent_unwritable(target):
    """An output folder to be made in a folder that refuses it: zoknit fails before a page."""
    return CheckUnwritable(target, PAGES, ["dist"], [b"./*.htm", b"-odist/new", b"-q"], 2, [
        b"zoknit-check: error: the output folder 'dist/new/' can't be made: its parent 'dist/' "
        b"refuses this user a new folder; zoknit fails with File access denied before it reads "
        b"a page (status 1); give -o a folder that this user may write [output-unwritable]"])


@run.Special()
def output_default_unwritable(target):
    """No -o, the program installed in a folder that refuses a new folder: the default output
    folder beside it can't be made."""
    with run.TempFolder() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(target.program, bin_dir)
        installed = run.Target(os.path.join(bin_dir, os.path.basename(target.program)),
                               target.wine, target.host, emulator=[os.fsdecode(a) for a in target.emulator])
        with Unwritable([bin_dir]):
            return CheckUnwritable(installed, PAGES, [], [b"./*.htm", b"-q"], 2, [
                b"zoknit-check: warning: no -o: zoknit writes the pages into "
                b"'{progdir}zoknit-out/', beside the program; give the output folder as -oFOLDER "
                b"[no-o]",
                b"zoknit-check: error: the output folder '{progdir}zoknit-out/' can't be made: "
                b"its parent '{progdir}' refuses this user a new folder; zoknit fails with File "
                b"access denied before it reads a page (status 1); give -o a folder that this "
                b"user may write [output-unwritable]"])


@run.Special()
def output_file_unwritable(target):
    """An output page that exists and refuses a write: zoknit fails at that page."""
    return CheckUnwritable(target, dict(PAGES, **{"out/b.htm": b"old\r\n"}), ["out/b.htm"],
                           [b"./*.htm", b"-oout", b"-q"], 2, [
        b"./b.htm:1:1: error: zoknit can't write this page: its output file 'out/b.htm' exists "
        b"and refuses this user (File access denied); zoknit stops the run here (status 1) and "
        b"writes neither this page nor the pages after it; make it writable or remove it "
        b"[output-file-unwritable]"])


@contextlib.contextmanager
def ReadOnlyAttribute(paths):
    """Files without write permission, which Wine shows with the read-only attribute."""
    for path in paths:
        os.chmod(path, 0o444)
    try:
        yield
    finally:
        for path in paths:
            os.chmod(path, 0o644)


@run.Special(hosts=("win32",))
def output_file_read_only(target):
    """Windows: an output page with the read-only attribute. (Wine run as root still lets
    zoknit replace it; Windows does not, so the differential test holds this case on POSIX
    only.)"""
    return CheckUnwritable(target, dict(PAGES, **{"out/b.htm": b"old\r\n"}), ["out/b.htm"],
                           [b".\\*.htm", b"-oout", b"-q"], 2, [
        b".\\b.htm:1:1: error: zoknit can't write this page: its output file 'out\\b.htm' "
        b"exists and refuses this user (File access denied); zoknit stops the run here "
        b"(status 1) and writes neither this page nor the pages after it; make it writable "
        b"or remove it [output-file-unwritable]"], making=ReadOnlyAttribute)


@run.Special()
def open_file_limit(target):
    """An include chain deeper than the open-file limit: zoknit's open fails at the depth where
    the limit, less the three standard handles, is used up."""
    if target.emulator:
        raise run.Skip("qemu-user holds descriptors of its own")
    files = {"page.htm": run.D(b"f0.inc") + b"\r\n", "f12.inc": b"end\r\n"}
    for i in range(12):
        files["f%d.inc" % i] = run.D(b"f%d.inc" % (i + 1)) + b"\r\n"
    limit = 10
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, files)
        got = target.Run([b"./*.htm", b"-oout", b"-q"], tmp, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (limit, hard)))
        return run.CheckRun(target, 2, run.Console(target, [
            b"f5.inc:1:1: error: zoknit fails to open 'f6.inc' (Too many open files): the include "
            b"chain is 8 files deep here, zoknit holds each of them open, and the open-file limit "
            b"is 10 (ulimit -n), 3 of them for the standard handles; zoknit stops the run here "
            b"(status 1) and writes neither this page nor the pages after it; raise the limit or "
            b"nest less deep [open-file-limit]"]), *got)


if __name__ == "__main__":
    sys.exit(run.main())
