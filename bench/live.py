#!/usr/bin/env python3
"""zoknit-site watch and serve as an author meets them, on the generated site of
bench/site_gen.py (PAGES pages in 20 folders, each rare include used by 1 page in 100: 20 pages
at 2,000). Medians of ROUNDS saves, a second apart; prints a table and asserts nothing.

- save -> output: a page written while `zoknit-site watch` runs, to its output holding the new
  text (the output read in a tight loop from just before the write);
- save -> reload: an include of 20 pages written while `zoknit-site serve` runs, to the page
  open in headless Chromium reloaded with it (bench/live_browser.js; puppeteer-core and
  Debian's Chromium, as scripts/ensure-deps.sh browser installs them);
- idle: the CPU time that the watch process and its children use over IDLE seconds with no
  save (utime + stime from /proc/PID/stat), and its memory then (VmHWM, VmRSS), at PAGES and
  at BIG pages; each site built once before its watch starts.

Usage: bench/live.py ROOT ZOKNIT_SITE [--pages 2000] [--big 20000] [--rounds 5] [--idle 20]
  ROOT receives the sites (kept while their size is the same) and the outputs.
"""
import argparse
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 60  # seconds: the bound of every wait
# Where the browser tests find Chromium, node and puppeteer-core.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "site"))
from live_test import BrowserTools  # noqa: E402


def site(root, pages):
    """The generated site of `pages` pages under root (written once), built once."""
    work = os.path.join(root, "live-%d" % pages)
    if not os.path.exists(os.path.join(work, ".done")):
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "site_gen.py"), work, str(pages)],
                       check=True)
        open(os.path.join(work, ".done"), "w").close()
    return work


class Live:
    """zoknit-site watch or serve in the site, its console lines gathered by a thread."""

    def __init__(self, program, verb, work):
        self.proc = subprocess.Popen([program, verb, "-q"], cwd=os.path.join(work, "site"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l) for l in self.proc.stdout],
                         daemon=True).start()

    def line(self, test):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            if test(line):
                return line
        sys.exit("zoknit-site %s: no awaited line (status %s)" % (self.proc.args[1],
                                                                 self.proc.poll()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def settle(seconds=1.0):
    time.sleep(seconds)


def save_to_output(program, work, rounds):
    """Milliseconds from a page's write to its output holding the new text, each round."""
    page = os.path.join(work, "site", "f00", "page-00000.htm")
    out = os.path.join(work, "out", "f00", "page-00000.htm")
    with open(page, "rb") as f:
        original = f.read()
    live = Live(program, "watch", work)
    times = []
    try:
        # -q: a good build prints nothing; the first one is done once its page is there.
        deadline = time.monotonic() + WAIT
        while not os.path.exists(out) and time.monotonic() < deadline:
            time.sleep(0.05)
        for n in range(rounds):
            settle()
            mark = b"bench mark %d %d" % (n, time.time_ns())
            text = original.replace(b"<html>\n", b"<html>\n<p>" + mark + b"</p>\n", 1)
            start = time.perf_counter()
            with open(page, "wb") as f:
                f.write(text)
            deadline = start + WAIT
            while True:
                try:
                    with open(out, "rb") as f:
                        if mark in f.read():
                            break
                except OSError:
                    pass
                if time.perf_counter() > deadline:
                    sys.exit("save -> output: the page's output never held the save")
            times.append((time.perf_counter() - start) * 1000)
    finally:
        live.stop()
        with open(page, "wb") as f:
            f.write(original)
    return times


def save_to_reload(program, work, rounds):
    """Milliseconds from an include's write to the open page reloaded with it, each round."""
    tools = BrowserTools()
    if tools is None:
        print("save -> reload: not measured: chromium, node or puppeteer-core missing "
              "(scripts/ensure-deps.sh browser)")
        return []
    node, chromium, modules = tools
    include = os.path.join(work, "site", "inc", "rare-0.inc")
    with open(include, "rb") as f:
        original = f.read()
    live = Live(program, "serve", work)
    try:
        url = live.line(lambda l: " at http://" in l).split(" at ", 1)[1].split(" ", 1)[0]
        result = subprocess.run([node, os.path.join(HERE, "live_browser.js"),
                                 url + "f00/page-00000.htm", chromium, include, str(rounds)],
                                env=dict(os.environ, NODE_PATH=modules), capture_output=True,
                                text=True, timeout=WAIT + rounds * 30)
    finally:
        live.stop()
        with open(include, "wb") as f:
            f.write(original)
    times = [float(l.split()[1]) for l in result.stdout.splitlines() if l.startswith("reload ")]
    if result.returncode != 0 or len(times) != rounds:
        sys.exit("save -> reload: the browser failed:\n" + result.stdout + result.stderr)
    return times


def proc_times(pid):
    """utime + stime of pid and its waited-for children, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))  # utime stime cutime cstime
    return ticks / os.sysconf("SC_CLK_TCK")


def proc_memory(pid):
    found = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                found[name] = int(value.split()[0]) / 1024
    return found


def idle(program, work, seconds):
    """The watch with nothing saved: (CPU seconds over `seconds`, VmHWM MB, VmRSS MB)."""
    subprocess.run([program, "build", "-q"], cwd=os.path.join(work, "site"), check=True)
    live = Live(program, "watch", work)
    try:
        # The first build (nothing to do) is done when the process has stopped using CPU.
        before = -1.0
        while True:
            settle(0.5)
            now = proc_times(live.proc.pid)
            if now == before:
                break
            before = now
        start = proc_times(live.proc.pid)
        time.sleep(seconds)
        used = proc_times(live.proc.pid) - start
        memory = proc_memory(live.proc.pid)
    finally:
        live.stop()
    return used, memory["VmHWM"], memory["VmRSS"]


def median(times):
    return "%.1f" % statistics.median(times) if times else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root")
    parser.add_argument("program")
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--big", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=20)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    os.makedirs(args.root, exist_ok=True)
    root = os.path.abspath(args.root)
    work = site(root, args.pages)
    subprocess.run([program, "build", "-q"], cwd=os.path.join(work, "site"), check=True)
    output = save_to_output(program, work, args.rounds)
    reload = save_to_reload(program, work, args.rounds)
    idles = [(pages, idle(program, site(root, pages), args.idle))
             for pages in (args.pages, args.big)]
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("%d cores, load average %s; medians of %d" % (os.cpu_count(), load, args.rounds))
    print("%-48s %10s   %s" % ("case", "median", "each"))
    print("%-48s %7s ms   %s" % ("a page saved -> its output written (watch)", median(output),
                                " ".join("%.1f" % t for t in output)))
    print("%-48s %7s ms   %s" % ("an include of %d pages saved -> page reloaded" % (
                                    (args.pages + 99) // 100),
                                median(reload), " ".join("%.1f" % t for t in reload)))
    for pages, (used, hwm, rss) in idles:
        print("%-48s %7.0f ms   over %.0f s" % ("idle watch, %d pages: CPU" % pages,
                                               used * 1000, args.idle))
        print("%-48s %7.1f MB   VmRSS %.1f MB" % ("idle watch, %d pages: VmHWM" % pages, hwm,
                                                 rss))


if __name__ == "__main__":
    main()
