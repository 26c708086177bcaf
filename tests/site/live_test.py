#!/usr/bin/env python3
"""zoknit-site watch and serve as real processes on a generated LF site with subfolders and an
include-from folder outside the root.

watch: a table of changes, made one after another while one watch runs; after each the output
must come to equal, byte for byte, a fresh build of a copy of the site as it is then (waited
for within a bound), and --explain must say whether the build stamped only the files the
changes name or walked the site whole, for what cause. Ctrl-C then ends it with status 0 and
leaves no process of its group.

serve (stopped by SIGTERM): requests from Python's http.client on loopback: the page as served carries the reload
script, the file on disk none; an include copied into the output by hand is not served; paths
that leave the output folder get nothing outside it; an output folder that zoknit.toml names
anew is served in place of the old one (nothing, when it can't be made); a port asked for and
taken is status 2; a host other than loopback is warned about.

--browser: headless Chromium (puppeteer-core, the system's browser) keeps a page open while
its include is edited, broken and fixed (live_browser.js).

Usage: live_test.py --site ZOKNIT-SITE [--wine] [--browser] [CASE...]
Exit status 0 passed, 1 failed, 77 skipped (--browser without Chromium or puppeteer-core).
"""
import argparse
import http.client
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

WAIT = 30  # seconds: the bound of every wait below

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_test  # noqa: E402 - beside this file
from site_test import D, Failure, check  # noqa: E402


class Programs(site_test.Programs):
    """The program of this build, the .exe under Wine; only zoknit-site runs here."""

    def __init__(self, site, wine):
        super().__init__(site, site, wine)

    def line(self, args):
        return self.command(self.site, args)

    def run(self, args, cwd):
        return subprocess.run(self.line(args), cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=WAIT * 4)


class Live:
    """A zoknit-site watch or serve running in a process group of its own, its output lines
    gathered by a thread."""

    def __init__(self, programs, args, cwd):
        self.proc = subprocess.Popen(programs.line(args), cwd=cwd, env=programs.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def line(self, test, what):
        """The next line for which test(line) holds, within the bound."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                check(self.proc.poll() is None or not self.lines.empty(),
                      "the program ended (%s) before %s:\n%s" %
                      (self.proc.returncode, what, "\n".join(self.seen)))
                continue
            self.seen.append(line)
            if test(line):
                return line
        raise Failure("no %s within %d s:\n%s" % (what, WAIT, "\n".join(self.seen)))

    def stop(self, sig=signal.SIGINT):
        """Ctrl-C (or `sig`); its status, once it and every process of its group have ended."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise Failure("signal %d did not end it" % sig)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                return status
            time.sleep(0.1)
        os.killpg(self.proc.pid, signal.SIGKILL)
        raise Failure("a process of the program's group is left after signal %d" % sig)


def Summary(line):
    return " pages, " in line and " ms" in line and line[:2].isdigit()


class Site:
    """root/ (the sources), shared/ (an include-from folder beside it), out/ (the output)."""

    def __init__(self, tmp, programs):
        self.tmp, self.programs = tmp, programs
        self.root = os.path.join(tmp, "site")
        self.out = os.path.join(tmp, "out")
        self.toml = 'output = "../out"\ninclude-from = ["../shared"]\n'
        files = {
            "index.html": ["<html>", D("inc/head.inc"), "<p>home</p>", D("../shared/foot.inc")],
            "about.htm": ["<html>", D("inc/head.inc"), "<p>about</p>", "</html>"],
            "news/index.html": ["<html>", D("inc/head.inc"), "<p>news</p>"],
            "news/2026/item.shtml": ["<p>item</p>", D("inc/nav.inc")],
            "drafts/wip.html": ["<p>draft</p>"],
            "inc/head.inc": ["<head>", D("inc/meta.inc"), "</head>"],
            "inc/meta.inc": ['<meta charset="utf-8">'],
            "inc/nav.inc": ["<nav>a</nav>"],
            "../shared/foot.inc": ["<footer>shared</footer>"],
            "css/site.css": ["body { color: black; }"],
        }
        for name, lines in files.items():
            self.write(name, lines)
        self.write("zoknit.toml", self.toml)

    def path(self, name):
        return os.path.normpath(os.path.join(self.root, name))

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, list):
            data = "".join(line + "\n" for line in data)
        with open(path, "w", newline="") as f:
            f.write(data)

    def fresh(self):
        """The bytes of every file of a fresh build of a copy of the site as it is now."""
        copy = os.path.join(self.tmp, "fresh")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.root, os.path.join(copy, "site"),
                        ignore=shutil.ignore_patterns(".zoknit"))
        shutil.copytree(os.path.join(self.tmp, "shared"), os.path.join(copy, "shared"))
        self.programs.run(["build", "-q"], os.path.join(copy, "site"))
        return Tree(os.path.join(copy, "out"))


def Tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def AwaitFresh(site, what):
    """Waits, within the bound, for the watched output to equal a fresh build's."""
    want = site.fresh()
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        have = Tree(site.out)
        if have == want:
            return
        time.sleep(0.1)
    differ = sorted(n for n in set(have) | set(want) if have.get(n) != want.get(n))
    raise Failure("after %s the output differs from a fresh build's in %s" % (what, differ))


def edit_page(s):
    s.write("about.htm", ["<html>", D("inc/head.inc"), "<p>about, edited</p>", "</html>"])


def edit_include(s):
    s.write("inc/meta.inc", ['<meta charset="utf-8" name="edited">'])


def edit_shared_include(s):
    s.write("../shared/foot.inc", ["<footer>shared, edited</footer>"])


def delete_page(s):
    os.remove(s.path("news/index.html"))


def new_folder_with_a_page(s):
    s.write("blog/2027/first.html", ["<p>first</p>", D("inc/nav.inc")])


def edit_stylesheet(s):
    s.write("css/site.css", ["body { color: navy; }"])


def include_turned_into_a_folder_and_back(s, live):
    os.remove(s.path("inc/nav.inc"))
    os.makedirs(s.path("inc/nav.inc"))
    live.line(lambda l: "news/2026/item.shtml:2:1: error:" in l.replace("\\", "/"),
              "the failure of the page whose include is a folder")
    os.rmdir(s.path("inc/nav.inc"))
    s.write("inc/nav.inc", ["<nav>b</nav>"])


def delete_stylesheet(s):
    os.remove(s.path("css/site.css"))


def include_dated_ahead(s):
    ahead = time.time() + 3600  # within no build's clock tick: each build finds it racy
    os.utime(s.path("inc/nav.inc"), (ahead, ahead))


def draft_edited(s):
    s.write("drafts/wip.html", ["<p>draft, edited</p>"])


def rename_page(s):
    os.rename(s.path("about.htm"), s.path("about-us.htm"))


def page_with_a_missing_include(s):
    s.write("later.html", ["<p>later</p>", D("inc/later.inc")])


def missing_include_appears(s):
    s.write("inc/later.inc", ["<p>here now</p>"])


def build_by_hand_then_edit_page(s):
    s.programs.run(["build", "-q"], s.root)
    edit_page(s)


def page_through_a_link(s):
    if s.programs.wine:
        return "skipped"  # links made on the Linux side are no links to Windows
    os.symlink("nav.inc", s.path("inc/alias.inc"))
    s.write("linked.html", ["<p>linked</p>", D("inc/alias.inc")])


def link_target_edited(s):
    if s.programs.wine:
        return "skipped"
    s.write("inc/nav.inc", ["<nav>through the link</nav>"])


def link_and_its_page_removed(s):
    if s.programs.wine:
        return "skipped"
    os.remove(s.path("inc/alias.inc"))
    os.remove(s.path("linked.html"))


def description_edited(s):
    s.write("zoknit.toml", s.toml + 'exclude = ["drafts/"]\n')


def description_broken_and_mended(s, live):
    s.write("zoknit.toml", s.toml + "unknown = 1\n")
    live.line(lambda l: "zoknit.toml:3:" in l and "error" in l, "the description's error")
    s.write("zoknit.toml", s.toml + 'exclude = ["drafts/"]\n' + "\n")


def output_folder_removed(s):
    shutil.rmtree(s.out)


# Each change, made while the watch runs; a change that takes the live process too gets it.
# Then how its first build goes about it, as --explain says: the named files alone stamped
# (NAMED, with the file), or the site walked and stamped whole (WHOLE, with the cause), or a
# page run again for a file found racy before (RACY, with the page).
NAMED, WHOLE = "only what the changes name stamped:", "the site walked and stamped whole:"
RACY = "a file it read changed while the last build ran"
WATCH_CHANGES = [
    ("a page edited", edit_page, (NAMED, "about.htm")),
    ("an include edited", edit_include, (NAMED, "inc/meta.inc")),
    ("an include of include-from edited", edit_shared_include, (WHOLE, "outside the site's root")),
    ("a page deleted", delete_page, (NAMED, "news/index.html")),
    ("a new folder with a page", new_folder_with_a_page, (WHOLE, "blog is a folder now")),
    ("a stylesheet edited", edit_stylesheet, (NAMED, "css/site.css")),
    ("a stylesheet deleted", delete_stylesheet, (NAMED, "css/site.css")),
    ("an include dated ahead of the clock", include_dated_ahead, (NAMED, "inc/nav.inc")),
    # The racy rule with only the named files stamped: its page runs again, though not named.
    ("another page edited", draft_edited, (RACY, "news/2026/item.shtml")),
    ("a page renamed", rename_page, (WHOLE, "about-us.htm is new to the site")),
    ("a page with a missing include", page_with_a_missing_include, (WHOLE, "later.html is new")),
    ("the missing include appears", missing_include_appears, (WHOLE, "inc/later.inc is new")),
    ("a build by hand meanwhile", build_by_hand_then_edit_page, (WHOLE, "another build")),
    ("a page through a link made", page_through_a_link, (WHOLE, "inc/alias.inc is a link")),
    ("a link's target edited", link_target_edited, (WHOLE, "the site holds links")),
    ("the link and its page removed", link_and_its_page_removed, (WHOLE, "the site holds links")),
    ("an include turned into a folder and back", include_turned_into_a_folder_and_back, None),
    ("zoknit.toml edited", description_edited, (WHOLE, "zoknit.toml changed")),
    ("zoknit.toml broken, then mended", description_broken_and_mended, None),
    ("the output folder removed", output_folder_removed, None),
]


def case_watch(s):
    # Started beside the site with -C: each build finds the description again from there.
    live = Live(s.programs, ["watch", "-C", "site", "--explain"], s.tmp)
    try:
        live.line(Summary, "the first build's summary")
        AwaitFresh(s, "the first build")
        for what, change, way in WATCH_CHANGES:
            if change.__code__.co_argcount == 2:
                skipped = change(s, live)
            else:
                skipped = change(s)
            if way and not skipped:
                live.line(lambda l: way[0] in l and way[1] in l.replace("\\", "/"),
                          "the line '%s ... %s' after %s" % (way[0], way[1], what))
            AwaitFresh(s, what)
    finally:
        status = live.stop()
    check(status == 0, "Ctrl-C ended the watch with status %s" % status)


def Get(port, path, host="127.0.0.1"):
    """GET path, sent as it is written: (status, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", "%s:%d" % (host, port))
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def StartServe(s, *args):
    live = Live(s.programs, ["serve", "-j1"] + list(args), s.root)
    url = live.line(lambda l: " at http://" in l, "the server's URL")
    port = int(url.split(" at http://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
    live.line(Summary, "the first build's summary")
    return live, port


def case_serve(s):
    live, port = StartServe(s)
    try:
        status, body = Get(port, "/")
        with open(os.path.join(s.out, "index.html"), "rb") as f:
            on_disk = f.read()
        check(status == 200 and b"EventSource" in body, "/ is served without the reload script")
        check(b"EventSource" not in on_disk and b"<script" not in on_disk,
              "the page on disk holds a script")
        check(b"<footer>shared</footer>" in body, "/ is not the page built")
        # An include copied into the output by hand: still not served.
        os.makedirs(os.path.join(s.out, "inc"), exist_ok=True)
        shutil.copy(s.path("inc/head.inc"), os.path.join(s.out, "inc", "head.inc"))
        for path in ["/inc/head.inc", "/inc/meta.inc"]:
            status, _ = Get(port, path)
            check(status == 404, "%s answered %d, not 404" % (path, status))
        # Paths that leave the output folder, toward the site's own description beside it.
        for path in ["/../site/zoknit.toml", "/%2e%2e/site/zoknit.toml",
                     "/..%2fsite/zoknit.toml", "/%2e%2e%2fsite%2fzoknit.toml",
                     "/css/../../site/zoknit.toml"]:
            status, body = Get(port, path)
            check(status != 200 and b"include-from" not in body,
                  "%s answered %d with the file outside" % (path, status))
        # The same port asked for by a second server: an error, status 2, nothing served.
        taken = s.programs.run(["serve", "--port", str(port)], s.root)
        check(taken.returncode == 2, "a taken --port gave status %d" % taken.returncode)
        check(str(port) in taken.stderr, "a taken --port is not named: " + taken.stderr)
    finally:
        # SIGTERM on a POSIX host; under Wine a signal reaches the program as Ctrl-C only.
        status = live.stop(signal.SIGINT if s.programs.wine else signal.SIGTERM)
    check(status == 0, "its stop ended serve with status %s" % status)


def AwaitServed(port, path, want, what):
    """Waits, within the bound, for GET path to answer the status `want`."""
    deadline = time.monotonic() + WAIT
    while True:
        status, _ = Get(port, path)
        if status == want or time.monotonic() > deadline:
            check(status == want, "%s: %s answered %d, not %d" % (what, path, status, want))
            return
        time.sleep(0.1)


def case_serve_output_moved(s):
    # A file in each folder that no build writes tells which folder is served.
    moved = os.path.join(s.tmp, "out2")
    os.makedirs(moved)
    for folder, name in ((moved, "only-new.txt"), (s.out, "only-old.txt")):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
    live, port = StartServe(s)
    try:
        AwaitServed(port, "/only-old.txt", 200, "the output folder at the start")
        s.write("zoknit.toml", s.toml.replace('"../out"', '"../out2"'))
        for path, want in (("/only-new.txt", 200), ("/only-old.txt", 404), ("/", 200)):
            AwaitServed(port, path, want, "output moved to ../out2")
        check(os.path.isfile(os.path.join(moved, "index.html")), "no page built into ../out2")
        live.line(lambda l: "serving" in l and "out2" in l, "the new output folder's line")
        # An output folder that can't be made: nothing served, rather than the old folder;
        # the watch goes on (its folder's parent, a file, is no folder to watch).
        with open(os.path.join(s.tmp, "blocked"), "w") as f:
            f.write("a file where a folder would go")
        s.write("zoknit.toml", s.toml.replace('"../out"', '"../blocked/out"'))
        live.line(lambda l: "can't make the output folder" in l, "the output folder's error")
        AwaitServed(port, "/only-new.txt", 404, "output moved to a folder that can't be made")
    finally:
        status = live.stop(signal.SIGINT if s.programs.wine else signal.SIGTERM)
    check(status == 0, "its stop ended serve with status %s" % status)


def case_serve_host_and_usage(s):
    # An address of no interface here (TEST-NET-1): the warning, then the bind fails.
    other = s.programs.run(["serve", "--host", "192.0.2.1", "--port", "18080"], s.root)
    check("visible to the network" in other.stderr, "no warning for --host: " + other.stderr)
    check(other.returncode == 2, "--host that can't be bound gave status %d" % other.returncode)
    for args in (["serve", "--port", "0"], ["serve", "--port", "65536"], ["watch", "--port", "9"],
                 ["build", "--host", "127.0.0.1"]):
        wrong = s.programs.run(args, s.root)
        check(wrong.returncode == 2 and "see zoknit-site --help" in wrong.stderr,
              "%s gave status %d: %s" % (args, wrong.returncode, wrong.stderr))
    # A wrong description at the start: status 2 at once, no watch.
    s.write("zoknit.toml", 'output = "../out"\nunknown = 1\n')
    wrong = s.programs.run(["watch"], s.root)
    check(wrong.returncode == 2 and "zoknit.toml:2" in wrong.stderr,
          "a wrong zoknit.toml gave status %d: %s" % (wrong.returncode, wrong.stderr))


def BrowserTools():
    """(node, chromium, NODE_PATH), or None when one is missing."""
    tools = os.environ.get("ZOKNIT_TOOLS") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zoknit-tools")
    modules = os.path.join(tools, "browser", "node_modules")
    node, chromium = shutil.which("node"), shutil.which("chromium")
    if not node or not chromium or not os.path.isdir(os.path.join(modules, "puppeteer-core")):
        return None
    return node, chromium, modules


def case_browser(s):
    node, chromium, modules = BrowserTools()
    # A page as sites have them (its picture is the README's): a head with a stylesheet, the
    # menu of the include that the steps edit, an article.
    s.write("inc/head.inc", ["<head>", D("inc/meta.inc"), "<title>News</title>",
                             '<link rel="stylesheet" href="/css/site.css">', "</head>"])
    s.write("css/site.css", [
        "body { margin: 0; font: 17px/1.5 Georgia, serif; color: #222; background: #fdfcf8; }",
        "nav { padding: 12px 32px; background: #1d4e6b; color: #fff; font-family: sans-serif; }",
        "main { max-width: 40em; padding: 8px 32px; }"])
    s.write("news/index.html", [
        "<!DOCTYPE html>", '<html lang="en">', D("inc/head.inc"), "<body>", D("inc/nav.inc"),
        "<main>", "<h1>News</h1>", "<h2>The new reading room opens on Monday</h2>",
        "<p>From Monday on, the reading room on the first floor is open from nine to six, with",
        "forty seats, a quiet corner and the whole archive of the town's newspapers.</p>",
        "</main>", "</body>", "</html>"])
    live, port = StartServe(s)
    changes = {
        "include": lambda: s.write("inc/nav.inc", ["<nav>Home | News | Archive</nav>"]),
        "break": lambda: s.write("inc/nav.inc", ["<nav>Home | News | Archive", D("inc/gone.inc"),
                                                 "</nav>"]),
        "fix": lambda: s.write("inc/nav.inc", ["<nav>Home | News | Archive | Contact</nav>"]),
    }
    driver = subprocess.Popen(
        [node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "live_browser.js"),
         "http://127.0.0.1:%d/" % port, chromium],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        env=dict(os.environ, NODE_PATH=modules))
    failures = []
    try:
        for line in iter(driver.stdout.readline, ""):
            line = line.strip()
            if line.startswith("change: "):
                changes[line[len("change: "):]]()
                driver.stdin.write("done\n")
                driver.stdin.flush()
            elif line.startswith("FAIL"):
                failures.append(line)
        driver.wait(WAIT)
    finally:
        if driver.poll() is None:
            driver.kill()
            driver.wait()
            failures.append("the browser driver did not end")
        status = live.stop()
    check(not failures and driver.returncode == 0,
          "in the browser (%s): %s\n%s" % (driver.returncode, failures, "\n".join(live.seen)))
    check(status == 0, "Ctrl-C ended serve with status %s" % status)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--browser", action="store_true")
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    programs = Programs(opts.site, opts.wine)
    if opts.browser and BrowserTools() is None:
        print("skipped: chromium, node or puppeteer-core missing (scripts/ensure-deps.sh browser)")
        return 77
    failed = 0
    names = opts.cases or (["browser"] if opts.browser else [n for n in CASES if n != "browser"])
    for name in names:
        with tempfile.TemporaryDirectory(prefix="zoknit-live-") as tmp:
            try:
                CASES[name](Site(tmp, programs))
                print("ok   " + name)
            except Exception:  # noqa: BLE001 - every case reports, then the next runs
                failed += 1
                print("FAIL " + name)
                traceback.print_exc(file=sys.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
