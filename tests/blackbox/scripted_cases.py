#!/usr/bin/python3
"""The black-box cases that a folder can't set up: a pty, a low resource limit, a pipe watched
while the program runs, files made at run time. One function per case, registered in CASES
under its name with dashes for underscores; run.py plays them after the folder cases, one at a
time, since they set limits and users between fork and exec.
"""

import contextlib
import errno
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import time
import tty
import xml.etree.ElementTree as ET

import run
from run import (BANNER_HEAD, CRLF, HOSTS, AddDirs, Check, CheckRun, CompareTrees, Console,
                 CorpusFolder, D, Diff, ExpectRun, Normalize, Report, Skip, Snapshot, Target,
                 TempFolder, WaitOrKill, WriteFiles)

CASES = {}


def Special(hosts=("posix",)):
    """Registers the function below as a case for `hosts`."""
    return run.Special(CASES, hosts)


class Watch:
    """Reads a descriptor while the program runs, to see when its bytes arrive."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""
        self.closed = False

    def Pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:  # a pty whose other side has gone
                raise
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        return True

    def WaitFor(self, count, limit=10.0, quiet=0.15):
        """Reads until `count` bytes have arrived, then a little longer to catch any surplus."""
        deadline = time.monotonic() + limit
        while len(self.data) < count and not self.closed and time.monotonic() < deadline:
            self.Pump(0.05)
        end = time.monotonic() + quiet
        while not self.closed and time.monotonic() < end:
            self.Pump(max(0.0, end - time.monotonic()))
        return len(self.data)

    def Drain(self, limit=20.0):
        deadline = time.monotonic() + limit
        while not self.closed and time.monotonic() < deadline:
            self.Pump(0.05)


def FifoChain(target, make_stdout, delivered):
    """Runs page.htm -> f1 -> ... -> f4 under -v, each include a FIFO that the test feeds.

    The program blocks in the open and in the first read of each FIFO; at every such stop the
    console bytes it has written so far are known, and `delivered(total)` says how many of them
    must have reached standard output by then.
    """
    problems = []
    banner = target.RealBanner()
    names = [b"f1", b"fifo-two", b"f3-with-a-longer-name", b"f4"]
    with TempFolder() as tmp:
        WriteFiles(tmp, {"page.htm": b"<p>" + D(names[0]) + b"</p>" + CRLF})
        for name in names:
            os.mkfifo(os.path.join(tmp, os.fsdecode(name)))
        reader, writer = make_stdout()
        proc = target.Start([b"./page.htm", b"-oout/", b"-v"], tmp, stdout=writer,
                            stderr=subprocess.DEVNULL)
        os.close(writer)
        watch = Watch(reader)
        console = [b">>> ./page.htm..."]
        writers = []

        def Stop():
            expected = banner + Console(target, console)
            want = delivered(len(expected))
            got = watch.WaitFor(want)
            if got != want or watch.data != expected[:want]:
                problems.append("after %d console bytes %d had arrived, expected %d:\n%s" % (
                    len(expected), got, want, Diff(expected[:want], watch.data, "stdout")))
            return not problems

        try:
            for depth, name in enumerate(names, start=1):
                if not Stop():  # blocked in the open of this FIFO
                    break
                fd = os.open(os.path.join(tmp, os.fsdecode(name)), os.O_WRONLY)
                writers.append(fd)
                console.append(b" " * depth + b">>> " + name + b"...")
                if not Stop():  # blocked in its first read, after its entry trace
                    break
                nxt = D(names[depth]) if depth < len(names) else b"last line"
                os.write(fd, b"line " + name + CRLF + nxt + CRLF)
        finally:
            for fd in reversed(writers):
                os.close(fd)
        watch.Drain()
        os.close(reader)
        if not WaitOrKill(proc, target.timeout):
            problems.append("the program did not end")
        if problems:
            return problems
        console += [b" " * d + b"<<< " + names[d - 1] for d in range(len(names), 0, -1)]
        console.append(b"<<< ./page.htm")
        ExpectRun(target, problems, 0, [b"{banner}"] + console, proc.returncode, watch.data, b"")
        entries = [b"<p>"]
        for name in names:
            entries += [b"line " + name, b""]
        entries[-1] = b"last line"
        entries += [b""] * (len(names) - 1) + [b"</p>"]
        with open(os.path.join(tmp, "out", "page.htm"), "rb") as f:
            expected_file = b"".join(e + CRLF for e in entries)
            data = f.read()
            Check(problems, data == expected_file,
                  "out/page.htm differs:\n" + Diff(expected_file, data, "out/page.htm"))
        return problems


@Special()
def console_pipe_blocks(target):
    """To a pipe the console leaves in 128-byte blocks, the rest at the end of the run."""
    return FifoChain(target, os.pipe, lambda total: total // 128 * 128)


@Special()
def console_pty_lines(target):
    """To a terminal every console line arrives at its line end."""

    def MakePty():
        master, slave = pty.openpty()
        tty.setraw(slave)  # no line-end translation: the bytes arrive as written
        return master, slave

    return FifoChain(target, MakePty, lambda total: total)


def WriteThreePages(tmp):
    WriteFiles(tmp, {
        "a.htm": b"first" + CRLF,
        "b.htm": b"second" + CRLF,
        "c.htm": b"third" + CRLF,
    })


@Special()
def stdout_closed(target):
    """Standard output closed: every console line fails, the run still ends, with status 1."""
    problems = []
    with TempFolder() as tmp:
        WriteThreePages(tmp)
        status, _, _ = target.Run([b"./*.htm", b"-oout/"], tmp, stdout=None,
                                  preexec_fn=lambda: os.close(1))
        Check(problems, status == 1, "exit status %d, expected 1" % status)
        Check(problems, not os.path.exists(os.path.join(tmp, "out")),
              "the output directory was created although the banner could not be written")
        return problems


@Special()
def stdout_reader_gone(target):
    """Standard output a pipe whose reader has gone: the write fails (no signal), status 1."""
    problems = []
    with TempFolder() as tmp:
        WriteThreePages(tmp)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            status, _, err = target.Run([b"./*.htm", b"-oout/"], tmp, stdout=writer)
        finally:
            os.close(writer)
        Check(problems, status == 1, "exit status %d, expected 1 (a signal is negative)" % status)
        Check(problems, not os.path.exists(os.path.join(tmp, "out")),
              "the output directory was created although the banner could not be written")
        Check(problems, not err, "stderr is not empty: %r" % err[:500])
        return problems


@Special()
def too_many_open_files(target):
    """A nesting deeper than the open-file limit: the failed open, every level unwinding."""
    problems = []
    count = 100
    with TempFolder() as tmp:
        names = [b"n%03d.inc" % i for i in range(count)]
        files = {"page.htm": D(names[0]) + CRLF}
        for i, name in enumerate(names):
            files[os.fsdecode(name)] = (D(names[i + 1]) if i + 1 < count else b"end") + CRLF
        WriteFiles(tmp, files)
        limit = 64
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        status, out, err = target.Run(
            [b"./page.htm", b"-oout/", b"-v"], tmp,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard)))
        match = re.search(rb"\*\*ERROR\*\* Too many open files n(\d{3})\.inc\r\n", out)
        if not match:
            problems.append("no \"**ERROR** Too many open files\" line:\n" + Diff(b"", out, "stdout"))
            return problems
        failed = int(match.group(1))
        Check(problems, limit // 2 < failed < limit, "the open of n%03d.inc failed, expected one"
              " near the limit of %d open files" % (failed, limit))
        lines = [b"{banner}", b">>> ./page.htm..."]
        lines += [b" " * (i + 1) + b">>> " + names[i] + b"..." for i in range(failed)]
        lines.append(b"**ERROR** Too many open files " + names[failed])
        lines += [b" " * (i + 1) + b"<<< " + names[i] for i in reversed(range(failed))]
        lines.append(b"<<< ./page.htm")
        lines += Report(b"EInOutError", [b"Too many open files."])
        ExpectRun(target, problems, 1, lines, status, out, err)
        Check(problems, not os.path.exists(os.path.join(tmp, "out", "page.htm")),
              "out/page.htm was written by a failed run")
        return problems


def SkipWithoutAddressLimit(target):
    """Skips a case that limits the program's address space where no such limit can work."""
    if os.environ.get("ZOKNIT_ASAN") == "1":
        raise Skip("an address-space limit does not work with AddressSanitizer")
    if target.emulator:
        raise Skip("an address-space limit applies to qemu-user, which reserves the guest's whole"
                   " address space for itself")


@Special()
def out_of_memory(target):
    """Memory runs out in a large expansion: EOutOfMemory's report, status 1."""
    SkipWithoutAddressLimit(target)
    problems = []
    with TempFolder() as tmp:
        # One 4 MiB line, included under 64 different names (./big.inc, ././big.inc, ...), which
        # the guard against a second expansion does not catch: 256 MiB of lines in all.
        big = b"x" * (4 << 20) + CRLF
        page = b"".join(D(b"./" * i + b"big.inc") + CRLF for i in range(1, 65))
        WriteFiles(tmp, {"big.inc": big, "page.htm": page})
        limit = 96 << 20
        status, out, err = target.Run(
            [b"./page.htm", b"-oout/"], tmp,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        lines = [b"{banner}", b">>> ./page.htm..."] + Report(b"EOutOfMemory", [b"Out of memory."])
        ExpectRun(target, problems, 1, lines, status, out, err)
        Check(problems, not os.path.exists(os.path.join(tmp, "out", "page.htm")),
              "out/page.htm was written by a failed run")
        return problems


@Special()
def read_only_output_file(target):
    """An existing read-only output file can't be replaced: 5, earlier output files stay."""
    problems = []
    with TempFolder() as tmp:
        WriteThreePages(tmp)
        old = b"old content" + CRLF
        WriteFiles(tmp, {"out/b.htm": old})
        os.chmod(os.path.join(tmp, "out", "b.htm"), 0o444)
        popen = {}
        if os.geteuid() == 0:
            # Permission bits don't stop root: run as nobody, who owns the output folder.
            nobody = 65534
            for path in (tmp, os.path.join(tmp, "out"), os.path.join(tmp, "out", "b.htm")):
                os.chown(path, nobody, nobody)
            os.chmod(tmp, 0o755)
            popen = dict(user=nobody, group=nobody, extra_groups=[])
            try:
                status, out, _ = target.Run([], tmp, **popen)
            except (OSError, subprocess.SubprocessError) as e:
                raise Skip("running as root, and the program can't be started as nobody: %s" % e)
            if status != 0 or not out.startswith(BANNER_HEAD):
                raise Skip("running as root, and the program does not run as nobody")
        status, out, err = target.Run([b"./*.htm", b"-oout/"], tmp, **popen)
        lines = [b"{banner}", b">>> ./a.htm...", b">>> ./b.htm..."]
        lines += Report(b"EInOutError", [b"File access denied."])
        ExpectRun(target, problems, 1, lines, status, out, err)
        with open(os.path.join(tmp, "out", "a.htm"), "rb") as f:
            Check(problems, f.read() == b"first" + CRLF, "out/a.htm is not complete")
        with open(os.path.join(tmp, "out", "b.htm"), "rb") as f:
            Check(problems, f.read() == old, "the read-only out/b.htm was changed")
        Check(problems, not os.path.exists(os.path.join(tmp, "out", "c.htm")),
              "out/c.htm was written after the failure")
        return problems


@Special()
def interrupt_ends_at_once(target):
    """Ctrl-C ends the run at once: no report, and what the console still buffers is lost."""
    problems = []
    banner = target.RealBanner()
    with TempFolder() as tmp:
        WriteFiles(tmp, {"page.htm": D(b"fifo") + CRLF})
        os.mkfifo(os.path.join(tmp, "fifo"))
        reader, writer = os.pipe()
        proc = target.Start([b"./page.htm", b"-oout/"], tmp, stdout=writer,
                            stderr=subprocess.DEVNULL)
        os.close(writer)
        watch = Watch(reader)
        written = banner + Console(target, [b">>> ./page.htm..."])
        blocks = len(written) // 128 * 128
        watch.WaitFor(blocks)  # now blocked in the open of the FIFO
        proc.send_signal(signal.SIGINT)
        if not WaitOrKill(proc, target.timeout):
            problems.append("the program did not end on SIGINT")
        watch.Drain()
        os.close(reader)
        Check(problems, proc.returncode == -signal.SIGINT,
              "exit status %d, expected the end by SIGINT" % proc.returncode)
        Check(problems, watch.data == written[:blocks],
              "stdout differs:\n" + Diff(written[:blocks], watch.data, "stdout"))
        Check(problems, not os.path.exists(os.path.join(tmp, "out", "page.htm")),
              "out/page.htm was written by an interrupted run")
        return problems


def ReadFile(path):
    """The bytes of a file, or None when there is none."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def CircularPage(count):
    """A page that includes x.inc `count` times: one expansion, then a circular-include message
    for every other directive, so the console gets several lines per directive."""
    return {"p.htm": b"top" + CRLF + (D(b"x.inc") + CRLF) * count, "x.inc": b"inc" + CRLF}


@Special(hosts=HOSTS)
def concurrent_runs(target):
    """Runs at once keep to the sharing rules: a file that one run reads may be read by another
    but not written, and the refused run fails with 32 and destroys nothing."""
    problems = []
    dot = b"." + target.sep
    up = b".." + target.sep
    with TempFolder() as tmp:
        site = os.path.join(tmp, "s1")
        WriteFiles(site, CircularPage(3000))
        page = os.path.join(site, "p.htm")
        original = ReadFile(page)
        WriteFiles(os.path.join(tmp, "s2"), {"p.htm": b"B" * 1000 + CRLF})
        # The first run holds s1/p.htm open for reading for as long as its console is not read:
        # its console is far larger than a pipe holds.
        reader, writer = os.pipe()
        first = target.Start([dot + b"p.htm", b"-o" + up + b"out1", b"-v"], site,
                             stdout=writer, stderr=subprocess.DEVNULL)
        os.close(writer)
        watch = Watch(reader)
        opened = b">>> " + dot + b"p.htm..." + CRLF
        deadline = time.monotonic() + target.timeout
        while opened not in watch.data and not watch.closed and time.monotonic() < deadline:
            watch.Pump(0.05)
        try:
            Check(problems, opened in watch.data, "the first run did not open p.htm")
            # A second run that would write s1/p.htm while the first reads it.
            status, out, err = target.Run([dot + b"p.htm", b"-o" + up + b"s1"],
                                          os.path.join(tmp, "s2"))
            lines = [b"{banner}", b">>> " + dot + b"p.htm..."]
            lines += Report(b"EInOutError", [b"I/O error 32."])
            ExpectRun(target, problems, 1, lines, status, out, err)
            Check(problems, ReadFile(page) == original, "the refused run changed s1/p.htm")
            # A third run that reads it as well.
            status, out, err = target.Run([dot + b"p.htm", b"-o" + up + b"out3"], site)
            Check(problems, status == 0, "the run reading the file as well ended with status %d:"
                  "\n%s" % (status, out[-300:]))
        finally:
            watch.Drain(limit=target.timeout)
            os.close(reader)
            WaitOrKill(first, target.timeout)
        Check(problems, first.returncode == 0, "the first run ended with status %d" %
              first.returncode)
        written = [ReadFile(os.path.join(tmp, d, "p.htm")) for d in ("out1", "out3")]
        Check(problems, written[0] is not None and written[0] == written[1],
              "out1/p.htm and out3/p.htm are missing or differ")
        return problems


DEPFILE_SITE = {"p.htm": D(b"inc/a.inc") + CRLF, "inc/a.inc": b"A" + CRLF}


@contextlib.contextmanager
def DepfileAsked(target, name):
    """The program's runs inside ask for their depfile in `name` (ZOKNIT_DEPFILE)."""
    saved = target.env
    target.env = dict(saved, ZOKNIT_DEPFILE=name)
    try:
        yield
    finally:
        target.env = saved


def DepfileRun(target, tmp):
    """zoknit on DEPFILE_SITE in `tmp`; (status, stdout, stderr)."""
    return target.Run([b"." + target.sep + b"p.htm", b"-oout"], tmp)


@Special()
def run_depfile_replaces_nothing(target):
    """ZOKNIT_DEPFILE replaces nothing but a regular file: a device, a FIFO, a link to one is
    written into as it is; a file beside of the depfile's name is never opened (a FIFO there
    would hang the run). The run's console and status stay as they are."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, DEPFILE_SITE)
        os.symlink("/dev/null", os.path.join(tmp, "null.d"))
        with DepfileAsked(target, "null.d"):
            status, out, err = DepfileRun(target, tmp)
        link = os.path.join(tmp, "null.d")
        Check(problems, status == 0 and err == b"" and os.path.islink(link) and
              os.readlink(link) == "/dev/null",
              "a link to /dev/null: status %d, %r" % (status, err))
        # Through a link only: a run that replaced what it names must never reach /dev.
        os.symlink("/dev/full", os.path.join(tmp, "full.d"))
        with DepfileAsked(target, "full.d"):
            status, out, err = DepfileRun(target, tmp)
        Check(problems, status == 0 and err.startswith(b"zoknit: can't write the depfile full.d (")
              and os.path.islink(os.path.join(tmp, "full.d")),
              "a link to /dev/full: status %d, %r" % (status, err))
    with TempFolder() as tmp:
        WriteFiles(tmp, DEPFILE_SITE)
        fifo = os.path.join(tmp, "pipe.d")
        reader, got = run.FifoReader(fifo)
        with DepfileAsked(target, "pipe.d"):
            status, out, err = DepfileRun(target, tmp)
        reader.join(target.timeout)
        Check(problems, status == 0 and stat.S_ISFIFO(os.lstat(fifo).st_mode) and got and
              b"/inc/a.inc" in got[0], "a FIFO: status %d, %r, read %r" % (status, err, got))
    with TempFolder() as tmp:
        WriteFiles(tmp, DEPFILE_SITE)
        os.mkfifo(os.path.join(tmp, "d.d.tmp"))
        with DepfileAsked(target, "d.d"):
            try:
                status, out, err = DepfileRun(target, tmp)
                Check(problems, status == 0 and err == b"" and
                      ReadFile(os.path.join(tmp, "d.d")) is not None,
                      "a FIFO beside: status %d, %r" % (status, err))
            except AssertionError as e:
                problems.append("a FIFO beside: %s" % e)
        Check(problems, stat.S_ISFIFO(os.lstat(os.path.join(tmp, "d.d.tmp")).st_mode),
              "the FIFO beside was replaced")
    return problems


@Special(hosts=HOSTS)
def run_depfile_through_links(target):
    """ZOKNIT_DEPFILE never replaces a link: through a link to a regular file, that file is
    written; on POSIX, through a link to a standard handle (dev/stderr -> /proc/self/fd/2, as
    /dev/stderr is) the depfile goes where the handle goes. The run's console and status stay
    as they are."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, dict(DEPFILE_SITE, **{"real.d": b"old\n"}))
        status, console, _ = DepfileRun(target, tmp)
        links = {"lnk.d": "real.d"}
        os.symlink("real.d", os.path.join(tmp, "lnk.d"))
        with DepfileAsked(target, "lnk.d"):
            got_status, out, err = DepfileRun(target, tmp)
        Check(problems, (got_status, out, err) == (status, console, b"") and
              b"a.inc" in (ReadFile(os.path.join(tmp, "real.d")) or b""),
              "lnk.d: status %d, %r" % (got_status, err))
        if not target.wine:
            links["dev/stderr"] = "/proc/self/fd/2"
            os.mkdir(os.path.join(tmp, "dev"))
            os.symlink("/proc/self/fd/2", os.path.join(tmp, "dev", "stderr"))
            deps = os.path.join(tmp, "deps.d")
            with open(deps, "wb") as f, DepfileAsked(target, "dev/stderr"):
                got_status, out, _ = target.Run([b"./p.htm", b"-oout"], tmp, stderr=f)
            Check(problems, (got_status, out) == (status, console) and
                  ReadFile(deps).startswith(os.fsencode(tmp) + b"/out/p.htm:"),
                  "dev/stderr: status %d, %r" % (got_status, ReadFile(deps)))
        for name, text in links.items():
            path = os.path.join(tmp, name)
            Check(problems, os.path.islink(path) and os.readlink(path) == text,
                  "the link %s was replaced" % name)
    return problems


@Special(hosts=HOSTS)
def run_depfile_name_at_the_length_limit(target):
    """A depfile's name as long as the folder holds (252 bytes) is written: the file beside has
    a short name of its own."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, DEPFILE_SITE)
        name = "d" * 250 + ".d"
        with DepfileAsked(target, name):
            status, out, err = DepfileRun(target, tmp)
        Check(problems, status == 0 and err == b"" and
              b"a.inc" in (ReadFile(os.path.join(tmp, name)) or b""),
              "status %d, %r" % (status, err))
        Check(problems, not [n for n in os.listdir(tmp) if n.endswith(".tmp")],
              "a file beside was left")
    return problems


@Special(hosts=HOSTS)
def run_depfile_concurrent_runs(target):
    """Runs that write one depfile at the same time all succeed, and the depfile is whole."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, DEPFILE_SITE)
        with DepfileAsked(target, "alone.d"):
            DepfileRun(target, tmp)
        want = ReadFile(os.path.join(tmp, "alone.d"))
        Check(problems, want is not None and b"inc/a.inc" in want, "no depfile: %r" % want)
        # Each run writes its pages into a folder of its own, as runs that write one page
        # would hold each other off.
        os.makedirs(os.path.join(tmp, "out"), exist_ok=True)
        with DepfileAsked(target, "site.d"):
            procs = [target.Start([b"." + target.sep + b"p.htm", b"-oout" + target.sep +
                                   os.fsencode(str(i))], tmp,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for i in range(20)]
        for proc in procs:
            _, err = proc.communicate(timeout=target.timeout)
            Check(problems, proc.returncode == 0 and err == b"",
                  "a run ends with status %d: %r" % (proc.returncode, err))
        got = ReadFile(os.path.join(tmp, "site.d"))
        Check(problems, got is not None and re.fullmatch(
            re.escape(want).replace(re.escape(b"/out/p.htm"), rb"/out/\d+/p.htm"), got)
              is not None, "the depfile is not whole: %r" % got)
        left = sorted(n for n in os.listdir(tmp) if n.endswith(".tmp"))
        Check(problems, not left, "files left beside: %r" % left)
    return problems


@Special()
def output_page_is_fifo(target):
    """An output page that is a FIFO: written into while a program reads it; with no reader the
    open does not wait but fails (ENXIO, 10006), status 1."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, {"p.htm": b"page" + CRLF})
        os.makedirs(os.path.join(tmp, "out"))
        fifo = os.path.join(tmp, "out", "p.htm")
        os.mkfifo(fifo)
        status, out, err = target.Run([b"./p.htm", b"-oout"], tmp)
        ExpectRun(target, problems, 1, [b"{banner}", b">>> ./p.htm..."] +
                  Report(b"EInOutError", [b"I/O error 10006."]), status, out, err)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            status, out, err = target.Run([b"./p.htm", b"-oout"], tmp)
            data = os.read(reader, 65536)
        finally:
            os.close(reader)
        ExpectRun(target, problems, 0, [b"{banner}", b">>> ./p.htm..."], status, out, err)
        Check(problems, data == b"page" + CRLF, "the reader got %r" % data)
    return problems


@Special()
def devices_are_not_locked(target):
    """Devices take no part in the sharing rules: every process on the machine opens the same
    /dev/null, so a lock another process holds on it refuses no read or write of this run."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, {"p.htm": b"a" + D(b"/dev/null") + b"b" + CRLF})
        os.makedirs(os.path.join(tmp, "out"))
        os.symlink("/dev/null", os.path.join(tmp, "out", "p.htm"))
        with open("/dev/null", "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, out, err = target.Run([b"./p.htm", b"-oout/"], tmp)
        ExpectRun(target, problems, 0, [b"{banner}", b">>> ./p.htm..."], status, out, err)
        return problems


def RunOnFullPipe(target, args, cwd):
    """Runs the program with a non-blocking pipe as standard output that nobody reads for a
    second, then drains it; returns (status, the bytes that arrived, stderr)."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)  # the flag belongs to the pipe's end the program gets
    proc = target.Start(args, cwd, stdout=writer, stderr=subprocess.PIPE)
    os.close(writer)
    time.sleep(1.0)
    watch = Watch(reader)
    watch.Drain(limit=target.timeout)
    os.close(reader)
    err = proc.stderr.read()
    proc.wait()
    return proc.returncode, watch.data, err


@Special()
def stdout_nonblocking(target):
    """A non-blocking standard output that is full for a while: the run waits and goes on."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, CircularPage(20000))
        expected_status, expected_out, _ = target.Run([b"./p.htm", b"-oexpected", b"-v"], tmp)
        status, data, err = RunOnFullPipe(target, [b"./p.htm", b"-oout", b"-v"], tmp)
        Check(problems, expected_status == 0, "the run on a blocking pipe failed")
        problems += CheckRun(target, 0, Normalize(expected_out), status, data, err)
        expected, written = [ReadFile(os.path.join(tmp, d, "p.htm")) for d in ("expected", "out")]
        Check(problems, written is not None and written == expected,
              "out/p.htm is missing or differs from the file of a run on a blocking pipe")
        return problems


@Special(hosts=HOSTS)
def names_windows_cannot_hold(target):
    """Linux names with "\\" and ":" found by the search: ordinary names on POSIX; under Wine a
    name the host refuses (123) before anything of it is read or written."""
    problems = []
    with TempFolder() as tmp:
        site = os.path.join(tmp, "t1", "t2")
        WriteFiles(tmp, {"evil.htm": b"SECRET" + CRLF, "t1/y.htm": b"other" + CRLF})
        WriteFiles(site, {"..\\..\\evil.htm": b"B" + CRLF, "x:y.htm": b"X" + CRLF})
        before = Snapshot(tmp)
        dot = b"." + target.sep
        status, out, err = target.Run([dot + b"*.htm", b"-o.." + target.sep + b"out"], site)
        out_dir = os.path.join(tmp, "t1", "out")
        if target.host == "win32":
            lines = [b"{banner}"] + Report(b"EInOutError", [b"I/O error 123."])
            ExpectRun(target, problems, 1, lines, status, out, err)
            Check(problems, os.path.isdir(out_dir) and not os.listdir(out_dir),
                  "files were written: %r" % (os.listdir(out_dir) if os.path.isdir(out_dir)
                                              else "no output folder"))
        else:
            lines = [b"{banner}", b">>> ./..\\..\\evil.htm...", b">>> ./x:y.htm..."]
            ExpectRun(target, problems, 0, lines, status, out, err)
            for name, data in (("..\\..\\evil.htm", b"B" + CRLF), ("x:y.htm", b"X" + CRLF)):
                path = os.path.join(out_dir, name)
                Check(problems, ReadFile(path) == data,
                      "out/%s is missing or wrong" % name)
        after = Snapshot(tmp)
        for key in before:
            Check(problems, after.get(key) == before[key], "%s changed" % key)
        return problems


# Pages beside a name that Windows hands back or opens as theirs: the other name's bytes, and
# the order both searches give (the ordinary name first).
REWRITTEN_NAMES = [
    ("page.htm", "p\u0101ge.htm"),  # the search's best fit makes "pāge.htm" "page.htm"
    ("a.htm", "a.htm."),  # an open drops a final dot
    ("a.htm", "a.htm "),  # and a final blank
]


@Special(hosts=HOSTS)
def names_windows_rewrites(target):
    """Linux names that Windows would hand back or open as another one: ordinary names on
    POSIX; under Wine the search reaches the ordinary page first, which is read and written
    once, then the other name, refused (123) before anything of it is read or written."""
    problems = []
    for plain, other in REWRITTEN_NAMES:
        with TempFolder() as tmp:
            WriteFiles(tmp, {plain: b"plain" + CRLF, other: b"other" + CRLF})
            before = Snapshot(tmp)
            dot = b"." + target.sep
            status, out, err = target.Run([dot + b"*.htm*", b"-oout"], tmp)
            names = sorted(os.listdir(os.path.join(tmp, "out")))
            lines = [b"{banner}", b">>> .{/}" + os.fsencode(plain) + b"..."]
            if target.host == "win32":
                lines += Report(b"EInOutError", [b"I/O error 123."])
                ExpectRun(target, problems, 1, lines, status, out, err)
                Check(problems, names == [plain], "%r: out holds %r" % (other, names))
            else:
                lines.append(b">>> .{/}" + os.fsencode(other) + b"...")
                ExpectRun(target, problems, 0, lines, status, out, err)
                Check(problems, ReadFile(os.path.join(tmp, "out", other)) == b"other" + CRLF,
                      "%r: out/%r is missing or wrong" % (other, other))
            Check(problems, ReadFile(os.path.join(tmp, "out", plain)) == b"plain" + CRLF,
                  "%r: out/%s is missing or wrong" % (other, plain))
            after = Snapshot(tmp)
            Check(problems, all(after.get(k) == v for k, v in before.items()),
                  "%r: an input changed" % other)
    return problems


@Special(hosts=HOSTS)
def pages_named_as_devices(target):
    """Linux pages named as Windows devices (com1.htm, aux.htm): ordinary pages on POSIX; under
    Wine the search reaches a.htm first, then aux.htm, refused (123) before it is opened, where
    an open would wait at the device."""
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, {"a.htm": b"plain" + CRLF, "aux.htm": b"aux" + CRLF,
                         "com1.htm": b"com1" + CRLF})
        before = Snapshot(tmp)
        status, out, err = target.Run([b"." + target.sep + b"*.htm", b"-oout"], tmp)
        names = sorted(os.listdir(os.path.join(tmp, "out")))
        lines = [b"{banner}", b">>> .{/}a.htm..."]
        if target.host == "win32":
            lines += Report(b"EInOutError", [b"I/O error 123."])
            ExpectRun(target, problems, 1, lines, status, out, err)
            Check(problems, names == ["a.htm"], "out holds %r" % names)
        else:
            lines += [b">>> ./aux.htm...", b">>> ./com1.htm..."]
            ExpectRun(target, problems, 0, lines, status, out, err)
            Check(problems, names == ["a.htm", "aux.htm", "com1.htm"], "out holds %r" % names)
        after = Snapshot(tmp)
        Check(problems, all(after.get(k) == v for k, v in before.items()), "an input changed")
    return problems


def RunToFile(target, args, cwd, name):
    """Runs the program with standard output going to the file `name` ("/" separated) in
    `cwd`; returns (status, the file's bytes, stderr). Under Wine cmd redirects it, as on
    Windows: a Linux shell's redirection would be a handle that takes part in no sharing."""
    if target.wine:
        line = b" ".join([target.progdir + target.module] + args + [
            b">", os.fsencode(name).replace(b"/", b"\\")])
        proc = subprocess.run([b"wine", b"cmd", b"/c", line], cwd=cwd, env=target.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=target.timeout)
        status, err = proc.returncode, proc.stderr
    else:
        with open(os.path.join(cwd, name), "wb") as f:
            status, _, err = target.Run(args, cwd, stdout=f)
    return status, ReadFile(os.path.join(cwd, name)), err


@Special(hosts=HOSTS)
def stdout_to_a_file_of_the_run(target):
    """Standard output going to the run's output file, or to a file a page includes: that file
    is held open for writing by the run, so its open fails with 32 (status 1), and the file
    holds the console text alone."""
    problems = []
    sep = target.sep
    include = b"out" + sep + b"index.htm"
    cases = [
        ("output file", [b"." + sep + b"index.htm", b"-oout"],
         [b">>> .{/}index.htm..."]),
        ("included file", [b"." + sep + b"inc.htm", b"-oout2"],
         [b">>> .{/}inc.htm...", b"**ERROR** I/O error 32 " + include]),
    ]
    for what, args, lines in cases:
        with TempFolder() as tmp:
            WriteFiles(tmp, {"index.htm": b"page" + CRLF,
                             "inc.htm": b"top" + CRLF + D(include) + CRLF + b"end" + CRLF})
            os.mkdir(os.path.join(tmp, "out"))
            status, console, err = RunToFile(target, args, tmp, "out/index.htm")
            expected = [b"{banner}"] + lines + Report(b"EInOutError", [b"I/O error 32."])
            found = CheckRun(target, 1, Console(target, expected), status, console or b"", err)
            problems += ["%s: %s" % (what, p) for p in found]
            out2 = os.path.join(tmp, "out2")
            written = os.listdir(out2) if os.path.isdir(out2) else []
            Check(problems, not written, "%s: out2 holds %r" % (what, written))
    return problems


@Special(hosts=HOSTS)
def output_file_is_an_include(target):
    """An output page that is an include of the same page under another name (a hard link, as
    cp -al makes; on POSIX also a symbolic link): not written, so the include keeps its text;
    the same-file message names the include, and the run goes on with status 0."""
    problems = []
    links = [("hard link", os.link)]
    if target.host == "posix":
        links.append(("symbolic link", lambda src, dst: os.symlink(os.path.abspath(src), dst)))
    for what, link in links:
        with TempFolder() as tmp:
            WriteFiles(tmp, {"p.htm": b"top" + CRLF + D(b"inc/a.inc") + CRLF,
                             "q.htm": b"q" + CRLF, "inc/a.inc": b"A" + CRLF})
            os.mkdir(os.path.join(tmp, "out"))
            link(os.path.join(tmp, "inc", "a.inc"), os.path.join(tmp, "out", "p.htm"))
            status, out, err = target.Run([b"." + target.sep + b"*.htm", b"-oout"], tmp)
            lines = [b"{banner}", b">>> .{/}p.htm...",
                     b"*** ERROR ***: Output file same as input file: inc/a.inc", b"",
                     b">>> .{/}q.htm..."]
            found = CheckRun(target, 0, Console(target, lines), status, out, err)
            problems += ["%s: %s" % (what, p) for p in found]
            Check(problems, ReadFile(os.path.join(tmp, "inc", "a.inc")) == b"A" + CRLF,
                  "%s: inc/a.inc holds %r" % (what, ReadFile(os.path.join(tmp, "inc", "a.inc"))))
            Check(problems, ReadFile(os.path.join(tmp, "out", "q.htm")) == b"q" + CRLF,
                  "%s: out/q.htm is missing or wrong" % what)
    return problems


def RunRedirected(target, args, cwd, redirection, name):
    """Runs the program with standard input ("<") or standard error ("2>") going to the file
    `name` ("/" separated) in `cwd`; returns (status, console, stderr). Under Wine cmd redirects
    it, as on Windows (see RunToFile)."""
    path = os.path.join(cwd, name)
    if target.wine:
        line = b" ".join([target.progdir + target.module] + args + [
            redirection, os.fsencode(name).replace(b"/", b"\\")])
        proc = subprocess.run([b"wine", b"cmd", b"/c", line], cwd=cwd, env=target.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=target.timeout)
        return proc.returncode, proc.stdout, b""
    if redirection == b"<":
        with open(path, "rb") as f:
            return target.Run(args, cwd, stdin=f)
    with open(path, "wb") as f:
        status, out, _ = target.Run(args, cwd, stderr=f)
    return status, out, b""


@Special(hosts=HOSTS)
def std_handles_to_a_file_of_the_run(target):
    """Standard input or standard error going to a file of the run, as standard output's does:
    standard input's file may be read, not written; standard error's neither. A refused open
    fails with 32 (status 1) and the output file keeps what the redirection left in it."""
    problems = []
    sep = target.sep
    include = b"out" + sep + b"index.htm"
    page = [b"." + sep + b"index.htm", b"-oout"]
    includer = [b"." + sep + b"inc.htm", b"-oout2"]
    refused = Report(b"EInOutError", [b"I/O error 32."])
    cases = [
        # (what, redirection, args, console, status, out/index.htm afterwards, out2 written)
        ("standard input, the output file", b"<", page,
         [b">>> .{/}index.htm..."] + refused, 1, b"old" + CRLF, False),
        ("standard error, the output file", b"2>", page,
         [b">>> .{/}index.htm..."] + refused, 1, b"", False),
        ("standard input, an included file", b"<", includer,
         [b">>> .{/}inc.htm..."], 0, b"old" + CRLF, True),
        ("standard error, an included file", b"2>", includer,
         [b">>> .{/}inc.htm...", b"**ERROR** I/O error 32 " + include] + refused, 1, b"", False),
    ]
    for what, redirection, args, lines, status, left, written in cases:
        with TempFolder() as tmp:
            WriteFiles(tmp, {"index.htm": b"page" + CRLF, "out/index.htm": b"old" + CRLF,
                             "inc.htm": b"top" + CRLF + D(include) + CRLF + b"end" + CRLF})
            got, console, err = RunRedirected(target, args, tmp, redirection, "out/index.htm")
            found = CheckRun(target, status, Console(target, [b"{banner}"] + lines), got,
                             console or b"", err)
            problems += ["%s: %s" % (what, p) for p in found]
            Check(problems, ReadFile(os.path.join(tmp, "out", "index.htm")) == left,
                  "%s: out/index.htm holds %r" % (what, ReadFile(os.path.join(tmp, "out",
                                                                              "index.htm"))))
            expected = b"top" + CRLF + CRLF + b"old" + CRLF + CRLF + b"end" + CRLF if written else None
            Check(problems, ReadFile(os.path.join(tmp, "out2", "inc.htm")) == expected,
                  "%s: out2/inc.htm holds %r" % (what, ReadFile(os.path.join(tmp, "out2",
                                                                           "inc.htm"))))
    return problems


@Special(hosts=HOSTS)
def long_program_path(target):
    """A program whose path is longer than 260 bytes: its directory is the directory part of the
    whole path, for a bare pattern and for the default output folder."""
    problems = []
    with TempFolder() as tmp:
        folder = tmp
        while len(folder) < 300:
            folder = os.path.join(folder, "d" * 60)
        os.makedirs(folder)
        program = os.path.join(folder, os.path.basename(target.program))
        shutil.copy2(target.program, program)
        WriteFiles(folder, {"p.htm": b"page" + CRLF})
        moved = Target(program, target.wine, target.host, target.fast,
                       [os.fsdecode(a) for a in target.emulator])
        moved.env = target.env  # the same Wine prefix and mode
        status, out, err = moved.Run([b"p.htm", b"-d"], tmp)
        out_dir = moved.progdir + (b"zoknit" if target.wine else b"zoknit-out")
        lines = [b"{banner}", b"InPath={progdir}", b"OutPath=" + out_dir + b"{/}",
                 b"calling MkDir(" + out_dir + b"{/})"]
        if target.wine:
            # Windows takes no name longer than 259 bytes (the program declares no long-path
            # awareness): the output folder's creation fails.
            lines += Report(b"EInOutError", [b"I/O error 206."])
            problems += CheckRun(moved, 1, Console(moved, lines), status, out, err)
        else:
            lines += [b"MkDir(OutPath)", b">>> {progdir}p.htm..."]
            problems += CheckRun(moved, 0, Console(moved, lines), status, out, err)
            written = os.path.join(moved.default_out, "p.htm")
            Check(problems, ReadFile(written) == b"page" + CRLF,
                  "p.htm was not written into the default folder beside the program")
        Check(problems, sorted(os.listdir(os.path.dirname(folder))) == [os.path.basename(folder)],
              "the folder above the program's holds %r" % os.listdir(os.path.dirname(folder)))
        top = os.path.relpath(folder, tmp).split(os.sep)[0]
        Check(problems, os.listdir(tmp) == [top], "the current folder holds %r" % os.listdir(tmp))
        # The report names the program's file, taken from the whole path.
        status, out, err = moved.Run([b"." + target.sep + b"none.htm", b"-o" + top.encode()], tmp)
        head = b"Exception EWin32Error in module " + moved.module + b" at "
        Check(problems, status == 1 and head in out,
              "the report of a failed search does not name %r:\n%s" % (moved.module, out[-300:]))
        return problems


@contextlib.contextmanager
def ProgramBeyondPathLimit(target, files):
    """A copy of the program, with `files` beside it, in a folder whose path is over 4096 bytes,
    which the system can't give (reading /proc/self/exe fails with ENAMETOOLONG). Yields
    (run, here): run(args) runs the copy in here/, an empty folder elsewhere, and returns
    (status, stdout, stderr)."""
    if target.emulator:
        raise Skip("qemu-user answers for /proc/self/exe itself")
    with TempFolder() as top:
        # The folders are made and the program reached through a descriptor, as no call takes
        # a path that long.
        here = os.path.join(top, "here")
        os.mkdir(here)
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        try:
            depth = len(top)
            while depth <= 4200:
                os.mkdir("d" * 200, dir_fd=fd)
                inner = os.open("d" * 200, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd, depth = inner, depth + 201
            with open(target.program, "rb") as src:
                data = src.read()
            for name, content, mode in [(target.module, data, 0o755)] + [
                    (os.fsencode(n), c, 0o644) for n, c in files.items()]:
                out = os.open(name, os.O_WRONLY | os.O_CREAT, mode, dir_fd=fd)
                os.write(out, content)
                os.close(out)
            program = b"/proc/self/fd/%d/" % fd + target.module

            def Run(args):
                proc = subprocess.run([program] + args, cwd=here, env=target.env,
                                      pass_fds=(fd,), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=target.timeout)
                # AddressSanitizer says that it can't read the path either.
                err = re.sub(rb"==\d+==WARNING: reading executable name failed[^\n]*\n", b"",
                             proc.stderr)
                return proc.returncode, proc.stdout, err

            yield Run, here
        finally:
            os.close(fd)


@Special()
def program_path_unreadable(target):
    """A program whose path the system can't give: a run that needs the path (a bare pattern,
    no -o) fails with 206 before anything is read or written, its report naming the program's
    file all the same; a run with a folder and -o needs none and goes as usual."""
    problems = []
    with ProgramBeyondPathLimit(target, {"p.htm": b"far" + CRLF}) as (run, here):
        WriteFiles(here, {"p.htm": b"here" + CRLF})
        before = Snapshot(here)
        report = (b"{banner}", b"Exception EInOutError in module {module} at {addr}.{LF}"
                  b"I/O error 206.")
        cases = [([b"p.htm"], 1, report), ([b"./p.htm"], 1, report),
                 ([b"./p.htm", b"-oout"], 0, (b"{banner}", b">>> ./p.htm..."))]
        for args, expected_status, lines in cases:
            status, out, err = run(args)
            found = CheckRun(target, expected_status, Console(target, lines), status, out, err)
            problems += ["%s: %s" % (b" ".join(args).decode(), p) for p in found]
        after = Snapshot(here)
        Check(problems, after.get("out/p.htm") == ("file", b"here" + CRLF),
              "out/p.htm is missing or wrong")
        after.pop("out", None)
        after.pop("out/p.htm", None)
        Check(problems, after == before, "a run wrote or removed something else")
    return problems


OOM_REPORT = re.compile(rb"Exception EOutOfMemory in module [^\r\n]* at ([0-9A-F]{8})\.\n"
                        rb"Out of memory\.\r\n\Z")


def RunLimited(target, args, cwd, limit):
    """A run under an address-space limit; None when the program could not even be loaded."""
    try:
        status, out, err = target.Run(
            args, cwd, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    except (OSError, subprocess.SubprocessError):
        return None
    if status == 127 and not out:  # the dynamic loader gave up before the program ran
        return None
    return status, out, err


@Special()
def out_of_memory_every_limit(target):
    """Whatever the memory limit, a run ends normally or with the out-of-memory report and
    status 1: never by std::terminate, also where not even an exception can be allocated."""
    SkipWithoutAddressLimit(target)
    problems = []
    with TempFolder() as tmp:
        page = b"".join(D(b"./" * i + b"big.inc") + CRLF for i in range(1, 9))
        WriteFiles(tmp, {"big.inc": b"x" * (256 << 10) + CRLF, "p.htm": page})
        args = [b"./p.htm", b"-oout"]
        # The lowest limit at which the program starts at all, to 4 KiB.
        low, high = 1 << 20, 256 << 20
        if RunLimited(target, args, tmp, high) is None:
            raise Skip("the program does not start even with 256 MiB")
        while high - low > 4096:
            mid = (low + high) // 2 // 4096 * 4096
            if RunLimited(target, args, tmp, mid) is None:
                low = mid
            else:
                high = mid
        # Page by page just above it, where the heap is nearly or wholly out of reach, then in
        # larger steps up to the first limit at which the run succeeds.
        limit, runs, ended = high, 0, False
        while limit < high + (128 << 20) and not ended and len(problems) < 5:
            result = RunLimited(target, args, tmp, limit)
            runs += 1
            if result is not None:
                status, out, err = result
                if status == 0:
                    ended = True
                elif status != 1 or OOM_REPORT.search(out) is None or err:
                    problems.append("at a limit of %d KiB: status %d, stdout ends %r, stderr %r"
                                    % (limit >> 10, status, out[-120:], err[-200:]))
            limit += 4096 if limit < high + (1 << 20) else 64 << 10
        Check(problems, ended, "no run succeeded up to %d KiB" % (limit >> 10))
        return problems


@Special()
def out_of_memory_address(target):
    """The failure address of the out-of-memory report is an offset inside the program, the
    same on every run."""
    SkipWithoutAddressLimit(target)
    problems = []
    with TempFolder() as tmp:
        WriteFiles(tmp, {"p.htm": b"a" + D(b"/dev/zero") + b"b" + CRLF})
        addresses = set()
        for _ in range(3):
            result = RunLimited(target, [b"./p.htm", b"-oL"], tmp, 160 << 20)
            match = OOM_REPORT.search(result[1]) if result else None
            if not match:
                problems.append("no out-of-memory report: %r" % (result,))
                return problems
            addresses.add(int(match.group(1), 16))
        Check(problems, len(addresses) == 1, "the address changed: %s" % ", ".join(
            "%08X" % a for a in sorted(addresses)))
        size = os.path.getsize(target.program)
        Check(problems, all(a < size for a in addresses), "the address %s is not inside the "
              "program's %d bytes" % (", ".join("%08X" % a for a in addresses), size))
        return problems


def PeResource(path, type_id, name_id):
    """The bytes of a resource of a PE file (its first language), or None."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_size == 0:
        return None
    table = optional + optional_size

    def Offset(rva):
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return rva - vaddr + raw
        raise ValueError("RVA %x is in no section" % rva)

    base = Offset(rsrc_rva)

    def Entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", data, base + at + 16 + 8 * i)

    def Find(at, wanted):
        for ident, target in Entries(at):
            if wanted is None or ident == wanted:
                return target
        return None

    level = 0
    for wanted in (type_id, name_id, None):
        target = Find(level, wanted)
        if target is None:
            return None
        level = target & 0x7FFFFFFF
        if not target & 0x80000000:
            break
    rva, size = struct.unpack_from("<II", data, base + level)
    return data[Offset(rva):Offset(rva) + size]


@Special(hosts=("win32",))
def manifest_in_exe(target):
    """The .exe carries its application manifest: the invoker's rights, the supported Windows
    versions, no long-path awareness."""
    problems = []
    manifest = PeResource(target.program, 24, 1)  # RT_MANIFEST, the process's own manifest
    if manifest is None:
        return ["the .exe has no application manifest (resource 1 of type 24)"]
    root = ET.fromstring(manifest)
    asm = "{urn:schemas-microsoft-com:asm.v1}"
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    Check(problems, root.tag == asm + "assembly", "the root is %s" % root.tag)
    levels = root.findall("./%strustInfo/%ssecurity/%srequestedPrivileges/"
                          "%srequestedExecutionLevel" % (v3, v3, v3, v3))
    Check(problems, [(e.get("level"), e.get("uiAccess")) for e in levels] == [
        ("asInvoker", "false")], "requested execution level: %r" % [e.attrib for e in levels])
    supported = {e.get("Id").lower() for e in root.iter(compat + "supportedOS")}
    wanted = {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
    }
    Check(problems, supported == wanted, "supported versions: %r" % sorted(supported))
    Check(problems, b"longPathAware" not in manifest, "the manifest declares long paths")
    return problems


def FindCorpus():
    """The kranc site of the shared corpus; skips the case when there is none."""
    site = os.path.join(CorpusFolder(), "kranc")
    if not os.path.isdir(site):
        raise Skip("no corpus site at %s (set ZOKNIT_CORPUS, or put the corpus in ../shared/corpus "
                   "beside the project)" % site)
    return site


OPENING = b'<!--#include file="'


def ReferenceExpand(read, name, visited):
    """The expansion of one file, written independently of the program: the first directive of
    each line, nested, each name once per root file."""
    if name.upper() in visited:
        return None
    visited.add(name.upper())
    out = []
    for line in SplitLines(read(name)):
        at = line.find(OPENING)
        if at < 0:
            out.append(line)
            continue
        out.append(line[:at])
        rest = line[at + len(OPENING):]
        quote = rest.find(b'"')
        assert quote >= 0, "a directive without its closing quote"
        include = rest[:quote]
        after = rest[quote:]
        end = after.find(b"-->")
        sub = ReferenceExpand(read, include, visited)
        out += sub or []
        out.append(after[end + 3:] if end >= 0 else after[1:])
    return out


def SplitLines(data):
    """Lines as the program reads them, for files without CR alone or byte 26."""
    assert b"\x1a" not in data
    parts = data.split(CRLF)
    if parts and parts[-1] == b"":
        parts.pop()
    return parts


def SearchOrder(names):
    return sorted(names, key=lambda n: (n.upper(), n))


def ExpectReferenceRun(target, problems, tmp, pattern, pages, read):
    """Runs the program on tmp/site with `pattern`, the output folder tmp/out: the console lists
    `pages` in search order, and tmp then holds what it held and the reference's expansions."""
    expected_tree = Snapshot(tmp)
    lines = [b"{banner}"]
    for name in SearchOrder(pages):
        expanded = ReferenceExpand(read, name, set())
        expected_tree["out/" + os.fsdecode(name)] = ("file", b"".join(l + CRLF for l in expanded))
        lines.append(b">>> .{/}" + name + b"...")
    AddDirs(expected_tree, "out")
    sep = target.sep
    status, out, err = target.Run([b"." + sep + pattern, b"-o.." + sep + b"out" + sep],
                                  os.path.join(tmp, "site"))
    ExpectRun(target, problems, 0, lines, status, out, err)
    problems += CompareTrees(expected_tree, Snapshot(tmp))


@Special(hosts=HOSTS)
def corpus_kranc(target):
    """The kranc site, converted to CR LF, expands as the reference expander says."""
    corpus = FindCorpus()
    problems = []
    with TempFolder() as tmp:
        site = os.path.join(tmp, "site")
        os.mkdir(site)
        names = []
        for entry in sorted(os.listdir(corpus)):
            if entry.endswith("ml") and os.path.isfile(os.path.join(corpus, entry)):
                with open(os.path.join(corpus, entry), "rb") as f:
                    data = f.read()
                WriteFiles(site, {entry: data.replace(b"\r\n", b"\n").replace(b"\n", CRLF)})
                names.append(os.fsencode(entry))

        def Read(name):
            with open(os.path.join(site, os.fsdecode(name)), "rb") as f:
                return f.read()

        ExpectReferenceRun(target, problems, tmp, b"*.*ml", names, Read)
        directives = sum(Read(n).count(OPENING) for n in names)
        Check(problems, directives >= 16, "only %d directives in the corpus copy" % directives)
        return problems


@Special(hosts=HOSTS)
def large_files(target):
    """Files of several 64 KB blocks, lines across the blocks, nested: the reference's bytes."""
    problems = []
    with TempFolder() as tmp:
        site = os.path.join(tmp, "site")
        line = lambda c, n: bytes([c]) * n + CRLF
        files = {
            b"inner.inc": line(0x69, 65534) + line(0x6A, 3) + b"k" * 1000,
            b"outer.inc": line(0x6F, 70000) + D(b"inner.inc") + b" after" + CRLF + line(0x70, 65536),
            b"page.htm": b"<html>" + CRLF + D(b"outer.inc") + CRLF + line(0x71, 131070) + b"end" + CRLF,
        }
        WriteFiles(site, {os.fsdecode(k): v for k, v in files.items()})
        ExpectReferenceRun(target, problems, tmp, b"page.htm", [b"page.htm"], files.__getitem__)
        return problems
