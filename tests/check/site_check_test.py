#!/usr/bin/env python3
"""zoknit-check with no pattern, in a site: the build of the whole site predicted, on LF sites
with nested folders, from the root and from a subfolder.

- A table of views on one site: the findings (no lf-line-ends with line-ends "any", one with
  "crlf"), exclude, the boundary, --findings-in and --stdin-filename as an editor calls them,
  --pages-using, --graph, --depfile, and no-pattern where no zoknit.toml lies above.
- The gate: on generated sites (LF, nested folders) and on every generated site of
  differential.py, `zoknit-site build` and zoknit-check report the same errors and warnings
  (file, line, column, severity, id).

Usage: site_check_test.py --check ZOKNIT-CHECK --site ZOKNIT-SITE [--wine] [--host posix|win32]
                          [--emulator COMMAND] [--sites N] [--differential-sites N]
Exit status 0 passed, 1 failed.
"""
import argparse
import json
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile


def D(name):
    return '<!--#include file="%s"-->' % name


class Programs:
    def __init__(self, check, site, wine, emulator=()):
        self.check, self.site, self.wine = os.path.abspath(check), os.path.abspath(site), wine
        self.emulator = list(emulator)
        self.env = dict(os.environ)
        self.env.pop("GITHUB_WORKSPACE", None)
        if wine:
            self.env.setdefault("WINEDEBUG", "-all")
            self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
            prefix = os.path.join(os.path.dirname(os.path.realpath(check)), "wineprefix")
            self.env.setdefault("WINEPREFIX", prefix)

    def run(self, program, args, cwd, stdin=b""):
        """(status, stdout, stderr) as text, names with "/" between their parts."""
        command = (["wine"] if self.wine else self.emulator) + [program] + list(args)
        proc = subprocess.run(command, cwd=cwd, env=self.env, input=stdin, capture_output=True,
                              timeout=120 if self.wine else 60)
        out = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = proc.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        # The .exe names files with backslashes; a JSON document keeps its escapes, and
        # Findings reads its names.
        if self.wine and "--format=json" not in args:
            out = out.replace("\\", "/")
        return proc.returncode, out, err


def Write(root, files):
    for name, lines in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            text = lines if isinstance(lines, bytes) else "".join(l + "\n" for l in lines)
            f.write(text if isinstance(text, bytes) else text.encode())


# The site of the views: LF files, pages in three folders, one page with a missing include,
# one including from outside the root, one in an excluded folder.
SITE = {
    "index.html": ["<html>", D("inc/head.inc"), "<p>home</p>", D("inc/foot.inc")],
    "news/index.html": ["<html>", D("inc/head.inc"), D("inc/gone.inc"), "</html>"],
    "news/2026/item.shtml": ["<p>item</p>", D("inc/foot.inc")],
    "docs/away.htm": [D("../outside.inc"), "<p>away</p>"],
    "drafts/wip.html": [D("inc/nothing.inc")],
    "inc/head.inc": ["<head>", D("inc/meta.inc"), "</head>"],
    "inc/meta.inc": ['<meta charset="utf-8">'],
    "inc/foot.inc": ["<footer>2027</footer>"],
}
TOML = 'output = "../out"\nexclude = ["drafts/"]\n'


def Findings(text):
    """The errors and warnings of a JSON document, as (file, line, column, severity, id), each
    once: the build names each page that reaches a place, the checker names the others in its
    note."""
    doc = json.loads(text)
    return sorted(set((f.get("file", "").replace("\\", "/"), f.get("line", 0),
                       f.get("column", 0), f["severity"], f["id"])
                      for f in doc["findings"] if f["severity"] != "note"))


class Failed(Exception):
    pass


def Expect(condition, what, *shown):
    if not condition:
        raise Failed(what + "".join("\n  " + str(s) for s in shown))


def ViewCases(programs, tmp):
    base = os.path.join(tmp, "views")
    root = os.path.join(base, "site")
    Write(root, SITE)
    Write(base, {"outside.inc": ["<p>secret</p>"]})
    with open(os.path.join(root, "zoknit.toml"), "w") as f:
        f.write(TOML)
    news = os.path.join(root, "news")
    check = lambda cwd, *args, stdin=b"": programs.run(programs.check, args, cwd, stdin)

    # The findings: the same from the root and from a subfolder, every folder's pages.
    for cwd in (root, news):
        status, out, err = check(cwd)
        Expect(status == 2, "status 2 for the missing include", out, err)
        Expect("./news/index.html:3:1: error:" in out and "[include-not-found]" in out,
               "the missing include of news/index.html", out)
        Expect("./docs/away.htm:1:1: error:" in out and "[include-outside-site]" in out,
               "the include outside the root", out)
        Expect("lf-line-ends" not in out, "no lf-line-ends with line-ends any", out)
        Expect("drafts" not in out, "the excluded folder is no part of the site", out)
        Expect("nor the pages after it" not in out and "goes on" in out,
               "the build goes on after a failing page", out)
        Expect("reads 4 pages" in out, "the four pages of the site", out)

    # zoknit's -v notes every expanded directive there too; its other switches need a pattern.
    status, out, _ = check(news, "-v")
    Expect(status == 2 and "./news/2026/item.shtml:2:1: note:" in out and "[expands]" in out,
           "-v in a site", out)
    status, out, _ = check(news, "-o../out")
    Expect(status == 2 and "[no-pattern]" in out, "-o with no pattern", out)

    # The build's gate says the same of a failing page.
    status, out, err = programs.run(programs.site, ["build", "-j1"], root)
    Expect(status == 1 and "nor the pages after it" not in out and "goes on" in out,
           "the build's gate: the build goes on after a failing page", out, err)

    # The views, each from the subfolder, names counted from there.
    status, out, _ = check(news, "--findings-in=index.html")
    Expect(status == 2 and "./news/index.html:3:1:" in out and "./docs/" not in out,
           "--findings-in from a subfolder", out)
    fixed = "".join(l + "\n" for l in ["<html>", D("inc/head.inc"), "</html>"]).encode()
    status, out, _ = check(news, "--findings-in=index.html", "--stdin-filename=index.html",
                           stdin=fixed)
    Expect(status == 0 and "error" not in out, "--stdin-filename's text in place of the file",
           status, out)
    status, out, _ = check(news, "--pages-using=../inc/meta.inc")
    Expect(status == 0 and out.split() == ["./index.html", "./news/index.html"],
           "--pages-using through head.inc, past the failing page", out)
    status, out, _ = check(news, "--pages-using=2026/item.shtml")
    Expect(status == 0 and out.split() == ["./news/2026/item.shtml"], "a page uses itself", out)
    status, out, err = check(news, "--graph=../../site.dot", "-q")
    with open(os.path.join(base, "site.dot")) as f:
        graph = f.read()
    for cluster in ("cluster_news/", "cluster_news/2026/", "cluster_inc/", "cluster_docs/"):
        Expect('"%s"' % cluster in graph, "the graph's cluster " + cluster, graph)
    Expect('"news/index.html" -> "inc/gone.inc"' in graph and
           '"news/2026/item.shtml" -> "inc/foot.inc"' in graph, "the graph's edges", graph)

    # line-ends "crlf": the files as they are, and zoknit's own line model finds LF lines; the
    # depfile once no error is left (the broken pages excluded).
    with open(os.path.join(root, "zoknit.toml"), "w") as f:
        f.write(TOML.replace('["drafts/"]', '["drafts/", "docs/", "news/index.html"]') +
                'line-ends = "crlf"\n')
    status, out, _ = check(news, "--depfile=../../site.d")
    Expect(status == 1 and "[lf-line-ends]" in out and "error" not in out,
           "lf-line-ends for line-ends crlf", out)
    with open(os.path.join(base, "site.d")) as f:
        depfile = f.read().replace("\\", "/")
    for rule in ("out/index.html:", "out/news/2026/item.shtml:", "inc/meta.inc",
                 "news/2026/item.shtml"):
        Expect(rule in depfile, "the depfile names " + rule, depfile)
    Expect("out/news/index.html" not in depfile and "docs/away.htm" not in depfile,
           "no rule for an excluded page", depfile)

    # A wrong description: the build's line for it, status 2.
    with open(os.path.join(root, "zoknit.toml"), "w") as f:
        f.write(TOML + "colour = 1\n")
    status, out, err = check(news)
    Expect(status == 2 and out == "" and "zoknit.toml:3:1: error: unknown key 'colour'" in err
           and not err.startswith("zoknit-check:"), "a wrong zoknit.toml", out, err)

    # No zoknit.toml above: today's error.
    lone = os.path.join(tmp, "lone")
    Write(lone, {"a.htm": ["<p>a</p>"]})
    status, out, _ = check(lone)
    Expect(status == 2 and "[no-pattern]" in out, "no-pattern without a zoknit.toml", out)


def Generate(rng, root):
    """A random LF site: pages in nested folders, includes in two folders, and faults among
    them: a missing include, a repeat, a cycle, two directives on a line, an include from
    outside the root, an unknown directive."""
    folders = ["", "news/", "news/2026/", "docs/"]
    includes = ["inc/a.inc", "inc/b.inc", "inc/sub/c.inc", "parts/d.inc"]
    faults = ["inc/missing.inc", "../outside.inc"]
    files = {}

    def Line(names):
        pick = rng.random()
        if pick < 0.45:
            return D(rng.choice(names))
        if pick < 0.5:
            return D(rng.choice(names)) + D(rng.choice(names))
        if pick < 0.53:
            return '<!--#echo var="DATE_LOCAL"-->'
        return "<p>%d</p>" % rng.randrange(100)

    for i, name in enumerate(includes):
        # Each include names only those after it, and at times one before (a cycle).
        later = includes[i + 1:] or ["inc/a.inc"]
        files[name] = [Line(later + (faults if rng.random() < 0.2 else []))
                       for _ in range(rng.randrange(1, 4))]
    for n in range(rng.randrange(3, 9)):
        page = rng.choice(folders) + "p%d.%s" % (n, rng.choice(["html", "shtml", "htm"]))
        names = includes + (faults if rng.random() < 0.3 else [])
        files[page] = [Line(names) for _ in range(rng.randrange(1, 6))]
    Write(root, files)
    with open(os.path.join(root, "zoknit.toml"), "w") as f:
        f.write('output = "../out"\n')


def DifferentialSites(count):
    """The generated sites of differential.py (its seed), each a zoknit.toml added: flat pages
    with every shape of line end, directive and name, includes in sub/, links."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import differential  # noqa: E402  (beside this file)
    rng = random.Random(14)

    made = iter(range(count))

    def Make(base):
        # Named as differential.py names them: the name seeds the links.
        root = os.path.join(base, "gen-%d" % next(made))
        os.makedirs(root)
        differential.Generate(rng, root)
        with open(os.path.join(root, "zoknit.toml"), "w") as f:
            f.write('output = "../out"\n')
        return root
    return [Make] * count


def GateCases(programs, tmp, sites, differential_sites):
    def Ours(seed):
        def Make(base):
            Generate(random.Random(seed), os.path.join(base, "site"))
            return os.path.join(base, "site")
        return Make
    makers = [("site %d" % n, Ours(n)) for n in range(sites)]
    makers += [("differential site %d" % n, make)
               for n, make in enumerate(DifferentialSites(differential_sites))]
    compared = 0
    for label, make in makers:
        base = tempfile.mkdtemp(dir=tmp)
        root = make(base)
        Write(base, {"outside.inc": ["<p>outside</p>"]})
        _, built, err = programs.run(programs.site, ["build", "--format=json", "--fail-on=warning",
                                                     "-j1"], root)
        _, checked, err2 = programs.run(programs.check, ["--format=json"], root)
        try:
            b, c = Findings(built), Findings(checked)
        except (ValueError, KeyError) as e:
            raise Failed("%s: no JSON (%s)" % (label, e), built, err, checked, err2)
        # zoknit prints an error line for a repeat with its status 0: the gate fails the page
        # (error-line, the build's own id) where zoknit-check warns of the repeat.
        repeats = any(f[4] in ("repeated-include", "circular-include") for f in c)
        b = [f for f in b if not (f[4] == "error-line" and repeats)]
        Expect(b == c, "%s: the build's gate and zoknit-check differ" % label,
               "build only: %s" % [f for f in b if f not in c],
               "check only: %s" % [f for f in c if f not in b])
        compared += len(c)
        shutil.rmtree(base)
    print("gate: %d sites, %d findings alike" % (len(makers), compared))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--host", default=None)  # the host's arguments, as the other runners
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sites", type=int, default=None,
                        help="LF sites (default 24, 4 under Wine)")
    parser.add_argument("--differential-sites", type=int, default=None,
                        help="of differential.py's generated sites, the first N (default: "
                        "all 300, 8 under Wine)")
    opts = parser.parse_args()
    programs = Programs(opts.check, opts.site, opts.wine, shlex.split(opts.emulator))
    failed = 0
    # Under Wine each run starts Wine: a share of differential.py's sites, the first ones.
    sites = opts.sites if opts.sites is not None else 4 if opts.wine else 24
    differential_sites = opts.differential_sites
    if differential_sites is None:
        differential_sites = 8 if opts.wine else 300
    for name, case in (("views", lambda tmp: ViewCases(programs, tmp)),
                       ("gate", lambda tmp: GateCases(programs, tmp, sites,
                                                      differential_sites))):
        tmp = tempfile.mkdtemp(prefix="zoknit-site-check-")
        try:
            case(tmp)
            print("ok", name)
        except Failed as e:
            failed += 1
            print("FAILED", name + ":", e)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
