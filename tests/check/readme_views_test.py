#!/usr/bin/python3
"""The README's query and graph: its --pages-using example prints what the README shows, on
the example site; its picture of the example site is what `make graph` (scripts/example-graph.sh)
draws now; its command for one's own site's graph writes an SVG.

Usage: readme_views_test.py --program PATH --source DIR
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def Problems(program, source):
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    site = os.path.join(source, "examples", "site")
    problems = []
    m = re.search(r"\n\$ cd examples/site && (zoknit-check [^\n]*--pages-using=[^\n]*)\n(.*?)```",
                  readme, re.S)
    if not m:
        return ["README.md shows no --pages-using example"]
    args = shlex.split(m.group(1))
    done = subprocess.run([program] + args[1:], cwd=site, capture_output=True, timeout=60)
    if done.returncode != 0 or done.stdout.decode() != m.group(2):
        problems.append("the README's query prints, with status %d:\n%s\nnot:\n%s" % (
            done.returncode, done.stdout.decode(errors="replace"), m.group(2)))
    with tempfile.TemporaryDirectory() as tmp:
        drawn = os.path.join(tmp, "example-site.svg")
        done = subprocess.run([os.path.join(source, "scripts", "example-graph.sh"), program,
                               drawn], capture_output=True, timeout=120)
        with open(os.path.join(source, "docs", "example-site.svg"), "rb") as f:
            shown = f.read()
        if done.returncode != 0 or not os.path.exists(drawn):
            problems.append("scripts/example-graph.sh fails: %r" % (done.stdout + done.stderr))
        else:
            with open(drawn, "rb") as f:
                if f.read() != shown:
                    problems.append("docs/example-site.svg is not what `make graph` draws now "
                                    "(with this Graphviz); run make graph")
        m = re.search(r"```sh\n(zoknit-check [^\n]*--graph=site\.dot[^\n]*)\n```", readme)
        if not m:
            return problems + ["README.md shows no command for one's own site's graph"]
        copy = os.path.join(tmp, "site")
        shutil.copytree(site, copy)
        env = dict(os.environ, PATH=os.path.dirname(program) + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["sh", "-c", m.group(1)], cwd=copy, env=env, capture_output=True,
                              timeout=120)
        if done.returncode != 0 or not os.path.exists(os.path.join(copy, "site.svg")):
            problems.append("the README's graph command fails: %r" % (done.stdout + done.stderr))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    opts = parser.parse_args()
    if shutil.which("dot") is None:
        print("SKIP: Graphviz's dot is not installed (scripts/ensure-deps.sh graph)")
        return SKIP
    problems = Problems(os.path.abspath(opts.program), os.path.abspath(opts.source))
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("PASS the README's query, picture and graph command")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
