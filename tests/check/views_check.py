"""The views of zoknit-check's prediction held against zoknit's -v trace: the include graph
(--graph) and the pages a file reaches (--pages-using). The differential test calls these for
every site it runs.

The trace's lines: ">>> NAME..." where zoknit enters a file (indented one space a level),
"<<< NAME" where it leaves it, "*** ERROR ***: Circular include: " after an entry refused as
already expanded, and "**ERROR** MESSAGE NAME" where an open fails.
"""

import ntpath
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


class Trace:
    """What zoknit's -v console shows: the pages, each with the names it enters; the graph's
    nodes, pages and edges (includer, included, outcome)."""

    def __init__(self, out, windows):
        self.pages = []  # (page as spelled, [names entered])
        self.nodes, self.page_nodes, self.edges = set(), set(), set()
        stack, entries = [], []  # entries: [includer, included, refused]
        for line in out.split(CRLF)[BANNER_LINES:]:
            m = ENTRY.match(line)
            if m:
                name = m.group(2)
                if not m.group(1):
                    self.pages.append((name, []))
                    self.page_nodes.add(Id(name, windows))
                self.pages[-1][1].append(name)
                self.nodes.add(Id(name, windows))
                entries.append([Id(stack[-1], windows), Id(name, windows), False] if stack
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
                    self.nodes.add(Id(name, windows))
                    if not stack:
                        self.page_nodes.add(Id(name, windows))  # a page that can't be opened
                    if stack and Id(stack[-1], windows) != Id(name, windows):
                        self.edges.add((Id(stack[-1], windows), Id(name, windows), message))
                    break
        for entry in entries:
            if entry:
                self.edges.add((entry[0], entry[1], REFUSED if entry[2] else ""))

    def PagesEntering(self, name, windows):
        want = Id(name, windows)
        return [page for page, names in self.pages if any(Id(n, windows) == want for n in names)]


def Unescape(text):
    """A DOT string's bytes: \\" and \\\\ as written, &#N; as the byte N."""
    text = re.sub(rb"\\(.)", rb"\1", text)
    return re.sub(rb"&#(\d+);", lambda m: bytes([int(m.group(1))]), text)


STRING = rb'"((?:[^"\\]|\\.)*)"'
NODE = re.compile(rb"^ *" + STRING + rb" \[label=" + STRING + rb", shape=(box|note)")
EDGE = re.compile(rb"^ *" + STRING + rb" -> " + STRING + rb"(?: \[.*label=" + STRING + rb"\])?;$")


def ParseGraph(text, windows):
    """(nodes, page nodes, edges) of a graph that GraphText wrote."""
    nodes, pages, edges = set(), set(), set()
    fold = (lambda b: b.lower()) if windows else (lambda b: b)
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


def GraphProblems(graph, trace, windows):
    """The graph's nodes, pages and edges against the trace's."""
    nodes, pages, edges = ParseGraph(graph, windows)
    problems = []
    for what, got, want in (("nodes", nodes, trace.nodes), ("pages", pages, trace.page_nodes),
                            ("edges", edges, trace.edges)):
        if got != want:
            problems.append("graph's %s differ: only in the graph %r, only in the trace %r" % (
                what, sorted(got - want)[:8], sorted(want - got)[:8]))
    return problems
