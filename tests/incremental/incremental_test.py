#!/usr/bin/env python3
"""Incremental builds with zoknit-check's depfile, run by the real tools.

Usage: incremental_test.py TOOL --program ZOKNIT [--check ZOKNIT-CHECK] [--wine]
  TOOL: make, ninja, cmake-make, cmake-ninja (the README's per-page snippets), watch (the
  watch snippet driving the Makefile), windows-bytes (the Windows build's depfile, read by
  POSIX ninja), names (include names with every byte, read back by make and ninja).

Each snippet, taken from tests/incremental/snippets and shown verbatim in the README, runs on
the example site and on a generated one with nested includes, includes in subfolders and names
with a blank, "#", "$" and ":". In each, with every touched file made newer than all others: the first build writes every page as one zoknit run
over the site does; a second build writes nothing; a touched include rebuilds exactly the pages
that use it at any depth (output mtimes compared); an include deleted with the directive that
named it does not stop the build; an added page is built and follows its includes; a page that
zoknit-check finds an error in, and one that zoknit prints an error line for, fail the build.
Exit status 0 passed, 1 failed, 77 skipped.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "packaging"))
from packaging_test import (Failure, check, check_readme_holds, play, read_readme,  # noqa: E402
                            run, snippet_env, workflow_commands)
import depfile_rules  # noqa: E402

SNIPPETS = os.path.join(HERE, "snippets")
SNIPPET = {"make": ["Makefile"], "ninja": ["configure.sh"], "cmake-make": ["CMakeLists.txt"],
           "cmake-ninja": ["CMakeLists.txt"], "watch": ["Makefile", "watch.sh"]}
TOOLS = {"make": ["make", "unix2dos"], "ninja": ["ninja", "unix2dos"],
         "cmake-make": ["cmake", "make", "unix2dos"], "cmake-ninja": ["cmake", "ninja", "unix2dos"],
         "watch": ["make", "unix2dos", "bash", "inotifywait"],
         "windows-bytes": ["ninja", "wine"], "names": ["make", "ninja"]}


def D(name):
    return '<!--#include file="%s"-->' % name


class Site:
    """A site: its files (name => lines) and their line end."""

    def __init__(self, files, end="\n"):
        self.files, self.end = dict(files), end

    def write(self, root, names=None):
        for name in names or self.files:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write("".join(line + self.end for line in self.files[name]).encode())


def example_site():
    site = os.path.join(SOURCE, "examples", "site")
    files = {}
    for folder, _, names in os.walk(site):
        for name in names:
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, site)] = f.read().decode().split("\r\n")[:-1]
    return Site(files, "\r\n")


# The shaped site: LF sources, pages in two levels of subfolders, the same name in two folders,
# .html and .shtml, a page whose name differs in case from the extension given, includes nested
# three levels deep, a page that another page includes. `marks` adds a page whose name holds
# ":", "$" and "#" (make and ninja).
DEEP = "inc/a/b/deep.inc"


def shaped_site(marks):
    files = {
        "index.html": ["<html>", D("inc/head.inc"), "<p>home</p>", D("inc/foot.inc"),
                       D("about.shtml")],
        "news/index.html": [D("inc/head.inc"), "<p>news</p>"],
        "news/archive/2019.shtml": [D("inc/foot.inc"), "<p>2019</p>"],
        "CONTACT.HTML": ["<p>contact</p>", D(DEEP)],
        "about.shtml": ["<p>about: no include</p>"],
        "inc/head.inc": ["<head>", D("inc/a/nav.inc"), "</head>"],
        "inc/a/nav.inc": ["<nav>", D(DEEP), "</nav>"],
        DEEP: ["deep"],
        "inc/foot.inc": ["<footer>foot</footer>"],
    }
    if marks:
        files["news/p:q$r#s.html"] = [D("inc/head.inc"), "<p>marks</p>", D("inc/x#y/c$d:e.inc")]
        files["inc/x#y/c$d:e.inc"] = ["marks"]
    return Site(files)


def many_pages(count, include):
    """The shaped site with `count` more pages many/pNNN.html, each naming `include`."""
    site = shaped_site(False)
    for n in range(count):
        site.files["many/p%03d.html" % n] = ["<p>%d</p>" % n, D(include)]
    return site


def marked_site(marks):
    """Nested includes in subfolders, names with a blank and with the bytes of `marks`."""
    deep, mark = "inc dir/deep#1.inc", "x#y/c%sd.inc" % ("$" if "$" in marks else "-")
    return Site({
        "index.htm": [D("inc/head.inc"), "<p>index</p>", D("inc dir/a b.inc")],
        "about.htm": [D("inc/head.inc"), D(mark)],
        "plain.htm": ["<p>no include</p>"],
        "inc/head.inc": ["<head>", D("inc/nav/menu.inc"), "</head>"],
        "inc/nav/menu.inc": ["<nav>", D(deep), "</nav>"],
        deep: ["deep"],
        "inc dir/a b.inc": ["a b", D(mark)],
        mark: ["marks"],
    }, "\r\n")


SHAPED_VARS = {"SITE": "site", "DIST": "dist", "EXT": "html shtml"}


def to_crlf(root):
    """Converts every file under root to CR LF in place, as the snippets' copies are."""
    for folder, _, names in os.walk(root):
        for name in names:
            run_checked(["unix2dos", "-q", "-f", os.path.join(folder, name)])


def run_checked(cmd, **kw):
    status, out, err = run(cmd, **kw)
    check(status == 0, "%s fails:\n%s" % (" ".join(cmd), (out + err).decode(errors="replace")))
    return out


def reference(env, site_dir, exts, tmp, crlf=True):
    """The output of whole zoknit runs over a CR LF copy of the site: one run per folder that
    holds pages and extension, each started in the site's root."""
    ref = os.path.join(tmp, "reference")
    copy = os.path.join(tmp, "reference-site")
    for folder in (ref, copy):
        shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(site_dir, copy)
    if crlf:
        to_crlf(copy)
    folders = set()
    for folder, _, names in os.walk(copy):
        for name in names:
            if any(name.lower().endswith("." + e.lower()) for e in exts):
                folders.add(os.path.relpath(folder, copy))
    for folder in sorted(folders):
        os.makedirs(os.path.join(ref, folder), exist_ok=True)
        for e in exts:
            status, out, _ = run(["zoknit", "./%s/*.%s" % (folder, e), "-o" + os.path.join(ref, folder)],
                                 cwd=copy, env=env)
            check(status == 0 or b"Code: 2." in out, "the whole run fails:\n%r" % out)
            check(b"*** ERROR ***" not in out, "the whole run prints an error:\n%r" % out)
    os.makedirs(ref, exist_ok=True)
    return ref


def tree(root):
    """{name: mtime in ns} of every file under root."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.stat(path).st_mtime_ns
    return found


def rewritten(before, after):
    return {name for name in after if before.get(name) != after[name]}


class Build:
    """One snippet in a project folder beside site/, with its settings: builds it and reads its
    output folder."""

    def __init__(self, tool, project, env, settings):
        self.tool, self.project, self.env, self.settings = tool, project, env, settings
        self.build_dir = os.path.join(project, "build")
        dist = settings.get("DIST", "dist")
        self.dist = os.path.join(self.build_dir if tool.startswith("cmake") else project, dist)
        for name in SNIPPET[tool]:
            shutil.copy(os.path.join(SNIPPETS, name), project)
        if tool == "ninja":
            self.run_ok(["sh", "configure.sh"], dict(env, **settings))
        elif tool.startswith("cmake"):
            generator = "Ninja" if tool == "cmake-ninja" else "Unix Makefiles"
            self.run_ok(["cmake", "-G", generator, "-S", project, "-B", self.build_dir]
                        + ["-D%s=%s" % kv for kv in settings.items()])

    def command(self):
        if self.tool in ("make", "watch"):
            return ["make", "-j4"] + ["%s=%s" % kv for kv in self.settings.items()]
        if self.tool == "ninja":
            return ["ninja"]
        return ["cmake", "--build", self.build_dir]

    def run_ok(self, cmd=None, env=None):
        status, out = self.build(cmd, env)
        check(status == 0, "%s: %s fails:\n%s" % (self.tool, " ".join(cmd or self.command()), out))
        return out

    def build(self, cmd=None, env=None):
        """Returns the status and the output, standard error in it as written (a job's log)."""
        status, out, _ = run(cmd or self.command(), cwd=self.project, env=env or self.env,
                             timeout=300, merge=True)
        return status, out.decode(errors="replace")


def touch_newer(path, root):
    """Waits until the file's time is newer than every file under root: the file system's
    clock may be coarser than the builds are fast."""
    newest = max(tree(root).values())
    while True:
        os.utime(path)
        if os.stat(path).st_mtime_ns > newest:
            return
        time.sleep(0.01)


def edit(site, site_dir, project, name, lines):
    """Writes a file of the site anew (made or changed), newer than every file there."""
    site.files[name] = lines
    site.write(site_dir, [name])
    touch_newer(os.path.join(site_dir, name), project)


def same_tree(dist, ref, what):
    status, out, _ = run(["diff", "-r", ref, dist])
    check(status == 0, "%s: the output differs from whole zoknit runs:\n%s" % (
        what, out.decode(errors="replace")))


def run_scenario(tool, site, tmp, env, label, settings, deep):
    """The steps of an incremental build: after each one the output equals whole runs over a
    CR LF copy, and exactly the pages that the change reaches are rewritten."""
    project = os.path.join(tmp, label)
    site_dir = os.path.join(project, "site")
    site.write(site_dir)
    exts = settings.get("EXT", "htm").split()
    b = Build(tool, project, env, settings)
    what = "%s on the %s" % (tool, label)

    def step(name, expected, change):
        before = tree(b.dist) if os.path.isdir(b.dist) else {}
        change()
        out = b.run_ok()
        after = tree(b.dist)
        same_tree(b.dist, reference(env, site_dir, exts, os.path.join(tmp, label + "-ref")),
                  "%s, %s" % (what, name))
        check(rewritten(before, after) == expected, "%s, %s: rewritten %s, expected %s:\n%s" % (
            what, name, sorted(rewritten(before, after)), sorted(expected), out))

    pages = {n for n in site.files if any(n.lower().endswith("." + e) for e in exts)}
    step("the first build", pages, lambda: None)
    step("a build with nothing changed", set(), lambda: None)
    step("an include deep down edited", {p for p in pages if reaches(site, p, deep)},
         lambda: edit(site, site_dir, project, deep, ["deeper"]))
    page = sorted(pages)[-1]
    step("a page edited", {page},
         lambda: edit(site, site_dir, project, page, site.files[page] + ["<p>edited</p>"]))
    # A page that another page includes: its own copy is the other's include.
    for part in sorted(p for p in pages if any(reaches(site, q, p) for q in pages)):
        step("a page that a page includes edited",
             {part} | {p for p in pages if reaches(site, p, part)},
             lambda part=part: edit(site, site_dir, project, part,
                                    site.files[part] + ["<p>part</p>"]))
    added = os.path.join(os.path.dirname(page), "added." + exts[-1])
    step("a page added", {added},
         lambda: edit(site, site_dir, project, added, site.files[page]))
    gone = sorted(pages)[0]

    def delete():
        del site.files[gone]
        os.remove(os.path.join(site_dir, gone))
    step("a page deleted", set(), delete)
    check(gone not in tree(b.dist), "%s: the deleted page's output stays" % what)

    # Pages that fail: a missing include stops zoknit; an include used twice is an error line
    # of zoknit with status 0; an include spelled otherwise is left as text. Each fails the
    # build and leaves no output page.
    # A depfile that zoknit can't write (an include name that make reads otherwise) too; CMake
    # itself stops on such a name.
    failing = [("missing." + exts[0], [D("no.inc")], "File not found"),
               ("twice." + exts[0], [D(deep), D(deep)], "Circular include"),
               ("spelled." + exts[0], ['<!--#INCLUDE FILE="inc/foot.inc"-->'],
                "[include-spelling]")]
    # Includes named as workflow commands, each used twice: zoknit's error line names each at
    # the start of the next line; the log that the build shows issues no command (make and
    # ninja echo commands that hold the names further on). CMake's Ninja files take no "#",
    # its Makefiles neither "#" nor ":" (their page script is the one that Ninja's run).
    evil = {"cmake-make": [], "cmake-ninja": ["::error::evil.inc"]}.get(
        tool, ["::error::evil.inc", "##[warning]evil.inc"])
    if evil:
        for name in evil:
            site.files[name] = ["evil"]
        site.write(site_dir, evil)
        failing.append(("commands." + exts[0], [D(n) for n in evil] * 2, "evil.inc"))
    if not tool.startswith("cmake"):
        # The name zoknit reads whole (a '"' would end it) and a depfile can't carry; the
        # line that zoknit prints, not the recipe's own text that make echoes.
        site.files["inc/x%y.inc"] = ["x y"]
        site.write(site_dir, ["inc/x%y.inc"])
        failing.append(("uncarried." + exts[0], [D("inc/x%y.inc")],
                        "zoknit: can't write the depfile"))
    for name, lines, shows in failing:
        site.files[name] = lines
        site.write(site_dir, [name])
        status, out = b.build()
        check(status != 0 and shows in out, "%s: %s does not fail the build with %r:\n%s" % (
            what, name, shows, out))
        commands, _, open_ = workflow_commands(out, anywhere=False)
        check(commands == [] and not open_, "%s: %s: the log issues workflow commands %r (it "
              "ends inside a stretch: %s):\n%s" % (what, name, commands, open_, out))
        check(name not in tree(b.dist), "%s: the failed %s is left in the output" % (what, name))
        del site.files[name]
        os.remove(os.path.join(site_dir, name))
    b.run_ok()
    return b


def reaches(site, name, include):
    """Whether the file `name` includes `include` at any depth."""
    for line in site.files.get(name, []):
        m = re.search(r'<!--#include file="([^"]*)"', line)
        if m and (m.group(1) == include or reaches(site, m.group(1), include)):
            return True
    return False


def check_readme_depfile(readme, env, tmp):
    """The depfile that the README shows is the start of the one zoknit-check writes."""
    m = re.search(r"For `cd /srv/project/site && (zoknit-check [^`]*)`:\n\n```make\n(.*?)```",
                  readme.replace("\n--depfile", " --depfile"), re.S)
    check(m, "README.md shows no depfile of the example site")
    project = os.path.join(tmp, "shown")
    shutil.copytree(os.path.join(SOURCE, "examples", "site"), os.path.join(project, "site"))
    status, out, err = run(["sh", "-c", m.group(1)], cwd=os.path.join(project, "site"), env=env)
    check(status == 0, "the README's zoknit-check command fails:\n%r" % (out + err))
    with open(os.path.join(project, "contact.d"), encoding="utf-8") as f:
        written = f.read().replace(os.path.realpath(project), "/srv/project")
    check(written.startswith(m.group(2)), "the README's depfile differs from the one written:\n"
          + written)


def test_snippet(tool, env, tmp):
    # CMake rewrites each depfile for its build tool and drops the escapes of "#" and "$"
    # (Ninja) and ":" (Makefiles) on the way; the README says so.
    marks = not tool.startswith("cmake")
    run_scenario(tool, example_site(), tmp, env, "example-site", {}, "inc/date.inc")
    run_scenario(tool, example_site(), tmp, env, "example-site-as-it-is", {"CRLF": "no"},
                 "inc/date.inc")
    run_scenario(tool, shaped_site(marks), tmp, env, "shaped-site", SHAPED_VARS, DEEP)
    # A site folder that is missing (a typo) stops the build and removes no output.
    project = os.path.join(tmp, "shaped-site")
    b = Build.__new__(Build)
    b.tool, b.project, b.env = tool, project, env
    b.build_dir, b.settings = os.path.join(project, "build"), dict(SHAPED_VARS, SITE="nosuch")
    before = tree(os.path.join(b.build_dir if tool.startswith("cmake") else project, "dist"))
    if tool == "ninja":
        status, out = b.build(["sh", "configure.sh"], dict(env, **b.settings))
    elif tool.startswith("cmake"):
        status, out = b.build(["cmake", "-DSITE=nosuch", b.build_dir])
    else:
        status, out = b.build()
    after = tree(os.path.join(b.build_dir if tool.startswith("cmake") else project, "dist"))
    check(status != 0 and "nosuch" in out and before == after,
          "%s: a missing site folder does not stop the build as it is:\n%s" % (tool, out))

    # Read as it is, an LF page is one line: zoknit leaves its second directive as text, and
    # the build stops on the page.
    project = os.path.join(tmp, "lf-as-it-is")
    shaped_site(False).write(os.path.join(project, "site"))
    b = Build(tool, project, env, dict(SHAPED_VARS, CRLF="no"))
    status, out = b.build()
    check(status != 0 and "[lf-line-ends]" in out,
          "%s: an LF page read as it is does not stop the build:\n%s" % (tool, out))
    check("index.html" not in tree(b.dist), "%s: the LF page is left in the output" % tool)


def test_watch(env, tmp):
    """The watch loop: a build after a save, a save during a build found in the output after
    one more build, a burst of saves one build, and SIGINT or SIGTERM stop it whole."""
    project = os.path.join(tmp, "watch")
    # Enough pages that use the footer for a build to take a while.
    site = many_pages(150, "inc/foot.inc")
    site.write(os.path.join(project, "site"))
    b = Build("watch", project, env, SHAPED_VARS)
    dist = os.path.join(project, "dist")
    args = ["%s=%s" % kv for kv in SHAPED_VARS.items()]
    for sig in (signal.SIGINT, signal.SIGTERM):
        log_name = os.path.join(tmp, "watch-%d.log" % sig)
        log = open(log_name, "ab")
        proc = subprocess.Popen(["bash", "watch.sh"] + args, cwd=project, env=env, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            deadline = time.monotonic() + 120
            foot = os.path.join(project, "site", "inc", "foot.inc")
            pages = ["many/p%03d.html" % n for n in range(150)]

            def text(name):
                try:
                    with open(os.path.join(dist, name), "rb") as f:
                        return f.read()
                except OSError:
                    return b""

            def wait_for(cond, what):
                while not cond():
                    check(time.monotonic() < deadline and proc.poll() is None,
                          "the watch loop: %s does not happen:\n%s" % (what, read_log(log_name)))
                    time.sleep(0.02)

            wait_for(lambda: all(text(p) for p in pages), "the first build")
            time.sleep(0.5)
            # One save, then a second one while the build it started is under way.
            with open(foot, "wb") as f:
                f.write(b"one\n")
            wait_for(lambda: any(b"one" in text(p) for p in pages), "a build after a save")
            with open(foot, "wb") as f:
                f.write(b"two\n")
            check(not all(b"one" in text(p) for p in pages),
                  "the watch test: the build had ended before the second save")
            wait_for(lambda: all(b"two" in text(p) for p in pages),
                     "the save made during a build in the output")
            # A burst of saves: one build.
            time.sleep(0.5)
            start = os.path.getsize(log_name)
            for n in range(5):
                with open(foot, "wb") as f:
                    f.write(b"burst %d\n" % n)
                time.sleep(0.02)
            wait_for(lambda: all(b"burst 4" in text(p) for p in pages), "a build after a burst")
            time.sleep(1)
            with open(log_name, "rb") as f:
                runs = f.read()[start:].count(b"zoknit './many/p000.html'")
            check(runs == 1, "the watch loop builds %d times after a burst of saves:\n%s" % (runs, read_log(log_name)))
            os.kill(proc.pid, sig)
            proc.wait(timeout=20)
            time.sleep(0.2)
            left = [pid for pid in os.listdir("/proc") if pid.isdigit() and in_project(pid, project)]
            check(not left, "%s leaves processes running: %s" % (signal.Signals(sig).name, left))
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            log.close()


def test_stopped(env, tmp):
    """make stopped by SIGTERM while it runs the pages (as a terminal's Ctrl-C or a CI's
    timeout stops it), then run again: the output equals whole runs and no process is left."""
    project = os.path.join(tmp, "stopped")
    site = many_pages(300, "inc/head.inc")
    site_dir = os.path.join(project, "site")
    site.write(site_dir)
    b = Build("make", project, env, SHAPED_VARS)
    proc = subprocess.Popen(b.command(), cwd=project, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    many = os.path.join(b.dist, "many")
    deadline = time.monotonic() + 60
    while not (os.path.isdir(many) and len(os.listdir(many)) >= 20):
        check(time.monotonic() < deadline and proc.poll() is None,
              "make stopped: the build ends before it can be stopped")
        time.sleep(0.005)
    os.kill(proc.pid, signal.SIGTERM)
    proc.wait(timeout=30)
    time.sleep(0.2)
    left = [pid for pid in os.listdir("/proc") if pid.isdigit() and in_project(pid, project)]
    check(not left, "make stopped leaves processes running: %s" % left)
    check(len(os.listdir(many)) < 300, "make stopped: the build had ended")
    b.run_ok()
    same_tree(b.dist, reference(env, site_dir, SHAPED_VARS["EXT"].split(),
                                os.path.join(tmp, "stopped-ref")), "make after a stopped build")


def test_one_page(env, tmp):
    """make with one page's output as its goal runs that page at once, and only that page."""
    project = os.path.join(tmp, "one-page")
    site = shaped_site(False)
    site_dir = os.path.join(project, "site")
    site.write(site_dir)
    b = Build("make", project, env, SHAPED_VARS)
    b.run_ok()
    page = "news/index.html"
    edit(site, site_dir, project, page, site.files[page] + ["<p>one</p>"])
    before = tree(b.dist)
    b.run_ok(b.command() + [os.path.join(os.path.realpath(b.dist), page)])
    check(rewritten(before, tree(b.dist)) == {page},
          "make with one page as its goal rewrites %s" % sorted(rewritten(before, tree(b.dist))))
    ref = reference(env, site_dir, SHAPED_VARS["EXT"].split(), os.path.join(tmp, "one-page-ref"))
    same_tree(b.dist, ref, "make with one page as its goal")


def read_log(name):
    with open(name, "rb") as f:
        return f.read().decode(errors="replace")[-3000:]


def in_project(pid, project):
    """Whether the process runs in the project's folder (the watch loop and its children)."""
    try:
        return os.path.realpath("/proc/%s/cwd" % pid).startswith(os.path.realpath(project))
    except OSError:
        return False


def test_windows_bytes(check_program, tmp):
    """The Windows build's depfile for each page of the generated site (no ":" in its names
    there), read by POSIX ninja through a deps = gcc edge: ninja's deps are the page and every
    file that zoknit.exe enters for it."""
    zoknit = os.path.join(os.path.dirname(check_program), "zoknit.exe")
    project = os.path.join(os.path.realpath(tmp), "win")
    site_dir = os.path.join(project, "site")
    site = marked_site("#$")
    site.write(site_dir)
    os.makedirs(os.path.join(project, "dist"))
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    pages = sorted(n for n in site.files if n.endswith(".htm"))
    edges = "rule copy\n  command = cp $in $out.d && touch $out\n  depfile = $out.d\n" \
            "  deps = gcc\n"
    expected = {}
    for page in pages:
        status, out, err = run(["wine", check_program, ".\\" + page, "-o..\\dist", "-q",
                                "--depfile=..\\" + page + ".d"], cwd=site_dir, env=env)
        check(status < 2, "zoknit-check.exe fails on %s:\n%r" % (page, out + err))
        status, out, _ = run(["wine", zoknit, ".\\" + page, "-o..\\dist", "-v"], cwd=site_dir,
                             env=env)
        check(status == 0, "zoknit.exe fails on %s" % page)
        rules = depfile_rules.ExpectedRules(depfile_rules.TracePages(out), ["..\\dist\\" + page],
                                            site_dir, True)
        with open(os.path.join(project, page + ".d"), "rb") as f:
            data = f.read()
        check(b"\r" not in data, "the Windows depfile has CR line ends")
        check(depfile_rules.PageRules(depfile_rules.ParseDepfile(data)) == rules,
              "the Windows depfile of %s differs from zoknit.exe's trace:\n%r\n%r" % (
                  page, data, rules))
        expected["out-" + page] = rules[0][1]
        edges += "build out-%s: copy %s.d\n" % (page, page)
    with open(os.path.join(project, "build.ninja"), "w") as f:
        f.write(edges)
    status, out, err = run(["ninja"], cwd=project)
    check(status == 0, "ninja fails:\n%s" % (out + err).decode(errors="replace"))
    status, out, _ = run(["ninja", "-t", "deps"], cwd=project)
    got, target = {}, None
    for line in out.decode("utf-8", "surrogateescape").split("\n"):
        if line and not line.startswith(" "):
            target = line.split(":")[0]
            got[target] = []
        elif line.strip():
            got[target].append(line.strip())
    check(got == expected, "ninja reads the Windows depfiles otherwise:\n%r\n%r" % (got, expected))


def name_cases():
    """Include names that hold each byte but NUL, "/", CR, byte 26 (which end a name or a line
    for zoknit) and the double quote, at the start, in the middle and at the end of the name,
    and the pairs of blank and colon."""
    names = []
    for b in range(1, 256):
        if b in (0x0D, 0x1A, 0x22, 0x2F):
            continue
        c = bytes([b])
        names += [c + b"x", b"x" + c + b"y", b"x" + c]
    return names + [b"a: b", b"a :b", b"a::", b"a :", b"a: ", b"::", b"a\\ b"]


def test_names(check_program, tmp):
    """Each name in its own site, as one include of a page: zoknit-check refuses the depfile
    with depfile-name, or make and ninja both read back every name of it exactly. make: with the
    pages newer than their files nothing is to be made (a name misread is a file without a
    rule), and once every include is touched each page is to be made again; ninja: its deps log
    holds the page and the include, byte for byte."""
    root = os.path.realpath(tmp)
    carried = []
    problems = []
    for i, name in enumerate(name_cases()):
        site = os.path.join(root, "s%d" % i)
        os.makedirs(os.path.join(site, "inc"))
        os.makedirs(os.path.join(site, "out"))
        include = os.path.join(os.fsencode(site), b"inc", name)
        with open(include, "wb") as f:
            f.write(b"x\r\n")
        with open(os.path.join(site, "p.htm"), "wb") as f:
            f.write(b'<!--#include file="inc/' + name + b'"-->\r\n')
        depfile = os.path.join(root, "d%d.d" % i)
        status, out, err = run([check_program, "./p.htm", "-oout", "-q", "--depfile=" + depfile],
                               cwd=site)
        if status == 2 and b"[depfile-name]" in out and not os.path.exists(depfile):
            continue
        if status != 0 or not os.path.exists(depfile):
            problems.append("%r: status %d, %r" % (name, status, out + err))
            continue
        out_page = os.path.join(site, "out", "p.htm")
        with open(out_page, "wb") as f:
            f.write(b"")
        carried.append((i, name, os.fsencode(out_page),
                        [os.fsencode(os.path.join(site, "p.htm")), include]))
    check(not problems, "zoknit-check fails on names:\n" + "\n".join(problems))
    check(len(carried) > 600, "only %d names are carried" % len(carried))
    # Every page newer than its files, which are older than now.
    past = time.time() - 1000
    for i, _, out_page, files in carried:
        for name in files:
            os.utime(name, (past, past))
        os.utime(out_page, (past + 100, past + 100))
    outs = [out_page.decode() for _, _, out_page, _ in carried]
    with open(os.path.join(root, "Makefile"), "w") as f:
        f.write("include %s\n%%/out/p.htm:\n\t@echo MAKE $@\n" % " ".join(
            "d%d.d" % i for i, _, _, _ in carried))
    status, out, err = run(["make", "-q", "-k"] + outs, cwd=root)
    check(status == 0, "make reads a name otherwise (status %d):\n%s" % (
        status, (out + err).decode(errors="replace")[:3000]))
    newer = past + 200
    for _, _, _, files in carried:
        os.utime(files[1], (newer, newer))
    status, out, err = run(["make", "-n"] + outs, cwd=root)
    made = set(re.findall(rb"^echo MAKE (\S+)$", out, re.M))
    missed = [name for _, name, out_page, _ in carried if out_page not in made]
    check(status == 0 and not missed, "make does not remake the pages of %r (status %d):\n%s" % (
        missed[:20], status, err.decode(errors="replace")[:2000]))
    # ninja: one edge a depfile, read through deps = gcc.
    edges = "rule copy\n  command = cp $in $out.d && touch $out\n  depfile = $out.d\n" \
            "  deps = gcc\n"
    for i, _, _, _ in carried:
        edges += "build o%d: copy d%d.d\n" % (i, i)
    with open(os.path.join(root, "build.ninja"), "w") as f:
        f.write(edges)
    status, out, err = run(["ninja"], cwd=root, timeout=600)
    check(status == 0, "ninja fails:\n%s" % (out + err).decode(errors="replace")[:3000])
    status, out, _ = run(["ninja", "-t", "deps"], cwd=root)
    got, target = {}, None
    for line in out.split(b"\n"):
        if line and not line.startswith(b" "):
            target = line.split(b":")[0]
            got[target] = []
        elif line.strip():
            got[target].append(line.strip(b" "))
    wrong = [name for i, name, _, files in carried if got.get(b"o%d" % i) != files]
    check(not wrong, "ninja reads the names otherwise: %r" % [
        (name, got.get(b"o%d" % i)) for i, name, _, _ in carried if name in wrong][:20])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool", choices=sorted(TOOLS))
    parser.add_argument("--program", help="zoknit; zoknit-check lies beside it")
    parser.add_argument("--check", help="zoknit-check.exe (windows-bytes)")
    args = parser.parse_args()
    return play(lambda: run_test(args))


def run_test(args):
    for tool in TOOLS[args.tool]:
        if not shutil.which(tool):
            raise Failure("%s is missing (scripts/ensure-deps.sh test installs it)" % tool)
    with tempfile.TemporaryDirectory() as tmp:
        if args.tool == "windows-bytes":
            test_windows_bytes(os.path.abspath(args.check), tmp)
            return
        if args.tool == "names":
            test_names(os.path.join(os.path.dirname(os.path.abspath(args.program)),
                                    "zoknit-check"), tmp)
            return
        readme = read_readme(SOURCE)
        for name in sorted(os.listdir(SNIPPETS)):
            check_readme_holds(readme, os.path.join(SNIPPETS, name))
        env = snippet_env(args.program, tmp)
        if args.tool == "make":
            check_readme_depfile(readme, env, tmp)
            test_stopped(env, tmp)
            test_one_page(env, tmp)
        if args.tool == "watch":
            test_watch(env, tmp)
        else:
            test_snippet(args.tool, env, tmp)


if __name__ == "__main__":
    sys.exit(main())
