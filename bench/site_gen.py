#!/usr/bin/env python3
"""Writes the generated site of the zoknit-site benchmarks into WORK: WORK/site, an LF site of
PAGES pages in 20 folders (f00/ ... f19/), 5 includes a page (inc/head.inc nesting
inc/meta.inc; nav, side and foot of 20 lines each; inc/rare-K.inc, K = page % 100, so that
each rare include is used by 1 page in 100), its zoknit.toml building it into WORK/out; and
WORK/flat, the same pages CR LF in one folder, for one whole zoknit run.

Usage: bench/site_gen.py WORK PAGES
"""
import os
import sys


def write(path, lines, end):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write("".join(line + end for line in lines))


def D(name):
    return '<!--#include file="%s"-->' % name


def main():
    work, pages = sys.argv[1], int(sys.argv[2])
    src, flat = os.path.join(work, "site"), os.path.join(work, "flat")
    for root, end in ((src, "\n"), (flat, "\r\n")):
        write(os.path.join(root, "inc/head.inc"), ["<head>", D("inc/meta.inc"), "</head>"], end)
        write(os.path.join(root, "inc/meta.inc"), ['<meta charset="utf-8">'], end)
        for name in ("nav", "side", "foot"):
            write(os.path.join(root, "inc/%s.inc" % name), ["<div>%s</div>" % name] * 20, end)
        for k in range(100):
            write(os.path.join(root, "inc/rare-%d.inc" % k), ["<p>rare %d</p>" % k], end)
        for i in range(pages):
            lines = (["<html>", D("inc/head.inc"), D("inc/nav.inc"), D("inc/side.inc"),
                      D("inc/rare-%d.inc" % (i % 100))] +
                     ["<p>text %d of page %d</p>" % (j, i) for j in range(60)] +
                     [D("inc/foot.inc"), "</html>"])
            folder = "" if root == flat else "f%02d/" % (i % 20)
            write(os.path.join(root, folder + "page-%05d.htm" % i), lines, end)
    with open(os.path.join(src, "zoknit.toml"), "w") as f:
        f.write('output = "../out"\n')


if __name__ == "__main__":
    main()
