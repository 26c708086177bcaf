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
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "packaging"))
from packaging_test import (Failure, check, check_readme_holds, play, read_readme,  # noqa: E402
                            run, snippet_env)
import depfile_rules  # noqa: E402

SNIPPETS = os.path.join(HERE, "snippets")
SNIPPET = {"make": "Makefile", "ninja": "configure.sh", "cmake-make": "CMakeLists.txt",
           "cmake-ninja": "CMakeLists.txt", "watch": "watch.sh"}
TOOLS = {"make": ["make"], "ninja": ["ninja"], "cmake-make": ["cmake", "make"],
         "cmake-ninja": ["cmake", "ninja"], "watch": ["make", "inotifywait"],
         "windows-bytes": ["ninja", "wine"], "names": ["make", "ninja"]}


def D(name):
    return '<!--#include file="%s"-->' % name


class Site:
    """A site: its files (name => lines), the include that the touch test changes and the
    pages that use it at any depth, and a page with the include that the drop test removes."""

    def __init__(self, files, touched, users, dropped):
        self.files, self.touched, self.users, self.dropped = files, touched, users, dropped

    def write(self, root):
        for name, lines in self.files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write("".join(line + "\r\n" for line in lines).encode())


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
    # date.inc lies two levels down in every page; mail.inc is the contact page's alone.
    return Site(files, "inc/date.inc", {"about.htm", "contact.htm", "index.htm"},
                ("contact.htm", "inc/mail.inc"))


def special_site(marks="#$:"):
    """Nested includes in subfolders, names with a blank and with the bytes of `marks`
    (Windows holds no ":" in a name)."""
    hash_ = "#" if "#" in marks else "-"
    dollar = "$" if "$" in marks else "-"
    deep, mark = "inc dir/deep%s1.inc" % hash_, "x%sy/c%sd.inc" % (hash_, dollar)
    files = {
        "index.htm": [D("inc/head.inc"), "<p>index</p>", D("inc dir/a b.inc")],
        "about.htm": [D("inc/head.inc"), D(mark)],
        "plain.htm": ["<p>no include</p>"],
        "old.htm": ["<p>old</p>", D("inc/old.inc")],
        "inc/head.inc": ["<head>", D("inc/nav/menu.inc"), "</head>"],
        "inc/nav/menu.inc": ["<nav>", D(deep), "</nav>"],
        deep: ["deep"],
        "inc dir/a b.inc": ["a b", D(mark)],
        mark: ["marks"],
        "inc/old.inc": ["old"],
    }
    users = {"index.htm", "about.htm"}
    if ":" in marks:
        files["news.htm"] = [D("inc/head.inc"), D("inc/e:f.inc")]
        files["inc/e:f.inc"] = ["e:f"]
        users.add("news.htm")
    return Site(files, deep, users, ("old.htm", "inc/old.inc"))


class Build:
    """One snippet in a project folder beside site/: builds it and reads its output folder."""

    def __init__(self, tool, project, env):
        self.tool, self.project, self.env = tool, project, env
        self.dist = os.path.join(project, "build", "dist") if tool.startswith("cmake") else \
            os.path.join(project, "dist")
        shutil.copy(os.path.join(SNIPPETS, SNIPPET[tool]), project)
        if tool == "ninja":
            self.run_ok(["sh", "configure.sh"])
        elif tool.startswith("cmake"):
            generator = "Ninja" if tool == "cmake-ninja" else "Unix Makefiles"
            self.run_ok(["cmake", "-G", generator, "-S", project, "-B",
                         os.path.join(project, "build")])

    def command(self):
        if self.tool in ("make", "watch"):
            return ["make"]
        if self.tool == "ninja":
            return ["ninja"]
        return ["cmake", "--build", os.path.join(self.project, "build")]

    def run_ok(self, cmd):
        cmd = cmd or self.command()
        status, out = self.build(cmd)
        check(status == 0, "%s: %s fails:\n%s" % (self.tool, " ".join(cmd), out))
        return out

    def build(self, cmd=None):
        status, out, err = run(cmd or self.command(), cwd=self.project, env=self.env, timeout=300)
        return status, (out + err).decode(errors="replace")

    def pages(self):
        """{page: (mtime in ns, bytes)} of the output folder."""
        found = {}
        for name in sorted(os.listdir(self.dist)):
            path = os.path.join(self.dist, name)
            if name.endswith(".htm"):
                with open(path, "rb") as f:
                    found[name] = (os.stat(path).st_mtime_ns, f.read())
        return found


def touch(path, root):
    """Sets the file's time to now, and waits until that is newer than every file under root:
    the file system's clock may be coarser than the builds are fast."""
    newest = 0
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            if os.path.join(folder, name) != path:
                newest = max(newest, os.stat(os.path.join(folder, name)).st_mtime_ns)
    while True:
        os.utime(path)
        if os.stat(path).st_mtime_ns > newest:
            return
        time.sleep(0.01)


def whole_run(env, site_dir, ref):
    """The pages of one zoknit run over the whole site into `ref`: {page: bytes}."""
    status, out, _ = run(["zoknit", "./*.htm", "-o" + ref], cwd=site_dir, env=env)
    check(status == 0 and b"*** ERROR ***" not in out, "the whole-site run fails:\n%r" % out)
    found = {}
    for name in os.listdir(ref):
        with open(os.path.join(ref, name), "rb") as f:
            found[name] = f.read()
    return found


def changed(before, after):
    return {name for name in after if name not in before or after[name][0] != before[name][0]}


def run_scenario(tool, site, tmp, env, label):
    project = os.path.join(tmp, label)
    site_dir = os.path.join(project, "site")
    site.write(site_dir)
    want = whole_run(env, site_dir, os.path.join(tmp, label + "-reference"))
    b = Build(tool, project, env)
    what = "%s on the %s" % (tool, label)

    b.run_ok(None)
    first = b.pages()
    check({n: v[1] for n, v in first.items()} == want,
          "%s: the first build's pages differ from one zoknit run's: %s against %s" % (
              what, sorted(first), sorted(want)))

    before = b.pages()
    out = b.run_ok(None)
    check(changed(before, b.pages()) == set(), "%s: a build with nothing changed writes %s:\n%s"
          % (what, sorted(changed(before, b.pages())), out))

    touched = os.path.join(site_dir, site.touched)
    touch(touched, project)
    out = b.run_ok(None)
    check(changed(before, b.pages()) == site.users,
          "%s: touching %s rebuilds %s, expected %s:\n%s" % (
              what, site.touched, sorted(changed(before, b.pages())), sorted(site.users), out))

    # The page drops its directive and the include goes.
    page, include = site.dropped
    before = b.pages()
    lines = [l for l in site.files[page] if include not in l]
    with open(os.path.join(site_dir, page), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    touch(os.path.join(site_dir, page), project)
    os.remove(os.path.join(site_dir, include))
    out = b.run_ok(None)
    check(changed(before, b.pages()) == {page}, "%s: dropping %s from %s rebuilds %s:\n%s" % (
        what, include, page, sorted(changed(before, b.pages())), out))
    # CMake's Makefiles keep the prerequisites of every depfile a page had, so the page is
    # built again on every run from then on (the README says so); the others keep their rules.
    again = {page} if tool == "cmake-make" else set()

    # A page comes: it is built, and follows its includes from then on.
    shutil.copy(os.path.join(site_dir, sorted(site.users)[0]), os.path.join(site_dir, "added.htm"))
    b.run_ok(None)
    check("added.htm" in b.pages(), "%s: an added page is not built" % what)
    before = b.pages()
    touch(touched, project)
    b.run_ok(None)
    check(changed(before, b.pages()) == site.users | {"added.htm"} | again,
          "%s: the added page does not follow its includes: %s" % (
              what, sorted(changed(before, b.pages()))))

    # A missing include: zoknit-check stops the build before zoknit runs. A page that includes
    # a file twice: zoknit prints an error line with status 0, and the build fails on it.
    for name, lines, shows in [("missing.htm", [D("no.inc")], "[include-not-found]"),
                               ("twice.htm", [D(site.touched), D(site.touched)],
                                "Circular include")]:
        path = os.path.join(site_dir, name)
        with open(path, "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode())
        status, out = b.build()
        check(status != 0 and shows in out, "%s: %s does not fail the build with %r:\n%s" % (
            what, name, shows, out))
        check(name not in b.pages(), "%s: the failed %s is left in the output" % (what, name))
        os.remove(path)
    b.run_ok(None)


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
    marks = "" if tool.startswith("cmake") else "#$:"
    for label, site in [("example site", example_site()), ("generated site", special_site(marks))]:
        run_scenario(tool, site, tmp, env, label.replace(" ", "-"))


def test_watch(env, tmp):
    """The watch snippet rebuilds after a save the pages that the saved include reaches."""
    project = os.path.join(tmp, "watch")
    site = special_site()
    site.write(os.path.join(project, "site"))
    shutil.copy(os.path.join(SNIPPETS, "Makefile"), project)
    b = Build("watch", project, env)
    proc = subprocess.Popen(["sh", "watch.sh"], cwd=project, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not (
                os.path.isdir(b.dist) and len(b.pages()) == len(
                    [n for n in site.files if n.endswith(".htm")])):
            time.sleep(0.1)
        before = b.pages()
        touched = os.path.join(project, "site", site.touched)
        # Saved until the watcher, which may not wait yet, has seen a save and rebuilt.
        while time.monotonic() < deadline and not changed(before, b.pages()):
            with open(touched, "ab") as f:
                f.write(b"saved\r\n")
            time.sleep(0.5)
        time.sleep(0.5)  # lets a build under way end before the pages are compared
        check(changed(before, b.pages()) == site.users, "the watch snippet rebuilds %s, "
              "expected %s" % (sorted(changed(before, b.pages())), sorted(site.users)))
    finally:
        os.killpg(proc.pid, 15)
        proc.communicate()


def test_windows_bytes(check_program, tmp):
    """The Windows build's depfile for each page of the generated site (no ":" in its names
    there), read by POSIX ninja through a deps = gcc edge: ninja's deps are the page and every
    file that zoknit.exe enters for it."""
    zoknit = os.path.join(os.path.dirname(check_program), "zoknit.exe")
    project = os.path.join(os.path.realpath(tmp), "win")
    site_dir = os.path.join(project, "site")
    site = special_site("#$")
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
        if args.tool == "watch":
            test_watch(env, tmp)
        else:
            test_snippet(args.tool, env, tmp)


if __name__ == "__main__":
    sys.exit(main())
