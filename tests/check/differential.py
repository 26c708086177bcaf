#!/usr/bin/python3
"""Differential test of zoknit-check: its prediction against what zoknit does.

Usage: differential.py --check PATH --zoknit PATH [--wine] [--host posix|win32] [--sites N]
                       [--seed S] [--corpus DIR] [--part all|real|other] [-j N]

For every site (the black-box fixtures, the checker's own finding cases, the bundled example,
the real sites in the corpus as they are and converted to CR LF, N generated sites, and on POSIX
sites under conditions: an output that refuses writes, a low open-file limit) both programs run
on copies of the same tree with the same arguments: zoknit with -v, zoknit-check with --json -v.
Compared:
  - the status: zoknit fails (1) exactly when the checker predicts a failing run;
  - the trace: every file zoknit enters (">>> " lines, depth and name), and every one it
    refuses as already expanded, equals the predicted expansions, page by page up to the page
    where the run fails; the failed open ("**ERROR** MESSAGE NAME") is the one predicted;
  - the output: exactly the predicted pages are written, each with the predicted line count;
  - the depfile (--depfile, written outside the tree): when no error is predicted, one rule per
    written page naming the page and every file zoknit enters for it, once each, in order, as
    whole names; after an error, none;
  - zoknit's own depfile (ZOKNIT_DEPFILE, set for every zoknit run here, so the comparisons
    above hold with it): after a normal run it equals the checker's byte for byte wherever the
    checker writes one (the tree's folder aside) and names what the trace shows; after a failed
    run, or when a name can't be carried, there is none;
  - the checker writes nothing else: its tree is unchanged.
"""

import argparse
import concurrent.futures
import contextlib
import json
import os
import random
import re
import resource
import shlex
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "blackbox"))
import run as blackbox  # noqa: E402  (the black-box runner's case folders and trees)
sys.path.insert(0, os.path.join(REPO, "tests", "incremental"))
import depfile_rules  # noqa: E402
import views_check  # noqa: E402  (beside this file)

CRLF = b"\r\n"
BANNER_LINES = 10
ENTRY = re.compile(rb"^( *)>>> (.*)\.\.\.$", re.S)
MESSAGES = {2: b"File not found", 3: b"Invalid filename", 4: b"Too many open files",
            5: b"File access denied"}


class Programs:
    def __init__(self, check, zoknit, wine, host, emulator=()):
        self.check = blackbox.Target(check, wine, host, emulator=emulator)
        self.zoknit = blackbox.Target(zoknit, wine, host, emulator=emulator)
        # zoknit writes the depfile of every run beside its tree.
        self.zoknit.env["ZOKNIT_DEPFILE"] = ".." + os.fsdecode(self.zoknit.sep) + "zsite.d"


def Message(code):
    return MESSAGES.get(code, b"I/O error %d" % code)


def ZoknitTrace(out):
    """(pages, failure) from zoknit's -v console: pages a list of expansion lists."""
    lines = out.split(CRLF)[BANNER_LINES:]
    trace, failure = [], None
    for i, line in enumerate(lines):
        m = ENTRY.match(line)
        if m:
            trace.append([len(m.group(1)) + 1, m.group(2), False])
        elif line == b"*** ERROR ***: Circular include: " and trace:
            trace[-1][2] = True
        elif line.startswith(b"**ERROR** ") and failure is None:
            failure = line[len(b"**ERROR** "):]
    return trace, failure


def Predicted(doc):
    """(trace, failure line, written pages {out name: lines}) from the checker's JSON."""
    run = doc["run"]
    trace, failure, written = [], None, {}
    if run["usage"] or run["out_fails"]:
        return trace, failure, written
    for page in run["pages"]:
        for depth, name, refused in page.get("expansions", []):
            trace.append([depth, os.fsencode(name), refused])
        if page["writes"]:
            written[os.fsencode(page["out"])] = page["lines"]
        if page["fails"]:
            if not page["fails_writing"]:
                failure = Message(page["code"]) + b" " + os.fsencode(page["failed_name"])
            break
    return trace, failure, written


def OutputName(programs, name, cwd):
    """The host name of a written page as a path in the test's tree."""
    text = os.fsdecode(name)
    if programs.zoknit.sep == b"\\":
        text = text.replace("\\", "/")
        if re.match(r"^[A-Za-z]:", text):
            text = text[2:]
    return os.path.join(cwd, text)


@contextlib.contextmanager
def Unwritable(paths):
    """Makes files and folders unwritable for the programs: as root (for whom permission bits
    are no bar) immutable with chattr, else without write permission. Raises blackbox.Skip
    where neither works; undone however the block ends."""
    root = os.geteuid() == 0
    done = []
    try:
        for path in paths:
            if root:
                made = subprocess.run(["chattr", "+i", path], capture_output=True)
                if made.returncode != 0:
                    raise blackbox.Skip("running as root, and chattr +i does not work here: %r"
                                        % made.stderr.strip())
            else:
                os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)
            done.append(path)
        yield
    finally:
        for path in done:
            if root:
                subprocess.run(["chattr", "-i", path], capture_output=True)
            else:
                os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)


class Condition:
    """What a site runs under besides its tree: names made unwritable, an open-file limit, and
    descriptors that both programs are handed besides the standard ones (as make hands its
    jobserver's)."""

    def __init__(self, unwritable=(), open_files=None, handed=0, handed_at=()):
        self.unwritable = unwritable
        self.open_files = open_files
        # Open for the life of this process: every run of the site is handed the same ones,
        # the lowest free numbers, and those of `handed_at` (above a low limit they take no
        # place below it).
        self.handed = [os.open(os.devnull, os.O_RDONLY) for _ in range(handed)]
        for number in handed_at:
            fd = os.open(os.devnull, os.O_RDONLY)
            os.dup2(fd, number)
            os.close(fd)
            self.handed.append(number)

    def Applied(self, *folders):
        return Unwritable([os.path.join(f, n) for f in folders for n in self.unwritable])

    def Popen(self):
        popen = {}
        if self.open_files is not None:
            limit, hard = self.open_files, resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            popen["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
        if self.handed:
            popen["pass_fds"] = tuple(self.handed)
        return popen


def RunSite(programs, tree, args, stats, condition=Condition()):
    """Runs both programs on copies of `tree` (a folder); returns a list of problems."""
    with blackbox.TempFolder() as base:
        zdir, cdir = os.path.join(base, "z"), os.path.join(base, "c")
        # cp -a keeps the tree's hard links, and its symbolic links as links.
        for copy in (zdir, cdir):
            subprocess.run(["cp", "-a", tree, copy], check=True)
        try:
            with condition.Applied(zdir, cdir):
                return CompareRuns(programs, zdir, cdir, args, stats, condition.Popen())
        except blackbox.Skip as e:
            print("SKIP %s" % e)
            return []


def CompareRuns(programs, zdir, cdir, args, stats, popen):
    """The comparison of RunSite on the prepared copies."""
    problems = []
    before = blackbox.Snapshot(cdir)
    depfile = os.path.join(os.path.dirname(cdir), "site.d")
    cstatus, cout, cerr = programs.check.Run(
        list(args) + [b"--json", b"-v", b"--depfile=.." + programs.check.sep + b"site.d",
                      b"--graph=.." + programs.check.sep + b"site.dot"], cdir, **popen)
    if blackbox.Snapshot(cdir) != before:
        problems.append("zoknit-check changed its tree")
    try:
        doc = json.loads(cout.decode("utf-8", "surrogateescape"))
    except ValueError as e:
        return problems + ["no JSON from zoknit-check (status %d): %s %r" % (cstatus, e, cout[:300])]
    if cstatus != doc["status"]:
        problems.append("exit status %d, but the JSON says %d" % (cstatus, doc["status"]))
    zdepfile = os.path.join(os.path.dirname(zdir), "zsite.d")
    zstatus, zout, zerr = programs.zoknit.Run(list(args) + [b"-v"], zdir, **popen)
    run = doc["run"]
    if (zstatus == 1) != run["fails"]:
        problems.append("zoknit's status is %d, the checker predicts %s" % (
            zstatus, "a failure" if run["fails"] else "success"))
    if zstatus == 1 and doc["status"] != 2:
        problems.append("zoknit fails, but the checker's status is %d" % doc["status"])
    # depfile-name is about the depfile the comparison asks for, not about zoknit's run.
    run_errors = [f for f in doc["findings"]
                  if f["severity"] == "error" and f["id"] != "depfile-name"]
    if zstatus == 0 and run_errors and any(p["writes"] for p in run["pages"]):
        problems.append("the checker reports an error, but zoknit succeeds and writes pages")
    trace, failure = ZoknitTrace(zout)
    stats["failing runs"] += zstatus == 1
    stats["files entered"] += sum(1 for t in trace if not t[2])
    stats["refused"] += sum(1 for t in trace if t[2])
    ptrace, pfailure, written = Predicted(doc)
    if trace != ptrace:
        problems.append("trace differs:\n  zoknit:  %r\n  checker: %r" % (trace[:40], ptrace[:40]))
    if failure != pfailure:
        problems.append("failed open differs: zoknit %r, checker %r" % (failure, pfailure))
    after = blackbox.Snapshot(zdir)
    changed = {rel for rel in after if after[rel] != before.get(rel) and after[rel][0] == "file"}
    expected = set()
    for name, entries in written.items():
        path = OutputName(programs, name, zdir)
        rel = os.path.relpath(path, zdir).replace(os.sep, "/")
        expected.add(rel)
        data = after.get(rel)
        if data is None or data[0] != "file":
            problems.append("predicted page %s was not written" % rel)
        elif data[1].count(CRLF) != entries:
            problems.append("%s has %d lines, predicted %d" % (rel, data[1].count(CRLF), entries))
    for rel in sorted(changed - expected):
        problems.append("zoknit wrote %s, which the checker did not predict" % rel)
    problems += DepfileProblems(programs, doc, zout, depfile, cdir)
    problems += ZoknitDepfileProblems(programs, doc, zstatus, zout, zerr, zdepfile, depfile, zdir,
                                      stats)
    problems += ViewProblems(programs, args, doc, zout, cdir, before, popen)
    return problems


def ViewProblems(programs, args, doc, zout, cdir, before, popen):
    """The graph of the run above against the trace, and one query (which writes the graph a
    second time, to the same bytes): the pages listed are those whose trace enters the file."""
    windows = programs.zoknit.sep == b"\\"
    sep = programs.check.sep
    base = os.path.dirname(cdir)
    if not os.path.exists(os.path.join(base, "site.dot")):
        return ["no graph"]
    with open(os.path.join(base, "site.dot"), "rb") as f:
        graph = f.read()
    # A file is known by what its name reaches in the checker's tree, as the views know it.
    key = views_check.FileKey(cdir, windows)
    trace = views_check.Trace(zout, windows, key)
    problems = views_check.DotProblems(os.path.join(base, "site.dot"))
    problems += views_check.GraphProblems(graph, trace, windows, key)
    # A file the trace enters, spelled as it is or otherwise, or one that it does not.
    rng = random.Random(zlib.crc32(zout))
    names = sorted({n for _, entered in trace.pages for n in entered})
    names += [b"." + sep + n for n in names if not n.startswith((b".", b"/", b"\\"))]
    name = rng.choice(names + [b"missing.inc", b"sub" + sep + b"s0.inc"])
    status, out, err = programs.check.Run(
        list(args) + [b"--graph=.." + sep + b"site2.dot", b"--pages-using=" + name,
                      b"--format=json"], cdir, **popen)
    if blackbox.Snapshot(cdir) != before:
        problems.append("zoknit-check --pages-using changed its tree")
    if not os.path.exists(os.path.join(base, "site2.dot")):
        problems.append("no graph from the second run")
    else:
        with open(os.path.join(base, "site2.dot"), "rb") as f:
            if f.read() != graph:
                problems.append("a second run writes another graph")
    try:
        query = json.loads(out.decode("utf-8", "surrogateescape"))
    except ValueError as e:
        return problems + ["no JSON from --pages-using=%r (status %d): %s %r" % (
            name, status, e, out[:300])]
    got = [os.fsencode(p["page"]) for p in query["pages"]]
    want = trace.PagesEntering(name, windows)
    if got != want:
        problems.append("--pages-using=%r lists %r, the trace enters it from %r" % (name, got, want))
    for use in query["pages"]:
        chain = [key(os.fsencode(n)) for n in use["chain"]]
        if (chain[0] != key(os.fsencode(use["page"])) or chain[-1] != key(name)
                or any((a, b) not in {e[:2] for e in trace.edges} for a, b in zip(chain, chain[1:]))):
            problems.append("--pages-using=%r: %r is no chain of the trace" % (name, use["chain"]))
    errors = any(f["severity"] == "error" and f["id"] != "depfile-name" for f in doc["findings"])
    expected = 2 if errors else 0 if want else 1
    if status != expected:
        problems.append("--pages-using=%r: status %d, expected %d (%r)" % (name, status, expected, err))
    return problems


def DepfileProblems(programs, doc, zout, depfile, cdir):
    """The depfile against the files that zoknit's trace shows it entering for each page."""
    if doc["status"] == 2:
        return ["the checker wrote a depfile despite an error"] if os.path.exists(depfile) else []
    if not os.path.exists(depfile):
        return ["no depfile"]
    with open(depfile, "rb") as f:
        got = depfile_rules.PageRules(depfile_rules.ParseDepfile(f.read()))
    pages = depfile_rules.TracePages(zout)
    outs = [os.fsdecode(p["out"]) if p["writes"] else None for p in doc["run"]["pages"]]
    want = depfile_rules.ExpectedRules(pages, outs, os.path.realpath(cdir),
                                       programs.zoknit.sep == b"\\")
    if got != want:
        return ["depfile differs:\n  trace:   %r\n  depfile: %r" % (want[:6], got[:6])]
    return []


def ZoknitDepfileProblems(programs, doc, zstatus, zout, zerr, zdepfile, depfile, zdir, stats):
    """zoknit's own depfile against the checker's and against its trace."""
    uncarried = any(f["id"] == "depfile-name" for f in doc["findings"])
    said = b"zoknit: can't write the depfile" in zerr
    if zstatus != 0 or uncarried:
        problems = ["zoknit wrote a depfile after %s" % (
            "a failed run" if zstatus else "a name no depfile carries")] if os.path.exists(
                zdepfile) else []
        if said != (zstatus == 0):
            problems.append("zoknit's standard error: %r" % zerr[:300])
        return problems
    if zerr:
        return ["zoknit's standard error: %r" % zerr[:300]]
    if doc["run"]["usage"]:
        # zoknit printed its usage: there was no run, and there is no depfile.
        return ["zoknit wrote a depfile without a run"] if os.path.exists(zdepfile) else []
    if not os.path.exists(zdepfile):
        return ["zoknit wrote no depfile"]
    with open(zdepfile, "rb") as f:
        zbytes = f.read()
    # The two trees differ only in their folder's name, .../z and .../c.
    folder = os.fsencode(os.path.basename(os.path.dirname(os.path.realpath(zdir))))
    if os.path.exists(depfile):
        with open(depfile, "rb") as f:
            cbytes = f.read()
        if zbytes.replace(folder + b"/z/", folder + b"/c/") != cbytes:
            return ["zoknit's depfile differs from the checker's:\n  zoknit:  %r\n  checker: %r" % (
                zbytes[:400], cbytes[:400])]
        stats["depfiles equal"] += 1
    got = depfile_rules.PageRules(depfile_rules.ParseDepfile(zbytes))
    pages = depfile_rules.TracePages(zout)
    outs = [os.fsdecode(p["out"]) if p["writes"] else None for p in doc["run"]["pages"]]
    want = depfile_rules.ExpectedRules(pages, outs, os.path.realpath(zdir),
                                       programs.zoknit.sep == b"\\")
    if got != want:
        return ["zoknit's depfile differs from its trace:\n  trace:   %r\n  depfile: %r" % (
            want[:6], got[:6])]
    return []


# --- the sites -------------------------------------------------------------------------------


CHECK_CASES = os.path.join(HERE, "cases")


def CheckerOwn(arg):
    """An option of the checker's own, which zoknit's run is given without."""
    return arg in (b"-q", b"--json") or arg.startswith(
        (b"--ignore=", b"--format=", b"--fail-on=", b"--depfile=", b"--depfile-target=",
         b"--graph=", b"--pages-using=", b"--findings-in=", b"--stdin-filename="))


def FixtureSites(programs, host):
    """The black-box case folders, and the checker's own, that a plain tree and arguments can
    stand for."""
    target = programs.zoknit
    folders = [(name, name, blackbox.CASES_DIR) for name in blackbox.FolderCaseNames()]
    folders += [("check " + name, name, CHECK_CASES) for name in sorted(os.listdir(CHECK_CASES))]
    for name, folder, cases_dir in folders:
        case = blackbox.FolderCase(folder, cases_dir)
        if host not in case.Hosts() or not case.Tree("in", host):
            continue
        args = [blackbox.Expand(target, a, {"/": target.sep, "progdir": target.progdir})
                for a in case.TextLines("args", host) if not CheckerOwn(a)]
        # A lone -o or no -o at all would write outside the tree; a full disk (an output file
        # linked to /dev/full) is no thing a check can foresee.
        if any(os.path.islink(os.path.join(d, p, f)) and os.readlink(os.path.join(d, p, f)).startswith("/dev/")
               for d in case.Tree("in", host) for p, _, fs in os.walk(d) for f in fs):
            continue
        if b"-o" in args or b"/o" in args or not any(a[:2] in (b"-o", b"/o") for a in args[1:]):
            continue
        yield "fixture " + name, case.Tree("in", host), args


def CrlfCopy(src, dst):
    for dirpath, _, filenames in os.walk(src):
        for f in filenames:
            rel = os.path.relpath(os.path.join(dirpath, f), src)
            out = os.path.join(dst, rel)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            with open(os.path.join(dirpath, f), "rb") as fi:
                data = fi.read()
            data = re.sub(rb"\r?\n", CRLF, data)
            with open(out, "wb") as fo:
                fo.write(data)


def AddLinks(rng, root, includes, sub, pages):
    """On some sites, other names of the same files: a symbolic link and a hard link to an
    include and a linked folder, named by directives added to some of the files. zoknit's
    guard takes each name for a file of its own; the views know the file by its identity.
    A random source of its own leaves the rest of every site as it was."""
    if rng.random() > 0.3:
        return
    there = [n for n in includes + sub if os.path.exists(os.path.join(root, os.fsdecode(n)))]
    if not there:
        return
    target = rng.choice(there)
    os.symlink(os.fsdecode(target), os.path.join(root, "lnk.inc"))
    os.link(os.path.join(root, os.fsdecode(rng.choice(there))), os.path.join(root, "hard.inc"))
    names = [b"lnk.inc", b"hard.inc", target, b"./" + target]
    if sub:
        os.symlink("sub", os.path.join(root, "linked"))
        names += [b"linked/" + n[len(b"sub/"):] for n in sub]
    files = [n for n in there + pages if os.path.exists(os.path.join(root, os.fsdecode(n)))]
    for name in rng.sample(files, min(len(files), rng.randint(1, 3))):
        with open(os.path.join(root, os.fsdecode(name)), "ab") as f:
            f.write(CRLF + b"".join(blackbox.D(rng.choice(names)) + CRLF
                                    for _ in range(rng.randint(1, 3))))


def Generate(rng, root):
    """A random site: pages and includes with every shape of line end, directive and name."""
    includes = [b"i%d.inc" % i for i in range(rng.randint(1, 8))]
    sub = [b"sub/s%d.inc" % i for i in range(rng.randint(0, 3))]
    names = includes + sub
    pages = [b"p%d.htm" % i for i in range(rng.randint(1, 6))]
    os.makedirs(os.path.join(root, "sub"), exist_ok=True)
    # Most sites run through; the rest name what can't be opened somewhere.
    risky = rng.random() < 0.3

    def Name():
        r = rng.random() if risky else 0.13 + 0.87 * rng.random()
        if r < 0.03:
            return b"missing.inc"
        if r < 0.05:
            return b""
        if r < 0.06:
            return b"sub"
        if r < 0.07:
            # The output folder, which zoknit makes before it reads a page, and a name in it.
            return b"out" if r < 0.065 else b"out/x.inc"
        if r < 0.095:
            return b"./" + rng.choice(includes)
        if r < 0.10:
            # Other spellings of a page that the run writes into out/.
            return rng.choice([b"out//p0.htm", b"sub/../out/p0.htm"])
        if r < 0.13:
            return rng.choice(names).upper()
        return rng.choice(names)

    def Line(depth):
        r = rng.random()
        if r < 0.35:
            return rng.choice([b"<p>text</p>", b"", b"  plain", b"<pre>x", b"</pre>", b"a\"b"])
        parts = []
        if rng.random() < 0.3:
            parts.append(b"<td>")
        kind = rng.random()
        if kind < 0.03 and risky:
            parts.append(b'<!--#include file="' + Name())  # no closing quote
        elif kind < 0.06:
            parts.append(b'<!--#include file="' + Name() + b'"')  # no -->
        elif kind < 0.10:
            parts.append(b'<!--#include virtual="' + Name() + b'" -->')
        elif kind < 0.13:
            parts.append(b'<!-- #include file="' + Name() + b'" -->')
        else:
            parts.append(blackbox.D(Name()) if rng.random() < 0.7 else b'<!--#include file="' + Name() + b'" -->')
        if rng.random() < 0.2:
            parts.append(blackbox.D(Name()))
        if rng.random() < 0.3:
            parts.append(b"</td>")
        return b"".join(parts)

    def Content(depth):
        ends = rng.choice([[CRLF], [CRLF], [CRLF], [b"\n"], [b"\r"], [CRLF, b"\n", b"\r"]])
        lines = [Line(depth) for _ in range(rng.randint(0, 6))]
        data = b""
        for line in lines:
            data += line + rng.choice(ends)
        if rng.random() < 0.3 and data:
            data = data[:-len(ends[0])]  # no final line end
        if rng.random() < 0.04:
            cut = rng.randint(0, len(data))
            data = data[:cut] + b"\x1a" + data[cut:]
        return data

    for name in names + pages:
        if name.startswith(b"sub/") or not risky or rng.random() > 0.04:
            with open(os.path.join(root, os.fsdecode(name)), "wb") as f:
                f.write(Content(0))
    seed = zlib.crc32(b"links " + os.fsencode(os.path.basename(root)))
    AddLinks(random.Random(seed), root, includes, sub, pages)
    r = rng.random()
    if r < 0.05:
        args = [b"./*", b"-oout/"]
    elif r < 0.10:
        args = [b"./*.htm", b"-onew/deeper/"]
    elif r < 0.15:
        os.makedirs(os.path.join(root, "out", "p0.htm"), exist_ok=True)
        args = [b"./*.htm", b"-oout/"]
    elif r < 0.20:
        args = [b"./p*", b"-opages/"]  # the output folder, made before the search, matches
    else:
        args = [b"./*.htm", b"-oout/"]
    return args


def ConditionSites():
    """Sites that need more than a tree (POSIX, no emulator): (label, files, args, condition).
    qemu-user holds descriptors of its own, and Wine's view of permissions is its own."""
    pages = {"a.htm": b"A" + CRLF, "b.htm": blackbox.D(b"i.inc") + CRLF, "i.inc": b"I" + CRLF}
    yield "unwritable output folder", pages, [b"./*.htm", b"-oout/"], Condition(["out"])
    yield ("unwritable parent of the output folder", pages, [b"./*.htm", b"-odist/new/"],
           Condition(["dist"]))
    yield ("unwritable output page", dict(pages, **{"out/b.htm": b"old" + CRLF}),
           [b"./*.htm", b"-oout/"], Condition(["out/b.htm"]))
    chain = {"page.htm": blackbox.D(b"f0.inc") + CRLF, "f12.inc": b"end" + CRLF}
    for i in range(12):
        chain["f%d.inc" % i] = blackbox.D(b"f%d.inc" % (i + 1)) + CRLF
    for limit in (10, 16):
        yield ("include chain with %d open files allowed" % limit, chain,
               [b"./*.htm", b"-oout/"], Condition(open_files=limit))
    yield ("include chain with 10 open files allowed, 2 of them handed down", chain,
           [b"./*.htm", b"-oout/"], Condition(open_files=10, handed=2))
    yield ("include chain with 18 open files allowed, 2 handed down above the limit", chain,
           [b"./*.htm", b"-oout/"], Condition(open_files=18, handed_at=(500, 501)))


def HostArgs(programs, args):
    if programs.zoknit.sep == b"\\":
        return [a.replace(b"/", b"\\") if a.startswith((b".", b"-o")) else a for a in args]
    return args


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", required=True)
    parser.add_argument("--zoknit", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--emulator", default="", help="run both programs under this command")
    parser.add_argument("--host", choices=("posix", "win32"))
    parser.add_argument("--sites", type=int, default=300, help="generated sites")
    parser.add_argument("--seed", type=int, default=14)
    parser.add_argument("--corpus", default=blackbox.CorpusFolder(),
                        help="the real sites (default: $ZOKNIT_CORPUS, else ../shared/corpus "
                        "beside the project)")
    parser.add_argument("--part", choices=("all", "real", "other"), default="all",
                        help="the real sites only (status 77, a skip, without a corpus), the "
                        "other sites only, or all (the default)")
    parser.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    opts = parser.parse_args()
    host = opts.host or ("win32" if opts.wine else "posix")
    real = opts.part != "other"
    other = opts.part != "real"
    programs = Programs(opts.check, opts.zoknit, opts.wine, host, shlex.split(opts.emulator))

    work = blackbox.NewTemp()
    jobs = []  # (label, tree folder, args[, condition])
    try:
        for label, trees, args in FixtureSites(programs, host) if other else ():
            tree = os.path.join(work, "fixture-%d" % len(jobs))
            os.makedirs(tree)
            for t in trees:
                blackbox.CopyTree(t, tree)
            jobs.append((label, tree, args))
        if other:
            jobs.append(("example site", os.path.join(REPO, "examples", "site"),
                         HostArgs(programs, [b"./*.htm", b"-oout/"])))
        corpus = os.path.abspath(opts.corpus)
        if real and os.path.isdir(corpus):
            for site in sorted(os.listdir(corpus)):
                src = os.path.join(corpus, site)
                if not os.path.isdir(src):
                    continue
                crlf = os.path.join(work, "crlf-" + site)
                CrlfCopy(src, crlf)
                for pattern in (b"./*.shtml", b"./*.*htm*", b"./visualisations/*.shtml", b"./doc/*.html"):
                    args = HostArgs(programs, [pattern, b"-oout/"])
                    jobs.append(("corpus %s %s" % (site, os.fsdecode(pattern)), src, args))
                    jobs.append(("corpus %s CR LF %s" % (site, os.fsdecode(pattern)), crlf, args))
        elif real:
            print("SKIP the real sites: no corpus at %s" % corpus)
            if not other:
                return 77
        rng = random.Random(opts.seed)
        for i in range(opts.sites if other else 0):
            tree = os.path.join(work, "gen-%d" % i)
            os.makedirs(tree)
            args = HostArgs(programs, Generate(rng, tree))
            jobs.append(("generated site %d (seed %d)" % (i, opts.seed), tree, args))
        if host == "posix" and not opts.emulator and other:
            for label, files, args, condition in ConditionSites():
                tree = os.path.join(work, "condition-%d" % len(jobs))
                os.makedirs(tree)
                blackbox.WriteFiles(tree, files)
                for name in condition.unwritable:
                    if name not in files:
                        os.makedirs(os.path.join(tree, name), exist_ok=True)
                jobs.append((label, tree, args, condition))

        if opts.wine:
            programs.zoknit.Run([], work)  # starts the wine server once
        failed = 0
        stats = {"failing runs": 0, "files entered": 0, "refused": 0, "depfiles equal": 0}
        with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
            results = pool.map(lambda job: (job[0], job[2], RunSite(programs, *job[1:3], stats, *job[3:])), jobs)
            for label, args, problems in results:
                if problems:
                    failed += 1
                    print("FAIL %s: %s" % (label, b" ".join(args).decode("latin-1")))
                    for p in problems:
                        print("    " + p.replace("\n", "\n    "))
        print("zoknit: %s" % ", ".join("%d %s" % (v, k) for k, v in stats.items()))
        print("%d sites, %d passed, %d failed" % (len(jobs), len(jobs) - failed, failed))
        return 1 if failed else 0
    finally:
        blackbox.RemoveTree(work)


if __name__ == "__main__":
    sys.exit(main())
