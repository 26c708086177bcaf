"""The views of zoknit-check's prediction held against zoknit's -v trace: the include graph
(--graph) and the pages a file reaches (--pages-using). The differential test calls these for
every site it runs.

The trace's lines: ">>> NAME..." where zoknit enters a file (indented one space a level),
"<<< NAME" where it leaves it, "*** ERROR ***: Circular include: " after an entry refused as
already expanded, and "**ERROR** MESSAGE NAME" where an open fails.
"""

import ntpath
import os
import posixpath
import re
import shutil
import subprocess

CRLF = b"\r\n"
BANNER_LINES = 10
ENTRY = re.compile(rb"^( *)>>> (.*)\.\.\.$", re.S)
EXIT = re.compile(rb"^ *<<< (.*)$", re.S)
FAILURE = re.compile(rb"^\*\*ERROR\*\* (File not found|Invalid filename|Too many open files|"
                     rb"File access denied|I/O error \d+) (.*)$", re.S)
REFUSED = "already expanded"


def Id(name, windows):
    """A file's node as the graph names it (any of its spellings, on Windows in one case)."""
    if name == b"":
        return b""
    if windows:
        return ntpath.normpath(name).replace(b"\\", b"/").lower()
    return posixpath.normpath(name)


def Found(root, name, windows):
    """The Linux path of `name` (as zoknit names it) under `root` where something lies there,
    else None; on Windows each step in any case, as Windows finds it."""
    text = os.fsdecode(name)
    if windows:
        text = text.replace("\\", "/")
        if re.match(r"^[A-Za-z]:", text):
            text = text[2:]
    path = root if not text.startswith("/") else "/"
    for step in text.split("/"):
        if step in ("", "."):
            continue
        there = os.path.join(path, step)
        if windows and not os.path.lexists(there) and os.path.isdir(path):
            there = next((os.path.join(path, e) for e in sorted(os.listdir(path))
                          if e.lower() == step.lower()), there)
        path = there
    return path if os.path.exists(path) else None


def FileKey(root, windows):
    """A function giving the key of a file as the checker's views know it: what a name reaches
    under `root` (device and inode: a link, a hard link and a linked folder lead to the file
    itself), or the name's Id where nothing lies there."""
    def Key(name):
        if name == b"":
            return b""
        found = Found(root, name, windows)
        if found is None:
            return Id(name, windows)
        st = os.stat(found)
        return ("file", st.st_dev, st.st_ino)
    return Key


class Trace:
    """What zoknit's -v console shows: the pages, each with the names it enters; the graph's
    nodes, pages and edges (includer, included, outcome), each file by `key` (Id unless told)."""

    def __init__(self, out, windows, key=None):
        Of = (lambda name, windows: key(name)) if key else Id  # noqa: E731
        self.key = Of
        self.pages = []  # (page as spelled, [names entered])
        self.nodes, self.page_nodes, self.edges = set(), set(), set()
        stack, entries = [], []  # entries: [includer, included, refused]
        for line in out.split(CRLF)[BANNER_LINES:]:
            m = ENTRY.match(line)
            if m:
                name = m.group(2)
                if not m.group(1):
                    self.pages.append((name, []))
                    self.page_nodes.add(Of(name, windows))
                self.pages[-1][1].append(name)
                self.nodes.add(Of(name, windows))
                entries.append([Of(stack[-1], windows), Of(name, windows), False] if stack
                               else None)
                stack.append(name)
            elif line == b"*** ERROR ***: Circular include: " and entries and entries[-1]:
                entries[-1][2] = True
            elif EXIT.match(line) and stack:
                stack.pop()
            else:
                f = FAILURE.match(line)
                if f:
                    message, name = f.group(1).decode(), f.group(2)
                    self.nodes.add(Of(name, windows))
                    if not stack:
                        self.page_nodes.add(Of(name, windows))  # a page that can't be opened
                    if stack and Of(stack[-1], windows) != Of(name, windows):
                        self.edges.add((Of(stack[-1], windows), Of(name, windows), message))
                    break
        for entry in entries:
            if entry:
                self.edges.add((entry[0], entry[1], REFUSED if entry[2] else ""))

    def PagesEntering(self, name, windows):
        want = self.key(name, windows)
        return [page for page, names in self.pages
                if any(self.key(n, windows) == want for n in names)]


def Unescape(text):
    """A DOT string's bytes: \\" and \\\\ as written, &#N; as the byte N."""
    text = re.sub(rb"\\(.)", rb"\1", text)
    return re.sub(rb"&#(\d+);", lambda m: bytes([int(m.group(1))]), text)


STRING = rb'"((?:[^"\\]|\\.)*)"'
NODE = re.compile(rb"^ *" + STRING + rb" \[label=" + STRING + rb", shape=(box|note)")
EDGE = re.compile(rb"^ *" + STRING + rb" -> " + STRING + rb"(?: \[.*label=" + STRING + rb"\])?;$")


def ParseGraph(text, windows, key=None):
    """(nodes, page nodes, edges) of a graph that GraphText wrote, each node by `key` of its
    name when one is given."""
    nodes, pages, edges = set(), set(), set()
    fold = (lambda b: b.lower()) if windows else (lambda b: b)
    if key:
        fold = key
    for line in text.split(b"\n"):
        m = NODE.match(line)
        if m:
            node = fold(Unescape(m.group(1)))
            nodes.add(node)
            if m.group(3) == b"box":
                pages.add(node)
            continue
        m = EDGE.match(line)
        if m:
            outcome = Unescape(m.group(3)).decode() if m.group(3) is not None else ""
            edges.add((fold(Unescape(m.group(1))), fold(Unescape(m.group(2))), outcome))
    return nodes, pages, edges


def DotProblems(path, dot="dot"):
    """Graphviz reads the file without a word on standard error."""
    if shutil.which(dot) is None:
        return ["Graphviz's %s is not installed (scripts/ensure-deps.sh test installs it)" % dot]
    try:
        done = subprocess.run([dot, "-Tsvg", "-o", "/dev/null", path], capture_output=True,
                              timeout=60)
    except subprocess.TimeoutExpired:
        return ["dot did not end within 60 s"]
    if done.returncode != 0 or done.stderr:
        return ["dot reads the graph with status %d: %r" % (done.returncode, done.stderr[:300])]
    return []


def GraphProblems(graph, trace, windows, key=None):
    """The graph's nodes, pages and edges against the trace's (made with the same `key`)."""
    nodes, pages, edges = ParseGraph(graph, windows, key)
    problems = []
    # A file is drawn once, by whatever names the trace reaches it.
    drawn = [Unescape(m.group(1)) for m in map(NODE.match, graph.split(b"\n")) if m]
    if key and len({key(n) for n in drawn}) != len(drawn):
        problems.append("the graph draws a file more than once: %r" % sorted(
            n for n in drawn if [key(d) for d in drawn].count(key(n)) > 1)[:8])
    for what, got, want in (("nodes", nodes, trace.nodes), ("pages", pages, trace.page_nodes),
                            ("edges", edges, trace.edges)):
        if got != want:
            problems.append("graph's %s differ: only in the graph %r, only in the trace %r" % (
                what, sorted(got - want, key=repr)[:8], sorted(want - got, key=repr)[:8]))
    return problems
