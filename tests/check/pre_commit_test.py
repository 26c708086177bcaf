#!/usr/bin/python3
"""The repository's .pre-commit-hooks.yaml, run by pre-commit: small git repositories whose
.pre-commit-config.yaml is the README's, naming a local clone of this repository at HEAD (with
the tree's .pre-commit-hooks.yaml), and zoknit-check on the PATH. With no args, in a site that
a zoknit.toml describes, LF files in nested folders, at the repository's root and in a
subfolder (with the README's `entry` that runs the hook there): `pre-commit run --all-files`
passes on a clean site and fails, showing the finding, on a missing include deep down. With
the README's `args`, in a site with no zoknit.toml: it passes on a clean site and on one whose
warning is silenced in the page, and fails, showing the finding, on a site with a directive
left as text (LF line ends, FILE=) or another warning and on one with an error; the same for
a site in a subfolder. Nothing reaches the network: the hook's repository is a local path.

Usage: pre_commit_test.py --program PATH --source DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "blackbox"))
from run import WriteFiles  # noqa: E402

HOOKS = ".pre-commit-hooks.yaml"


def Git(args, cwd, env):
    return subprocess.run(["git"] + args, cwd=cwd, env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def ReadmeHook(source, hooks, rev):
    """The README's .pre-commit-config.yaml with the hook's local clone, its `entry` for a
    site in a subfolder and its `args` for a site with no zoknit.toml."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    config = re.search(r"```yaml\n(repos:\n.*?)```", readme, re.S).group(1)
    config = re.sub(r"URL-OF-ZOKNIT *#[^\n]*", hooks, config)
    config = re.sub(r"REVISION *#[^\n]*", rev, config)
    entry = re.search(r"For a site in a subfolder, run it there: `(entry: .*)`\.$", readme,
                      re.M).group(1)
    args = re.search(r"^`args: \[(.*)\]`\.$", readme, re.M).group(1)
    return config, entry, args


def SiteProblems(tmp, config, entry, env):
    """The README's hook with no args in a site described by its zoknit.toml, at the
    repository's root and, with the README's `entry`, in its subfolder site/: LF files in
    nested folders pass as the build reads them, a missing include deep down fails the
    commit."""
    problems = []
    head = b'<!--#include file="inc/head.inc"-->\n'
    for where, folder, hook in (("at the root", "", config),
                                ("in site/", "site/", config + "    %s\n" % entry)):
        repository = os.path.join(tmp, "lf-repository-" + str(len(folder)))
        site = os.path.join(repository, folder)
        WriteFiles(repository, {".pre-commit-config.yaml": hook.encode()})
        WriteFiles(site, {
            "zoknit.toml": b'output = "../lf-out"\n',
            "index.html": head + b"<p>home</p>\n" + head.replace(b"head", b"foot"),
            "news/2026/item.shtml": head + b"<p>item</p>\n",
            "inc/head.inc": b"<head></head>\n", "inc/foot.inc": b"<footer></footer>\n"})
        Git(["init", "--quiet"], repository, env)
        for what, files, expect_pass, shows in (
                ("a clean LF site", {}, True, None),
                ("an LF site with an error in a subfolder",
                 {"news/2026/item.shtml": b'<!--#include file="inc/missing.inc"-->\n'}, False,
                 "news/2026/item.shtml:1:1: error: ")):
            WriteFiles(site, files)
            Git(["add", "-A"], repository, env)
            Git(["commit", "--quiet", "--allow-empty", "-m", what], repository, env)
            proc = subprocess.run(["pre-commit", "run", "--all-files"], cwd=repository, env=env,
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
            out = proc.stdout + proc.stderr
            if (proc.returncode == 0) != expect_pass or (shows and shows not in out):
                problems.append("%s %s: pre-commit status %d:\n%s" % (
                    what, where, proc.returncode, out))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    opts = parser.parse_args()
    for tool in ("pre-commit", "git"):
        if not shutil.which(tool):
            print("SKIP: %s is missing (scripts/ensure-deps.sh precommit installs it)" % tool)
            return 77
    tmp = tempfile.mkdtemp(prefix="zoknit-pre-commit-")
    env = dict(os.environ, PRE_COMMIT_HOME=os.path.join(tmp, "cache"), HOME=tmp,
               GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.org", GIT_CONFIG_NOSYSTEM="1",
               PATH=os.path.dirname(os.path.abspath(opts.program)) + os.pathsep +
               os.environ.get("PATH", ""))
    env.pop("GIT_DIR", None)
    try:
        if subprocess.run(["git", "-C", opts.source, "rev-parse", "HEAD"], env=env,
                          capture_output=True).returncode != 0:
            print("SKIP: the source is no git checkout")
            return 77
        hooks = os.path.join(tmp, "zoknit")
        Git(["clone", "--quiet", os.path.abspath(opts.source), hooks], tmp, env)
        # The hook file as the tree has it, so that a change to it is tested before its commit.
        shutil.copy(os.path.join(opts.source, HOOKS), os.path.join(hooks, HOOKS))
        Git(["add", HOOKS], hooks, env)
        Git(["commit", "--quiet", "--allow-empty", "-m", "the tree's hook file"], hooks, env)
        rev = Git(["rev-parse", "HEAD"], hooks, env)

        config, entry, args = ReadmeHook(opts.source, hooks, rev)
        site = os.path.join(tmp, "site")
        os.makedirs(site)
        # With no zoknit.toml, the README's arguments: the site at the root, and one in a
        # subfolder, run there with the README's `entry`.
        config_args = ("repos:\n- repo: %s\n  rev: %s\n  hooks:\n  - id: zoknit-check\n"
                       "    args: [%s]\n"
                       "  - id: zoknit-check\n"
                       "    %s\n"
                       "    args: [%s]\n"
                       % (hooks, rev, args, entry.replace("cd site", "cd sub"),
                          args.replace("'-odist'", "'-o../dist-sub'")))
        page = b'<!--#include file="inc/head.inc"-->\r\n<p>Home</p>\r\n'
        WriteFiles(site, {
            ".pre-commit-config.yaml": config_args.encode(),
            "index.htm": page, "inc/head.inc": b"<head></head>\r\n",
            "sub/index.htm": page, "sub/inc/head.inc": b"<head></head>\r\n"})
        Git(["init", "--quiet"], site, env)
        problems = []

        def Run(what, expect_pass, shows=None):
            Git(["add", "-A"], site, env)
            Git(["commit", "--quiet", "--allow-empty", "-m", what], site, env)
            proc = subprocess.run(["pre-commit", "run", "--all-files"], cwd=site, env=env,
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
            out = proc.stdout + proc.stderr
            if (proc.returncode == 0) != expect_pass or "zoknit-check" not in out:
                problems.append("%s: pre-commit status %d:\n%s" % (what, proc.returncode, out))
            elif shows and shows not in out:
                problems.append("%s: the output does not show %r:\n%s" % (what, shows, out))

        Run("a clean site", True)
        # Pages written with a directive left as text, and another warning: the hook stops.
        for what, folder, text, shows in (
                ("LF line ends", "", page.replace(b"\r\n", b"\n") * 2, "[lf-line-ends]"),
                ("FILE=", "sub/", b'<!--#include FILE="inc/head.inc"-->\r\n',
                 "[include-spelling]"),
                ("#echo", "", b'<!--#echo var="DATE_LOCAL" -->\r\n', "[unknown-directive]")):
            WriteFiles(site, {folder + "about.htm": text})
            Run("a site with a warning: " + what, False, shows)
            os.remove(os.path.join(site, folder + "about.htm"))
        # A warning that is meant, silenced where it stands.
        WriteFiles(site, {"about.htm": b"<!-- zoknit-check ignore unknown-directive -->\r\n"
                                       b'<!--#echo var="DATE_LOCAL" -->\r\n'})
        Run("a site whose warning is silenced", True)
        WriteFiles(site, {"contact.htm": b'<!--#include file="inc/missing.inc"-->\r\n'})
        Run("a site with an error", False, "contact.htm:1:1: error: ")
        os.remove(os.path.join(site, "contact.htm"))
        WriteFiles(site, {"sub/subpage.htm": b'<!--#include file="inc/missing.inc"-->\r\n'})
        Run("a site in a subfolder with an error", False, "subpage.htm:1:1: error: ")
        problems += SiteProblems(tmp, config, entry, env)
        if problems:
            print("\n".join(problems))
            return 1
        print("pre-commit runs the hook: passes a clean site, fails on a warning and an error; "
              "with no args, in a site (zoknit.toml) of LF files in nested folders, the same")
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
