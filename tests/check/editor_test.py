#!/usr/bin/python3
"""zoknit-check in editors, with the configurations that docs/EDITORS.md shows verbatim, as
tests/check/editor holds them:

The site is one that a zoknit.toml describes, LF files in nested folders.

- Neovim (nvim --headless, its own LSP client, the page's init.lua) with efm-langserver (its
  config.yaml) opens a page of the site with a missing include and an include with a directive
  spelt `FILE=`; each one's diagnostics arrive at their lines with their ids; after the page is
  fixed and saved, they go; the include's go once it is fixed in the buffer, before it is saved
  (its text comes on standard input), and stay away after the save. Every wait is bounded.
- The same configuration in Neovim started in a subfolder: a page there and an include of the
  root get their diagnostics.
- The same, on pages whose names are shell code (`;`, backticks, `$( )`, `|`, `&&`, quotes, a
  line break): efm-langserver pastes a name into a shell command as it is; nothing of one runs,
  and each, and a name with a blank, gets its diagnostics (but the one with a line break).
- Vim's quickfix list from :make with the page's makeprg and errorformat (run by Neovim,
  whose :make and errorformat are Vim's).
- --stdin-filename: the text on standard input is the file's, not the one on the disk, from the
  site's root and from a subfolder.

Usage: editor_test.py --program PATH --source DIR
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EDITOR = os.path.join(HERE, "editor")
WAIT_MS = 20000
SKIP = 77


class Failure(Exception):
    pass


def Check(condition, message):
    if not condition:
        raise Failure(message)


def Snippet(name):
    with open(os.path.join(EDITOR, name)) as f:
        return f.read()


def ReadmeShows(source):
    with open(os.path.join(source, "docs", "EDITORS.md")) as f:
        readme = f.read()
    for name in ("config.yaml", "init.lua", "zoknit.vim"):
        Check(Snippet(name) in readme,
              "docs/EDITORS.md does not show tests/check/editor/%s verbatim" % name)


def Site(tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(os.path.join(EDITOR, "site"), site)
    return site


def Environment(program, home):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(program)) + os.pathsep + env.get("PATH", "")
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    for name in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "NVIM_LOG_FILE"):
        env.pop(name, None)
    return env


def Nvim(args, env, cwd, waits=4):
    """Runs nvim, for at most `waits` bounded waits."""
    try:
        return subprocess.run(["nvim", "--headless", "-i", "NONE", "-n"] + args, env=env,
                              cwd=cwd, capture_output=True, timeout=waits * WAIT_MS / 1000 + 30,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Failure("nvim did not end within its time")


def Id(message):
    first = message.split("\n")[0]
    return first[first.rfind("[") + 1:-1] if first.endswith("]") else None


def LspRun(program, tmp, site, driver, waits=4, folder="", **extra):
    """Runs Neovim with docs/EDITORS.md's init.lua and config.yaml and the driver in the folder
    of site; returns what the driver wrote."""
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, ".config", "efm-langserver"))
    os.makedirs(os.path.join(home, ".config", "nvim"))
    shutil.copy(os.path.join(EDITOR, "config.yaml"), os.path.join(home, ".config", "efm-langserver"))
    shutil.copy(os.path.join(EDITOR, "init.lua"), os.path.join(home, ".config", "nvim"))
    result = os.path.join(tmp, "result.json")
    env = Environment(program, home)
    env.update(SITE=site, WAIT_MS=str(WAIT_MS), RESULT=result, **extra)
    done = Nvim(["-c", "luafile " + os.path.join(EDITOR, driver)], env,
                os.path.join(site, folder), waits)
    Check(os.path.exists(result), "nvim wrote no result (status %d): %r" % (
        done.returncode, (done.stdout + done.stderr)[-600:]))
    with open(result) as f:
        return json.load(f)


def Lsp(program, tmp):
    site = Site(tmp)
    steps = LspRun(program, tmp, site, "nvim_test.lua")
    want = [
        # ERROR 1, WARNING 2 as LSP numbers them.
        ("page opened", [(4, 1, 1, "include-not-found")]),
        # One finding a file, at its first directive that stays text.
        ("include opened", [(3, 1, 2, "include-spelling")]),
        ("page fixed and saved", []),
        ("include fixed, not saved", []),
        ("include saved", []),
    ]
    got = [(s["step"], [(d["line"], d["column"], d["severity"], Id(d["message"]))
                        for d in s.get("diagnostics", [])]) for s in steps]
    Check(got == want, "the editor's diagnostics differ:\n  got:  %r\n  want: %r" % (got, want))
    Check(all(s.get("arrived") for s in steps), "a step ran out of time: %r" % steps)
    # A finding's notes come with it.
    Check("\n" in steps[0]["diagnostics"][0]["message"], "the notes are not in the message: %r"
          % steps[0]["diagnostics"][0]["message"])
    fixed = [s.get("include_fixed") for s in steps]
    Check(fixed == [False, False, False, False, True], "the include on the disk: fixed %r" % fixed)
    with open(os.path.join(site, "inc", "nav.inc"), "rb") as f:
        saved = Snippet(os.path.join("site", "inc", "nav.inc")).replace("FILE=", "file=")
        Check(f.read() == saved.encode(), "the include was not saved as fixed, with LF")


def Subfolder(program, tmp):
    """Neovim started in a subfolder of the site: a page there and an include of the root."""
    site = Site(tmp)
    names = ["news/2026/item.htm", "inc/nav.inc"]
    seen = LspRun(program, tmp, site, "nvim_names.lua", len(names), folder="news/2026",
                  NAMES=json.dumps(names))
    got = [(s["name"], [(d["line"], d["column"], d["severity"], Id(d["message"]))
                        for d in s.get("diagnostics", [])]) for s in seen]
    want = [("news/2026/item.htm", [(3, 1, 1, "include-not-found")]),
            ("inc/nav.inc", [(3, 1, 2, "include-spelling")])]
    Check(got == want, "the diagnostics from a subfolder differ:\n  got:  %r\n  want: %r" % (
        got, want))
    Check(all(s.get("arrived") for s in seen), "a file's check ran out of time: %r" % seen)


# Pages whose names are shell code; each one that runs leaves a file ran-* in the folder where
# efm-langserver runs the check. They, and the names with a blank, get their page's warning.
HOSTILE = ["sp ace.htm", "a;touch ran-semicolon;.htm", "b`touch ran-backtick`.htm",
           "c$(touch ran-dollar).htm", "d|touch ran-pipe|.htm", "e&&touch ran-and&&.htm",
           "f||touch ran-or||.htm", "g';touch ran-quote;'.htm", 'h";touch ran-dquote;".htm',
           "i'$(touch ran-quoted-dollar)'.htm", "j\\;touch ran-backslash;.htm", "page (old).htm"]


def Names(program, tmp):
    site = Site(tmp)
    # Only these pages, each with a warning, which does not stop the run as an error would.
    os.remove(os.path.join(site, "index.htm"))
    page = b'<html>\n<!--#include FILE="inc/logo.inc"-->\n</html>\n'
    # A name with a line break gets no diagnostics, and the lines after its first run nothing:
    # not even a line that ends the here-document, if the command has one.
    end = re.search(r"<<-?\s*'?([^'\s]+)", Snippet("config.yaml"))
    breaking = "k\n%s\ntouch ran-line-break\n.htm" % (end.group(1) if end else "EOF")
    names = HOSTILE + [breaking]
    for name in names:
        with open(os.path.join(site, name), "wb") as f:
            f.write(page)
    seen = LspRun(program, tmp, site, "nvim_names.lua", len(names), NAMES=json.dumps(names))
    ran = sorted(n for _, _, files in os.walk(tmp) for n in files if n.startswith("ran-"))
    Check(ran == [], "names ran as commands: %s" % ", ".join(ran))
    got = [(s["name"], [(d["line"], d["column"], d["severity"], Id(d["message"]))
                        for d in s.get("diagnostics", [])]) for s in seen]
    want = [(name, [(2, 1, 2, "include-spelling")]) for name in HOSTILE] + [(breaking, [])]
    Check(got == want, "the diagnostics of the pages differ:\n  got:  %r\n  want: %r" % (got, want))
    Check(all(s.get("arrived") for s in seen), "a page's check ran out of time: %r" % seen)


def Quickfix(program, tmp):
    site = Site(tmp)
    home = os.path.join(tmp, "home-vim")
    os.makedirs(home)
    result = os.path.join(tmp, "quickfix.json")
    script = ("silent make | call writefile([json_encode(map(getqflist(), "
              "{_, e -> [bufname(e.bufnr), e.lnum, e.col, e.type, e.text]}))], '%s') | qa!"
              % result.replace("'", "''"))
    done = Nvim(["-u", os.path.join(EDITOR, "zoknit.vim"), "-c", script], Environment(program, home),
                site)
    Check(os.path.exists(result), "no quickfix list (status %d): %r" % (
        done.returncode, (done.stdout + done.stderr)[-600:]))
    with open(result) as f:
        entries = json.load(f)
    got = [(name, line, col, kind, Id(text)) for name, line, col, kind, text in entries]
    want = [("inc/nav.inc", 3, 1, "w", "include-spelling"),
            ("./index.htm", 4, 1, "e", "include-not-found"),
            ("./news/2026/item.htm", 3, 1, "e", "include-not-found")]
    Check(sorted(got) == sorted(want), "the quickfix list differs:\n  got:  %r\n  want: %r" % (
        got, want))


def Stdin(program, tmp):
    site = Site(tmp)
    include = os.path.join(site, "inc", "nav.inc")
    args = [program, "--findings-in=" + include, "--stdin-filename=" + include]
    for folder in ("", "news/2026"):
        for text, status in ((b"<nav>\n</nav>\n", 0),
                             (b"<nav>\n" + b'<!--#include file="inc/logo.inc"-->\n' * 2, 1)):
            done = subprocess.run(args, input=text, cwd=os.path.join(site, folder),
                                  capture_output=True, timeout=60)
            Check(done.returncode == status, "in %r with %r on standard input: status %d, not %d:"
                  " %r" % (folder, text, done.returncode, status, done.stdout + done.stderr))
    # The file on the disk was not written.
    with open(include, "rb") as f:
        Check(f.read() == Snippet(os.path.join("site", "inc", "nav.inc")).encode(),
              "the include was changed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    opts = parser.parse_args()
    missing = [t for t in ("nvim", "efm-langserver") if shutil.which(t) is None]
    if missing:
        print("SKIP: not installed: %s (scripts/ensure-deps.sh editor installs them)"
              % ", ".join(missing))
        return SKIP
    failed = 0
    program = os.path.abspath(opts.program)
    for name, test in (("README", lambda _, tmp: ReadmeShows(opts.source)), ("LSP", Lsp),
                       ("subfolder", Subfolder), ("names", Names), ("quickfix", Quickfix),
                       ("stdin", Stdin)):
        with tempfile.TemporaryDirectory() as tmp:
            try:
                test(program, tmp)
                print("PASS %s" % name)
            except Failure as e:
                failed += 1
                print("FAIL %s: %s" % (name, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
