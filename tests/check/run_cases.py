#!/usr/bin/python3
"""The finding table of zoknit-check: one small site per finding, played by the black-box runner.

Usage: run_cases.py --program PATH [--wine] [--host posix|win32] [-j N] [--keep] [CASE...]

The case folders under cases/ have the black-box runner's form (in/, args, stdout, status,
host variants; see tests/blackbox/run.py), and the same check holds after each run: the tree
is exactly as it was, since the checker writes nothing. Its console lines end in LF on POSIX
and CR LF on Windows, as a text stream's do. One more token: {cwd}, the folder the checker
runs in, as it prints whole paths.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "blackbox"))
import run  # noqa: E402
from run import D  # noqa: E402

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


@run.Special(CASES, hosts=("posix", "win32"))
def wrong_options(target):
    """An unknown format or --fail-on level: status 2, one line on standard error, nothing
    checked."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"a.htm": b"A\r\n"})
        for option in (b"--format=xml", b"--fail-on=warnings", b"--format=", b"--fail-on=Error"):
            pattern = b".\\*.htm" if target.wine else b"./*.htm"
            status, out, err = target.Run([pattern, b"-oout", option], tmp)
            run.Check(problems, status == 2 and out == b"" and err.startswith(b"zoknit-check: ")
                      and err.count(b"\n") == 1,
                      "%s: status %d, stdout %r, stderr %r" % (option, status, out, err))
    return problems


def JsonNames(document):
    """Every name member of a --format=json document as bytes, read back by its documented
    rule: NAME_bytes in hex where the name is not UTF-8, else the string's UTF-8 bytes."""
    names = []

    def Member(obj, key):
        if key + "_bytes" in obj:
            names.append(bytes.fromhex(obj[key + "_bytes"]))
        else:
            names.append(obj[key].encode("utf-8"))

    for finding in document["findings"]:
        if "file" in finding:
            Member(finding, "file")
    for key in ("pattern", "in_path", "out_path"):
        Member(document["run"], key)
    for page in document["run"]["pages"]:
        Member(page, "in")
        Member(page, "out")
        for expansion in page.get("expansions", []):
            names.append(bytes.fromhex(expansion[3]) if len(expansion) > 3
                         else expansion[1].encode("utf-8"))
    return names


@run.Special(CASES)
def json_names_not_utf8(target):
    """Pages and includes named with byte E9 and with every byte a name can hold: the JSON
    document is strict UTF-8 JSON, and every name comes back byte for byte."""
    every = bytes(b for b in range(1, 256) if b != ord("/"))
    pages = {b"\xe9.htm": D(b"\xe9.inc") + b"\r\n" + D(b"\xc3\xa9.inc") + b"\r\n",
             every[:120] + b".htm": D(every[120:] + b".inc") + b"\r\n" + b"\x1a\x1a",
             b"\xc3\xa9\xff.htm": b"<!--#echo var=\"x\" -->\r\n"}
    includes = {b"\xe9.inc": b"E\r\n", b"\xc3\xa9.inc": b"U\r\n", every[120:] + b".inc": b"I\r\n"}
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(os.fsencode(tmp), {**pages, **includes})
        status, out, err = target.Run([b"./*.htm", b"-oout", b"-v", b"--format=json"], tmp)
        try:
            document = json.loads(out.decode("utf-8", errors="strict"))
        except ValueError as error:
            return ["the document is no strict UTF-8 JSON (%s):\n%r" % (error, out[:2000])]
        names = JsonNames(document)
        for name in list(pages) + list(includes):
            shown = name if name in includes else b"./" + name
            run.Check(problems, shown in names, "%r is not among the names read back" % shown)
        run.Check(problems, b"./\xe9.htm" in [bytes.fromhex(f["file_bytes"])
                                             for f in document["findings"] if "file_bytes" in f]
                  or any(p.get("in_bytes") == "2e2fe92e68746d" for p in document["run"]["pages"]),
                  "the page named with byte E9 has no in_bytes member")
        run.Check(problems, status == 1 and not err, "status %d, stderr %r" % (status, err))
    return problems


if __name__ == "__main__":
    sys.exit(run.main(cases_dir=os.path.join(HERE, "cases"), line_end=ConsoleLineEnd,
                      tokens={"cwd": ShownFolder}, special=CASES))
