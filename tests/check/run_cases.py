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
import json
import os
import re
import resource
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "blackbox"))
import run  # noqa: E402
import scripted_cases  # noqa: E402
from run import D  # noqa: E402
from differential import Unwritable  # noqa: E402

CASES = {}
CASES_FOLDER = os.path.join(HERE, "cases")


def ConsoleLineEnd(target):
    return b"\r\n" if target.wine else b"\n"


def ShownFolder(target, cwd):
    """The folder the checker runs in as it prints it: Wine shows the Linux root as Z:."""
    real = os.path.realpath(cwd)
    return os.fsencode("Z:" + real.replace("/", "\\") if target.wine else real)


# Matched Linux names that Windows would take as another file's, the name that zoknit-check
# shows for each, and why.
INVALID_NAMES = [
    ("b:c.htm", b"b:c.htm", b"it holds a \\, / or : that Windows reads as a separator"),
    ("b\u0101.htm", b"b?.htm", b"it holds a character outside the ANSI code page, which "
     b"Windows' search hands back as a ?"),
    ("b.htm.", b"b.htm.", b"it ends in a dot or a blank, which Windows drops when it opens a name"),
    ("b.htm ", b"b.htm ", b"it ends in a dot or a blank, which Windows drops when it opens a name"),
]


@run.Special(CASES, hosts=("win32",))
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
            lines = [b".\\" + shown + b":1:1: error: zoknit refuses this name with I/O error "
                     b"123: " + why + b" [page-name-invalid]",
                     b"zoknit-check: note: it would name another file; rename the file",
                     b"zoknit-check: note: zoknit stops the run here (status 1) and writes "
                     b"neither this page nor the pages after it",
                     b"zoknit-check: note: zoknit '.\\*.htm*' reads 3 pages with 0 include files "
                     b"and writes 1 of them before it fails (status 1) [run]",
                     b"zoknit-check: note: the pages are read from '{cwd}\\'",
                     b"zoknit-check: note: they are written into '{cwd}\\out\\', which zoknit "
                     b"creates"]
            found = run.CheckRun(target, 2, run.Console(target, lines), status, out, err)
            problems += ["%r: %s" % (name, p) for p in found]
            if run.Snapshot(tmp) != before:
                problems.append("%r: the checker changed the folder" % name)
    return problems


@run.Special(CASES, hosts=("posix",))
def program_path_unreadable(target):
    """The checker in a folder whose path the system can't give, where zoknit fails with 206 on
    a bare pattern or without -o: no prediction from the current folder, a word on standard
    error and status 2; with a folder and -o it predicts as usual."""
    problems = []
    files = {"p.htm": b"far\r\n"}
    with scripted_cases.ProgramBeyondPathLimit(target, files) as (check, here):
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


@run.Special(CASES, hosts=("posix", "win32"))
def view_options(target):
    """--pages-using prints the pages one a line and no findings, status 0 or 1; --graph into a
    folder that is not there: the findings, a word on standard error and status 2, and no
    file; an empty value, or --pages-using with a format it has not: status 2, one line on
    standard error."""
    problems = []
    sep, nl = (b"\\", b"\r\n") if target.wine else (b"/", b"\n")
    pattern = b"." + sep + b"*.htm"
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"a.htm": b'<!--#include file="i.inc"-->\r\n', "b.htm": b"B\r\n",
                             "i.inc": b"I\r\n"})
        before = run.Snapshot(tmp)
        for query, want_status, want_out in ((b"i.inc", 0, b"." + sep + b"a.htm" + nl),
                                             (b"." + sep + b"b.htm", 0, b"." + sep + b"b.htm" + nl),
                                             (b"x.inc", 1, b"")):
            status, out, err = target.Run([pattern, b"-oout", b"--pages-using=" + query], tmp)
            run.Check(problems, (status, out, err) == (want_status, want_out, b""),
                      "--pages-using=%r: status %d, stdout %r, stderr %r" % (query, status, out, err))
        status, out, err = target.Run([pattern, b"-oout", b"--graph=nothere" + sep + b"g.dot"], tmp)
        run.Check(problems, status == 2 and b"[run]" in out and err.startswith(b"zoknit-check: can't write"),
                  "--graph into no folder: status %d, stdout %r, stderr %r" % (status, out, err))
        for options in ([b"--graph="], [b"--pages-using="], [b"--findings-in="],
                        [b"--stdin-filename="], [b"--pages-using=i.inc", b"--format=sarif"],
                        [b"--format=github", b"--pages-using=i.inc"]):
            status, out, err = target.Run([pattern, b"-oout"] + options, tmp)
            run.Check(problems, status == 2 and out == b"" and err.startswith(b"zoknit-check: ")
                      and err.count(b"\n") == 1,
                      "%r: status %d, stdout %r, stderr %r" % (options, status, out, err))
        run.Check(problems, run.Snapshot(tmp) == before, "the checker changed the folder")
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


def Ids(out):
    """The ids of the findings in the checker's text output, in order."""
    return [line[line.rindex(b"[") + 1:-1] for line in out.split(b"\n") if line.endswith(b"]")]


@run.Special(CASES)
def fifos(target):
    """FIFOs where zoknit opens nothing (beside the including file, in the output folder's
    place), and a page's include that is a FIFO, which zoknit waits at: the checker opens none
    of them and ends on each."""
    problems = []
    cases = [
        # (what, files, FIFOs, args, status, ids)
        ("a FIFO beside the including file, the include opening from the current folder",
         {"head.inc": b"H\r\n", "sub/page.htm": run.D(b"head.inc") + b"\r\n"}, ["sub/head.inc"],
         [b"sub/page.htm", b"-oout", b"-q"], 1, [b"include-elsewhere"]),
        ("a FIFO beside the including file, the include missing in the current folder",
         {"sub/page.htm": run.D(b"x.inc") + b"\r\n"}, ["sub/x.inc"],
         [b"sub/page.htm", b"-oout", b"-q"], 2, [b"include-not-found"]),
        ("a FIFO where the output folder should be",
         {"page.htm": b"P\r\n"}, ["out"], [b"./page.htm", b"-oout", b"-q"], 2,
         [b"output-not-folder"]),
        ("an include that is a FIFO",
         {"page.htm": run.D(b"pipe.inc") + b"\r\n"}, ["pipe.inc"],
         [b"./page.htm", b"-oout", b"-q"], 1, [b"named-pipe"]),
        ("a page that is a FIFO",
         {"a.htm": b"A\r\n"}, ["b.htm"], [b"./*.htm", b"-oout", b"-q"], 1, [b"named-pipe"]),
    ]
    for what, files, fifos, args, status, ids in cases:
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, files)
            for name in fifos:
                os.mkfifo(os.path.join(tmp, name))
            before = run.Snapshot(tmp)
            try:
                got, out, err = target.Run(args, tmp)
            except AssertionError as e:
                problems.append("%s: %s" % (what, e))
                continue
            if got != status or Ids(out) != ids or err:
                problems.append("%s: status %d, ids %r, stderr %r; expected %d, %r\n%s" % (
                    what, got, Ids(out), err, status, ids, out.decode(errors="replace")))
            if run.Snapshot(tmp) != before:
                problems.append("%s: the checker changed the folder" % what)
    return problems


def CycleSite(tmp, count):
    """page.htm includes c0000.inc, which includes c0001.inc, and so on; each of them also
    includes c0000.inc again: `count` include cycles, the longest of `count` files."""
    names = [b"c%04d.inc" % i for i in range(count)]
    files = {"page.htm": run.D(names[0]) + b"\r\n"}
    for i, name in enumerate(names):
        first = run.D(names[i + 1]) if i + 1 < count else b"end"
        files[os.fsdecode(name)] = first + b"\r\n" + run.D(names[0]) + b"\r\n"
    run.WriteFiles(tmp, files)


@run.Special(CASES)
def out_of_memory(target):
    """Whatever the memory limit, the checker ends with its findings or with one line on
    standard error that says that memory ran out, status 2: never by std::terminate."""
    scripted_cases.SkipWithoutAddressLimit(target)
    problems = []
    with run.TempFolder() as tmp:
        CycleSite(tmp, 2000)
        args = [b"./page.htm", b"-oout", b"-q"]
        status, expected, _ = target.Run(args, tmp)
        low, high = 1 << 20, 512 << 20
        if scripted_cases.RunLimited(target, args, tmp, high) is None:
            raise run.Skip("the checker does not start even with 512 MiB")
        while high - low > 4096:
            mid = (low + high) // 2 // 4096 * 4096
            if scripted_cases.RunLimited(target, args, tmp, mid) is None:
                low = mid
            else:
                high = mid
        limit, ran_out, ended = high, 0, False
        while not ended and limit < high + (256 << 20) and len(problems) < 5:
            result = scripted_cases.RunLimited(target, args, tmp, limit)
            limit += 16 << 10 if limit < high + (1 << 20) else 256 << 10
            if result is None:
                continue
            got, out, err = result
            if (got, out, err) == (status, expected, b""):
                ended = True
            elif got == 2 and err == OUT_OF_MEMORY:
                ran_out += 1
            else:
                problems.append("at a limit of %d KiB: status %d, stdout ends %r, stderr %r"
                                % (limit >> 10, got, out[-120:], err[-200:]))
        run.Check(problems, ended, "no limit up to %d KiB let the check end" % (limit >> 10))
        run.Check(problems, ran_out > 0, "memory ran out at no limit")
    return problems


OUT_OF_MEMORY = b"zoknit-check: out of memory: the check was not finished\n"


@run.Special(CASES)
def stdout_nonblocking(target):
    """A non-blocking standard output that is full for a while: the checker waits and goes on,
    and prints what it prints on a blocking one."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"p.htm": (b"<!--#echo var=\"x\"-->\r\n") * 3000})
        args = [b"./p.htm", b"-oout"]
        expected_status, expected_out, _ = target.Run(args, tmp)
        run.Check(problems, len(expected_out) > 4 * 65536, "only %d bytes of output" % len(expected_out))
        status, data, err = scripted_cases.RunOnFullPipe(target, args, tmp)
        run.Check(problems, (status, err) == (expected_status, b""),
                  "status %d, stderr %r; expected %d" % (status, err, expected_status))
        shown = data.replace(os.fsencode(os.path.realpath(tmp)), b"{cwd}")
        run.Check(problems, shown == expected_out, "%d bytes arrived, expected %d" % (
            len(shown), len(expected_out)))
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def long_cycles(target):
    """A chain of 2000 includes, each of which also includes the first again: 2000 cycles, the
    longest of 2000 files. Each cycle's finding shows its first and last files only, so the
    output grows with the count of cycles, not with their lengths added up."""
    problems = []
    count = 2000
    with run.TempFolder() as tmp:
        CycleSite(tmp, count)
        status, out, err = target.Run([b"." + target.sep + b"page.htm", b"-oout", b"-q"], tmp)
        lines = out.split(run.CRLF if target.wine else b"\n")
        cycles = [l for l in lines if l.endswith(b"[circular-include]")]
        run.Check(problems, (status, len(cycles), err) == (1, count, b""),
                  "status %d, %d cycles, stderr %r; expected 1, %d" % (status, len(cycles), err,
                                                                     count))
        run.Check(problems, len(out) < count * 1000,
                  "%d bytes of output for %d cycles" % (len(out), count))
        longest = b"c1999.inc:2:1: warning: zoknit cuts an include cycle here, back to " \
                  b"'c0000.inc' (2000 files): it prints \"Circular include\" and leaves the " \
                  b"directive out [circular-include]"
        run.Check(problems, longest in lines, "no finding of the longest cycle:\n%s" % lines[-10:])
        if longest in lines:
            at = lines.index(longest)
            notes = [b"c%04d.inc:1:1: note: 'c%04d.inc' includes 'c%04d.inc'" % (i, i, i + 1)
                     for i in (0, 1, 2)]
            notes.append(b"zoknit-check: note: ... 1993 more files of the cycle ...")
            notes += [b"c%04d.inc:1:1: note: 'c%04d.inc' includes 'c%04d.inc'" % (i, i, i + 1)
                      for i in (1996, 1997, 1998)]
            run.Check(problems, lines[at + 1:at + 8] == notes,
                      "the longest cycle's notes:\n%s" % b"\n".join(lines[at + 1:at + 9]).decode())
    return problems


@run.Special(CASES)
def names_with_line_ends(target):
    """Names holding LF, CR and other control bytes are printed escaped: one finding, one line
    (its notes on lines of their own)."""
    problems = []
    with run.TempFolder() as tmp:
        # A CR in an include name would end zoknit's line; an LF is part of it.
        run.WriteFiles(tmp, {"a\rb\nc.htm": run.D(b"x\ny\x01.inc") + b"\r\n"})
        status, out, err = target.Run([b"./*.htm", b"-oout", b"-q"], tmp)
        lines = [b"./a\\rb\\nc.htm:1:1: error: zoknit can't open 'x\\ny\\x01.inc' (File not found) "
                 b"[include-not-found]",
                 b"zoknit-check: note: zoknit opens include names from the folder it runs in, "
                 b"not from the including file's: this one is '{cwd}/x\\ny\\x01.inc'",
                 b"zoknit-check: note: no file of that name lies beside the including file either",
                 b"zoknit-check: note: zoknit stops the run here (status 1) and writes neither "
                 b"this page nor the pages after it"]
        problems += run.CheckRun(target, 2, run.Console(target, lines), status, out, err)
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def short_first_lines(target):
    """Every finding's first line in the table says what happens in about 120 characters, the
    names it quotes aside; the reasons and the advice are on its note lines."""
    problems = []
    finding = re.compile(r"^(?:zoknit-check|.+?:\d+:\d+): (?:error|warning|note): (.*) \[[a-z-]+\]$")
    for case in sorted(os.listdir(CASES_FOLDER)):
        folder = os.path.join(CASES_FOLDER, case)
        for name in sorted(n for n in os.listdir(folder) if n.startswith("stdout")):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    m = finding.match(line)
                    if m and len(re.sub(r"'[^']*'", "''", m.group(1))) > 120:
                        problems.append("%s/%s: %s" % (case, name, line))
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
STOP_NOTE = (b"zoknit-check: note: zoknit stops the run here (status 1) and writes neither this "
             b"page nor the pages after it")


@run.Special(CASES)
def output_unwritable(target):
    """An output folder that exists and refuses a new file: zoknit fails at the first page's
    write."""
    return CheckUnwritable(target, PAGES, ["out"], [b"./*.htm", b"-oout", b"-q"], 2, [
        b"./a.htm:1:1: error: zoknit can't write this page: the output folder 'out/' refuses "
        b"this user a new file (File access denied) [output-unwritable]",
        b"zoknit-check: note: give -o a folder that this user may write",
        STOP_NOTE])


# What the checker says when it finds the output folder can't be made in its parent.
def ParentRefuses(folder, parent):
    return [b"zoknit-check: error: the output folder '" + folder + b"' can't be made: its "
            b"parent '" + parent + b"' refuses this user a new folder [output-unwritable]",
            b"zoknit-check: note: zoknit fails with File access denied before it reads a page "
            b"(status 1)",
            b"zoknit-check: note: give -o a folder that this user may write"]


@run.Special(CASES)
def output_parent_unwritable(target):
    """An output folder to be made in a folder that refuses it: zoknit fails before a page."""
    return CheckUnwritable(target, PAGES, ["dist"], [b"./*.htm", b"-odist/new", b"-q"], 2,
                           ParentRefuses(b"dist/new/", b"dist/"))


@run.Special(CASES)
def output_default_unwritable(target):
    """No -o, the program installed in a folder that refuses a new folder: the default output
    folder beside it can't be made."""
    with run.TempFolder() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(target.program, bin_dir)
        installed = run.Target(os.path.join(bin_dir, os.path.basename(target.program)),
                               target.wine, target.host,
                               emulator=[os.fsdecode(a) for a in target.emulator])
        installed.line_end, installed.tokens = target.line_end, target.tokens
        with Unwritable([bin_dir]):
            return CheckUnwritable(installed, PAGES, [], [b"./*.htm", b"-q"], 2, [
                b"zoknit-check: warning: no -o: zoknit writes the pages into "
                b"'{progdir}zoknit-out/', beside the program [no-o]",
                b"zoknit-check: note: give the output folder as -oFOLDER",
            ] + ParentRefuses(b"{progdir}zoknit-out/", b"{progdir}"))


@run.Special(CASES)
def output_file_unwritable(target):
    """An output page that exists and refuses a write: zoknit fails at that page."""
    return CheckUnwritable(target, dict(PAGES, **{"out/b.htm": b"old\r\n"}), ["out/b.htm"],
                           [b"./*.htm", b"-oout", b"-q"], 2, [
        b"./b.htm:1:1: error: zoknit can't write this page: its output file 'out/b.htm' exists "
        b"and refuses this user (File access denied) [output-file-unwritable]",
        b"zoknit-check: note: make it writable or remove it",
        STOP_NOTE])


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


@run.Special(CASES, hosts=("win32",))
def output_file_read_only(target):
    """Windows: an output page with the read-only attribute. (Wine run as root still lets
    zoknit replace it; Windows does not, so the differential test holds this case on POSIX
    only.)"""
    return CheckUnwritable(target, dict(PAGES, **{"out/b.htm": b"old\r\n"}), ["out/b.htm"],
                           [b".\\*.htm", b"-oout", b"-q"], 2, [
        b".\\b.htm:1:1: error: zoknit can't write this page: its output file 'out\\b.htm' "
        b"exists and refuses this user (File access denied) [output-file-unwritable]",
        b"zoknit-check: note: make it writable or remove it", STOP_NOTE], making=ReadOnlyAttribute)


@run.Special(CASES)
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
            b"f5.inc:1:1: error: zoknit fails to open 'f6.inc' (Too many open files) "
            b"[open-file-limit]",
            b"zoknit-check: note: the include chain is 8 files deep here, zoknit holds each of "
            b"them open, and the open-file limit is 10 (ulimit -n), 3 of them open before the run "
            b"(the standard handles among them)",
            STOP_NOTE,
            b"zoknit-check: note: raise the limit or nest less deep"]), *got)



@run.Special(CASES)
def own_output_in_the_run(target):
    """The checker's standard output going to a file that the pattern matches: that file is no
    file of zoknit's run, so the prediction is the one without the redirection."""
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"in/a.htm": b"A\r\n"})
        _, alone, _ = target.Run([b"in/*.htm", b"-oout", b"-q"], tmp)
        with open(os.path.join(tmp, "in", "b.htm"), "wb") as f:
            status, _, err = target.Run([b"in/*.htm", b"-oout", b"-q"], tmp, stdout=f)
        with open(os.path.join(tmp, "in", "b.htm"), "rb") as f:
            out = f.read()
        problems = []
        run.Check(problems, status == 0 and out == alone and not err,
                  "status %d, stderr %r, output %r, alone %r" % (status, err, out, alone))
        return problems

if __name__ == "__main__":
    sys.exit(run.main(cases_dir=CASES_FOLDER, line_end=ConsoleLineEnd,
                      tokens={"cwd": ShownFolder}, special=CASES))
