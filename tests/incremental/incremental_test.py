#!/usr/bin/env python3
"""zoknit-site called by the real build tools, and zoknit's depfile read by them.

Usage: incremental_test.py TOOL --program ZOKNIT [--check ZOKNIT-CHECK]
  TOOL: make, ninja, cmake-make, cmake-ninja (the README's one-rule snippets that call
  zoknit-site build), ci (the README's CI script and the statuses it names), windows-bytes (the
  Windows build's depfile, read by POSIX ninja), names (include names with every byte, read back by make and ninja; the depfile
  docs/DEPFILE.md shows; the page rule of man/zoknit.1).

Each snippet, taken from tests/incremental/snippets and shown verbatim in the README, runs on an
LF site shaped like a real one (pages in subfolders, .html, .shtml and .htm, includes two levels
deep, stylesheets, an image, robots.txt, .htaccess): its output folder equals, byte for byte, a
plain `zoknit-site build` of a copy of the site after the first build, a build with nothing
changed (which the tool runs, and which writes nothing), an include edited (exactly the pages it
reaches rewritten) and a page deleted; a page that fails fails the tool's build.
Exit status 0 passed, 1 failed, 77 skipped.
"""
import argparse
import os
import re
import shutil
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
SNIPPET = {"make": "Makefile", "ninja": "build.ninja", "cmake-make": "CMakeLists.txt",
           "cmake-ninja": "CMakeLists.txt", "ci": "ci.sh"}
TOOLS = {"make": ["make"], "ninja": ["ninja"], "cmake-make": ["cmake", "make"],
         "cmake-ninja": ["cmake", "ninja"], "ci": [], "windows-bytes": ["ninja", "wine"],
         "names": ["make", "ninja"]}


def D(name):
    return '<!--#include file="%s"-->' % name


class Site:
    """A site: its files (name => lines, or bytes as they are) and their line end."""

    def __init__(self, files, end="\n"):
        self.files, self.end = dict(files), end

    def write(self, root, names=None):
        for name in names or self.files:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data = self.files[name]
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else
                        "".join(line + self.end for line in data).encode())


DEEP = "inc/nav/menu.inc"


def real_site():
    """An LF site as authors keep one, its zoknit.toml building it into ../dist."""
    files = {
        "zoknit.toml": ['output = "../dist"'],
        "index.html": ["<!DOCTYPE html>", D("inc/head.inc"), "<p>home</p>", D("inc/foot.inc")],
        "about.shtml": [D("inc/head.inc"), "<p>about</p>"],
        "legacy.htm": ["<p>no include</p>"],
        "news/index.html": [D("inc/head.inc"), "<p>news</p>", D("inc/foot.inc")],
        "news/2019/old.shtml": [D("inc/foot.inc"), "<p>2019</p>"],
        "blog/a post.htm": [D("inc/head.inc"), "<p>a post</p>"],
        "inc/head.inc": ["<head>", D(DEEP), "</head>"],
        DEEP: ["<nav>menu</nav>"],
        "inc/foot.inc": ["<footer>foot</footer>"],
        "css/site.css": ["body { margin: 0 }"],
        "img/logo.png": b"\x89PNG\r\n\x1a\n\x00\x01\xff",
        "robots.txt": ["User-agent: *"],
        ".htaccess": ["Options -Indexes"],
    }
    return Site(files)


def site_env(program, tmp):
    """snippet_env's PATH, with this build's zoknit-site beside zoknit and zoknit-check."""
    env = snippet_env(program, tmp)
    bindir = env["PATH"].split(os.pathsep)[0]
    builder = os.path.join(os.path.dirname(os.path.abspath(program)), "zoknit-site")
    os.symlink(builder, os.path.join(bindir, "zoknit-site"))
    return env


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


def check_readme_depfile(env, tmp):
    """The depfile that docs/DEPFILE.md shows is the start of the one zoknit-check writes."""
    with open(os.path.join(SOURCE, "docs", "DEPFILE.md"), encoding="utf-8") as f:
        readme = f.read()
    m = re.search(r"For `cd /srv/project/site && (zoknit-check [^`]*)`:\n\n```make\n(.*?)```",
                  readme.replace("\n--depfile", " --depfile"), re.S)
    check(m, "docs/DEPFILE.md shows no depfile of the example site")
    project = os.path.join(tmp, "shown")
    shutil.copytree(os.path.join(SOURCE, "examples", "site"), os.path.join(project, "site"))
    status, out, err = run(["sh", "-c", m.group(1)], cwd=os.path.join(project, "site"), env=env)
    check(status == 0, "docs/DEPFILE.md's zoknit-check command fails:\n%r" % (out + err))
    with open(os.path.join(project, "contact.d"), encoding="utf-8") as f:
        written = f.read().replace(os.path.realpath(project), "/srv/project")
    check(written.startswith(m.group(2)), "docs/DEPFILE.md's depfile differs from the one written:\n"
          + written)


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


def plain_build(env, site_dir, tmp):
    """The output of a plain `zoknit-site build` of a copy of the site, from nothing."""
    ref = os.path.join(tmp, "plain")
    shutil.rmtree(ref, ignore_errors=True)
    shutil.copytree(site_dir, os.path.join(ref, "site"), symlinks=True,
                    ignore=shutil.ignore_patterns(".zoknit"))
    status, out, _ = run(["zoknit-site", "build", "-q"], cwd=os.path.join(ref, "site"), env=env,
                         merge=True)
    check(status == 0, "a plain zoknit-site build fails:\n%s" % out.decode(errors="replace"))
    return os.path.join(ref, "dist")


def same_tree(dist, ref, what):
    status, out, _ = run(["diff", "-r", ref, dist])
    check(status == 0, "%s: the output differs from a plain zoknit-site build:\n%s" % (
        what, out.decode(errors="replace")))


class Build:
    """One snippet in a project folder beside site/: runs its tool there."""

    def __init__(self, tool, project, env):
        self.tool, self.project, self.env = tool, project, env
        self.build_dir = os.path.join(project, "build")
        shutil.copy(os.path.join(SNIPPETS, SNIPPET[tool]), project)
        if tool.startswith("cmake"):
            generator = "Ninja" if tool == "cmake-ninja" else "Unix Makefiles"
            self.run_ok(["cmake", "-G", generator, "-S", project, "-B", self.build_dir])

    def command(self):
        return {"make": ["make"], "ninja": ["ninja"], "ci": ["sh", "ci.sh"]}.get(
            self.tool, ["cmake", "--build", self.build_dir])

    def run_ok(self, cmd=None):
        status, out = self.build(cmd)
        check(status == 0, "%s: %s fails:\n%s" % (self.tool, " ".join(cmd or self.command()), out))
        return out

    def build(self, cmd=None):
        """Returns the status and the output, standard error in it as written (a job's log)."""
        status, out, _ = run(cmd or self.command(), cwd=self.project, env=self.env, timeout=300,
                             merge=True)
        return status, out.decode(errors="replace")


PAGES = {"index.html", "about.shtml", "legacy.htm", "news/index.html", "news/2019/old.shtml",
         "blog/a post.htm"}
ASSETS = {"css/site.css", "img/logo.png", "robots.txt", ".htaccess"}


def test_snippet(tool, env, tmp):
    """The tool's build against a plain zoknit-site build, step by step."""
    project = os.path.join(tmp, "project")
    site_dir = os.path.join(project, "site")
    site = real_site()
    site.write(site_dir)
    b = Build(tool, project, env)
    dist = os.path.join(project, "dist")

    def step(name, expected, change):
        before = tree(dist) if os.path.isdir(dist) else {}
        change()
        # A file changed in the clock tick a build starts in is built again by the next one
        # (its stamp can't tell a later save): the steps leave that tick behind them.
        time.sleep(0.05)
        out = b.run_ok()
        same_tree(dist, plain_build(env, site_dir, tmp), "%s, %s" % (tool, name))
        check(rewritten(before, tree(dist)) == expected, "%s, %s: rewritten %s, expected %s:\n%s"
              % (tool, name, sorted(rewritten(before, tree(dist))), sorted(expected), out))
        return out

    step("the first build", PAGES | ASSETS, lambda: None)
    out = step("a build with nothing changed", set(), lambda: None)
    check("built 0 of" in out, "%s: the build with nothing changed does not run zoknit-site:\n%s"
          % (tool, out))

    def edit_deep():
        site.files[DEEP] = ["<nav>menu, edited</nav>"]
        site.write(site_dir, [DEEP])
    step("an include two levels down edited",
         {"index.html", "about.shtml", "news/index.html", "blog/a post.htm"}, edit_deep)
    step("a page deleted", set(), lambda: os.remove(os.path.join(site_dir, "news/2019/old.shtml")))
    check(not os.path.exists(os.path.join(dist, "news", "2019")),
          "%s: the deleted page's output or its folder stays" % tool)
    # A page that fails fails the tool's build, with the finding's line.
    site.files["missing.html"] = [D("inc/no.inc")]
    site.write(site_dir, ["missing.html"])
    status, out = b.build()
    check(status != 0 and "missing.html:1:1: error:" in out,
          "%s: a missing include does not fail the build:\n%s" % (tool, out))


def test_ci(env, tmp):
    """The CI script: a good site builds as a plain build does; a page with a warning fails the
    job with its annotation; zoknit's own console, which names includes that are workflow
    commands, is shown and issues none, each run with a token of its own."""
    project = os.path.join(tmp, "project")
    site_dir = os.path.join(project, "site")
    site = real_site()
    site.write(site_dir)
    b = Build("ci", project, env)
    b.run_ok()
    same_tree(os.path.join(project, "dist"), plain_build(env, site_dir, tmp), "ci")
    site.files["spelled.html"] = ['<!--#INCLUDE FILE="inc/foot.inc"-->']
    site.write(site_dir, ["spelled.html"])
    status, out = b.build()
    check(status == 1 and "::warning file=./spelled.html,line=1,col=1,title=include-spelling::"
          in out, "ci: a warning does not fail the job with its annotation:\n%s" % out)
    del site.files["spelled.html"]
    os.remove(os.path.join(site_dir, "spelled.html"))
    evil = ["::error::evil.inc", "##[warning]evil.inc"]
    for name in evil:
        site.files[name] = ["evil"]
    site.files["twice.html"] = [D(n) for n in evil] * 2
    site.write(site_dir, evil + ["twice.html"])
    seen = []
    for _ in range(2):
        status, out = b.build()
        commands, tokens, open_ = workflow_commands(out)
        check(status == 1 and "*** ERROR ***: Circular include: " in out and "evil.inc" in out,
              "ci: zoknit's console is not shown, or the job passes:\n%s" % out)
        own = [c for c in commands if c.startswith(("::error file=", "::warning file="))]
        check(commands == own and own and not open_,
              "ci: names issue workflow commands %r (the log ends inside a stretch: %s):\n%s" % (
                  [c for c in commands if c not in own], open_, out))
        check(len(tokens) == 1 and len(tokens[0]) >= 32, "ci: zoknit's console is not shown "
              "between stop-commands lines with a token of its own: %r" % tokens)
        seen += tokens
    check(len(set(seen)) == len(seen), "ci: a token is used twice: %r" % seen)


def test_ci_statuses(env, tmp):
    """The README's CI statuses: its zoknit-check command in the site's root, no pattern, and
    zoknit-site build --fail-on=warning, on an LF site in nested folders: 0 for a good site;
    1 for a warning deep down, with its annotation; zoknit-check's 2 for an error finding (the
    builder's 1: a page failed), the builder's 2 for a wrong zoknit.toml."""
    m = re.search(r"run `(zoknit-check [^`]*)` in the site's root \(no pattern\)",
                  read_readme(SOURCE))
    check(m, "the README shows no zoknit-check command for CI")
    checker = m.group(1).split()
    builder = ["zoknit-site", "build", "-q", "--fail-on=warning"]
    env = dict(env)
    env.pop("GITHUB_WORKSPACE", None)
    site_dir = os.path.join(tmp, "statuses", "site")
    site = real_site()
    site.write(site_dir)
    cases = [
        ("a good site", {}, 0, 0, None),
        ("a warning in news/2019/", {"news/2019/old.shtml": ['<!--#include FILE="inc/foot.inc"-->']},
         1, 1, "::warning file=./news/2019/old.shtml,line=1,col=1,title=include-spelling::"),
        ("an error in news/2019/", {"news/2019/old.shtml": [D("inc/missing.inc")]}, 2, 1,
         "::error file=./news/2019/old.shtml,line=1,col=1,title=include-not-found::"),
        ("a wrong zoknit.toml", {"zoknit.toml": ['output = "../dist"', "line_ends = 1"]}, None, 2,
         None)]
    for what, files, check_status, build_status, shows in cases:
        site.write(site_dir)
        Site(files).write(site_dir)
        for cmd, want in ((checker, check_status), (builder, build_status)):
            if want is None:
                continue
            status, out, err = run(cmd, cwd=site_dir, env=env, timeout=120)
            out = (out + err).decode(errors="replace")
            check(status == want and (shows is None or cmd is builder or shows in out),
                  "ci: %s: %s gives status %d, not %d:\n%s" % (
                      what, " ".join(cmd), status, want, out))


def manual_rule():
    """The make rule that man/zoknit.1 shows under ZOKNIT_DEPFILE, as make reads it."""
    with open(os.path.join(SOURCE, "man", "zoknit.1"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"\.nf\n(\$\(CURDIR\)/dist/.*?)\.fi\n", text, re.S)
    check(m, "man/zoknit.1 shows no make rule for ZOKNIT_DEPFILE")
    return m.group(1).replace("\\t", "\t").replace("\\-", "-")


def test_page_rule(env, tmp):
    """The manual's page rule on the example site: a page built as zoknit's run writes it, not
    again with nothing changed, again once an include two levels down changes."""
    project = os.path.join(tmp, "page-rule")
    shutil.copytree(os.path.join(SOURCE, "examples", "site"), os.path.join(project, "site"))
    with open(os.path.join(project, "Makefile"), "w") as f:
        f.write(manual_rule())
    goal = os.path.join(os.path.realpath(project), "dist", "contact.htm")
    with open(os.path.join(SOURCE, "tests", "packaging", "expected", "contact.htm"), "rb") as f:
        expected = f.read()

    def build():
        status, out, _ = run(["make", goal], cwd=project, env=env, merge=True)
        check(status == 0, "the manual's page rule fails:\n%s" % out.decode(errors="replace"))
        with open(goal, "rb") as f:
            check(f.read() == expected, "the manual's page rule writes another contact.htm")
        return os.stat(goal).st_mtime_ns

    first = build()
    time.sleep(0.05)
    check(build() == first, "the manual's page rule runs again with nothing changed")
    time.sleep(0.05)
    os.utime(os.path.join(project, "site", "inc", "date.inc"))
    check(build() != first, "the manual's page rule misses a changed include two levels down")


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
    parser.add_argument("--program", help="zoknit; zoknit-check and zoknit-site lie beside it")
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
            env = snippet_env(args.program, tmp)
            check_readme_depfile(env, tmp)
            test_page_rule(env, tmp)
            test_names(os.path.join(os.path.dirname(os.path.abspath(args.program)),
                                    "zoknit-check"), tmp)
            return
        readme = read_readme(SOURCE)
        check_readme_holds(readme, os.path.join(SNIPPETS, SNIPPET[args.tool]))
        env = site_env(args.program, tmp)
        if args.tool == "ci":
            test_ci(env, tmp)
            test_ci_statuses(env, tmp)
        else:
            test_snippet(args.tool, env, tmp)


if __name__ == "__main__":
    sys.exit(main())
