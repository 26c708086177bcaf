#!/usr/bin/env python3
"""Tests of what ships beside the program: the manual, the README and its snippets, the install
rules and the two packages.

Each subcommand is one ctest test; it exits 0 when it passes, 1 when it fails and 77 when it
cannot run here (a tool is missing), saying why.
"""
import argparse
import fnmatch
import glob
import gzip
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP = 77
# A cross build's programs run under qemu-user: the emulator's command line (--emulator).
EMULATOR = []
BANNER_FIRST = "zoKNIT by Tarnwick.   Version 0.1   Build 9   2/23/2000"
BANNER_LINES = 10
PAGES = ["about.htm", "contact.htm", "index.htm"]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def play(test):
    """Runs a test; returns its exit status (0 passed, 1 failed, 77 skipped) and says which."""
    try:
        test()
    except Skip as e:
        print("SKIPPED: %s" % e)
        return SKIP
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    print("passed")
    return 0


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(cmd, cwd=None, env=None, timeout=120, wine=False, merge=False):
    """Runs cmd and returns (status, stdout bytes, stderr bytes); with merge, standard error
    goes into stdout, in the order written, as a CI job's log takes both."""
    if wine:
        cmd = ["wine"] + cmd
    elif EMULATOR and cmd and os.path.basename(cmd[0]).startswith("zoknit"):
        cmd = EMULATOR + cmd
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge else subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def run_ok(cmd, **kw):
    status, out, err = run(cmd, **kw)
    if status != 0:
        raise Failure("%s exited with %d\nstdout:\n%s\nstderr:\n%s" % (
            " ".join(cmd), status, out.decode(errors="replace"), err.decode(errors="replace")))
    return out


def console_lines(out):
    """Splits console bytes into lines: console lines end in CR LF, and a report's lines are
    joined by a lone LF inside one console line."""
    check(out == b"" or out.endswith(b"\r\n"), "console output does not end in CR LF: %r" % out[-20:])
    text = out.decode("latin-1")
    lines = []
    for line in text.split("\r\n")[:-1]:
        lines.extend(line.split("\n"))
    return lines


def after_banner(out):
    lines = console_lines(out)
    check(len(lines) >= BANNER_LINES and lines[0] == BANNER_FIRST,
          "the run does not open with the banner:\n%s" % "\n".join(lines[:BANNER_LINES]))
    return lines[BANNER_LINES:]


def copy_site(source, dest):
    shutil.copytree(os.path.join(source, "examples", "site"), dest)


def compare_site_output(source, outdir, what):
    """The output folder holds exactly the expected pages, byte for byte."""
    expected_dir = os.path.join(source, "tests", "packaging", "expected")
    check(os.path.isdir(outdir), "%s: no output folder %s" % (what, outdir))
    found = sorted(n for n in os.listdir(outdir) if not n.startswith("."))
    check(found == PAGES, "%s: output folder holds %s, expected %s" % (what, found, PAGES))
    for name in PAGES:
        with open(os.path.join(expected_dir, name), "rb") as f:
            want = f.read()
        with open(os.path.join(outdir, name), "rb") as f:
            got = f.read()
        if got != want:
            raise Failure("%s: %s differs from the expected bytes\nexpected:\n%r\ngot:\n%r" % (
                what, name, want, got))


def run_on_site(program, source, tmp, what, wine=False, pattern="./*.htm"):
    """Runs program the way `make demo` does, on a copy of the example site."""
    site = os.path.join(tmp, "site")
    if not os.path.isdir(site):
        copy_site(source, site)
    out = os.path.join(tmp, what.replace(" ", "-"))
    # Under Wine the scratch folder is reached through drive Z:, the root of the file system.
    out_arg = "Z:" + out.replace("/", "\\") if wine else out
    run_ok([program, pattern, "-o" + out_arg, "-v"], cwd=site, wine=wine)
    compare_site_output(source, out, what)


# --- the manual ---------------------------------------------------------------------------------

def render_manual(path):
    """Renders the manual as a terminal shows it, failing on any groff warning."""
    if not shutil.which("groff"):
        raise Failure("groff is missing (Debian package groff-base)")
    env = dict(os.environ, GROFF_NO_SGR="1", LC_ALL="C.UTF-8")
    status, out, err = run(["groff", "-man", "-Tutf8", "-ww", "-rLL=100n", "-P-cbou", path], env=env)
    check(status == 0 and err == b"", "groff -man -Tutf8 -ww warns about %s:\n%s" % (
        path, err.decode(errors="replace")))
    return out.decode("utf-8").split("\n")


def find_block(rendered, block):
    """True when the lines of block stand one below the other in rendered, at one indent."""
    block = [b.rstrip() for b in block]
    while block and block[-1] == "":
        block.pop()
    first = block[0]
    for i, line in enumerate(rendered):
        if line.rstrip().endswith(first) and line.strip() == first.strip():
            indent = line[:len(line.rstrip()) - len(first)]
            if indent.strip():
                continue
            want = [(indent + b) if b else "" for b in block]
            got = [r.rstrip() for r in rendered[i:i + len(block)]]
            if got == want:
                return True
    return False


def mask_address(lines):
    return [re.sub(r" at [0-9A-F]{8}\.$", " at XXXXXXXX.", line) for line in lines]


def write_crlf(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())


def manual_scenarios(program, source, tmp):
    """Runs the program in the situations the manual shows; yields (name, console lines)."""
    status, out, _ = run([program])
    check(status == 0, "a run without arguments ends with %d" % status)
    lines = console_lines(out)
    yield "banner", lines[:4]
    yield "usage", lines[BANNER_LINES:]

    site = os.path.join(tmp, "site")
    copy_site(source, site)
    status, out, _ = run([program, "./contact.htm", "-o" + os.path.join(tmp, "trace"), "-v"], cwd=site)
    check(status == 0, "the trace run ends with %d" % status)
    yield "trace", after_banner(out)

    def page(name, lines):
        d = os.path.join(tmp, name)
        write_crlf(os.path.join(d, "page.htm"), lines)
        write_crlf(os.path.join(d, "inc", "nav.inc"), ["<nav>"])
        return d

    status, out, _ = run([program, "./*.htm", "-oout", "-d"], cwd=site)
    check(status == 0, "the debug run ends with %d" % status)
    yield "debug", after_banner(out)

    d = page("twice", ['<!--#include file="inc/nav.inc"-->', '<!--#include file="inc/nav.inc"-->'])
    status, out, _ = run([program, "./*.htm", "-oout"], cwd=d)
    check(status == 0, "a circular include ends the run with %d" % status)
    yield "circular", after_banner(out)

    d = page("same", ["<p>"])
    status, out, _ = run([program, "./*.htm", "-o."], cwd=d)
    check(status == 0, "the same-file guard ends the run with %d" % status)
    yield "same file", after_banner(out)

    d = page("missing", ['<!--#include file="inc/missing.inc"-->'])
    status, out, _ = run([program, "./*.htm", "-oout"], cwd=d)
    check(status == 1, "a missing include ends the run with %d" % status)
    check(not os.path.exists(os.path.join(d, "out", "page.htm")), "a failed page was written")
    yield "missing include", mask_address(after_banner(out))

    status, out, _ = run([program, "./*.none", "-oout"], cwd=d)
    check(status == 1, "a pattern without match ends the run with %d" % status)
    yield "no match", mask_address(after_banner(out))

    status, out, _ = run([program, "./*.htm", "-omissing/out"], cwd=d)
    check(status == 1, "an output folder without parent ends the run with %d" % status)
    yield "no parent", mask_address(after_banner(out))


def write_lines_lf(path, text_crlf):
    with open(path, "wb") as f:
        f.write(text_crlf.replace(b"\r\n", b"\n"))


def lf_site(site):
    """Turns the site copy in site into one with LF line ends, as an editor on Linux saves it;
    returns its files' bytes."""
    saved = {}
    for folder, _, files in os.walk(site):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            write_lines_lf(path, data)
            saved[path] = data.replace(b"\r\n", b"\n")
    return saved


def check_unchanged(saved, what):
    for path, data in saved.items():
        with open(path, "rb") as f:
            check(f.read() == data, "%s changed the source %s" % (what, path))


TWICE = ['<!--#include file="inc/nav.inc"-->', "<p>", '<!--#include file="inc/nav.inc"-->']
SPELLED = ['<!--#include FILE="inc/nav.inc"-->']  # a directive that zoknit leaves as text
MISSING = ['<!--#include file="no.inc"-->']  # a page whose include does not exist


def trouble_cases(program, source, tmp, wine=False):
    """Runs the program in the cases of the troubleshooting tables of the READMEs and the manual,
    in their order; returns (case, console lines) for each. Under Wine the arguments take the
    backslash, the separator of Windows."""
    cases = [
        # case, folder to run in, arguments, exit status, change to the site
        ("a bare name", "site", ["index.htm", "-o../out"], 1, None),
        ("a missing pattern folder", "site", ["./nodir/*.htm", "-o../out"], 1, None),
        ("a run from another folder", ".", ["site/*.htm", "-oout"], 1, None),
        ("a missing include", "site", ["./*.htm", "-o../out"], 1, "drop"),
        ("the pattern ./*", "site", ["./*", "-o../out"], 1, None),
        ("a repeated include", "site", ["./twice.htm", "-o../out"], 0, "twice"),
        ("the pages' own folder", "site", ["./index.htm", "-o."], 0, None),
        ("an include linked to the output", "site", ["./index.htm", "-o../out"], 0, "link"),
        ("a missing output parent", "site", ["./index.htm", "-o../missing/out"], 1, None),
    ]
    results = []
    for i, (case, where, argv, want, change) in enumerate(cases):
        project = os.path.join(tmp, "trouble%d" % i)
        copy_site(source, os.path.join(project, "site"))
        if change == "drop":
            os.remove(os.path.join(project, "site", "inc", "date.inc"))
        elif change == "twice":
            write_crlf(os.path.join(project, "site", "twice.htm"), TWICE)
        elif change == "link":
            os.mkdir(os.path.join(project, "out"))
            os.link(os.path.join(project, "site", "inc", "nav.inc"),
                    os.path.join(project, "out", "index.htm"))
        if wine:
            argv = [a.replace("/", "\\") for a in argv]
        status, out, _ = run([program] + argv, cwd=os.path.join(project, where), wine=wine)
        check(status == want, "%s ends the run with %d, expected %d" % (case, status, want))
        results.append((case, after_banner(out)))
    return results


def check_trouble_table(messages, program, source, tmp, doc, wine=False):
    """Each message of a troubleshooting table is a line that the program prints in its case."""
    cases = trouble_cases(program, source, tmp, wine)
    check(len(messages) == len(cases), "%s lists %d messages, the test has %d cases:\n%s" % (
        doc, len(messages), len(cases), "\n".join(messages)))
    for message, (case, lines) in zip(messages, cases):
        check(message.rstrip() in [l.rstrip() for l in lines],
              "%s: for %s the program prints\n%s\nwithout the line %r" % (
                  doc, case, "\n".join(lines), message))
        if case == "a missing output parent":
            check(not any(l.startswith("**ERROR**") for l in lines),
                  "a missing output parent gives an **ERROR** line:\n" + "\n".join(lines))


def section(rendered, title):
    """The rendered lines of one manual section, without its title."""
    start = rendered.index(title)
    end = next(i for i in range(start + 1, len(rendered)) if rendered[i][:1].isalpha())
    return rendered[start + 1:end]


def manual_commands(rendered):
    """The shell commands that the manual shows (lines with a "$ " prompt), each run of lines
    one after the other as one script."""
    scripts, current = [], []
    for line in rendered + [""]:
        if line.strip().startswith("$ "):
            current.append(line.strip()[2:])
        elif current:
            scripts.append("\n".join(current))
            current = []
    return scripts


def run_command_example(program, source, tmp, script, what):
    """Runs a shell example beside a copy of the example site, with this build's program on the
    PATH as `zoknit`, and compares the pages it writes. The last line is `cd DIR && zoknit ...`;
    an example that converts line ends gets a site with LF line ends and must not change it."""
    project = os.path.join(tmp, "example%d" % len(os.listdir(tmp)))
    copy_site(source, os.path.join(project, "site"))
    saved = lf_site(os.path.join(project, "site")) if "unix2dos" in script else None
    env = snippet_env(program, project + "-bin")
    run_ok(["sh", "-ec", script], cwd=project, env=env)
    m = re.search(r"^cd (\S+) && zoknit .* -o(\S+)", script.split("\n")[-1])
    check(m, "%s: the last line is no `cd DIR && zoknit ... -oOUT`: %r" % (what, script))
    compare_site_output(source, os.path.normpath(os.path.join(project, m.group(1), m.group(2))),
                        what + " " + repr(script))
    if saved:
        check_unchanged(saved, what)


def test_manual(args):
    rendered = render_manual(args.manual)
    if shutil.which("man"):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        status, out, err = run(["man", "-l", args.manual], env=env)
        check(status == 0 and out and err == b"", "man -l fails or warns:\n%s" % err.decode(
            errors="replace"))
    text = mask_address([line.rstrip() for line in rendered])
    with tempfile.TemporaryDirectory() as tmp:
        for name, lines in manual_scenarios(args.program, args.source, tmp):
            if not find_block(text, lines):
                raise Failure("the manual does not show the %s output as the program prints it:\n%s"
                              % (name, "\n".join(lines)))
    # The manual's example of a directive in the middle of a line, against the example site.
    with open(os.path.join(args.source, "examples", "site", "contact.htm"), "rb") as f:
        line = [l for l in f.read().decode().split("\r\n") if "mail.inc" in l][0]
    check(find_block(text, [line]), "the manual does not quote the line %r" % line)
    with open(os.path.join(args.source, "tests", "packaging", "expected", "contact.htm"), "rb") as f:
        out = f.read().decode().split("\r\n")
    i = out.index(line.split("<!--")[0])
    check(find_block(text, out[i:i + 3]), "the manual does not show the expanded mail line")
    # The traps come first: CAVEATS right after the description.
    titles = [l for l in rendered if l[:1].isalpha()]
    check(titles.index("CAVEATS") == titles.index("DESCRIPTION") + 1,
          "CAVEATS does not follow DESCRIPTION: %s" % titles)
    # The troubleshooting list: every message as the program prints it in its case.
    body = section(text, "TROUBLESHOOTING")
    first = body.index("") + 1
    messages = [l[7:] for l in body[first:] if l.startswith(" " * 7) and l[7:8] != " "]
    with tempfile.TemporaryDirectory() as tmp:
        check_trouble_table(messages, args.program, args.source, tmp, "the manual")
        scripts = manual_commands(text)
        check(len(scripts) >= 3, "the manual shows %d shell examples" % len(scripts))
        for script in scripts:
            run_command_example(args.program, args.source, tmp, script, "the manual's example")


# --- the README ---------------------------------------------------------------------------------

def read_readme(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        return f.read()


def read_doc(source, name):
    """A page of docs/."""
    with open(os.path.join(source, "docs", name), encoding="utf-8") as f:
        return f.read()


def check_readme_holds(readme, path, where="README.md"):
    with open(path, encoding="utf-8") as f:
        snippet = f.read()
    check(snippet in readme, "%s does not show %s verbatim" % (where, path))


def test_readme(args):
    readme = read_readme(args.source)
    head = "\n".join(readme.split("\n")[:12])
    for command in ("make demo", "make test"):
        check(command in head, "README.md does not name `%s` in its first lines" % command)
    # Right after the two commands, the traps of a first run.
    m = re.search(r"```\n\n## Before your first run\n\n((?:- .*\n(?:  .*\n)*)+)", readme)
    check(m and readme.index(m.group(0)) < len(head) + 20,
          "README.md has no list \"Before your first run\" right after the two commands")
    traps = m.group(1).split("\n- ")
    for word in ("CR LF", "`./`", "Quotes", "`-oDIR` without a blank", "current folder",
                 "Circular include"):
        check(sum(word in t for t in traps) == 1, "\"Before your first run\" has no item on %s" % word)
    # The unquoted pattern: the shell hands over the pages' names, and only the first is expanded.
    with tempfile.TemporaryDirectory() as tmp:
        copy_site(args.source, os.path.join(tmp, "site"))
        run_ok(["sh", "-c", "zoknit ./*.htm -o../out"], cwd=os.path.join(tmp, "site"),
               env=snippet_env(args.program, tmp))
        check(os.listdir(os.path.join(tmp, "out")) == ["about.htm"],
              "an unquoted ./*.htm expands %s" % os.listdir(os.path.join(tmp, "out")))
    # The table of messages: each as the program prints it in its case.
    table = readme[readme.index("## When something goes wrong"):]
    table = table[:table.index("\n## ")]
    messages = re.findall(r"^\| `([^`]+)`", table, re.M)
    with tempfile.TemporaryDirectory() as tmp:
        check_trouble_table(messages, args.program, args.source, tmp, "README.md")
    with tempfile.TemporaryDirectory() as tmp:
        check_wrong_folder(args.program, args.source, tmp)
    check_make_test_section(readme, args.source)
    # `make demo` runs what the README says it runs.
    m = re.search(r"`make demo` does the same for every page: `([^`]+)`", readme)
    check(m, "README.md does not say what `make demo` runs")
    with open(os.path.join(args.source, "Makefile"), encoding="utf-8") as f:
        recipe = re.search(r"^\tcd examples/site && (.*)$", f.read(), re.M).group(1)
    recipe = recipe.replace("$(NATIVE)", "build").replace("$(DEMO_OUT)", "build/demo-out")
    check(m.group(1) == recipe, "`make demo` runs %r, README.md says %r" % (recipe, m.group(1)))
    # The zoknit-check example: the lines the checker prints, run as shown in a copy of the
    # tree that the README places in /srv/zoknit.
    m = re.search(r"```sh\n\$ (cd examples && zoknit-check .*)\n((?:.+\n)+)```\n", readme)
    check(m, "README.md shows no zoknit-check example run in examples/")
    with tempfile.TemporaryDirectory() as tmp:
        copy_site(args.source, os.path.join(tmp, "examples", "site"))
        status, out, err = run(["sh", "-c", m.group(1)], cwd=tmp, env=snippet_env(args.program, tmp))
        shown = out.decode("utf-8").replace(os.path.realpath(tmp), "/srv/zoknit")
        check((status, err) == (2, b""), "the zoknit-check example: status %d, stderr %r" % (
            status, err))
        check(shown == m.group(2), "README.md's zoknit-check example differs from what the "
              "checker prints:\n" + shown)
    # The snippets of zoknit on its own are shown in docs/ZOKNIT-ALONE.md.
    snippets = os.path.join(args.source, "tests", "packaging", "snippets")
    alone = read_doc(args.source, "ZOKNIT-ALONE.md")
    for name in sorted(os.listdir(snippets)):
        check_readme_holds(alone, os.path.join(snippets, name), "docs/ZOKNIT-ALONE.md")
    # The worked example: the input files as they are (CR LF shown as line ends), the output as
    # the program writes it, and the trace as the program prints it.
    site = os.path.join(args.source, "examples", "site")
    for rel in ["contact.htm", "inc/head.inc", "inc/meta.inc", "inc/nav.inc", "inc/mail.inc",
                "inc/foot.inc", "inc/date.inc"]:
        with open(os.path.join(site, rel), "rb") as f:
            shown = f.read().decode().replace("\r\n", "\n")
        check(shown in readme, "README.md does not show examples/site/%s" % rel)
    with open(os.path.join(args.source, "tests", "packaging", "expected", "contact.htm"), "rb") as f:
        shown = f.read().decode().replace("\r\n", "\n")
    check("```html\n" + shown + "```" in readme, "README.md does not show the output contact.htm")
    # The worked example's commands, run as they stand after `make` in a copy of the tree,
    # with the program where `make` puts it.
    m = re.search(r"```sh\nmake\n(cd examples/site\n\.\./\.\./build/zoknit .*)\n```\n```text\n", readme)
    check(m, "README.md's worked example does not build with `make` and run build/zoknit")
    with tempfile.TemporaryDirectory() as tmp:
        copy_site(args.source, os.path.join(tmp, "examples", "site"))
        os.makedirs(os.path.join(tmp, "build"))
        os.symlink(os.path.abspath(args.program), os.path.join(tmp, "build", "zoknit"))
        out = run_ok(["sh", "-ec", m.group(1)], cwd=tmp)
        trace = "\n".join(after_banner(out)) + "\n"
        check(trace in readme, "README.md does not show the trace as the program prints it:\n" + trace)
        with open(os.path.join(tmp, "build", "demo-out", "contact.htm"), "rb") as f:
            got = f.read().decode().replace("\r\n", "\n")
        check(got == shown, "the program's contact.htm differs from the one README.md shows")


def check_wrong_folder(program, source, tmp):
    """A run from a folder with an inc/ of its own prints the missing include's line of the
    table, and zoknit-check tells the two apart as the table says: the whole path tried, and
    where the file lies beside the page."""
    copy_site(source, os.path.join(tmp, "site"))
    shutil.copytree(os.path.join(tmp, "site", "inc"), os.path.join(tmp, "inc"))
    os.remove(os.path.join(tmp, "inc", "date.inc"))
    env = snippet_env(program, tmp + "-bin")
    status, out, _ = run(["zoknit", "site/*.htm", "-oout"], cwd=tmp, env=env)
    lines = after_banner(out)
    check(status == 1 and "**ERROR** File not found inc/date.inc" in lines,
          "a run from another folder with an inc/ of its own prints:\n" + "\n".join(lines))
    status, out, _ = run(["zoknit-check", "site/*.htm", "-oout", "-q"], cwd=tmp, env=env)
    text = out.decode(errors="replace")
    whole = os.path.join(os.path.realpath(tmp), "inc", "date.inc")
    for part in ("this one is '%s'" % whole, "from the page's folder it would be 'site/inc/date.inc'"):
        check(part in text, "zoknit-check from another folder does not say %r:\n%s" % (part, text))


def check_make_test_section(readme, source):
    """The README names every package that `make test` may install, by step, and the dpkg
    architectures it adds: those that scripts/ensure-deps.sh asks for when nothing is installed
    (run as another user, with a dpkg that knows no package), and the fuzz build's."""
    m = re.search(r"^## What `make test` changes on the machine\n(.*?)^## ", readme, re.M | re.S)
    check(m, "README.md has no section on what `make test` changes on the machine")
    text = m.group(1)
    with open(os.path.join(source, "Makefile"), encoding="utf-8") as f:
        makefile = f.read()
    recipe = re.search(r"^test:\n\tscripts/ensure-deps.sh ((?:.*\\\n)*.*)$", makefile, re.M).group(1)
    machines = {name: re.search(r"^%s := (.*)$" % name, makefile, re.M).group(1).split()
                for name in ("CROSS_MACHINES", "PACKAGE_MACHINES")}
    steps = []
    for prefix, variable, word in re.findall(r"\$\(addprefix (\S+),\$\((\w+)\)\)|(\w[\w-]*)",
                                             recipe):
        steps += [prefix + x for x in machines[variable]] if variable else [word]
    check(all("$" not in s for s in steps), "the steps of `make test` are not plain: %s" % steps)
    with tempfile.TemporaryDirectory() as tmp:
        # No package installed, no architecture known, not root; the script's other tools as
        # they are.
        fake = {"dpkg-query": "exit 1", "dpkg": "exit 0", "id": "echo 1000"}
        for name, body in fake.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(tmp, name), 0o755)
        for tool in ("grep", "sort", "sh", "bash", "env"):
            os.symlink(shutil.which(tool), os.path.join(tmp, tool))
        status, out, err = run(["bash", os.path.join(source, "scripts", "ensure-deps.sh")] + steps,
                               env={"PATH": tmp})
    asked = err.decode()
    m = re.search(r"needs: (.*)\n", asked)
    check(status == 1 and m, "ensure-deps.sh does not say what `make test` needs:\n" + asked)
    packages = m.group(1).split()
    with open(os.path.join(source, "tests", "fuzz", "fuzz.sh"), encoding="utf-8") as f:
        packages += re.findall(r"pkgs\+=\((\S+)\)", f.read())
    for package in packages:
        check("`%s`" % package in text,
              "README.md's section on `make test` does not name the package %s" % package)
    for arch in re.findall(r"--add-architecture (\S+)", asked):
        check(arch in text, "README.md's section on `make test` does not name the architecture "
              "%s it adds" % arch)
    check("`make test-native`" in text and "quick loop" in text,
          "README.md's section on `make test` does not name `make test-native` as the quick loop")


def snippet_env(program, tmp):
    """An environment whose PATH finds this build's programs as `zoknit` and `zoknit-check`."""
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir)
    os.symlink(os.path.abspath(program), os.path.join(bindir, "zoknit"))
    checker = os.path.join(os.path.dirname(os.path.abspath(program)), "zoknit-check")
    if os.path.exists(checker):
        os.symlink(checker, os.path.join(bindir, "zoknit-check"))
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    return env


SNIPPETS = {"make": "Makefile", "cmake": "CMakeLists.txt", "npm": "package.json", "ci": "ci.sh",
            "crlf": "crlf.sh", "subfolders": "subfolders.sh"}


def run_snippet(kind, project, tmp, env, merge=False):
    """Runs one snippet in project; returns (status, output), with merge in the order written."""
    if kind == "make":
        if not shutil.which("make"):
            raise Skip("make is missing")
        status, out, err = run(["make"], cwd=project, env=env, merge=merge)
    elif kind == "cmake":
        build = os.path.join(project, "build")
        status, out, err = run(["cmake", "-S", project, "-B", build], env=env, merge=merge)
        if status == 0:
            status, out, err = run(["cmake", "--build", build], env=env, merge=merge)
    elif kind == "npm":
        npm = shutil.which("npm", path=env["PATH"])
        if not npm or not shutil.which("node", path=env["PATH"]):
            raise Skip("node or npm is missing: the npm snippet is not tested")
        # npm keeps its cache and logs in the scratch folder and asks no registry.
        env = dict(env, npm_config_cache=os.path.join(tmp, "npm-cache"), npm_config_offline="true",
                   npm_config_update_notifier="false", npm_config_fund="false",
                   npm_config_audit="false", HOME=tmp)
        status, out, err = run([npm, "run", "build"], cwd=project, env=env, merge=merge)
    else:
        if kind == "crlf" and not shutil.which("unix2dos"):
            raise Failure("unix2dos is missing (Debian package dos2unix)")
        status, out, err = run(["sh", SNIPPETS[kind]], cwd=project, env=env, merge=merge)
    return status, (out + (err or b"")).decode(errors="replace")


def workflow_commands(log, anywhere=True):
    """Reads a job's log as GitHub's runner does: returns the lines it takes as workflow commands
    (one that begins with `::` or `##[` after blanks; with `anywhere`, also one that holds the
    older `##[` further on) outside the stretches that `::stop-commands::TOKEN` opens and the
    line `::TOKEN::` closes, the tokens, and whether the log ends inside a stretch."""
    commands, tokens, token = [], [], None
    stop = "::stop-commands::"
    for line in log.split("\n"):
        text = line.strip()
        if token is not None:
            if text == "::%s::" % token:
                token = None
        elif text.startswith(stop) and len(text) > len(stop):
            token = text[len(stop):]
            tokens.append(token)
        elif text.startswith(("::", "##[")) or anywhere and "##[" in text:
            commands.append(line)
    return commands, tokens, token is not None


def check_hostile_names(args, snippet, tmp, env):
    """A site whose names are workflow commands where a line of zoknit's console begins with
    them (an include named on the line after a repeated include's error line) or holds them (a
    page's name): each run of the snippet shows zoknit's console, and no name issues a command;
    each run stops the commands with a token of its own."""
    project = os.path.join(tmp, "hostile")
    site = os.path.join(project, "site")
    copy_site(args.source, site)
    includes = ["::error::evil.inc", "##[warning]evil.inc"]
    for name in includes:
        write_crlf(os.path.join(site, name), ["<p>evil</p>"])
    write_crlf(os.path.join(site, "##[error]evil.htm"), ["<p>evil</p>"])
    twice = ['<!--#include file="%s"-->' % name for name in includes]
    write_crlf(os.path.join(site, "twice.htm"),
               twice + ["<!-- zoknit-check ignore-file repeated-include -->"] + twice)
    shutil.copy(snippet, project)
    seen = []
    for _ in range(2):
        status, out = run_snippet(args.kind, project, tmp, env, merge=True)
        check("evil.inc" in out, "the %s snippet does not show zoknit's console:\n%s" % (
            args.kind, out))
        commands, tokens, open_ = workflow_commands(out)
        check(commands == [] and not open_, "in the %s snippet's log, names issue workflow "
              "commands %r (the log ends inside a stretch: %s):\n%s" % (
                  args.kind, commands, open_, out))
        check(all(len(t) >= 32 for t in tokens), "the %s snippet's tokens are short: %r" % (
            args.kind, tokens))
        seen += tokens
    check(len(set(seen)) == len(seen), "the %s snippet uses a token twice: %r" % (args.kind, seen))


def test_subfolders_snippet(args, snippet):
    """The subfolders snippet on a small site: pages at its root and two levels down, each
    naming its include from the site's root, and a folder without pages."""
    pages = ["index.htm", "blog/post.htm", "blog/2000/old.htm"]
    with tempfile.TemporaryDirectory() as tmp:
        env = snippet_env(args.program, tmp)
        project = os.path.join(tmp, "project")
        site = os.path.join(project, "site")
        write_crlf(os.path.join(site, "inc", "head.inc"), ["<title>A site</title>"])
        for page in pages:
            write_crlf(os.path.join(site, page), ['<!--#include file="inc/head.inc"-->', page])
        os.makedirs(os.path.join(site, "img"))
        shutil.copy(snippet, project)
        status, out = run_snippet(args.kind, project, tmp, env)
        check(status == 0, "the subfolders snippet fails:\n%s" % out)
        written = {}
        for folder, _, files in os.walk(os.path.join(project, "dist")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    rel = os.path.relpath(os.path.join(folder, name), os.path.join(project, "dist"))
                    written[rel] = f.read()
        # The directive's line gives the text before it, the include's lines, the text after it.
        expected = {page: ("\r\n<title>A site</title>\r\n\r\n%s\r\n" % page).encode()
                    for page in pages}
        check(written == expected, "the subfolders snippet writes %r, expected %r" % (
            written, expected))
        check_stops_broken_sites(args, snippet, tmp, env, page="blog/spelled.htm")


def test_snippet(args):
    snippets = os.path.join(args.source, "tests", "packaging", "snippets")
    snippet = os.path.join(snippets, SNIPPETS[args.kind])
    check_readme_holds(read_doc(args.source, "ZOKNIT-ALONE.md"), snippet, "docs/ZOKNIT-ALONE.md")
    with tempfile.TemporaryDirectory() as tmp:
        check_hostile_names(args, snippet, tmp, snippet_env(args.program, tmp))
    if args.kind == "subfolders":
        test_subfolders_snippet(args, snippet)
        return
    dist = "build/dist" if args.kind == "cmake" else "dist"
    with tempfile.TemporaryDirectory() as tmp:
        env = snippet_env(args.program, tmp)
        project = os.path.join(tmp, "project")
        copy_site(args.source, os.path.join(project, "site"))
        saved = lf_site(os.path.join(project, "site")) if args.kind == "crlf" else None
        shutil.copy(snippet, project)
        status, out = run_snippet(args.kind, project, tmp, env)
        check(status == 0, "the %s snippet fails:\n%s" % (args.kind, out))
        compare_site_output(args.source, os.path.join(project, dist), args.kind + " snippet")
        if saved:
            check_unchanged(saved, "the crlf snippet")
            check_stops_broken_sites(args, snippet, tmp, env, lf=False)
            return
        if args.kind == "make":
            # Nothing changed: make does not run zoknit again.
            status, out = run_snippet(args.kind, project, tmp, env)
            check(status == 0 and "zoKNIT" not in out, "make runs zoknit again with nothing changed")
        # A page that includes a file twice: zoknit-check's warning stops the build; with the
        # warning silenced in the page, zoknit ends with 0 and the build fails on its error line.
        failing = os.path.join(tmp, "failing")
        copy_site(args.source, os.path.join(failing, "site"))
        write_crlf(os.path.join(failing, "site", "twice.htm"), TWICE)
        shutil.copy(snippet, failing)
        status, out = run_snippet(args.kind, failing, tmp, env)
        check(status != 0 and "[repeated-include]" in out and "zoKNIT" not in out,
              "the %s snippet does not stop on zoknit-check's warning:\n%s" % (args.kind, out))
        shutil.rmtree(failing)
        copy_site(args.source, os.path.join(failing, "site"))
        write_crlf(os.path.join(failing, "site", "twice.htm"),
                   TWICE[:-1] + ["<!-- zoknit-check ignore repeated-include -->", TWICE[-1]])
        shutil.copy(snippet, failing)
        status, out = run_snippet(args.kind, failing, tmp, env)
        check(status != 0, "the %s snippet passes a run with a circular include:\n%s" % (
            args.kind, out))
        check("*** ERROR ***: Circular include: " in out, "the %s snippet does not show the error"
              " line:\n%s" % (args.kind, out))
        # A page whose include is missing: zoknit-check's error stops the build before zoknit runs.
        missing = os.path.join(tmp, "missing")
        copy_site(args.source, os.path.join(missing, "site"))
        write_crlf(os.path.join(missing, "site", "missing.htm"), MISSING)
        shutil.copy(snippet, missing)
        status, out = run_snippet(args.kind, missing, tmp, env)
        check(status != 0 and "[include-not-found]" in out and "zoKNIT" not in out,
              "the %s snippet does not stop on zoknit-check's error:\n%s" % (args.kind, out))
        check_stops_broken_sites(args, snippet, tmp, env)


def check_stops_broken_sites(args, snippet, tmp, env, lf=True, page="spelled.htm"):
    """Sites that zoknit expands with status 0 but writes with a directive left as text: the
    example site saved with LF line ends (unless the snippet converts it) and one with a page
    whose directive is spelled FILE=. The snippet stops on zoknit-check's warning before zoknit
    writes the page (the subfolders snippet expands the folders before it)."""
    broken = [("spelled", "include-spelling")] + ([("lf", "lf-line-ends")] if lf else [])
    for name, finding in broken:
        project = os.path.join(tmp, name)
        copy_site(args.source, os.path.join(project, "site"))
        if name == "lf":
            lf_site(os.path.join(project, "site"))
        else:
            write_crlf(os.path.join(project, "site", page), SPELLED)
        shutil.copy(snippet, project)
        status, out = run_snippet(args.kind, project, tmp, env)
        stopped = "zoKNIT" not in out if args.kind != "subfolders" else \
            not os.path.exists(os.path.join(project, "dist", page))
        check(status != 0 and "[%s]" % finding in out and stopped,
              "the %s snippet lets a site with a directive left as text (%s) through:\n%s" % (
                  args.kind, finding, out))


# --- install rules and packages -----------------------------------------------------------------

def check_installed_program(program, source, tmp):
    """The installed program runs on the site and keeps its own rules: a bare name is looked for
    beside the program, and the default output folder is zoknit-out/ beside it."""
    run_on_site(program, source, tmp, "installed program")
    bindir = os.path.dirname(program)
    shutil.copy(os.path.join(source, "examples", "site", "inc", "date.inc"), bindir)
    elsewhere = os.path.join(tmp, "elsewhere")
    os.makedirs(elsewhere)
    run_ok([program, "date.inc"], cwd=elsewhere)
    with open(os.path.join(bindir, "zoknit-out", "date.inc"), "rb") as f:
        check(f.read() == b"23 February 2000\r\n", "the bare name's output differs")
    check(os.listdir(elsewhere) == [], "a run with a bare name wrote into the current directory")


def test_install(args):
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        run_ok(["cmake", "--install", args.build, "--prefix", prefix])
        program = os.path.join(prefix, "bin", "zoknit")
        manual = os.path.join(prefix, "share", "man", "man1", "zoknit.1")
        check(os.access(program, os.X_OK), "cmake --install puts no bin/zoknit under the prefix")
        check(os.path.isfile(manual), "cmake --install puts no share/man/man1/zoknit.1")
        with open(manual, "rb") as f, open(os.path.join(args.source, "man", "zoknit.1"), "rb") as g:
            check(f.read() == g.read(), "the installed manual differs from man/zoknit.1")
        check(os.access(os.path.join(prefix, "bin", "zoknit-check"), os.X_OK),
              "cmake --install puts no bin/zoknit-check under the prefix")
        check(os.path.isfile(os.path.join(prefix, "share", "man", "man1", "zoknit-check.1")),
              "cmake --install puts no share/man/man1/zoknit-check.1")
        check(os.access(os.path.join(prefix, "bin", "zoknit-site"), os.X_OK),
              "cmake --install puts no bin/zoknit-site under the prefix")
        check(os.path.isfile(os.path.join(prefix, "share", "man", "man1", "zoknit-site.1")),
              "cmake --install puts no share/man/man1/zoknit-site.1")
        check_installed_program(program, args.source, tmp)
        check_install_modes(lambda prefix, destdir: run_ok(
            ["cmake", "--install", args.build, "--prefix", prefix], env=dict(
                os.environ, DESTDIR=destdir)), tmp, "cmake --install")


# A prefix with a blank in it, installed below DESTDIR, so nothing lands outside the test's
# folder.
SPACED_PREFIX = "/opt/my zoknit"


def check_install_modes(install, tmp, what):
    """An install under umask 000, to a prefix with a blank in it, below a DESTDIR whose parents
    do not exist yet: every folder it creates gets 755, and the program runs."""
    destdir = os.path.join(tmp, "dest dir", "root")
    old = os.umask(0)
    try:
        install(SPACED_PREFIX, destdir)
    finally:
        os.umask(old)
    top = os.path.join(tmp, "dest dir")
    for folder, _, _ in os.walk(top):
        mode = stat.S_IMODE(os.stat(folder).st_mode)
        check(mode == 0o755, "%s makes %s with mode %o" % (what, folder, mode))
    program = os.path.join(destdir + SPACED_PREFIX, "bin", "zoknit")
    check(os.access(program, os.X_OK), "%s puts no bin/zoknit under %r" % (what, SPACED_PREFIX))
    shutil.rmtree(top)


def test_plain(args):
    """`make && make install` in a copy of the sources, as on a machine with a C++ compiler and
    CMake alone: CMake is kept from finding GoogleTest and Python, so a step that asked for
    either fails here."""
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "zoknit")
        shutil.copytree(args.source, tree, symlinks=True, ignore=lambda folder, names: [
            n for n in names if folder == args.source and (n.startswith("build") or n == ".git")])
        flags = "CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"
        prefix = os.path.join(tmp, "prefix")
        run_ok(["make", "JOBS=2", flags], cwd=tree, timeout=600)
        run_ok(["make", "install", "PREFIX=" + prefix, flags], cwd=tree, timeout=600)
        check_installed_program(os.path.join(prefix, "bin", "zoknit"), args.source, tmp)
        check(os.path.isfile(os.path.join(prefix, "share", "man", "man1", "zoknit.1")),
              "make install puts no manual page under the prefix")
        check_install_modes(lambda prefix, destdir: run_ok(
            ["make", "install", "PREFIX=" + prefix, "DESTDIR=" + destdir, flags], cwd=tree,
            timeout=600), tmp, "make install")


def make_package(source, build, dest, kind):
    """Makes one package of build into dest with the project's script and returns its path."""
    script = {"deb": ["bash", os.path.join(source, "scripts", "make-deb.sh")],
              "zip": [sys.executable, os.path.join(source, "scripts", "make-zip.py")]}[kind]
    out = run_ok(script + [build, dest], timeout=300).decode().strip().split("\n")[-1]
    made = [n for n in os.listdir(dest) if os.path.isfile(os.path.join(dest, n))]
    check(made == [os.path.basename(out)], "the %s script made %s, reported %s" % (kind, made, out))
    return out


def lintian_findings(deb):
    """lintian's tags for the package at --pedantic, infos included; none may be left."""
    if not shutil.which("lintian"):
        raise Failure("lintian is missing (Debian package lintian)")
    status, out, err = run(["lintian", "--pedantic", "--info", "--display-experimental",
                            "--tag-display-limit", "0", deb], timeout=300)
    tags = [l for l in out.decode().split("\n") if re.match(r"[EWIPX]: ", l)]
    check(status in (0, 1) and (status == 0) == (not any(t.startswith(("E", "W")) for t in tags)),
          "lintian ended with %d:\n%s%s" % (status, out.decode(), err.decode()))
    return tags


def package_arch():
    return run_ok(["dpkg", "--print-architecture"]).decode().strip()


def test_deb(args):
    for tool in ("dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            raise Failure("%s is missing (Debian package dpkg-dev)" % tool)
    with open(os.path.join(args.build, "package.env"), encoding="utf-8") as f:
        arch = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)["ARCH"]
    with tempfile.TemporaryDirectory() as tmp:
        deb = make_package(args.source, args.build, os.path.join(tmp, "package"), "deb")
        check(os.path.basename(deb) == "zoknit_%s_%s.deb" % (args.version, arch),
              "the package is named %s" % os.path.basename(deb))
        # The README's install command finds this file by its glob.
        readme = read_readme(args.source)
        m = re.search(r"sudo apt install \./build/(\S+)\n", readme)
        native = arch == package_arch()
        if native:
            check(m and fnmatch.fnmatch(os.path.basename(deb), m.group(1)),
                  "the README's `apt install` does not name %s" % os.path.basename(deb))
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Description"):
            fields[name] = run_ok(["dpkg-deb", "-f", deb, name]).decode().strip()
        check(fields["Package"] == "zoknit", "Package: %s" % fields["Package"])
        check(fields["Version"] == args.version, "Version: %s" % fields["Version"])
        check(fields["Architecture"] == arch, "Architecture: %s" % fields["Architecture"])
        check("libc6" in fields["Depends"], "Depends names no libc6: %r" % fields["Depends"])
        listing = run_ok(["dpkg-deb", "-c", deb]).decode()
        for path in ("./usr/bin/zoknit", "./usr/share/man/man1/zoknit.1.gz",
                     "./usr/bin/zoknit-check", "./usr/share/man/man1/zoknit-check.1.gz",
                     "./usr/bin/zoknit-site", "./usr/share/man/man1/zoknit-site.1.gz",
                     "./usr/share/doc/zoknit/copyright", "./usr/share/doc/zoknit/changelog.gz"):
            check(re.search(r" %s$" % re.escape(path), listing, re.M),
                  "the package holds no %s:\n%s" % (path, listing))
        for line in listing.strip().split("\n"):
            check(" root/root " in line, "not owned by root: " + line)
            check(not re.search(r"\.[1-9]$", line), "an uncompressed manual page: " + line)
        root = os.path.join(tmp, "root")
        run_ok(["dpkg", "-x", deb, root])
        # The changelog's newest entry is this version.
        with gzip.open(os.path.join(root, "usr/share/doc/zoknit/changelog.gz"), "rt") as f:
            head = f.readline()
        check(head.startswith("zoknit (%s) " % args.version), "the changelog opens with " + head)
        manuals = os.path.join(root, "usr", "share", "man", "man1")
        for name in os.listdir(manuals):
            plain = os.path.join(tmp, name[:-3])
            with gzip.open(os.path.join(manuals, name), "rb") as f, open(plain, "wb") as g:
                g.write(f.read())
            render_manual(plain)
        tags = lintian_findings(deb)
        check(not tags, "lintian --pedantic reports:\n" + "\n".join(tags))
        # Every program carries the hardening flags. bookworm's start files carry no control-flow
        # protection note, so no program linked against them can show one: that check is off.
        if shutil.which("hardening-check"):
            for name in os.listdir(os.path.join(root, "usr", "bin")):
                program = os.path.join(root, "usr", "bin", name)
                status, out, err = run(["hardening-check", "--nocfprotection", program])
                check(status == 0, "hardening-check fails:\n%s%s" % (out.decode(), err.decode()))
        else:
            raise Failure("hardening-check is missing (Debian package devscripts)")
        program = os.path.join(root, "usr", "bin", "zoknit")
        status, out, _ = run([program])
        check(status == 0 and console_lines(out)[0] == BANNER_FIRST,
              "the installed program's banner does not open with the fixed line")
        check_installed_program(program, args.source, tmp)
        if native:
            run_readme_install(readme, deb, args.source, tmp)


def run_readme_install(readme, deb, source, tmp):
    """The README's install, manual and remove commands, changing nothing on this machine: apt's
    install as it stands, simulated (--simulate: apt resolves the package's dependencies here
    and installs nothing), then the package installed by dpkg into a throw-away root
    (--root, its own package database), the manual read from there, the program run from
    there, and the package removed from there again. With ZOKNIT_TEST_APT=1, as root, the
    commands run for real instead: apt installs the package on this machine and removes it."""
    block = re.search(r"```sh\n(sudo apt install .*\nman zoknit\nsudo apt remove zoknit\n)```",
                      readme)
    check(block, "README.md shows no install, man and remove commands")
    lines = [l.replace("sudo ", "", 1) for l in block.group(1).strip().split("\n")]
    # The build folder of the commands is a copy holding this package; apt asks nothing.
    project = os.path.join(tmp, "readme-install")
    os.makedirs(os.path.join(project, "build"))
    shutil.copy(deb, os.path.join(project, "build"))
    config = os.path.join(tmp, "apt.conf")
    with open(config, "w") as f:
        f.write('APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "300";\n')
    env = dict(os.environ, APT_CONFIG=config, MANPAGER="cat", MANWIDTH="80",
               DEBIAN_FRONTEND="noninteractive")
    if os.environ.get("ZOKNIT_TEST_APT") == "1":
        run_apt_install(lines, project, env, source, tmp)
        return
    if not shutil.which("apt") or os.getuid() != 0:
        print("note: the README's install commands are not run: no apt, or not root (dpkg "
              "installs into a root of its own only as root)")
        return
    out = run_ok(["sh", "-ec", lines[0] + " --simulate"], cwd=project, env=env, timeout=600)
    check(re.search(rb"^Inst zoknit ", out, re.M),
          "apt's simulated install installs no zoknit:\n" + out.decode(errors="replace"))
    root = os.path.join(tmp, "throw-away-root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    # The dependencies are this machine's, which the simulation resolved; the root has none.
    dpkg = ["dpkg", "--root=" + root, "--log=/dev/null"]
    package = glob.glob(os.path.join(project, lines[0].split()[-1]))
    check(len(package) == 1, "the README's install command names %s" % package)
    run_ok(dpkg + ["--force-depends", "--install", package[0]], env=env, timeout=300)
    program = os.path.join(root, "usr", "bin", "zoknit")
    check(os.access(program, os.X_OK), "dpkg --install puts no usr/bin/zoknit into the root")
    out = run_ok(["sh", "-ec", lines[1]], cwd=project,
                 env=dict(env, MANPATH=os.path.join(root, "usr", "share", "man")))
    check(b"CAVEATS" in out, "man zoknit does not show the manual installed into the root")
    run_on_site(program, source, tmp, "the program installed into a throw-away root")
    run_ok(dpkg + ["--remove", "zoknit"], env=env, timeout=300)
    left = [os.path.join(folder, name) for folder, _, names in os.walk(root)
            for name in names if not folder.startswith(admin)]
    check(not left, "dpkg --remove leaves %s" % left)


def run_apt_install(lines, project, env, source, tmp):
    """The README's apt commands as they stand, on this machine, as root and when no zoknit
    package is installed yet; otherwise says so."""
    installed = run(["dpkg-query", "-W", "-f=${Status}", "zoknit"])[1]
    if os.getuid() != 0 or b"installed" in installed or not shutil.which("apt"):
        print("note: the README's apt commands are not run: not root, no apt, or zoknit is "
              "installed already")
        return
    try:
        out = run_ok(["sh", "-ec", lines[0]], cwd=project, env=env, timeout=600)
        check(os.access("/usr/bin/zoknit", os.X_OK), "apt install puts no /usr/bin/zoknit:\n" +
              out.decode(errors="replace"))
        out = run_ok(["sh", "-ec", lines[1]], cwd=project, env=env)
        check(b"CAVEATS" in out, "man zoknit does not show the manual")
        run_on_site("/usr/bin/zoknit", source, tmp, "the program installed by apt")
    finally:
        run_ok(["sh", "-ec", lines[2]], cwd=project, env=env, timeout=600)
    check(not os.path.exists("/usr/bin/zoknit"), "apt remove leaves /usr/bin/zoknit")


def wine_path(path):
    """The name under Wine of a file of this machine: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_cmd_script(tmp, lines, cwd):
    """Runs lines as a batch file in cmd.exe under Wine; returns (status, output)."""
    script = os.path.join(tmp, "script%d.cmd" % len(os.listdir(tmp)))
    with open(script, "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    status, out, err = run(["cmd", "/c", wine_path(script)], cwd=cwd, wine=True)
    return status, out.decode("latin-1") + err.decode("latin-1")


def windows_readme_blocks(text):
    """The README's examples: runs of lines indented by four blanks, as lists of lines."""
    blocks, current = [], []
    for line in text.split("\r\n") + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            blocks.append(current)
            current = []
    return blocks


def check_windows_readme(readme, exe, source, tmp, version):
    """The Windows README: CR LF throughout, its examples run in cmd.exe under Wine as they
    stand, with only the drive paths moved into the scratch folder, and its messages as the
    program prints them."""
    check(b"\n" not in readme.replace(b"\r\n", b"") and readme.endswith(b"\r\n"),
          "README.txt has line ends other than CR LF")
    text = readme.decode("ascii")
    check("zoknit.exe .\\*.htm -o..\\out" in text, "README.txt shows no `zoknit.exe .\\*.htm -o..\\out`")
    blocks = windows_readme_blocks(text)
    expand = [b for b in blocks if b[0].startswith("set PATH=")]
    build = [b for b in blocks if b[0] == "@echo off"]
    check(len(expand) == 1 and len(build) == 1, "README.txt: no expand and build examples")
    folder = os.path.dirname(exe)
    # The site example: C:\site and C:\out are folders of the scratch folder, and the program's
    # folder is where the zip was unpacked.
    drive = os.path.join(tmp, "drive")
    copy_site(source, os.path.join(drive, "site"))
    unpacked = "C:\\zoknit-%s-win32" % version
    lines = [l.replace(unpacked, wine_path(folder)).replace("C:\\site", wine_path(drive) + "\\site")
             for l in expand[0]]
    check(all("C:" not in l for l in lines), "README.txt's example uses another C: path: %s" % lines)
    status, out = run_cmd_script(tmp, lines, drive)
    check(status == 0, "README.txt's example fails under Wine:\n" + out)
    compare_site_output(source, os.path.join(drive, "out"), "README.txt's example")
    # A folder with a blank, in double quotes; its parent exists.
    m = re.search(r'"-oC:\\([^"]+)"', text)
    check(m, "README.txt shows no -o folder in double quotes")
    os.makedirs(os.path.join(drive, os.path.dirname(m.group(1).replace("\\", "/"))))
    status, out = run_cmd_script(tmp, ['"%s" .\\*.htm "-o%s\\%s"' % (
        wine_path(exe), wine_path(drive), m.group(1))], os.path.join(drive, "site"))
    check(status == 0, "README.txt's quoted -o folder fails:\n" + out)
    compare_site_output(source, os.path.join(drive, m.group(1).replace("\\", "/")),
                        "README.txt's quoted -o folder")
    # build.cmd beside site\, with the program on the PATH: it passes, fails on zoknit-check's
    # error and warnings (a directive left as text, a file included twice), and on zoknit's
    # error line where the warning is silenced; there with an include named as a workflow
    # command too (a Windows name holds no ":"), which zoknit prints at the start of a line.
    stops = {"missing": "include-not-found", "lf": "lf-line-ends", "spelled": "include-spelling",
             "twice": "repeated-include"}
    evil = "##[warning]evil.inc"
    for name in ["good", "silenced", "commands"] + sorted(stops):
        project = os.path.join(tmp, name)
        copy_site(source, os.path.join(project, "site"))
        if name == "twice":
            write_crlf(os.path.join(project, "site", "twice.htm"), TWICE)
        if name == "silenced":
            write_crlf(os.path.join(project, "site", "twice.htm"), TWICE[:-1] + [
                "<!-- zoknit-check ignore repeated-include -->", TWICE[-1]])
        if name == "commands":
            write_crlf(os.path.join(project, "site", evil), ["<p>evil</p>"])
            write_crlf(os.path.join(project, "site", "twice.htm"), [
                '<!--#include file="%s"-->' % evil, "<!-- zoknit-check ignore repeated-include -->",
                '<!--#include file="%s"-->' % evil])
        if name == "missing":
            write_crlf(os.path.join(project, "site", "missing.htm"), MISSING)
        if name == "spelled":
            write_crlf(os.path.join(project, "site", "spelled.htm"), SPELLED)
        if name == "lf":
            lf_site(os.path.join(project, "site"))
        with open(os.path.join(project, "build.cmd"), "wb") as f:
            f.write("".join(l + "\r\n" for l in build[0]).encode())
        status, out = run_cmd_script(tmp, ["set PATH=%s;%%PATH%%" % wine_path(folder),
                                           "call build.cmd", "exit /b %errorlevel%"], project)
        if name == "silenced":
            check(status != 0 and "*** ERROR ***: Circular include" in out,
                  "README.txt's build.cmd passes a circular include:\n" + out)
        elif name == "commands":
            commands, tokens, open_ = workflow_commands(out)
            check(status != 0 and evil in out and commands == [] and not open_ and tokens,
                  "README.txt's build.cmd: in its log, names issue workflow commands %r (it "
                  "ends inside a stretch: %s):\n%s" % (commands, open_, out))
        elif name in stops:
            # zoknit-check's finding stops the script before zoknit runs.
            check(status != 0 and "[%s]" % stops[name] in out and "zoKNIT" not in out,
                  "README.txt's build.cmd does not stop on zoknit-check's %s:\n%s" % (
                      stops[name], out))
        else:
            check(status == 0, "README.txt's build.cmd fails under Wine:\n" + out)
            compare_site_output(source, os.path.join(project, "dist"), "README.txt's build.cmd")
    # The messages: each line as the program prints it in its case.
    table = text[text.index("When something goes wrong"):text.index("The manual page")]
    messages = [l[4:] for l in table.split("\r\n") if l.startswith("    ") and l[4] != " "]
    check_trouble_table(messages, exe, source, tmp, "README.txt", wine=True)


def test_zip(args):
    if not shutil.which("wine"):
        raise Failure("wine is missing")
    import zipfile
    with tempfile.TemporaryDirectory() as tmp:
        package = make_package(args.source, args.build, os.path.join(tmp, "package"), "zip")
        top = "zoknit-%s-win32" % args.version
        check(os.path.basename(package) == top + ".zip", "the zip is named %s" % package)
        with zipfile.ZipFile(package) as z:
            names = [n for n in z.namelist() if not n.endswith("/")]
            check(names == sorted(names), "the zip's entries are not sorted: %s" % names)
            check(all(n.startswith(top + "/") for n in names), "entries outside %s/: %s" % (top, names))
            want = [top + "/" + n
                    for n in ("LICENSE.txt", "README.txt", "zoknit-check.exe", "zoknit-site.exe",
                              "zoknit.exe")]
            check(set(want) <= set(names), "the zip holds %s, expected %s among them" % (names, want))
            for name in names:
                if name.endswith(".txt"):
                    data = z.read(name)
                    check(b"\n" not in data.replace(b"\r\n", b""), "%s has a bare LF" % name)
            z.extractall(os.path.join(tmp, "unpacked"))
        exe = os.path.join(tmp, "unpacked", top, "zoknit.exe")
        # Static: the program needs no DLL beyond the system's own.
        objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
        if objdump:
            headers = run_ok([objdump, "-p", exe]).decode()
            dlls = re.findall(r"DLL Name: (\S+)", headers)
            extra = [d for d in dlls if d.lower() not in ("kernel32.dll", "msvcrt.dll", "user32.dll",
                                                          "advapi32.dll", "ntdll.dll")
                     and not d.lower().startswith("api-ms-win-")]
            check(not extra, "zoknit.exe needs DLLs beyond the system's: %s" % extra)
            stamp = re.search(r"^Time/Date\s+(.*)$", headers, re.M)
            check(stamp and stamp.group(1).startswith("Thu Jan  1 00:00:00 1970"),
                  "zoknit.exe carries a link time stamp: %s" % (stamp and stamp.group(1)))
        status, out, _ = run([exe], wine=True)
        check(status == 0 and console_lines(out)[0] == BANNER_FIRST,
              "the zip's program does not open with the fixed banner line")
        # On Windows the directory part ends at a backslash: .\*.htm is the current directory.
        run_on_site(exe, args.source, tmp, "zip program under Wine", wine=True, pattern=".\\*.htm")
        with open(os.path.join(tmp, "unpacked", top, "README.txt"), "rb") as f:
            readme = f.read()
        scratch = os.path.join(tmp, "readme")
        os.makedirs(scratch)
        check_windows_readme(readme, exe, args.source, scratch, args.version)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("test", choices=["manual", "readme", "snippet", "install", "plain", "deb",
                                         "zip"])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--program", help="the built program")
    parser.add_argument("--manual", help="the manual page")
    parser.add_argument("--build", help="the build tree")
    parser.add_argument("--version", help="the project's version")
    parser.add_argument("--kind", choices=sorted(SNIPPETS), help="which snippet")
    parser.add_argument("--emulator", default="", help="runs the programs under this command")
    args = parser.parse_args()
    EMULATOR.extend(shlex.split(args.emulator))
    for name in ("source", "program", "manual", "build"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    tests = {"manual": test_manual, "readme": test_readme, "snippet": test_snippet,
             "install": test_install, "plain": test_plain, "deb": test_deb, "zip": test_zip}
    return play(lambda: tests[args.test](args))


if __name__ == "__main__":
    sys.exit(main())
