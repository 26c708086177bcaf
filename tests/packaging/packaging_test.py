#!/usr/bin/env python3
"""Tests of what ships beside the program: the manual, the README and its snippets, the install
rules and the two packages.

Each subcommand is one ctest test; it exits 0 when it passes, 1 when it fails and 77 when it
cannot run here (a tool is missing), saying why.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
BANNER_FIRST = "zoKNIT by Tarnwick.   Version 0.1   Build 9   2/23/2000"
BANNER_LINES = 10
PAGES = ["about.htm", "contact.htm", "index.htm"]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(cmd, cwd=None, env=None, timeout=120, wine=False):
    """Runs cmd and returns (status, stdout bytes, stderr bytes)."""
    if wine:
        cmd = ["wine"] + cmd
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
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

    d = page("debug", ["<p>"])
    status, out, _ = run([program, "./*.htm", "-oout", "-d"], cwd=d)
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


# --- the README ---------------------------------------------------------------------------------

def read_readme(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        return f.read()


def check_readme_holds(readme, path):
    with open(path, encoding="utf-8") as f:
        snippet = f.read()
    check(snippet in readme, "README.md does not show %s verbatim" % path)


def test_readme(args):
    readme = read_readme(args.source)
    head = "\n".join(readme.split("\n")[:12])
    for command in ("make demo", "make test"):
        check(command in head, "README.md does not name `%s` in its first lines" % command)
    snippets = os.path.join(args.source, "tests", "packaging", "snippets")
    for name in sorted(os.listdir(snippets)):
        check_readme_holds(readme, os.path.join(snippets, name))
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
    with tempfile.TemporaryDirectory() as tmp:
        copy_site(args.source, os.path.join(tmp, "site"))
        out = run_ok([args.program, "./contact.htm", "-o" + os.path.join(tmp, "out"), "-v"],
                     cwd=os.path.join(tmp, "site"))
        trace = "\n".join(after_banner(out)) + "\n"
        check(trace in readme, "README.md does not show the trace as the program prints it:\n" + trace)
        with open(os.path.join(tmp, "out", "contact.htm"), "rb") as f:
            got = f.read().decode().replace("\r\n", "\n")
        check(got == shown, "the program's contact.htm differs from the one README.md shows")


def snippet_env(program, tmp):
    """An environment whose PATH finds this build's program as `zoknit`."""
    bindir = os.path.join(tmp, "bin")
    os.makedirs(bindir)
    os.symlink(os.path.abspath(program), os.path.join(bindir, "zoknit"))
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    return env


def test_snippet(args):
    snippets = os.path.join(args.source, "tests", "packaging", "snippets")
    files = {"make": "Makefile", "cmake": "CMakeLists.txt", "npm": "package.json"}
    snippet = os.path.join(snippets, files[args.kind])
    check_readme_holds(read_readme(args.source), snippet)
    with tempfile.TemporaryDirectory() as tmp:
        project = os.path.join(tmp, "project")
        copy_site(args.source, os.path.join(project, "site"))
        shutil.copy(snippet, project)
        env = snippet_env(args.program, tmp)
        if args.kind == "make":
            if not shutil.which("make"):
                raise Skip("make is missing")
            run_ok(["make"], cwd=project, env=env)
            compare_site_output(args.source, os.path.join(project, "dist"), "make snippet")
            # Nothing changed: make does not run zoknit again.
            out = run_ok(["make"], cwd=project, env=env)
            check(b"zoKNIT" not in out, "make runs zoknit again with nothing changed")
        elif args.kind == "cmake":
            build = os.path.join(tmp, "build")
            run_ok(["cmake", "-S", project, "-B", build], env=env)
            run_ok(["cmake", "--build", build], env=env)
            compare_site_output(args.source, os.path.join(build, "dist"), "CMake snippet")
        else:
            npm = shutil.which("npm", path=env["PATH"])
            if not npm or not shutil.which("node", path=env["PATH"]):
                raise Skip("node or npm is missing: the npm snippet is not tested")
            # npm keeps its cache and logs in the scratch folder and asks no registry.
            env.update(npm_config_cache=os.path.join(tmp, "npm-cache"), npm_config_offline="true",
                       npm_config_update_notifier="false", npm_config_fund="false",
                       npm_config_audit="false", HOME=tmp)
            run_ok([npm, "run", "build"], cwd=project, env=env)
            compare_site_output(args.source, os.path.join(project, "dist"), "npm snippet")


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
        check_installed_program(program, args.source, tmp)


def cpack(build, generator, dest):
    """Builds one package from build into dest and returns its path."""
    run_ok(["cpack", "-G", generator, "-B", dest, "--config",
            os.path.join(build, "CPackConfig.cmake")], cwd=build, timeout=300)
    made = [n for n in os.listdir(dest) if os.path.isfile(os.path.join(dest, n))]
    check(len(made) == 1, "cpack -G %s made %s" % (generator, made))
    return os.path.join(dest, made[0])


def test_deb(args):
    for tool in ("dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            raise Failure("%s is missing (Debian package dpkg-dev)" % tool)
    with tempfile.TemporaryDirectory() as tmp:
        arch = run_ok(["dpkg", "--print-architecture"]).decode().strip()
        deb = cpack(args.build, "DEB", os.path.join(tmp, "package"))
        check(os.path.basename(deb) == "zoknit_%s_%s.deb" % (args.version, arch),
              "the package is named %s" % os.path.basename(deb))
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Maintainer"):
            fields[name] = run_ok(["dpkg-deb", "-f", deb, name]).decode().strip()
        check(fields["Package"] == "zoknit", "Package: %s" % fields["Package"])
        check(fields["Version"] == args.version, "Version: %s" % fields["Version"])
        check(fields["Architecture"] == arch, "Architecture: %s" % fields["Architecture"])
        check("libc6" in fields["Depends"], "Depends names no libc6: %r" % fields["Depends"])
        listing = run_ok(["dpkg-deb", "-c", deb]).decode()
        for path in ("./usr/bin/zoknit", "./usr/share/man/man1/zoknit.1",
                     "./usr/bin/zoknit-check", "./usr/share/man/man1/zoknit-check.1",
                     "./usr/share/doc/zoknit/copyright"):
            check(re.search(r" %s(\.gz)?$" % re.escape(path), listing, re.M),
                  "the package holds no %s:\n%s" % (path, listing))
        root = os.path.join(tmp, "root")
        run_ok(["dpkg", "-x", deb, root])
        manuals = os.path.join(root, "usr", "share", "man", "man1")
        for manual in os.listdir(manuals):
            render_manual(os.path.join(manuals, manual))
        program = os.path.join(root, "usr", "bin", "zoknit")
        status, out, _ = run([program])
        check(status == 0 and console_lines(out)[0] == BANNER_FIRST,
              "the installed program's banner does not open with the fixed line")
        check_installed_program(program, args.source, tmp)


def test_zip(args):
    if not shutil.which("wine"):
        raise Failure("wine is missing")
    import zipfile
    with tempfile.TemporaryDirectory() as tmp:
        package = cpack(args.build, "ZIP", os.path.join(tmp, "package"))
        top = "zoknit-%s-win32" % args.version
        check(os.path.basename(package) == top + ".zip", "the zip is named %s" % package)
        with zipfile.ZipFile(package) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            want = sorted(top + "/" + n for n in ("zoknit.exe", "zoknit-check.exe", "README.md",
                                                  "LICENSE"))
            check(names == want, "the zip holds %s, expected %s" % (names, want))
            z.extractall(os.path.join(tmp, "unpacked"))
        exe = os.path.join(tmp, "unpacked", top, "zoknit.exe")
        # Static: the program needs no DLL beyond the system's own.
        objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
        if objdump:
            dlls = re.findall(r"DLL Name: (\S+)", run_ok([objdump, "-p", exe]).decode())
            extra = [d for d in dlls if d.lower() not in ("kernel32.dll", "msvcrt.dll", "user32.dll",
                                                          "advapi32.dll", "ntdll.dll")
                     and not d.lower().startswith("api-ms-win-")]
            check(not extra, "zoknit.exe needs DLLs beyond the system's: %s" % extra)
        status, out, _ = run([exe], wine=True)
        check(status == 0 and console_lines(out)[0] == BANNER_FIRST,
              "the zip's program does not open with the fixed banner line")
        # On Windows the directory part ends at a backslash: .\*.htm is the current directory.
        run_on_site(exe, args.source, tmp, "zip program under Wine", wine=True, pattern=".\\*.htm")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("test", choices=["manual", "readme", "snippet", "install", "deb", "zip"])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--program", help="the built program")
    parser.add_argument("--manual", help="the manual page")
    parser.add_argument("--build", help="the build tree")
    parser.add_argument("--version", help="the project's version")
    parser.add_argument("--kind", choices=["make", "cmake", "npm"], help="which snippet")
    args = parser.parse_args()
    for name in ("source", "program", "manual", "build"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    tests = {"manual": test_manual, "readme": test_readme, "snippet": test_snippet,
             "install": test_install, "deb": test_deb, "zip": test_zip}
    try:
        tests[args.test](args)
    except Skip as e:
        print("SKIPPED: %s" % e)
        return SKIP
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
