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
import stat
import subprocess
import sys
import urllib.parse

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
    ("b\u0101.htm", b"b?.htm", b"it holds a character outside the ANSI code page (shown as ?)"),
    ("b.htm.", b"b.htm.", b"it ends in a dot or a blank, which Windows drops from a name"),
    ("b.htm ", b"b.htm ", b"it ends in a dot or a blank, which Windows drops from a name"),
    ("aux.htm", b"aux.htm", b"it is a device's name, which Windows opens as that device"),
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


@run.Special(CASES, hosts=("win32",))
def device_names(target):
    """Names of Windows devices, never opened: a page com1.htm after the folders that './*'
    matches first, refused by name as zoknit refuses it; an include NUL.inc, which Windows
    opens as the device (no lines) and zoknit expands as empty."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"a.htm": b"A\r\n", "com1.htm": b"C\r\n"})
        status, out, err = target.Run([b".\\*", b"-oout", b"-q"], tmp)
        run.Check(problems, status == 2 and b".\\com1.htm:1:1: error: zoknit refuses this name "
                  b"with I/O error 123: it is a device's name, which Windows opens as that device "
                  b"[page-name-invalid]" in out, "'.\\*': status %d, stdout %r" % (status, out))
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"p.htm": b"p" + D(b"NUL.inc") + b"q\r\n"})
        status, out, err = target.Run([b".\\p.htm", b"-oout", b"-q"], tmp)
        lines = [b".\\p.htm:1:2: warning: Windows opens 'NUL.inc' as a device, not as a file "
                 b"[device-name]",
                 b"zoknit-check: note: zoknit expands what the device sends: NUL sends nothing, "
                 b"the others wait for their device or fail",
                 b"zoknit-check: note: zoknit-check does not open it and takes it as empty; "
                 b"rename the file"]
        problems += ["NUL.inc: " + p for p in
                     run.CheckRun(target, 1, run.Console(target, lines), status, out, err)]
    return problems


@run.Special(CASES, hosts=("posix", "win32"))
def output_is_include(target):
    """An output page that is a hard link of the page's include: zoknit leaves it unwritten
    (status 0); the checker says so, and writes nothing."""
    sep = target.sep
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"p.htm": b"top\r\n" + D(b"inc/a.inc") + b"\r\n",
                             "inc/a.inc": b"A\r\n"})
        os.mkdir(os.path.join(tmp, "out"))
        os.link(os.path.join(tmp, "inc", "a.inc"), os.path.join(tmp, "out", "p.htm"))
        before = run.Snapshot(tmp)
        status, out, err = target.Run([b"." + sep + b"p.htm", b"-oout", b"-q"], tmp)
        lines = [b"." + sep + b"p.htm:1:1: error: zoknit does not write this page: its output "
                 b"file 'out" + sep + b"p.htm' is its include 'inc/a.inc' under another name "
                 b"[output-is-include]",
                 b"zoknit-check: note: it prints \"Output file same as input file\" and goes on, "
                 b"with status 0; a hard or symbolic link joins the two names: break it (copy "
                 b"without -l), or give -o another folder"]
        problems = run.CheckRun(target, 2, run.Console(target, lines), status, out, err)
        run.Check(problems, run.Snapshot(tmp) == before, "the checker changed the folder")
        return problems


@run.Special(CASES, hosts=("posix", "win32"))
def std_handles_to_a_file_of_the_run(target):
    """The checker's standard input or standard error going to a file of the run, as zoknit's
    would: the write of that output file, or the read of that include, fails with 32; standard
    input's file may be read."""
    problems = []
    sep = target.sep
    include = b"out" + sep + b"index.htm"
    note = (b"zoknit-check: note: zoknit stops the run here (status 1) and writes neither this "
            b"page nor the pages after it")
    cases = [
        ("standard input, the output file", b"<", b"index.htm", 2,
         [b"." + sep + b"index.htm:1:1: error: zoknit can't write this page: its output file '" +
          include + b"' is held open (I/O error 32) [output-file-unwritable]",
          b"zoknit-check: note: by the run's standard input or standard error, or by another "
          b"program: redirect them elsewhere, or let the other program end first", note]),
        ("standard error, an included file", b"2>", b"inc.htm", 2,
         [b"." + sep + b"inc.htm:2:1: error: zoknit can't open '" + include + b"' (I/O error 32) "
          b"[include-unreadable]",
          b"zoknit-check: note: that is '{cwd}" + sep + include + b"'", note]),
        ("standard input, an included file", b"<", b"inc.htm", 0, []),
    ]
    for what, redirection, page, status, lines in cases:
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, {"index.htm": b"page\r\n", "out/index.htm": b"old\r\n",
                                 "inc.htm": b"top\r\n" + D(include) + b"\r\nend\r\n"})
            args = [b"." + sep + page, b"-oout2" if page == b"inc.htm" else b"-oout", b"-q"]
            got, out, err = scripted_cases.RunRedirected(target, args, tmp, redirection,
                                                         "out/index.htm")
            for name, shown in target.tokens.items():
                out = out.replace(shown(target, tmp), b"{" + os.fsencode(name) + b"}")
            found = run.CheckRun(target, status, run.Console(target, lines), got, out, err)
            problems += ["%s: %s" % (what, p) for p in found]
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


@run.Special(CASES, hosts=run.HOSTS)
def stdout_full(target):
    """Standard output on a full device: the help, the version and the findings alike fail with
    status 2 and a line on standard error that says what could not be written."""
    problems = []
    pattern = b".\\*.htm" if target.wine else b"./*.htm"
    with run.TempFolder() as tmp, open("/dev/full", "wb") as full:
        run.WriteFiles(tmp, {"a.htm": b"A\r\n"})
        for args, what in (([b"--help"], b"the help"), ([pattern, b"--version"], b"the version"),
                           ([pattern, b"-oout"], b"the findings")):
            status, _, err = target.Run(args, tmp, stdout=full)
            expected = (b"zoknit-check: " + what + b" could not be written to standard output "
                        b"(I/O error 112)")
            run.Check(problems, status == 2 and err.rstrip(b"\r\n") == expected,
                      "%r: status %d, stderr %r" % (args, status, err))
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def github_workspace(target):
    """In a GitHub workflow (GITHUB_WORKSPACE set), --format=github names files from the
    workspace, as GitHub attaches annotations; without it, as zoknit names them; a file outside
    the workspace by its whole name, "/" between its parts. The workspace's name is longer than
    most environment variables' values."""
    problems = []
    sep = b"\\" if target.wine else b"/"
    ws = "workspace-" + "w" * 100
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {ws + "/site/a.htm": b'<!--#include file="../x.inc"-->\r\n',
                             ws + "/x.inc": b'<!--#echo var="x" -->\r\n'})
        site = os.path.join(tmp, ws, "site")
        workspace = ShownFolder(target, os.path.join(tmp, ws))
        whole = (ShownFolder(target, os.path.join(tmp, ws, "x.inc")).replace(b"\\", b"/")
                 .replace(b":", b"%3A"))  # as a workflow command's property carries it
        saved = dict(target.env)
        try:
            for github, expected in ((None, b"../x.inc"), (workspace, b"x.inc"),
                                     (workspace + sep + b"site", whole)):
                target.env.pop("GITHUB_WORKSPACE", None)
                if github:
                    target.env["GITHUB_WORKSPACE"] = os.fsdecode(github)
                status, out, _ = target.Run([b"." + sep + b"a.htm", b"-o.." + sep + b"out",
                                             b"--format=github", b"-q"], site)
                files = re.findall(rb"file=([^,]*),", out)
                run.Check(problems, status == 1 and files == [expected],
                          "GITHUB_WORKSPACE=%r: status %d, files %r, expected %r" % (
                              github, status, files, [expected]))
        finally:
            target.env.clear()
            target.env.update(saved)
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


@run.Special(CASES, hosts=("posix", "win32"))
def views_through_links(target):
    """One file under several names (a symbolic link, a hard link, a linked folder): zoknit's
    guard counts names, so it expands each, and the run note counts each name; --pages-using
    and --graph know the file by its identity. A list that the run cuts short is status 2 with
    a word on standard error, whether or not the error that cuts it is silenced."""
    problems = []
    sep, nl = (b"\\", b"\r\n") if target.wine else (b"/", b"\n")
    here = b"." + sep
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {
            "p.htm": b"\r\n".join(D(n) for n in (b"inc/a.inc", b"./inc/a.inc", b"inc/lnk.inc",
                                                    b"inc/hard.inc")) + b"\r\n",
            "q.htm": D(b"inc/lnk.inc") + b"\r\n", "r.htm": D(b"inc/hard.inc") + b"\r\n",
            "s.htm": D(b"linked/x.inc") + b"\r\n",
            "inc/a.inc": b"A\r\n", "shared/x.inc": b"X\r\n"})
        os.symlink("a.inc", os.path.join(tmp, "inc", "lnk.inc"))
        os.link(os.path.join(tmp, "inc", "a.inc"), os.path.join(tmp, "inc", "hard.inc"))
        os.symlink("shared", os.path.join(tmp, "linked"))
        before = run.Snapshot(tmp)
        for query, pages in ((b"inc/a.inc", b"pqr"), (b"inc" + sep + b"hard.inc", b"pqr"),
                             (b"shared/x.inc", b"s"), (b"linked/x.inc", b"s")):
            status, out, err = target.Run([here + b"*.htm", b"-oout", b"--pages-using=" + query],
                                          tmp)
            want = b"".join(here + bytes([c]) + b".htm" + nl for c in pages)
            run.Check(problems, (status, out, err) == (0, want, b""),
                      "--pages-using=%r: status %d, stdout %r, stderr %r" % (query, status, out, err))
        status, out, err = target.Run([here + b"p.htm", b"-oout", b"-q", b"--graph=g.dot"], tmp)
        with open(os.path.join(tmp, "g.dot"), "rb") as f:
            graph = f.read()
        os.remove(os.path.join(tmp, "g.dot"))
        run.Check(problems, status == 0 and graph.count(b"shape=note") == 1
                  and b'"p.htm" -> "inc/a.inc";' in graph,
                  "--graph: status %d, %r" % (status, graph))
        status, out, err = target.Run([here + b"p.htm", b"-oout"], tmp)
        run.Check(problems, status == 0 and b"reads 1 page with 4 include files and writes 1 page"
                  in out, "the run note: status %d, %r" % (status, out))
        run.Check(problems, run.Snapshot(tmp) == before, "the checker changed the folder")
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"a.htm": D(b"missing.inc") + b"\r\n", "b.htm": D(b"i.inc") + b"\r\n",
                             "i.inc": b"I\r\n"})
        for options in ([], [b"--ignore=include-not-found"]):
            status, out, err = target.Run([here + b"*.htm", b"-oout", b"--pages-using=i.inc"] +
                                          options, tmp)
            run.Check(problems, status == 2 and out == b"" and err.startswith(b"zoknit-check: ")
                      and err.count(b"\n") == 1,
                      "%r: status %d, stdout %r, stderr %r" % (options, status, out, err))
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


# Sites named in the ANSI code page that Wine takes from the locale: the locale, the page and the
# include as their Linux names (UTF-8, as Wine keeps them), and the include's name in the page
# in the code page's bytes.
CODE_PAGE_SITES = [
    ("C.UTF-8", "caf\u00e9.htm", "inc/\u00fc.inc", b"inc/\xfc.inc"),            # code page 1252
    ("ja_JP.UTF-8", "\u3042.htm", "inc/\u65e5.inc", b"inc/\x93\xfa.inc"),       # code page 932
]


def LocaleFolder(tmp, name):
    """A folder holding the locale `name` for LOCPATH, compiled from the machine's locale
    sources (Debian package locales); None where they are missing."""
    folder = os.path.join(tmp, "locales")
    language, _, charset = name.partition(".")
    if not shutil.which("localedef"):
        return None
    os.makedirs(folder)
    proc = subprocess.run(["localedef", "-i", language, "-f", charset,
                           os.path.join(folder, name)], capture_output=True)
    return folder if proc.returncode in (0, 1) and os.path.isdir(os.path.join(folder, name)) \
        else None


@run.Special(CASES, hosts=("win32",))
def names_in_the_code_page(target):
    """Windows takes names in the ANSI code page (1252 and 932 here, from Wine's locale): JSON and
    SARIF carry them converted to UTF-8, as the POSIX build carries its UTF-8 names, with no
    NAME_bytes member; the SARIF URIs percent-encode their UTF-8 bytes."""
    problems = []
    saved = dict(target.env)
    try:
        for locale, page, include, named in CODE_PAGE_SITES:
            with run.TempFolder() as tmp:
                target.env.update(LANG=locale, LC_ALL=locale)
                if not locale.startswith("C."):
                    locales = LocaleFolder(tmp, locale)
                    if locales is None:
                        raise run.Skip("no locale %s (Debian package locales)" % locale)
                    target.env["LOCPATH"] = locales
                site = os.path.join(tmp, "site")
                run.WriteFiles(site, {page: D(named) + b"\r\n",
                                      include: b'<!--#echo var="x" -->\r\n'})
                status, out, _ = target.Run([b".\\*.htm", b"-oout", b"-v", b"--format=json"],
                                            site)
                try:
                    document = json.loads(out.decode("utf-8", errors="strict"))
                except ValueError as error:
                    problems.append("%s: no strict UTF-8 JSON (%s): %r" % (locale, error,
                                                                           out[:500]))
                    continue
                names = JsonNames(document)
                expected = [(".\\" + page).encode(), b"out\\" + page.encode(), include.encode()]
                run.Check(problems, status == 1 and all(n in names for n in expected) and
                          b"_bytes" not in out,
                          "%s: status %d, the names %r, expected among them %r" % (
                              locale, status, names, expected))
                status, out, _ = target.Run([b".\\*.htm", b"-oout", b"--format=sarif"], site)
                uris = re.findall(rb'"uri": "([^"]*)"', out)
                quoted = urllib.parse.quote(include).encode()
                run.Check(problems, quoted in uris,
                          "%s: the SARIF URIs %r, expected among them %r" % (locale, uris, quoted))
    finally:
        target.env.clear()
        target.env.update(saved)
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
        ("an output page that is a FIFO, which zoknit fails at when nothing reads it",
         {"a.htm": b"A\r\n", "out/x": b""}, ["out/a.htm"], [b"./a.htm", b"-oout", b"-q"], 1,
         [b"named-pipe"]),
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
                  b"'c0000.inc' (2000 files), and prints \"Circular include\" [circular-include]"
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


def InRemovedFolder(target, args, tmp):
    """Runs the program in a folder of `tmp` that is removed once the program runs there (its
    current folder); returns (status, stdout, stderr)."""
    gone = os.path.join(tmp, "gone")
    os.mkdir(gone)
    # The child removes it after its change into it and before the program starts.
    return target.Run(args, gone, preexec_fn=lambda: os.rmdir(gone))


@run.Special(CASES, hosts=("posix", "win32"))
def removed_current_folder(target):
    """A current folder that was removed: zoknit's making of the output folder fails there
    with File not found on POSIX; under Wine the folder is made and the search finds nothing.
    The prediction is held against zoknit's own run."""
    problems = []
    sep = target.sep
    args = [b"." + sep + b"*.htm", b"-oout"]
    if target.wine:
        lines = [b"zoknit-check: error: the pattern '*.htm' matches nothing in '.\\' [no-match]",
                 b"zoknit-check: note: zoknit fails with \"Win32 Error\" (status 1)"]
        report = b"Win32 Error.  Code: 2."
    else:
        lines = [b"zoknit-check: error: the output folder 'out/' can't be made: the folder './' "
                 b"it is made in has been removed [output-unwritable]",
                 b"zoknit-check: note: zoknit fails with File not found (EInOutError) before it "
                 b"reads a page (status 1)",
                 b"zoknit-check: note: run zoknit from a folder that exists"]
        report = b"Exception EInOutError in module zoknit at "
    with run.TempFolder() as tmp:
        status, out, err = InRemovedFolder(target, args + [b"-q"], tmp)
        got = out.split(ConsoleLineEnd(target))
        # Wine's own start-up script says on standard error that it can't tell the folder.
        run.Check(problems, status == 2 and got[:len(lines)] == lines and (not err or target.wine),
                  "status %d, stderr %r, output %r" % (status, err, out))
    name = "zoknit.exe" if target.wine else "zoknit"
    zoknit = run.Target(os.path.join(os.path.dirname(target.program), name), target.wine,
                        "win32" if target.wine else "posix", emulator=target.emulator)
    with run.TempFolder() as tmp:
        status, out, _ = InRemovedFolder(zoknit, args, tmp)
        run.Check(problems, status == 1 and report in out,
                  "zoknit: status %d, output %r" % (status, out[-300:]))
    return problems


@run.Special(CASES)
def memory_limit(target):
    """Under an address-space limit (ulimit -v) a page larger than the limit: zoknit fails with
    EOutOfMemory, and the checker predicts it; a page well under the limit is no error."""
    scripted_cases.SkipWithoutAddressLimit(target)
    problems = []
    limit = 16 * 1000 * 1024
    def Limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    name = os.path.join(os.path.dirname(target.program), "zoknit")
    zoknit = run.Target(name, False, "posix", emulator=target.emulator)
    for size, fails in ((20 * 1024 * 1024, True), (1024 * 1024, False)):
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, {"p.htm": b"x" * size + b"\r\n"})
            status, out, err = target.Run([b"./*.htm", b"-oout", b"-q"], tmp, preexec_fn=Limited)
            predicted = b"[memory-limit]" in out
            run.Check(problems, (status == 2) == fails and predicted == fails and not err,
                      "%d bytes: status %d, stderr %r, output %r" % (size, status, err, out[:300]))
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, {"p.htm": b"x" * size + b"\r\n"})
            status, out, _ = zoknit.Run([b"./*.htm", b"-oout"], tmp, preexec_fn=Limited)
            report = b"Exception EOutOfMemory in module zoknit at " in out
            run.Check(problems, (status == 1) == fails and report == fails,
                      "zoknit, %d bytes: status %d, output %r" % (size, status, out[-200:]))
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


@run.Special(CASES, hosts=("posix",))
def workflow_command_at_line_start(target):
    """A finding in a file whose name begins with "::" issues no workflow command: the first
    colon is printed escaped. Made at run time, since no Windows checkout could hold the name."""
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, {"p.htm": run.D(b"::stop-commands::zk") + b"\r\n",
                             "::stop-commands::zk": b"A\r\n" + run.D(b"x.inc") + b" " +
                             run.D(b"y.inc") + b"\r\n", "x.inc": b""})
        status, out, err = target.Run([b"./p.htm", b"-oout", b"-q"], tmp)
        lines = [b"\\x3A:stop-commands::zk:2:30: warning: this directive stays text: zoknit "
                 b"expands only the first directive of a line (at 2:1) [second-directive]",
                 b"zoknit-check: note: put it on a line of its own"]
        return run.CheckRun(target, 1, run.Console(target, lines), status, out, err)


DEPFILE_SITE = {"p.htm": run.D(b"inc/a.inc") + b"\r\n", "inc/a.inc": b"A\r\n"}


def DepfileRun(target, tmp, depfile, **popen):
    """The checker on DEPFILE_SITE with --depfile; (status, stdout, stderr)."""
    return target.Run([b"." + target.sep + b"p.htm", b"-oout", b"-q", b"--depfile=" + depfile],
                      tmp, **popen)


@run.Special(CASES, hosts=("posix",))
def depfile_replaces_nothing(target):
    """--depfile replaces nothing but a regular file: a device, a FIFO, a link to one is
    written into as it is; a file or link beside it is never opened (a FIFO there hung the
    run); a depfile that is a file of the run, under any name, is refused with status 2."""
    problems = []
    # A link to a device: the device takes the depfile, the link stays.
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        os.symlink("/dev/null", os.path.join(tmp, "null.d"))
        status, out, err = DepfileRun(target, tmp, b"null.d")
        link = os.path.join(tmp, "null.d")
        if status != 0 or not os.path.islink(link) or os.readlink(link) != "/dev/null":
            problems.append("a link to /dev/null: status %d, %r" % (status, err))
        # Through a link only: a checker that replaced what it names must never reach /dev.
        os.symlink("/dev/full", os.path.join(tmp, "full.d"))
        status, out, err = DepfileRun(target, tmp, b"full.d")
        if status != 2 or b"can't write full.d" not in err or \
                not os.path.islink(os.path.join(tmp, "full.d")):
            problems.append("a link to /dev/full: status %d, %r" % (status, err))
    # A FIFO: its reader gets the depfile.
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        fifo = os.path.join(tmp, "pipe.d")
        reader, got = run.FifoReader(fifo)
        status, out, err = DepfileRun(target, tmp, b"pipe.d")
        reader.join(20)
        if status != 0 or not stat.S_ISFIFO(os.lstat(fifo).st_mode) or \
                not got or b"/inc/a.inc" not in got[0]:
            problems.append("a FIFO: status %d, %r, read %r" % (status, err, got))
    # The names beside that the checker wrote before: a FIFO, a link to a page.
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        os.mkfifo(os.path.join(tmp, "d.d.tmp"))
        os.symlink("p.htm", os.path.join(tmp, "x.d.tmp"))
        before = run.Snapshot(tmp)
        for depfile in (b"d.d", b"x.d"):
            try:
                status, out, err = DepfileRun(target, tmp, depfile)
            except AssertionError as e:
                problems.append("%r beside: %s" % (depfile, e))
                continue
            if status != 0 or not os.path.isfile(os.path.join(tmp, os.fsdecode(depfile))):
                problems.append("%r beside: status %d, %r" % (depfile, status, err))
        after = run.Snapshot(tmp)
        for name in ("d.d", "x.d"):
            after.pop(name, None)
        if after != before:
            problems.append("a file beside was changed: %r" % sorted(
                k for k in set(before) | set(after) if before.get(k) != after.get(k)))
    # Files of the run, by name and as the same file under another name.
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, dict(DEPFILE_SITE, **{"out/p.htm": b"old page\r\n"}))
        os.symlink("p.htm", os.path.join(tmp, "lnk.d"))
        os.link(os.path.join(tmp, "inc", "a.inc"), os.path.join(tmp, "hard.d"))
        before = run.Snapshot(tmp)
        for depfile in (b"p.htm", b"inc/a.inc", b"./inc/../p.htm", b"out/p.htm", b"lnk.d",
                        b"hard.d", os.fsencode(os.path.join(tmp, "p.htm"))):
            status, out, err = DepfileRun(target, tmp, depfile)
            if status != 2 or b"names a file of the run" not in err:
                problems.append("--depfile=%r: status %d, %r" % (depfile, status, err))
        if run.Snapshot(tmp) != before:
            problems.append("a file of the run was changed")
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def written_files_of_the_run(target):
    """--graph, as --depfile, writes no file of the run: a page, an include, an output page, by
    its name in the host's spellings or as the same file under another (a hard link, and on
    POSIX a symbolic link): status 2, one line on standard error, nothing written."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, dict(DEPFILE_SITE, **{"out/p.htm": b"old page\r\n"}))
        os.link(os.path.join(tmp, "inc", "a.inc"), os.path.join(tmp, "hard.d"))
        names = [b"hard.d"]
        if target.wine:
            names += [b"P.HTM", b"p.htm.", b"inc\\A.INC", b".\\p.htm", b"OUT\\P.HTM"]
        else:
            os.symlink("p.htm", os.path.join(tmp, "lnk.d"))
            names += [b"p.htm", b"inc/a.inc", b"./p.htm", b"./inc/../p.htm", b"out/p.htm",
                      b"lnk.d", os.fsencode(os.path.join(tmp, "p.htm"))]
        before = run.Snapshot(tmp)
        for option in (b"--graph=", b"--depfile="):
            for name in names:
                status, out, err = target.Run([b"." + target.sep + b"p.htm", b"-oout", b"-q",
                                               option + name], tmp)
                run.Check(problems, status == 2 and b"names a file of the run" in err and
                          err.count(b"\n") == 1, "%r: status %d, %r" % (option + name, status, err))
        run.Check(problems, run.Snapshot(tmp) == before, "a file of the run was changed")
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def depfile_through_links(target):
    """A depfile's name that is a link is never replaced. Through links to a regular file, that
    file is written (on POSIX made too when it is not there yet), and the links stay as they
    are. On POSIX, through a link to a standard handle (dev/stdout -> /proc/self/fd/1, as
    /dev/stdout is) the depfile goes where the handle goes, a file or a pipe."""
    problems = []
    # A chain of links, relative to each link's own folder, to a file there and to none yet.
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, dict(DEPFILE_SITE, **{"real.d": b"old\n"}))
        os.mkdir(os.path.join(tmp, "sub"))
        links = {"lnk.d": "sub/mid.d", "sub/mid.d": "../real.d"}
        cases = [(b"lnk.d", "real.d")]
        if not target.wine:
            links["new.d"] = "sub/made.d"
            cases.append((b"new.d", "sub/made.d"))
        for name, text in links.items():
            os.symlink(text, os.path.join(tmp, name))
        for depfile, written in cases:
            status, out, err = DepfileRun(target, tmp, depfile)
            path = os.path.join(tmp, written)
            run.Check(problems, status == 0 and os.path.isfile(path) and
                      not os.path.islink(path) and b"/inc/a.inc" in open(path, "rb").read(),
                      "%r: status %d, %r" % (depfile, status, err))
        for name, text in links.items():
            path = os.path.join(tmp, name)
            run.Check(problems, os.path.islink(path) and os.readlink(path) == text,
                      "the link %s was replaced" % name)
        run.Check(problems, not [n for n in os.listdir(tmp) + os.listdir(os.path.join(tmp, "sub"))
                                 if n.endswith(".tmp")], "a file beside was left")
    if target.wine:
        return problems
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        os.mkdir(os.path.join(tmp, "dev"))
        for fd in (1, 2):
            os.symlink("/proc/self/fd/%d" % fd, os.path.join(tmp, "dev", "std%d" % fd))
        deps = os.path.join(tmp, "deps.d")
        for fd in (1, 2):
            with open(deps, "wb") as f:
                handles = {"stdout": f} if fd == 1 else {"stderr": f}
                status, out, err = DepfileRun(target, tmp, b"dev/std%d" % fd, **handles)
            with open(deps, "rb") as f:
                got = f.read()
            run.Check(problems, status == 0 and got.startswith(os.fsencode(tmp) + b"/out/p.htm:"),
                      "dev/std%d into a file: status %d, %r, %r" % (fd, status, err, got))
        status, out, err = DepfileRun(target, tmp, b"dev/std1")
        run.Check(problems, status == 0 and b"/inc/a.inc" in out,
                  "dev/std1 into a pipe: status %d, %r, %r" % (status, out, err))
        for fd in (1, 2):
            link = os.path.join(tmp, "dev", "std%d" % fd)
            run.Check(problems, os.path.islink(link) and
                      os.readlink(link) == "/proc/self/fd/%d" % fd,
                      "the link dev/std%d was replaced" % fd)
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def depfile_name_at_the_length_limit(target):
    """A depfile's name as long as the folder holds (252 bytes) is written, as a graph of that
    name is: the file beside has a short name of its own."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        for option, name in ((b"--depfile=", b"d" * 250 + b".d"),
                             (b"--graph=", b"g" * 248 + b".dot")):
            status, out, err = target.Run([b"." + target.sep + b"p.htm", b"-oout", b"-q",
                                           option + name], tmp)
            path = os.path.join(tmp, os.fsdecode(name))
            run.Check(problems, status == 0 and err == b"" and os.path.isfile(path),
                      "%r: status %d, %r" % (option + name[:8], status, err))
        run.Check(problems, not [n for n in os.listdir(tmp) if n.endswith(".tmp")],
                  "a file beside was left")
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def depfile_concurrent_runs(target):
    """Runs that write one depfile at the same time all succeed, and the depfile is whole."""
    problems = []
    with run.TempFolder() as tmp:
        run.WriteFiles(tmp, DEPFILE_SITE)
        status, _, err = DepfileRun(target, tmp, b"alone.d")
        with open(os.path.join(tmp, "alone.d"), "rb") as f:
            want = f.read()
        procs = [target.Start([b"." + target.sep + b"p.htm", b"-oout", b"-q",
                               b"--depfile=site.d"], tmp,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(40)]
        for proc in procs:
            out, err = proc.communicate(timeout=target.timeout)
            if proc.returncode != 0:
                problems.append("a run ends with status %d: %r" % (proc.returncode, err))
        with open(os.path.join(tmp, "site.d"), "rb") as f:
            if f.read() != want:
                problems.append("the depfile is not whole")
        left = sorted(n for n in os.listdir(tmp) if n.endswith(".tmp"))
        if left:
            problems.append("files left beside: %r" % left)
    return problems


@run.Special(CASES, hosts=run.HOSTS)
def depfile_silenced_error(target):
    """A silenced error stops the depfile all the same, and says so on standard error with
    status 2: the run fails there (--ignore, a comment), or make and ninja would misread it."""
    problems = []
    for page, option, ids in (
            (run.D(b"x.inc") + b"\r\n", b"--ignore=include-not-found", b"include-not-found"),
            (b"<!-- zoknit-check ignore include-not-found -->\r\n" + run.D(b"x.inc") + b"\r\n",
             b"-q", b"include-not-found"),
            (b"<!-- zoknit-check ignore-file depfile-name -->\r\n" + run.D(b"a;b.inc") + b"\r\n",
             b"-q", b"depfile-name")):
        with run.TempFolder() as tmp:
            run.WriteFiles(tmp, {"p.htm": page, "a;b.inc": b"x\r\n"})
            status, out, err = target.Run([b"." + target.sep + b"p.htm", b"-oout", option,
                                           b"--depfile=p.d"], tmp)
            line = b"zoknit-check: --depfile=p.d is not written: an error is silenced (" + ids + \
                b")"
            if status != 2 or line not in err or os.path.exists(os.path.join(tmp, "p.d")):
                problems.append("%r: status %d, %r" % (page, status, err))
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
        b"this user (File access denied) [output-unwritable]",
        b"zoknit-check: note: give -o a folder that this user may write",
        STOP_NOTE])


# What the checker says when it finds the output folder can't be made in its parent.
def ParentRefuses(folder, parent):
    return [b"zoknit-check: error: the output folder '" + folder + b"' can't be made: this "
            b"user may not write in '" + parent + b"' [output-unwritable]",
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

# The message of a finding line, between its severity and its id.
FINDING_LINE = re.compile(rb": (?:error|warning|note): (.*) \[[a-z-]+\]\r?$")
MESSAGE_LIMIT = 110


@run.Special(CASES, hosts=("posix", "win32"))
def messages_fit_a_line(target):
    """Every finding that a case expects says its message in under 110 characters, so that its
    line stays readable with the file's name in front; the cases check that the checker prints
    them so."""
    problems = []
    for case in sorted(os.listdir(CASES_FOLDER)):
        folder = os.path.join(CASES_FOLDER, case)
        for name in sorted(os.listdir(folder)):
            if not name.startswith("stdout"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                for line in f.read().split(b"\n"):
                    found = FINDING_LINE.search(line)
                    if found and len(found.group(1)) >= MESSAGE_LIMIT:
                        problems.append("%s/%s: %d characters: %s" % (
                            case, name, len(found.group(1)), found.group(1).decode("latin-1")))
    return problems


if __name__ == "__main__":
    sys.exit(run.main(cases_dir=CASES_FOLDER, line_end=ConsoleLineEnd,
                      tokens={"cwd": ShownFolder}, special=CASES))
