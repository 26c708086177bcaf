#!/usr/bin/env python3
"""zoknit-site built on real files, a table of cases, each on a fresh LF site shaped like a real
one: nested folders, two index.html, .html/.shtml/.htm pages, an include with a page's
extension, assets, .htaccess, dot-files, editor leftovers, and names with a blank, "'", "$",
"#", ":" (POSIX) and non-ASCII bytes.

Every page the build writes is compared, byte for byte, with zoknit's own runs over a CR LF
copy of the site: one run a folder and extension, `zoknit ./FOLDER/*.EXT -oREF/FOLDER`
started in the copy's root.

Usage: site_test.py --site ZOKNIT-SITE --zoknit ZOKNIT [--wine] [CASE...]
Exit status 0 passed, 1 failed.
"""
import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback


def D(name):
    return '<!--#include file="%s"-->' % name


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Programs:
    def __init__(self, site, zoknit, wine):
        self.site, self.zoknit_program, self.wine = os.path.abspath(site), os.path.abspath(zoknit), wine
        self.env = dict(os.environ)
        if wine:
            self.env.setdefault("WINEDEBUG", "-all")
            self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
            self.env.setdefault("WINEPREFIX",
                                os.path.join(os.path.dirname(os.path.realpath(site)), "wineprefix"))
        self.timeout = 120 if wine else 60

    def command(self, program, args):
        return (["wine", program] if self.wine else [program]) + list(args)

    def start(self, args, cwd):
        return subprocess.Popen(self.command(self.site, args), cwd=cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def build(self, cwd, *args):
        """zoknit-site ARGS in `cwd`: (status, stdout, stderr) as text."""
        proc = self.start(list(args), cwd)
        out, err = proc.communicate(timeout=self.timeout)
        return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def zoknit(self, args, cwd):
        subprocess.run(self.command(self.zoknit_program, args), cwd=cwd, env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=self.timeout)


class Site:
    """A site in a temporary folder: root/ (the sources), out/ (the output beside it)."""

    def __init__(self, tmp, programs, posix):
        self.tmp, self.programs, self.posix = tmp, programs, posix
        self.root = os.path.join(tmp, "site")
        self.out = os.path.join(tmp, "out")
        odd = "odd it's $5 #1" + (":x" if posix else "") + " caf\u00e9.html"
        self.pages = {
            "index.html": ["<html>", D("inc/head.inc"), D("inc/nav.html"), "<p>home</p>", "</html>"],
            "about.htm": ["<html>", D("inc/head.inc"), "<p>about</p>", "</html>"],
            "news/index.html": ["<html>", D("inc/head.inc"), "<p>news</p>", D("inc/foot.inc")],
            "news/2026/first item.shtml": ["<p>first</p>", D("inc/foot.inc")],
            "news/2026/" + odd: ["<p>odd</p>", D("inc/head.inc")],
            "docs/guide.html": ["<p>guide, no include</p>"],
        }
        self.includes = {
            "inc/head.inc": ["<head>", D("inc/meta.inc"), "</head>"],
            "inc/meta.inc": ['<meta charset="utf-8">'],
            "inc/nav.html": ["<nav>a</nav>"],
            "inc/foot.inc": ["<footer>", D("inc/year.inc"), "</footer>"],
            "inc/year.inc": ["2027"],
        }
        self.assets = {
            "css/site.css": b"body { color: black; }\n",
            "img/logo.png": bytes(range(256)) * 4,
            "robots.txt": b"User-agent: *\n",
            ".htaccess": b"Options -Indexes\n",
            ".well-known/security.txt": b"Contact: a@b.example\n",
            "docs/notes.txt": b"plain\r\nlines\n",
        }
        self.hidden = {
            ".git/config": b"[core]\n",
            ".env": b"SECRET=1\n",
            "index.html.swp": b"vim",
            "about.htm~": b"old",
            ".#index.html": b"emacs",
            "4913": b"vim probe",
        }

    # The fixture.
    def write(self, name, data, mtime=None):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else "".join(l + "\n" for l in data).encode())
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def create(self, toml=None):
        os.makedirs(self.root)
        for files in (self.pages, self.includes, self.assets, self.hidden):
            for name, data in files.items():
                self.write(name, data)
        with open(os.path.join(self.root, "zoknit.toml"), "w") as f:
            f.write(toml or 'output = "../out"\n')
        self.settle()
        return self

    def shown(self, page):
        """A page's name as the build reports it: the host's separators."""
        return page.replace("/", "\\") if self.programs.wine else page

    def settle(self):
        # A file changed within the clock's tick of a build's start is built again by the next
        # one; the cases leave that window before a build whose work they count.
        time.sleep(0.05)

    def build(self, *args):
        return self.programs.build(self.root, *args)

    def built(self, *args):
        status, out, err = self.build(*args)
        check(status == 0, "status %d\n%s%s" % (status, out, err))
        return out

    # What the output holds.
    def outputs(self):
        found = {}
        for folder, dirs, files in os.walk(self.out):
            for name in files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.out).replace(os.sep, "/")] = os.stat(path)
        return found

    def reference(self):
        """The pages as zoknit writes them from a CR LF copy: name => bytes."""
        copy = os.path.join(self.tmp, "crlf")
        ref = os.path.join(self.tmp, "ref")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.rmtree(ref, ignore_errors=True)
        for folder, dirs, files in os.walk(self.root):
            for name in files:
                source = os.path.join(folder, name)
                if not os.path.isfile(source):
                    continue  # a FIFO, a dangling link: no page reads it
                target = os.path.join(copy, os.path.relpath(source, self.root))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(source, "rb") as f:
                    data = f.read()
                out = bytearray()
                for i, c in enumerate(data):
                    if c == 0x0A and (i == 0 or data[i - 1] != 0x0D):
                        out += b"\r"
                    out.append(c)
                with open(target, "wb") as f:
                    f.write(bytes(out))
        runs = set()
        for page in self.pages:
            folder, name = os.path.split(page)
            runs.add((folder, name.rsplit(".", 1)[1]))
        for folder, ext in sorted(runs):
            sep = "\\" if self.programs.wine else "/"
            target = os.path.join(ref, folder)
            os.makedirs(target, exist_ok=True)
            pattern = "./" + (folder + "/" if folder else "") + "*." + ext
            if self.programs.wine:
                pattern = pattern.replace("/", "\\")
            out_arg = target if not self.programs.wine else "Z:" + target.replace("/", "\\")
            self.programs.zoknit([pattern, "-o" + out_arg + sep], copy)
        pages = {}
        for page in self.pages:
            path = os.path.join(ref, page)
            check(os.path.exists(path), "zoknit wrote no " + page)
            with open(path, "rb") as f:
                pages[page] = f.read()
        return pages

    def expect_site(self):
        """The output is the site: pages as zoknit writes them, assets copied, nothing else."""
        found = self.outputs()
        expected = set(self.pages) | set(self.assets)
        check(set(found) == expected, "outputs differ: extra %s, missing %s" % (
            sorted(set(found) - expected), sorted(expected - set(found))))
        for page, data in self.reference().items():
            with open(os.path.join(self.out, page), "rb") as f:
                check(f.read() == data, "the bytes of %s differ from zoknit's" % page)
        for name, data in self.assets.items():
            with open(os.path.join(self.out, name), "rb") as f:
                check(f.read() == data, "the copy of %s differs" % name)


def Summary(out):
    lines = [l for l in out.splitlines() if l.startswith("built ")]
    check(len(lines) == 1, "no summary line in:\n" + out)
    return lines[0]


def Changed(before, after):
    """The outputs written again (another inode or mtime), added or removed."""
    names = set(before) | set(after)
    return {n for n in names if n not in before or n not in after or
            (before[n].st_ino, before[n].st_mtime_ns) != (after[n].st_ino, after[n].st_mtime_ns)}


# The cases. Each gets a fresh site.

def case_first_build(s):
    out = s.built()
    check(Summary(out).startswith("built 6 of 6 pages, 0 up to date, removed 0, copied 6 files"),
          Summary(out))
    check("css/site.css" not in out or "published too" in out, out)
    s.expect_site()


def case_no_op(s):
    s.built()
    before = s.outputs()
    s.settle()
    out = s.built()
    check(Summary(out).startswith("built 0 of 6 pages, 6 up to date, removed 0, copied 0 files"),
          Summary(out))
    check(Changed(before, s.outputs()) == set(), "a no-op wrote %s" % Changed(before, s.outputs()))


def case_depth_two_include_edited(s):
    s.built()
    before = s.outputs()
    s.write("inc/meta.inc", ['<meta charset="utf-8"><meta name="x">'])
    s.settle()
    out = s.built("--explain")
    # meta.inc is reached through head.inc, by every page that includes it.
    reached = {"index.html", "about.htm", "news/index.html", [p for p in s.pages if "odd" in p][0]}
    check(Changed(before, s.outputs()) == reached, "rewritten: %s" % Changed(before, s.outputs()))
    check("inc/meta.inc changed" in out, out)
    s.expect_site()
    # The state is written with the pages in their order: the no-op after it leaves it alone.
    state = os.path.join(s.root, ".zoknit", "state")
    written = os.stat(state).st_mtime_ns
    s.settle()
    check(Summary(s.built()).startswith("built 0 of 6"), "not a no-op")
    check(os.stat(state).st_mtime_ns == written, "a no-op after a partial build wrote the state")


def case_replaced_with_an_older_date(s):
    s.built()
    before = s.outputs()
    s.write("about.htm", ["<p>about, restored from a backup</p>"], mtime=978307200)  # 2001
    s.settle()
    s.built()
    check(Changed(before, s.outputs()) == {"about.htm"}, "rewritten: %s" % Changed(before, s.outputs()))
    s.expect_site()


def case_same_size_and_mtime_new_ctime(s):
    s.built()
    before = s.outputs()
    path = os.path.join(s.root, "inc/nav.html")
    st = os.stat(path)
    with open(path, "r+b") as f:
        f.write(b"<nav>b</nav>")  # as long as before
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    check(os.stat(path).st_size == st.st_size and os.stat(path).st_mtime_ns == st.st_mtime_ns,
          "the fixture did not keep the size and mtime")
    s.settle()
    s.built()
    check(Changed(before, s.outputs()) == {"index.html"}, "rewritten: %s" % Changed(before, s.outputs()))
    s.expect_site()


def case_missing_include_appears(s):
    s.pages["docs/guide.html"] = ["<p>guide</p>", D("inc/later.inc")]
    s.write("docs/guide.html", s.pages["docs/guide.html"])
    s.settle()
    status, out, _ = s.build()
    check(status == 1, "status %d with a missing include\n%s" % (status, out))
    s.includes["inc/later.inc"] = ["<p>later</p>"]
    s.write("inc/later.inc", s.includes["inc/later.inc"])
    s.settle()
    s.built()
    s.expect_site()


def case_page_and_folder_deleted(s):
    s.built()
    os.remove(os.path.join(s.root, "about.htm"))
    shutil.rmtree(os.path.join(s.root, "news", "2026"))
    for name in list(s.pages):
        if name == "about.htm" or name.startswith("news/2026/"):
            del s.pages[name]
    s.settle()
    out = s.built()
    check(", removed 3," in Summary(out), Summary(out))
    check(not os.path.exists(os.path.join(s.out, "news", "2026")), "the emptied folder stays")
    s.expect_site()


def case_outputs_edited_and_removed_by_hand(s):
    s.built()
    with open(os.path.join(s.out, "index.html"), "ab") as f:
        f.write(b"edited by hand\n")
    os.remove(os.path.join(s.out, "about.htm"))
    s.settle()
    out = s.built("--explain")
    check("changed by hand" in out and "was removed" in out, out)
    s.expect_site()
    # An output whose page is gone, edited since: kept, and said.
    with open(os.path.join(s.out, "docs/guide.html"), "ab") as f:
        f.write(b"mine\n")
    os.remove(os.path.join(s.root, "docs/guide.html"))
    s.settle()
    out = s.built()
    check(os.path.exists(os.path.join(s.out, "docs/guide.html")), "an edited output was removed")
    check("kept" in out and "guide.html" in out, out)


def case_corrupt_and_foreign_state(s):
    s.built()
    state = os.path.join(s.root, ".zoknit", "state")
    for damage, word in ((lambda b: b[: len(b) // 2], "damaged"),
                         (lambda b: b"# ninjadeps\n\x04\0\0\0", "no state of this program")):
        with open(state, "rb") as f:
            data = f.read()
        with open(state, "wb") as f:
            f.write(damage(data))
        # A page gone meanwhile: its output can't be proven the build's, so it stays.
        s.settle()
        out = s.built()
        check(word in out, out)
        check(Summary(out).startswith("built 6 of 6 pages"), Summary(out))
    os.remove(os.path.join(s.root, "about.htm"))
    del s.pages["about.htm"]
    with open(state, "wb") as f:
        f.write(b"garbage")
    s.settle()
    s.built()
    check(os.path.exists(os.path.join(s.out, "about.htm")), "removed after a foreign state")


def case_gate_and_no_op_after_it(s):
    s.write("bad/repeat.html", [D("inc/meta.inc"), D("inc/meta.inc")])
    s.write("bad/twice.html", ["<p>" + D("inc/meta.inc") + D("inc/meta.inc") + "</p>"])
    s.write("bad/missing.html", [D("inc/none.inc")])
    s.settle()
    status, out, err = s.build()
    check(status == 1, "status %d\n%s%s" % (status, out, err))
    errors = sorted(l for l in out.splitlines() if ": error: " in l or ": warning: " in l)
    for page in ("bad/repeat.html", "bad/twice.html", "bad/missing.html"):
        check(any(s.shown(page) in l for l in errors), "nothing said of %s:\n%s" % (page, out))
    check(any("[include-not-found]" in l for l in errors), out)
    s.settle()
    again, out2, _ = s.build()
    check(again == 1, "a no-op after failures gave %d" % again)
    check(sorted(l for l in out2.splitlines() if ": error: " in l or ": warning: " in l) == errors,
          "another report:\n%s\n%s" % (out, out2))
    status, out, _ = s.build("--fail-on=never", "-q")
    check(status == 0 and "built" not in out, "status %d with --fail-on=never -q\n%s" % (status, out))


def case_two_builds_at_once(s):
    s.built()
    lock = os.path.join(s.root, ".zoknit", "lock")
    if not s.programs.wine:
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, out, err = s.build("--no-wait")
            check(status == 2 and "another build" in err, "status %d\n%s" % (status, err))
            waiting = s.programs.start([], s.root)
            time.sleep(0.5)
            check(waiting.poll() is None, "the second build did not wait")
        out, err = waiting.communicate(timeout=s.programs.timeout)
        check(waiting.returncode == 0 and b"waiting" in err, err.decode())
    # Two builds started together: both end well, and the site is whole.
    s.write("inc/meta.inc", ["<meta charset=\"utf-8\"><!-- two -->"])
    s.settle()
    a, b = s.programs.start([], s.root), s.programs.start([], s.root)
    for proc in (a, b):
        proc.communicate(timeout=s.programs.timeout)
        check(proc.returncode == 0, "a build ran at the same time failed")
    s.expect_site()


def case_outside_the_root(s):
    with open(os.path.join(s.tmp, "secret.inc"), "w") as f:
        f.write("SECRET\n")
    os.makedirs(os.path.join(s.tmp, "shared"))
    with open(os.path.join(s.tmp, "shared", "ok.inc"), "w") as f:
        f.write("<p>shared</p>\n")
    cases = [("leak/up.html", [D("../secret.inc")]),
             ("leak/whole.html", [D(os.path.join(s.tmp, "secret.inc"))])]
    if not s.programs.wine:
        os.symlink(os.path.join(s.tmp, "secret.inc"), os.path.join(s.root, "inc", "link.inc"))
        cases.append(("leak/link.html", [D("inc/link.inc")]))
    for page, lines in cases:
        s.write(page, lines)
    s.write("shared.html", [D("../shared/ok.inc")])
    s.settle()
    status, out, _ = s.build()
    check(status == 1, "status %d\n%s" % (status, out))
    for page, _ in cases + [("shared.html", None)]:
        check(any(s.shown(page) in l and "[include-outside-site]" in l for l in out.splitlines()),
              "%s not refused:\n%s" % (page, out))
        check(not os.path.exists(os.path.join(s.out, page)), page + " was published")
    with open(os.path.join(s.root, "zoknit.toml"), "w") as f:
        f.write('output = "../out"\ninclude-from = ["../shared"]\n')
    s.settle()
    status, out, _ = s.build()
    check(not any("shared.html" in l for l in out.splitlines() if "error" in l), out)
    with open(os.path.join(s.out, "shared.html"), "rb") as f:
        data = f.read()
        check(b"\r\n<p>shared</p>\r\n" in data, "shared.html lacks its include: %r\n%s" % (data, out))


def case_parallel_equals_serial(s):
    for i in range(40):
        s.pages["many/page %02d.html" % i] = ["<p>%d</p>" % i, D("inc/head.inc")]
        s.write("many/page %02d.html" % i, s.pages["many/page %02d.html" % i])
    s.settle()
    s.built("-j1")
    serial = {}
    for name in s.outputs():
        with open(os.path.join(s.out, name), "rb") as f:
            serial[name] = f.read()
    shutil.rmtree(s.out)
    shutil.rmtree(os.path.join(s.root, ".zoknit"))
    out = s.built("-j15")
    check(Summary(out).startswith("built 46 of 46 pages"), Summary(out))
    for name in s.outputs():
        with open(os.path.join(s.out, name), "rb") as f:
            check(f.read() == serial.get(name), "-j15 wrote another " + name)
    check(set(s.outputs()) == set(serial), "-j15 wrote other files")
    s.expect_site()


def case_failures_in_page_order_at_any_j(s):
    # Enough pages in two folders for the workers to take them a folder about, failing ones in
    # each: the report is the same, line for line and in the same order, at -j1 and -j8.
    for folder in ("a", "b"):
        for i in range(70):
            lines = ["<p>%d</p>" % i, D("inc/head.inc")]
            if i % 10 == 3:
                lines.append(D("inc/none-%s%d.inc" % (folder, i)))
            if i % 10 == 7:
                lines += [D("inc/meta.inc"), D("inc/meta.inc")]
            s.write("%s/page %02d.html" % (folder, i), lines)
    s.settle()
    reports = []
    for jobs in ("-j1", "-j8"):
        shutil.rmtree(s.out, ignore_errors=True)
        shutil.rmtree(os.path.join(s.root, ".zoknit"), ignore_errors=True)
        status, out, err = s.build(jobs)
        check(status == 1, "status %d\n%s%s" % (status, out, err))
        reports.append([l for l in out.splitlines() if not l.startswith("built ")])
    check(len(reports[0]) >= 28, "too few lines:\n" + "\n".join(reports[0]))
    check(reports[0] == reports[1], "-j8 reported otherwise:\n%s\n--\n%s" % (
        "\n".join(reports[0]), "\n".join(reports[1])))
    # Mended, built afresh at -j8: a no-op after it leaves the state as it is.
    for folder in ("a", "b"):
        for i in range(70):
            s.write("%s/page %02d.html" % (folder, i), ["<p>%d</p>" % i, D("inc/head.inc")])
    shutil.rmtree(s.out)
    shutil.rmtree(os.path.join(s.root, ".zoknit"))
    s.settle()
    s.built("-j8")
    state = os.path.join(s.root, ".zoknit", "state")
    before = os.stat(state).st_mtime_ns
    s.settle()
    out = s.built("-j8")
    check(Summary(out).startswith("built 0 of"), Summary(out))
    check(os.stat(state).st_mtime_ns == before, "a no-op wrote the state again")


def case_shards_equal_one_build(s):
    built = 0
    for k in (1, 2, 3):
        out = s.built("--shard=%d/3" % k)
        built += int(Summary(out).split()[1])
    check(built == len(s.pages), "the shards built %d pages of %d" % (built, len(s.pages)))
    s.expect_site()
    # A page gone: exactly one shard removes its output.
    os.remove(os.path.join(s.root, "about.htm"))
    del s.pages["about.htm"]
    s.settle()
    removed = 0
    for k in (1, 2, 3):
        out = s.built("--shard=%d/3" % k)
        removed += int(Summary(out).split("removed ")[1].split(",")[0])
    check(removed == 1, "the shards removed %d outputs" % removed)
    s.expect_site()


def case_files_the_build_never_wrote(s):
    os.makedirs(os.path.join(s.out, ".git"))
    for name in ("CNAME", ".git/HEAD", "news/old.html"):
        path = os.path.join(s.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("mine\n")
    s.built()
    os.remove(os.path.join(s.root, "news/index.html"))
    del s.pages["news/index.html"]
    s.settle()
    s.built()
    for name in ("CNAME", ".git/HEAD", "news/old.html"):
        with open(os.path.join(s.out, name)) as f:
            check(f.read() == "mine\n", name + " was touched")


def case_page_turned_into_a_folder_and_back(s):
    s.built()
    os.remove(os.path.join(s.root, "about.htm"))
    del s.pages["about.htm"]
    s.pages["about.htm/index.html"] = ["<p>inside</p>"]
    s.write("about.htm/index.html", s.pages["about.htm/index.html"])
    s.settle()
    s.built()
    s.expect_site()
    shutil.rmtree(os.path.join(s.root, "about.htm"))
    del s.pages["about.htm/index.html"]
    s.pages["about.htm"] = ["<p>a page again</p>"]
    s.write("about.htm", s.pages["about.htm"])
    s.settle()
    s.built()
    s.expect_site()


def case_fail_on_warning(s):
    s.write("docs/stop.html", b"x\x1ay\n")  # zoknit reads nothing after a byte 26
    s.settle()
    s.built()
    for _ in range(2):  # the page built, then up to date: its warning counts both times
        status, out, _ = s.build("--fail-on=warning")
        check(status == 1 and any(s.shown("docs/stop.html") in l and "[ctrl-z]" in l
                                  for l in out.splitlines()), "status %d\n%s" % (status, out))
        s.settle()
    s.built()


def case_outside_named_at_the_directive(s):
    s.write("inc/leak.inc", ["<p>a</p>", D("../../etc/passwd")])
    s.write("leak.html", ["<p>first</p>", D("inc/leak.inc")])
    s.settle()
    status, out, _ = s.build()
    check(status == 1, "status %d\n%s" % (status, out))
    check(any(l.startswith("inc/leak.inc:2:1: error:") and "leak.html" in l and
              "[include-outside-site]" in l for l in out.splitlines()), out)
    check(not os.path.exists(os.path.join(s.out, "leak.html")), "the page was published")


def case_kill_during_a_write(s):
    if s.programs.wine:
        return  # a kill of the process under Wine is no SIGKILL of the program
    s.write("inc/big.inc", ["<p>%d" % i + "x" * 200 + "</p>" for i in range(200000)])
    s.write("big.html", [D("inc/big.inc")])
    s.pages["big.html"] = [D("inc/big.inc")]
    s.settle()
    s.built()
    with open(os.path.join(s.out, "big.html"), "rb") as f:
        old = f.read()
    s.write("inc/big.inc", ["<p>%d" % i + "y" * 200 + "</p>" for i in range(200000)])
    s.settle()
    proc = s.programs.start(["-j1"], s.root)
    deadline = time.time() + 30
    while time.time() < deadline and not any(n.startswith(".zoknit-") for n in os.listdir(s.out)):
        time.sleep(0.001)
    proc.kill()
    proc.communicate()
    with open(os.path.join(s.out, "big.html"), "rb") as f:
        data = f.read()
    check(data == old or b"y" * 200 in data[-400:], "a torn page after the kill")
    s.built()
    s.expect_site()
    left = [n for _, _, names in os.walk(s.tmp) for n in names if n.startswith(".zoknit-")]
    check(not left, "leftovers of the stopped build: %s" % left)


def case_links_fifos_and_long_names(s):
    if s.programs.wine:
        return  # links and FIFOs of the Linux file system, and names past Windows' limits
    os.symlink("robots.txt", os.path.join(s.root, "robots-link.txt"))
    os.mkfifo(os.path.join(s.root, "pipe.txt"))
    os.symlink("nowhere.txt", os.path.join(s.root, "dangling.txt"))
    s.write("inc/a.inc", ["<p>a</p>"])
    s.write("inc/b.inc", ["<p>b</p>"])
    os.symlink("a.inc", os.path.join(s.root, "inc", "cur.inc"))
    s.pages["pointed.html"] = [D("inc/cur.inc")]
    s.write("pointed.html", s.pages["pointed.html"])
    long_name = "l" * 245 + ".html"
    s.pages[long_name] = ["<p>long</p>"]
    s.write(long_name, s.pages[long_name])
    s.assets["robots-link.txt"] = s.assets["robots.txt"]
    s.assets["inc/b.inc"] = b"<p>b</p>\n"  # no page includes it yet
    s.settle()
    out = s.built()
    check("pipe.txt" in out and "dangling.txt" in out, "no note of the FIFO or the link:\n" + out)
    check(not os.path.islink(os.path.join(s.out, "robots-link.txt")), "a link was published")
    s.expect_site()
    os.remove(os.path.join(s.root, "inc", "cur.inc"))
    os.symlink("b.inc", os.path.join(s.root, "inc", "cur.inc"))
    s.assets["inc/a.inc"] = s.assets.pop("inc/b.inc").replace(b"b", b"a")  # the other way now
    s.settle()
    s.built()
    s.expect_site()
    with open(os.path.join(s.out, "pointed.html"), "rb") as f:
        check(b"<p>b</p>" in f.read(), "the re-pointed link was not followed")


def case_init_usage_and_description_errors(s):
    fresh = os.path.join(s.tmp, "fresh")
    os.makedirs(fresh)
    with open(os.path.join(fresh, "a.shtml"), "w") as f:
        f.write("<p>a</p>\n")
    status, out, err = s.programs.build(fresh, "init")
    check(status == 0, "init: status %d\n%s" % (status, err))
    with open(os.path.join(fresh, "zoknit.toml")) as f:
        text = f.read()
    check('"*.shtml"' in text and "output =" in text, "init wrote:\n" + text)
    status, out, err = s.programs.build(fresh, "init")
    check(status == 2 and "exists" in err, "init over a description: status %d" % status)
    with open(os.path.join(fresh, "zoknit.toml")) as f:
        check(f.read() == text, "init changed an existing zoknit.toml")
    status, _, err = s.programs.build(fresh, "build")  # init's description builds as it is
    check(status == 0, "a build from init's description: status %d\n%s" % (status, err))
    nowhere = os.path.join(s.tmp, "nowhere")
    os.makedirs(nowhere)
    for args, toml, word in (([], 'output = "../out"\nbogus = 1\n', "zoknit.toml:2:1: error: "),
                             ([], 'pages = ["*.html"]\n', "output"),
                             ([], 'output = "inside"\n', "output"),
                             (["-j", "zero"], None, "-j"),
                             (["--shard=3/2"], None, "--shard"),
                             (["--fail-on=sometimes"], None, "--fail-on"),
                             (["--format=xml"], None, "--format"),
                             (["-C", nowhere], None, "no zoknit.toml")):
        if toml is not None:
            with open(os.path.join(s.root, "zoknit.toml"), "w") as f:
                f.write(toml)
        status, out, err = s.build(*args)
        check(status == 2 and word in err, "%s %r: status %d\n%s%s" % (args, toml, status, out, err))
        check(not os.path.exists(s.out), "%s %r wrote the output" % (args, toml))
        with open(os.path.join(s.root, "zoknit.toml"), "w") as f:
            f.write('output = "../out"\n')


def case_formats(s):
    odd = "bad/a,b:c %d ##[x].html" if not s.programs.wine else "bad/a,b %d ##[x].html"
    s.write(odd, [D("inc/none.inc")])
    s.settle()
    status, out, _ = s.build("--format=github")
    check(status == 1, "status %d" % status)
    commands = [l for l in out.splitlines() if l.startswith("::")]
    check(len(commands) == 1 and commands[0].startswith("::error file=") and
          "title=include-not-found::" in commands[0], out)
    check("##[" not in out and "%2C" in commands[0], "an unescaped name:\n" + out)
    status, out, _ = s.build("--format=json")
    import json
    doc = json.loads(out)
    check(status == 1 and doc["status"] == 1 and
          [f["id"] for f in doc["findings"] if f["severity"] == "error"] == ["include-not-found"],
          out)


def case_racy_window(s):
    # A file whose time is not before the build's start may change again unseen within the
    # same tick of the clock: the next build runs its pages again, the one after does not.
    s.built()
    s.write("inc/nav.html", ["<nav>c</nav>"])
    future = time.time() + 2
    os.utime(os.path.join(s.root, "inc/nav.html"), (future, future))
    s.settle()
    check(Summary(s.built()).startswith("built 1 of 6"), "the edit was not built")
    out = s.built("--explain")
    check(Summary(out).startswith("built 1 of 6") and "changed while the last build ran" in out, out)
    time.sleep(2.1)
    s.built()
    check(Summary(s.built()).startswith("built 0 of 6"), "no no-op after the racy window")
    s.expect_site()


def case_include_turned_into_a_folder_and_back(s):
    s.built()
    before = s.outputs()
    os.remove(os.path.join(s.root, "inc/nav.html"))
    os.makedirs(os.path.join(s.root, "inc/nav.html"))
    s.settle()
    status, out, _ = s.build()
    check(status == 1 and s.shown("index.html") in out, "status %d\n%s" % (status, out))
    check(Changed(before, s.outputs()) == set(), "a failed page lost its last output")
    os.rmdir(os.path.join(s.root, "inc/nav.html"))
    s.write("inc/nav.html", s.includes["inc/nav.html"])
    s.settle()
    s.built()
    s.expect_site()


def case_verbose_and_quiet(s):
    out = s.built("-v")
    check(">>> " + s.shown("./news/index.html") in out, "-v shows no zoknit line:\n" + out)
    s.write("about.htm", ["<p>about, edited</p>"])
    s.settle()
    check(s.built("-q") == "", "-q printed on a good build")


def case_case_only_rename(s):
    if not s.programs.wine:
        return  # names differ by case alone only where the host ignores case
    s.built()
    os.rename(os.path.join(s.root, "about.htm"), os.path.join(s.root, "About.htm"))
    s.pages["About.htm"] = s.pages.pop("about.htm")
    s.write("About.htm", ["<p>About, renamed</p>"])
    s.pages["About.htm"] = ["<p>About, renamed</p>"]
    s.settle()
    s.built()
    found = [n for n in os.listdir(s.out) if n.lower() == "about.htm"]
    check(len(found) == 1, "outputs of the renamed page: %s" % found)
    with open(os.path.join(s.out, found[0]), "rb") as f:
        check(f.read() == b"<p>About, renamed</p>\r\n", "the renamed page's output is not its own")


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--zoknit", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    programs = Programs(opts.site, opts.zoknit, opts.wine)
    failed = 0
    for name in opts.cases or CASES:
        with tempfile.TemporaryDirectory(prefix="zoknit-site-") as tmp:
            try:
                CASES[name](Site(tmp, programs, posix=not opts.wine).create())
                print("ok   " + name)
            except Exception:  # noqa: BLE001 - every case reports, then the next runs
                failed += 1
                print("FAIL " + name)
                traceback.print_exc(file=sys.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
