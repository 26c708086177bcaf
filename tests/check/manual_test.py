#!/usr/bin/python3
"""The manual of zoknit-check renders without a groff warning, and its FINDINGS section holds one
entry per finding id of the program's table, in the table's order, each saying the table's help
text (the one that SARIF logs carry), and no other entry.

Usage: manual_test.py --program PATH --manual PATH [--update]

--update rewrites the manual's entries from the table instead, keeping the rest of the page.
"""

import argparse
import json
import re
import shutil
import subprocess
import sys

SEVERITY_HEADS = {"error": "Errors", "warning": "Warnings", "note": "Notes"}


def TableRules(program):
    """(id, level, help) of every row, from the rules of a SARIF log of the program."""
    out = subprocess.run([program, "--format=sarif"], capture_output=True).stdout
    rules = json.loads(out)["runs"][0]["tool"]["driver"]["rules"]
    return [(r["id"], r["defaultConfiguration"]["level"], r["help"]["text"]) for r in rules]


def Roff(text):
    """Plain text as manual source: the escapes that the page's own rules ask for."""
    text = text.replace("\\", "\\e").replace("-", "\\-").replace("'", "\\(aq")
    lines, line = [], ""
    for word in text.split(" "):
        if line and len(line) + 1 + len(word) > 95:
            lines.append(line)
            line = word
        else:
            line = line + " " + word if line else word
    lines.append(line)
    return "\n".join(("\\&" + l if l[:1] in ".'" else l) for l in lines)


def Plain(source):
    """Manual source of an entry's text back to plain text."""
    text = " ".join(source.split("\n"))
    for escape, plain in (("\\&", ""), ("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'),
                          ("\\e", "\\")):
        text = text.replace(escape, plain)
    return " ".join(text.split())


def Section(manual):
    head, rest = manual.split("\n.SH FINDINGS\n", 1)
    body, tail = rest.split("\n.SH ", 1)
    return head, body, tail


def Entries(body):
    """(id, text) of each .TP entry of the FINDINGS section."""
    entries = []
    for chunk in body.split(".TP\n")[1:]:
        tag, _, text = chunk.partition("\n")
        text = re.sub(r"\n\.SS [^\n]*", "", text).strip("\n")
        entries.append((Plain(tag[3:]) if tag.startswith(".B ") else tag, Plain(text)))
    return entries


def Generated(rules):
    body, head = [], None
    for name, level, help_text in rules:
        if SEVERITY_HEADS[level] != head:
            head = SEVERITY_HEADS[level]
            body.append(".SS " + head)
        body += [".TP", ".B " + Roff(name), Roff(help_text)]
    return "\n".join(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--manual", required=True)
    parser.add_argument("--update", action="store_true")
    opts = parser.parse_args()
    rules = TableRules(opts.program)
    with open(opts.manual, encoding="utf-8") as f:
        manual = f.read()
    head, body, tail = Section(manual)
    if opts.update:
        with open(opts.manual, "w", encoding="utf-8") as f:
            f.write(head + "\n.SH FINDINGS\n" + Generated(rules) + "\n.SH " + tail)
        return 0
    if not shutil.which("groff"):
        print("SKIP: groff is missing")
        return 77
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", opts.manual],
                              capture_output=True)
    if rendered.returncode != 0 or rendered.stdout or rendered.stderr:
        print("groff warns:\n" + (rendered.stdout + rendered.stderr).decode(errors="replace"))
        return 1
    help_text = subprocess.run([opts.program, "--help"], capture_output=True, check=True).stdout
    ids = [i.decode() for i in re.findall(rb"^  ([a-z][a-z-]+) +(?:error|warning|note) ",
                                          help_text, re.M)]
    problems = []
    if [r[0] for r in rules] != ids or not ids:
        problems.append("--help lists %s\nthe table's rules are %s" % (ids, [r[0] for r in rules]))
    entries = Entries(body)
    if [e[0] for e in entries] != ids:
        problems.append("--help lists %s\nthe manual lists %s" % (ids, [e[0] for e in entries]))
    manual_text = dict(entries)
    for name, _, help_text in rules:
        if not help_text:
            problems.append("%s has no help text in the table" % name)
        elif name in manual_text and manual_text[name] != " ".join(help_text.split()):
            problems.append("the manual's entry of %s says\n  %s\nthe table's help says\n  %s" % (
                name, manual_text[name], help_text))
    if problems:
        print("\n".join(problems))
        print("(manual_test.py --update rewrites the manual's entries from the table)")
        return 1
    print("%d finding ids, the manual's entries the table's help" % len(ids))
    return 0


if __name__ == "__main__":
    sys.exit(main())
