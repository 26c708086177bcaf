#!/usr/bin/python3
"""Black-box tests of zoknit: run the built program in a fresh folder and compare exact bytes.

Usage: run.py --program PATH [--wine | --emulator CMD] [--host posix|win32] [--fast] [-j N]
              [--keep] [--list] [CASE...]

--fast runs every case with ZOKNIT_FAST=1 in the program's environment (without it the variable
is removed): every byte, line and status must be the same, except that -d prints one more line
after its OutPath= line, which the expected console then gets.

A case is a folder under cases/ or one of the functions of scripted_cases.py (conditions a
folder can't set up: a pty, a low resource limit, a pipe watched while the program runs).
Another program's runner calls main() with its own cases folder, console line end, tokens and
special cases.

A case folder holds:
  in/       the input tree; copied to a fresh temp folder, which is the program's current directory
  args      the arguments, one per line (an empty line is an empty argument)
  stdout    the expected console, one console line per line of the file (each gets CR LF)
  status    the expected exit status
  expect/   files that the run creates or replaces, relative to the temp folder
  newdirs   directories that the run creates and leaves empty, one per line ("/" separated)
  hosts     the hosts the case runs on, one per line (default: posix and win32)
  base      the name of another case whose items this one uses where it has none of its own
Any item X may have a host variant X.posix or X.win32, used in its place on that host; in.HOST/
and expect.HOST/ are laid over in/ and expect/.

After the run the temp folder must hold exactly the input tree plus expect/ and newdirs: nothing
else written, nothing removed, symbolic links left as they were.

Tokens in args and stdout, for what differs between the hosts:
  {/}        the separator of the directory part: "/" (POSIX) or "\\" (Windows)
  {progdir}  the program's directory, with its separator
  {module}   the program file's name (zoknit, zoknit.exe)
  {LF}       a bare line feed inside a console line (the failure report's line breaks)
  {addr}     the failure address: any eight upper-case hexadecimal digits
  {banner}   (a whole line) the ten banner lines
  {usage}    (a whole line) the twelve usage lines
A runner may add tokens of its own that stand for a text of the actual output, such as the
folder the program runs in.
The system's error texts differ between hosts: such a case has stdout.posix and stdout.win32.
The win32 texts are Wine's ("File not found", "Path not found"), as the .exe is tested under Wine.
"""

import argparse
import concurrent.futures
import contextlib
import difflib
import errno
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import tty
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
CASES_DIR = os.path.join(HERE, "cases")
HOSTS = ("posix", "win32")

# Line 9 names the compiler; it is matched by its form, see Normalize().
BANNER = [
    b"zoKNIT by Tarnwick.   Version 0.1   Build 9   2/23/2000",
    b"Static Server Side Include pre-processor",
    b"http://www.tarnwick.example/zoknit/",
    b"mailto:zoknit@tarnwick.example",
    b"",
    b"zoKNIT is free to use. Its maker provides it as it is, without warranty of any kind,",
    b"and takes no responsibility for any harm that it may cause.",
    b"",
    b"Built with {compiler}",
    b"",
]

USAGE = [
    b"Usage: zoknit [RootHtmlFile] (-[Switch][SwitchParam])",
    b"   ex: zoknit index.html",
    b"   ex: zoknit c:\\website\\*.htm* -oc:\\website\\output -v",
    b"",
    b"-o[Dir]  Output directory. Default is .\\out. Cannot be same as input",
    b"         directory.",
    b"-v       Verbose output",
    b"-d       Debug output",
    b"",
    b"zoKNIT is a pre-processor for html files that performs a subset of",
    b"SSI (Server Side Include) commands. Enter a file name or file name",
    b"pattern and zoKNIT will produce new files in the output directory",
]

CRLF = b"\r\n"

FAST_VARIABLE = "ZOKNIT_FAST"
# The debug line of the fast mode, after the OutPath= line.
FAST_LINE = b"ZOKNIT_FAST=1: disk files in blocks of up to 64 KB"


class CaseError(Exception):
    """A case folder that can't be read as a case (a typo in a token, a missing item)."""


class Target:
    """The program under test and the host it runs for."""

    def __init__(self, program, wine, host, fast=False, emulator=()):
        self.program = os.path.abspath(program)
        self.fast = fast
        self.wine = wine
        # A cross build's program runs under qemu-user: the emulator's command line, split.
        self.emulator = [os.fsencode(a) for a in emulator]
        self.host = host
        self.sep = b"\\" if host == "win32" else b"/"
        self.module = os.fsencode(os.path.basename(self.program))
        real_dir = os.path.dirname(os.path.realpath(self.program))
        if wine:
            # Wine shows the Linux root as drive Z:.
            self.progdir = os.fsencode("Z:" + real_dir.replace("/", "\\") + "\\")
        else:
            self.progdir = os.fsencode(real_dir + "/")
        self.default_out = os.path.join(real_dir, "zoknit" if host == "win32" else "zoknit-out")
        self.env = dict(os.environ)
        self.env.pop(FAST_VARIABLE, None)
        if fast:
            self.env[FAST_VARIABLE] = "1"
        if wine:
            self.env.setdefault("WINEDEBUG", "-all")
            self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
            self.env.setdefault("WINEPREFIX", os.path.join(real_dir, "wineprefix"))
        self.timeout = 60 if wine else 20
        self.banner = None
        # The end of each expected console line.
        self.line_end = CRLF
        # Token name -> function(target, cwd) giving the text of a run's output that the token
        # stands for; Run puts the token in its place.
        self.tokens = {}

    def RealBanner(self):
        """The banner bytes as this build prints them (line 9 names its compiler)."""
        if self.banner is None:
            with TempFolder() as tmp:
                _, out, _ = self.Run([], tmp)
            banner = b"".join(l + CRLF for l in out.split(CRLF)[:len(BANNER)])
            if Normalize(banner) != b"".join(l + CRLF for l in BANNER):
                raise AssertionError("the banner differs:\n" + Diff(
                    b"".join(l + CRLF for l in BANNER), Normalize(banner), "banner"))
            self.banner = banner
        return self.banner

    def Command(self, args):
        if self.wine:
            return [b"wine", os.fsencode(self.program)] + list(args)
        return self.emulator + [os.fsencode(self.program)] + list(args)

    def Start(self, args, cwd, **popen):
        """Starts the program in `cwd` with no standard input; returns its Popen."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.Command(args), cwd=cwd, env=self.env, **popen)

    def Run(self, args, cwd, **popen):
        """Runs the program; returns (status, stdout bytes, stderr bytes)."""
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        with self.Start(args, cwd, **popen) as proc:
            try:
                out, err = proc.communicate(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                raise AssertionError("the program did not end within %d s" % self.timeout)
            out = out or b""
            for name, shown in self.tokens.items():
                out = out.replace(shown(self, cwd), b"{" + os.fsencode(name) + b"}")
            return proc.returncode, out, err or b""


# --- expected console ------------------------------------------------------------------------

TOKEN = re.compile(rb"\{([A-Za-z/]+)\}")


def Expand(target, text, allowed):
    def Replace(match):
        name = match.group(1).decode()
        if name not in allowed:
            raise CaseError("unknown token {%s}" % name)
        return allowed[name]

    return TOKEN.sub(Replace, text)


def ConsoleTokens(target):
    tokens = {
        "/": target.sep,
        "progdir": target.progdir,
        "module": target.module,
        "LF": b"\n",
        "addr": b"{addr}",  # kept: Normalize() puts it into the actual output
        "compiler": b"{compiler}",
    }
    for name in target.tokens:
        tokens[name] = b"{" + os.fsencode(name) + b"}"  # kept: Target.Run puts it into the output
    return tokens


def Console(target, lines):
    """The console bytes for template lines: {banner} and {usage} lines, tokens, CR LF each."""
    out = []
    tokens = ConsoleTokens(target)
    end = target.line_end
    for line in lines:
        if line == b"{banner}":
            out += [l + end for l in BANNER]
        elif line == b"{usage}":
            out += [l + end for l in USAGE]
        else:
            out.append(Expand(target, line, tokens) + end)
            if target.fast and line.startswith(b"OutPath="):
                out.append(FAST_LINE + end)
    return b"".join(out)


def Report(kind, message_lines):
    """Template lines of a failure report: first line, then the message lines joined by LF."""
    return [b"Exception " + kind + b" in module {module} at {addr}.{LF}" + b"{LF}".join(message_lines)]


BANNER_HEAD = b"".join(l + CRLF for l in BANNER[:8])
# A compiler's name, a blank, a version.
BUILT_WITH = re.compile(rb"Built with [A-Za-z][^\r\n]* \d[^\r\n]*\r\n")
FAILURE_ADDRESS = re.compile(rb"(Exception [^\r\n]* at )[0-9A-F]{8}(\.\n)")


def Normalize(out):
    """Replaces what may differ between builds by its token: banner line 9, failure addresses."""
    if out.startswith(BANNER_HEAD):
        match = BUILT_WITH.match(out, len(BANNER_HEAD))
        if match:
            out = out[: match.start()] + b"Built with {compiler}\r\n" + out[match.end():]
    return FAILURE_ADDRESS.sub(rb"\1{addr}\2", out)


def Lines(data):
    """Splits bytes after every LF, for a diff that shows CR LF and bare LF apart."""
    return data.splitlines(keepends=True) if data else []


def Diff(expected, actual, what):
    exp = [repr(l)[1:] for l in Lines(expected)]
    act = [repr(l)[1:] for l in Lines(actual)]
    diff = difflib.unified_diff(exp, act, "expected " + what, "actual " + what, n=3, lineterm="")
    return "\n".join(diff)


# --- trees -----------------------------------------------------------------------------------


def Snapshot(root):
    """Every entry under root: relative name -> ("dir",) | ("file", bytes) | ("link", target)."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir",)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    entries[rel] = ("file", f.read())
            else:
                entries[rel] = ("other", stat.S_IFMT(st.st_mode))
    return entries


def AddDirs(entries, rel):
    parts = rel.split("/")
    for i in range(1, len(parts) + 1):
        entries.setdefault("/".join(parts[:i]), ("dir",))


def CompareTrees(expected, actual):
    problems = []
    for rel in sorted(set(expected) | set(actual)):
        exp, act = expected.get(rel), actual.get(rel)
        if exp == act:
            continue
        if exp is None:
            problems.append("unexpected %s written: %s" % (act[0], rel))
        elif act is None:
            problems.append("missing %s: %s" % (exp[0], rel))
        elif exp[0] == act[0] == "file":
            problems.append("file %s differs:\n%s" % (rel, Diff(exp[1], act[1], rel)))
        else:
            problems.append("%s: expected %r, found %r" % (rel, exp[:2], act[:2]))
    return problems


def CopyTree(src, dst):
    if os.path.isdir(src):
        shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)


def RemoveTree(path):
    def Retry(func, name, _):
        os.chmod(os.path.dirname(name), 0o755)
        if os.path.isdir(name) and not os.path.islink(name):
            os.chmod(name, 0o755)
        func(name)

    shutil.rmtree(path, onerror=Retry)


def NewTemp():
    return tempfile.mkdtemp(prefix="zoknit-bb-")


def FifoReader(fifo):
    """Makes a FIFO at `fifo` and reads it whole in a thread of its own: returns the reader and
    the list that receives the bytes read, filled by the reader's join(). The read end is open
    before this returns, so a program that opens the FIFO to write without waiting (O_NONBLOCK)
    always finds a reader; a writer of our own holds it open until join(), so the bytes of a
    program that has not opened it yet are not cut off by an early end of the data."""
    os.mkfifo(fifo)
    got = []
    read_end = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    holder = [os.open(fifo, os.O_WRONLY)]
    os.set_blocking(read_end, True)

    def ReadAll():
        with os.fdopen(read_end, "rb") as f:
            got.append(f.read())

    thread = threading.Thread(target=ReadAll, daemon=True)
    thread.start()

    class Reader:
        def join(self, timeout=None):
            if holder:
                os.close(holder.pop())
            thread.join(timeout)

    return Reader(), got


@contextlib.contextmanager
def TempFolder():
    """A new temp folder, removed again however the block ends."""
    tmp = NewTemp()
    try:
        yield tmp
    finally:
        RemoveTree(tmp)


# --- folder cases ----------------------------------------------------------------------------


class FolderCase:
    def __init__(self, name, cases_dir=CASES_DIR):
        self.name = name
        self.chain = []
        seen = name
        while seen:
            folder = os.path.join(cases_dir, seen)
            if not os.path.isdir(folder):
                raise CaseError("no case folder %s" % seen)
            if folder in self.chain:
                raise CaseError("base loop at %s" % seen)
            self.chain.append(folder)
            base = os.path.join(folder, "base")
            seen = open(base).read().strip() if os.path.exists(base) else None

    def Item(self, item, host):
        """The path of a file item for host, or None."""
        for folder in self.chain:
            for name in (item + "." + host, item):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    return path
        return None

    def Tree(self, item, host):
        """The folders to lay over each other for a tree item (in, expect)."""
        for folder in self.chain:
            plain = os.path.join(folder, item)
            variant = os.path.join(folder, item + "." + host)
            if os.path.isdir(plain) or os.path.isdir(variant):
                return [p for p in (plain, variant) if os.path.isdir(p)]
        return []

    def TextLines(self, item, host, required=True):
        path = self.Item(item, host)
        if path is None:
            if required:
                raise CaseError("%s has no %s" % (self.name, item))
            return None
        with open(path, "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            raise CaseError("%s: the last line of %s has no line end" % (self.name, item))
        return data.split(b"\n")[:-1] if data else []

    def Hosts(self):
        lines = self.TextLines("hosts", "any", required=False)
        return [l.decode() for l in lines] if lines is not None else list(HOSTS)

    def Run(self, target, keep):
        host = target.host
        args = [Expand(target, a, {"/": target.sep, "progdir": target.progdir})
                for a in self.TextLines("args", host)]
        expected_out = Console(target, self.TextLines("stdout", host))
        status_lines = self.TextLines("status", host)
        expected_status = int(status_lines[0])
        tmp = NewTemp()
        try:
            for src in self.Tree("in", host):
                CopyTree(src, tmp)
            expected_tree = Snapshot(tmp)
            for src in self.Tree("expect", host):
                for rel, entry in Snapshot(src).items():
                    if entry[0] != "dir":
                        if "/" in rel:
                            AddDirs(expected_tree, os.path.dirname(rel))
                        expected_tree[rel] = entry
            for rel in self.TextLines("newdirs", host, required=False) or []:
                AddDirs(expected_tree, rel.decode())
            status, out, err = target.Run(args, tmp)
            problems = CheckRun(target, expected_status, expected_out, status, out, err)
            problems += CompareTrees(expected_tree, Snapshot(tmp))
            if problems and keep:
                problems.append("temp folder kept: " + tmp)
                tmp = None
            return problems
        finally:
            if tmp:
                RemoveTree(tmp)


def CheckRun(target, expected_status, expected_out, status, out, err):
    problems = []
    if status != expected_status:
        problems.append("exit status %d, expected %d" % (status, expected_status))
    actual = Normalize(out)
    if actual != expected_out:
        problems.append("stdout differs:\n" + Diff(expected_out, actual, "stdout"))
    # Wine may talk on stderr by itself; the native program never writes there.
    if err and not target.wine:
        problems.append("stderr is not empty: %r" % err[:2000])
    return problems


def FolderCaseNames(cases_dir=CASES_DIR):
    if not os.path.isdir(cases_dir):
        return []
    return sorted(n for n in os.listdir(cases_dir) if os.path.isdir(os.path.join(cases_dir, n)))


# --- cases as functions ----------------------------------------------------------------------


class Skip(Exception):
    """The case can't run here; the message says why."""


def Special(table, hosts=("posix",)):
    """Registers the function below in `table` as the case of its name (dashes for
    underscores), for `hosts`."""
    def Register(func):
        table[func.__name__.replace("_", "-")] = (func, hosts)
        return func

    return Register


def WaitOrKill(proc, timeout):
    """Waits for the program to end; kills it after `timeout` s. False when it was killed."""
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def WriteFiles(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def D(name):
    """An include directive naming a file."""
    return b'<!--#include file="' + name + b'"-->'


def Check(problems, condition, message):
    if not condition:
        problems.append(message)


def ExpectRun(target, problems, expected_status, expected_lines, status, out, err):
    problems += CheckRun(target, expected_status, Console(target, expected_lines), status, out,
                         err)


# The names of the cases on the real sites of the corpus begin so.
REAL_SITE_CASES = "corpus-"
# The exit status of a run that tested nothing, every case skipped.
SKIPPED = 77


def CorpusFolder():
    """The shared corpus of real sites: $ZOKNIT_CORPUS, else ../shared/corpus beside the
    project."""
    return os.environ.get("ZOKNIT_CORPUS") or os.path.join(os.path.dirname(PROJECT), "shared",
                                                            "corpus")


# --- driver ----------------------------------------------------------------------------------


def RunOne(target, name, keep, special, cases_dir):
    """Returns (name, "pass"|"fail"|"skip", text)."""
    try:
        if name in special:
            problems = special[name][0](target)
        else:
            problems = FolderCase(name, cases_dir).Run(target, keep)
    except Skip as e:
        return name, "skip", str(e)
    except (CaseError, AssertionError) as e:
        return name, "fail", str(e)
    except Exception as e:  # a broken case must not hide the others
        return name, "fail", "".join(traceback.format_exception(e))
    return name, "fail" if problems else "pass", "\n".join(problems)


def Applies(name, host, special, cases_dir):
    if name in special:
        return host in special[name][1]
    return host in FolderCase(name, cases_dir).Hosts()


def main(argv=None, cases_dir=CASES_DIR, line_end=CRLF, tokens=None, special=None):
    """Plays the cases named on the command line `argv` (default: sys.argv), or all of them.

    cases_dir holds the folder cases; line_end ends each expected console line, or is a function
    of the target giving it; tokens maps a token name to a function (target, cwd) giving the
    text of the output that it stands for; special maps a case name to (function, hosts).
    Returns the exit status: 0 when every case passed.
    """
    special = special or {}
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the zoknit program to test")
    parser.add_argument("--wine", action="store_true", help="run the program under Wine")
    parser.add_argument("--emulator", default="", help="run the program under this command, "
                        "such as \"qemu-aarch64 -L /usr/aarch64-linux-gnu\"")
    parser.add_argument("--host", choices=HOSTS, help="the host it is built for (default: "
                        "win32 with --wine, else posix)")
    parser.add_argument("--fast", action="store_true", help="run with %s=1" % FAST_VARIABLE)
    parser.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--keep", action="store_true", help="keep the temp folder of a failed case")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args(argv)
    # A runner started with Ctrl-C ignored (a background job of a script) would hand that on to
    # every program it starts, and the interrupt case could not see the program's own response.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    target = Target(opts.program, opts.wine, opts.host or ("win32" if opts.wine else "posix"),
                    opts.fast, shlex.split(opts.emulator))
    target.line_end = line_end(target) if callable(line_end) else line_end
    target.tokens = dict(tokens or {})

    known = FolderCaseNames(cases_dir) + sorted(special)
    for name in opts.cases:
        if name not in known:
            parser.error("no case %s" % name)
    # The cases on the real sites are played when named, by a test of their own, which reports
    # itself skipped when there are none.
    default = [n for n in known if not n.startswith(REAL_SITE_CASES)]
    names = [n for n in (opts.cases or default) if Applies(n, target.host, special, cases_dir)]
    if opts.list:
        print("\n".join(names))
        return 0
    if not os.path.isfile(target.program):
        parser.error("no program %s" % target.program)

    default_out_before = os.path.exists(target.default_out)
    if target.wine:
        target.Run([], tempfile.gettempdir())  # starts the wine server once, before the crowd

    def Play(name):
        return RunOne(target, name, opts.keep, special, cases_dir)

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        for name, verdict, text in pool.map(Play, [n for n in names if n not in special]):
            results[name] = (verdict, text)
    # These set resource limits and users between fork and exec: one at a time, no threads.
    for name in [n for n in names if n in special]:
        results[name] = Play(name)[1:]

    if not default_out_before and os.path.exists(target.default_out):
        results["(default output folder)"] = (
            "fail", "a run created %s although every case names its output folder"
            % target.default_out)

    counts = {"pass": 0, "fail": 0, "skip": 0}
    for name, (verdict, text) in results.items():
        counts[verdict] += 1
        print("%s %s" % (verdict.upper(), name))
        if text:
            print("    " + text.replace("\n", "\n    "))
    sys.stdout.flush()
    if counts["skip"]:
        print("%d skipped" % counts["skip"])
    print("%d passed, %d failed" % (counts["pass"], counts["fail"]))
    if counts["fail"]:
        return 1
    # Nothing tested: the status that ctest reports as a skip (SKIP_RETURN_CODE).
    return SKIPPED if counts["skip"] and not counts["pass"] else 0


if __name__ == "__main__":
    # The special cases import this file as the module run: play them from that same module, so
    # that what they raise (Skip) is what the runner catches.
    import scripted_cases
    sys.exit(scripted_cases.run.main(special=scripted_cases.CASES))
