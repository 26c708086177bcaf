"""The rules of a depfile as make and ninja read them, and the rules that zoknit's -v trace
says a depfile must hold. Shared by the differential test and the incremental-build tests."""
import os
import posixpath
import re

ENTRY = re.compile(rb"^( *)>>> (.*)\.\.\.$", re.S)


def ParseDepfile(data):
    """[(target, [prerequisites])] from depfile bytes: a backslash before a blank, "#" or ":"
    and "$$" unescape, a backslash before the line end continues the line; empty rules too."""
    text = data.decode("utf-8", "surrogateescape").replace("\\\n", " ")
    rules = []
    for line in text.split("\n"):
        if not line.strip():
            continue
        names, name, i, target = [], "", 0, None
        while i < len(line):
            c = line[i]
            if c == "\\" and i + 1 < len(line) and line[i + 1] in " #:":
                name += line[i + 1]
                i += 2
                continue
            if c == "$" and line[i + 1:i + 2] == "$":
                name += "$"
                i += 2
                continue
            if c == ":" and target is None and (i + 1 == len(line) or line[i + 1] == " "):
                target, name = name, ""
            elif c == " ":
                if name:
                    names.append(name)
                name = ""
            else:
                name += c
            i += 1
        if name:
            names.append(name)
        rules.append((target, names))
    return rules


def WholeName(name, cwd, windows):
    """A name that zoknit opens in `cwd` (a POSIX path) as the depfile spells it; Wine shows
    the Linux root as drive Z:."""
    if windows:
        name = name.replace("\\", "/")
        if re.match(r"^[A-Za-z]:/", name):
            return name[:2] + posixpath.normpath(name[2:])
        return "Z:" + posixpath.normpath(posixpath.join(cwd, name))
    return posixpath.normpath(posixpath.join(cwd, name))


def TracePages(out, banner_lines=10):
    """The files zoknit enters per page, from its -v console: [[(name, refused)]]."""
    pages = []
    for line in out.split(b"\r\n")[banner_lines:]:
        m = ENTRY.match(line)
        if m:
            if not m.group(1):
                pages.append([])
            pages[-1].append([os.fsdecode(m.group(2)), False])
        elif line == b"*** ERROR ***: Circular include: " and pages:
            pages[-1][-1][1] = True
    return pages


def ExpectedRules(pages, outs, cwd, windows):
    """The page rules for the traced pages and their output names (None: not written): the
    page and every file entered once, in order; a refused repeat is a file listed before."""
    rules = []
    for entered, out in zip(pages, outs):
        if out is None:
            continue
        names = []
        for name, refused in entered:
            whole = WholeName(name, cwd, windows)
            if not refused and whole not in names:
                names.append(whole)
        rules.append((WholeName(out, cwd, windows), names))
    return rules


def PageRules(rules):
    """The rules with prerequisites: the empty rules that follow them left out."""
    return [rule for rule in rules if rule[1]]
