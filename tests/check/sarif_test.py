#!/usr/bin/python3
"""Every SARIF log that zoknit-check writes in these tests is checked by the SARIF multitool
(`Sarif.Multitool validate --rule-kind "Sarif;Gh"`, from the npm registry): no result of level
error, and nothing at all from GitHub's ingestion rules (GH...). The logs: the example site
with a warning, every case of the finding table, a site whose names need percent-encoding, the
same seen from another folder, whole patterns beginning with "//", a check in a GitHub
workspace (GITHUB_WORKSPACE), and the unit test's log of findings with notes. Each log is also
read back here: rule indexes, and every file's URI resolved against %SRCROOT% names the file.

Usage: sarif_test.py --program PATH --multitool PATH --unit-tests PATH --source DIR [--keep DIR]

Without the multitool (scripts/ensure-deps.sh sarif installs it) the test is skipped.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def RunCheck(program, args, cwd, workspace=None):
    env = dict(os.environ)
    env.pop("GITHUB_WORKSPACE", None)  # as a CI that runs these tests may set it
    if workspace:
        env["GITHUB_WORKSPACE"] = workspace
    out = subprocess.run([program] + args + ["--format=sarif"], cwd=cwd, env=env,
                         capture_output=True, check=False).stdout
    return out


def CaseItem(cases, name, item):
    """A case's item, or its base case's (see tests/blackbox/run.py)."""
    path = os.path.join(cases, name, item)
    if os.path.exists(path):
        return path
    base = os.path.join(cases, name, "base")
    if os.path.exists(base):
        with open(base) as f:
            return CaseItem(cases, f.read().strip(), item)
    return None


def CaseLogs(program, cases, tmp):
    """(name, log bytes) of every case that runs on POSIX."""
    logs = []
    for name in sorted(os.listdir(cases)):
        hosts = CaseItem(cases, name, "hosts")
        if hosts and "posix" not in open(hosts).read().split():
            continue
        args_file = CaseItem(cases, name, "args.posix") or CaseItem(cases, name, "args")
        with open(args_file, "rb") as f:
            args = [os.fsdecode(a.replace(b"{/}", b"/")) for a in f.read().split(b"\n")[:-1]]
        folder = os.path.join(tmp, "case-" + name)
        source = CaseItem(cases, name, "in")
        if source:
            shutil.copytree(source, folder, symlinks=True)
        else:
            os.makedirs(folder)
        logs.append(("case " + name, RunCheck(program, args, folder)))
    return logs


def Resolve(base, uri):
    """The file that a result's URI names, as bytes."""
    return urllib.parse.unquote_to_bytes(urllib.parse.urlparse(urllib.parse.urljoin(base, uri)).path)


def ReadBack(name, log, expect_files=None):
    """Problems of one log as this test reads it; `expect_files`: the files whose names its
    locations must resolve to, every one."""
    try:
        sarif = json.loads(log.decode("utf-8", errors="strict"))
    except ValueError as error:
        return ["%s: no strict UTF-8 JSON: %s" % (name, error)]
    problems = []
    run = sarif["runs"][0]
    rules = run["tool"]["driver"]["rules"]
    base = run["originalUriBaseIds"]["%SRCROOT%"]["uri"]
    resolved = set()
    for result in run["results"]:
        if rules[result["ruleIndex"]]["id"] != result["ruleId"]:
            problems.append("%s: ruleIndex %d is not %s" % (name, result["ruleIndex"],
                                                              result["ruleId"]))
        for location in result.get("locations", []) + result.get("relatedLocations", []):
            artifact = location["physicalLocation"]["artifactLocation"]
            uri = artifact["uri"]
            if "uriBaseId" in artifact:
                resolved.add(Resolve(base, uri))
            else:
                resolved.add(Resolve(uri, ""))
    for rule in rules:
        if not rule.get("help", {}).get("text"):
            problems.append("%s: rule %s has no help text" % (name, rule["id"]))
    if expect_files is not None and resolved != expect_files:
        problems.append("%s: the locations name\n  %s\nthe files are\n  %s" % (
            name, sorted(resolved), sorted(expect_files)))
    return problems


def OddNames(program, tmp):
    """A site whose page and include names need percent-encoding, checked from its folder and
    from another folder with a whole pattern: (logs, problems)."""
    site = os.path.join(tmp, "odd site #1")
    pages = [b"a b.htm", b"50%.htm", b"#x?.htm", b"\xc3\xa9.htm", b"\xe9.htm"]
    os.makedirs(os.path.join(site, "inc"))
    for page in pages:
        with open(os.path.join(os.fsencode(site), page), "wb") as f:
            f.write(b'<!--#include file="inc/x;y.inc"--> <!--#include file="inc/x;y.inc"-->\r\n')
    with open(os.path.join(site, "inc", "x;y.inc"), "wb") as f:
        f.write(b"<!--#echo var=\"x\" -->\r\n")
    real = os.fsencode(os.path.realpath(site))
    expect = {real + b"/" + p for p in pages} | {real + b"/inc/x;y.inc"}
    logs, problems = [], []
    here = RunCheck(program, ["./*.htm", "-oout"], site)
    logs.append(("odd names", here))
    problems += ReadBack("odd names", here, expect)
    # From its parent, with the site's whole folder in the pattern: the pages lie under the
    # current folder still, and the include, named from the current folder, is missing.
    whole = RunCheck(program, [os.path.join(os.path.realpath(site), "*.htm"), "-oout"], tmp)
    logs.append(("odd names, whole pattern", whole))
    problems += ReadBack("odd names, whole pattern", whole, {real + b"/" + p for p in pages})
    elsewhere = os.path.join(tmp, "elsewhere")
    os.makedirs(elsewhere)
    outside = RunCheck(program, [os.path.join(os.path.realpath(site), "*.htm"), "-oout"],
                       elsewhere)
    logs.append(("odd names, from another folder", outside))
    return logs, problems


def BaseFolders(program, tmp):
    """Whole patterns that begin with "//" (on POSIX the same as "/"), from "/" and from another
    folder, and a check from a site's folder in a GitHub workspace above it: every URI names
    its file, relative to %SRCROOT% or whole. (logs, problems)"""
    workspace = os.path.realpath(os.path.join(tmp, "workspace"))
    site = os.path.join(workspace, "site")
    os.makedirs(site)
    pages = [b"a.htm", b"b c.htm"]
    for page in pages:
        with open(os.path.join(os.fsencode(site), page), "wb") as f:
            f.write(b"<!--#echo var=\"x\" -->\r\n")
    expect = {os.fsencode(site) + b"/" + p for p in pages}
    out = "-o" + os.path.join(tmp, "out")
    logs, problems = [], []
    for name, args, cwd, github, base in (
            ("'//' pattern from /", ["/" + site + "/*.htm", out], "/", None, "/"),
            ("'//' pattern from elsewhere", ["/" + site + "/*.htm", out], tmp, None, tmp),
            ("GITHUB_WORKSPACE", ["./*.htm", out], site, workspace, workspace)):
        log = RunCheck(program, args, cwd, github)
        logs.append((name, log))
        found = ReadBack(name, log, expect)
        base_uri = "file://" + urllib.parse.quote(os.path.join(os.path.realpath(base), ""))
        if not found:
            shown = json.loads(log)["runs"][0]["originalUriBaseIds"]["%SRCROOT%"]["uri"]
            if shown != base_uri:
                found.append("%s: %%SRCROOT%% is %s, not %s" % (name, shown, base_uri))
        problems += found
    return logs, problems


def ExampleSite(program, source, tmp):
    """The example site with one warning added: (log, problems)."""
    site = os.path.join(tmp, "example", "site")
    shutil.copytree(os.path.join(source, "examples", "site"), site)
    with open(os.path.join(site, "about.htm"), "ab") as f:
        f.write(b'<!--#echo var="DATE_LOCAL" -->\r\n')
    log = RunCheck(program, ["./*.htm", "-o../dist", "-q"], site)
    problems = ReadBack("example site", log)
    if problems:
        return log, problems
    results = json.loads(log)["runs"][0]["results"]
    if [(r["ruleId"], r["level"]) for r in results] != [("unknown-directive", "warning")]:
        problems.append("the example site's log does not hold its one warning:\n%s" % log)
    return log, problems


def Validate(multitool, files, tmp):
    """The multitool's results on the files, with SARIF's rules and GitHub's ingestion rules
    (GH...): every GitHub result, and the others of level error."""
    out = os.path.join(tmp, "validation.sarif")
    # The multitool's own program, not the npm wrapper, which hands the arguments to a shell
    # and would split "Sarif;Gh" there.
    proc = subprocess.run([multitool, "validate", "--rule-kind", "Sarif;Gh", "-o", out] + files,
                          capture_output=True)
    if not os.path.exists(out):
        return ["the multitool wrote no result (status %d):\n%s" % (
            proc.returncode, (proc.stdout + proc.stderr).decode(errors="replace"))]
    with open(out, encoding="utf-8-sig") as f:
        validation = json.load(f)
    errors = []
    for run in validation["runs"]:
        for result in run.get("results", []):
            if result.get("level") == "error" or result.get("ruleId", "").startswith("GH"):
                where = result.get("locations", [{}])[0].get("physicalLocation", {}) \
                    .get("artifactLocation", {}).get("uri", "?")
                errors.append("%s: %s %s" % (where, result.get("ruleId"),
                                             result.get("message", {}).get("text", "")))
        for invocation in run.get("invocations", []):
            for note in invocation.get("toolExecutionNotifications", []):
                if note.get("level") == "error":
                    errors.append("multitool: " + note.get("message", {}).get("text", ""))
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--multitool", default="")
    parser.add_argument("--unit-tests", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", help="also write the logs into this folder")
    opts = parser.parse_args()
    if not opts.multitool or not os.access(opts.multitool, os.X_OK):
        print("SKIP: the SARIF multitool is missing (scripts/ensure-deps.sh sarif installs it)")
        return 77
    program = os.path.abspath(opts.program)
    tmp = tempfile.mkdtemp(prefix="zoknit-sarif-")
    try:
        problems = []
        logs = CaseLogs(program, os.path.join(HERE, "cases"), tmp)
        odd, odd_problems = OddNames(program, tmp)
        logs += odd
        problems += odd_problems
        based, based_problems = BaseFolders(program, tmp)
        logs += based
        problems += based_problems
        example, example_problems = ExampleSite(program, opts.source, tmp)
        logs.append(("example site", example))
        problems += example_problems
        sample = os.path.join(tmp, "notes.sarif")
        subprocess.run([opts.unit_tests, "--gtest_filter=CheckOutputTest.Sarif*"], check=True,
                       capture_output=True, env=dict(os.environ, ZOKNIT_SARIF_SAMPLE=sample))
        with open(sample, "rb") as f:
            logs.append(("unit test's findings with notes", f.read()))
        files = []
        for i, (name, log) in enumerate(logs):
            if not log.strip():
                problems.append("%s: no log" % name)
                continue
            if name.startswith("case ") or name.startswith("odd names, from"):
                problems += ReadBack(name, log)
            path = os.path.join(tmp, "log-%03d.sarif" % i)
            with open(path, "wb") as f:
                f.write(log)
            files.append(path)
            if opts.keep:
                os.makedirs(opts.keep, exist_ok=True)
                shutil.copy(path, os.path.join(opts.keep, name.replace(" ", "-").replace(",", "")
                                               .replace("'", "") + ".sarif"))
        problems += Validate(opts.multitool, files, tmp)
        if problems:
            print("\n".join(problems))
            return 1
        print("%d SARIF logs valid, no error-level result" % len(files))
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
