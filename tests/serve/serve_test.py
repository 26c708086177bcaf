#!/usr/bin/env python3
"""The site's HTTP server against real clients, on a generated output folder with subfolders.

Starts serve_fixture (the Windows build under Wine) on a free loopback port and plays a table of
requests with curl from this side: each row a request and the status and headers it must get.
Then the live-reload stream: the state a page learns when it connects, a build's news. With
--browser, headless Chromium (puppeteer-core, the system's browser) opens a page and sees it
reload after a build names it, and the overlay of a failed build come and go.

Usage: serve_test.py --program PATH [--wine] [--host posix|win32] [--browser]
Exits 77 (skipped) when curl, or for --browser Chromium or puppeteer-core, is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Every wait is bounded: a server that does not answer fails the test, never hangs it.
WAIT = 30


class Fixture:
    """serve_fixture on a folder: its URL, and its commands one line each."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)
        self.url = self.line()

    def line(self):
        # A reader on a thread, so that a silent fixture fails within WAIT seconds.
        box = []
        reader = threading.Thread(target=lambda: box.append(self.proc.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(WAIT)
        if not box or not box[0]:
            raise AssertionError("serve_fixture said nothing")
        return box[0].strip()

    def command(self, text, answer="published"):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        said = self.line()
        assert answer is None or said == answer, said
        return said

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.flush()
            assert self.line() == "stopped"
            self.proc.wait(WAIT)
        return self.proc.returncode


def curl(url, *args, data=False):
    """Status, headers (lower-case names) and body of one request."""
    out = subprocess.run(["curl", "-s", "-i", "--path-as-is", "--max-time", str(WAIT), *args, url],
                         capture_output=True, timeout=WAIT + 5)
    head, _, body = out.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/"):
        return None, {}, b""
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def make_site(root, windows):
    def write(name, data):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    write("index.html", b"<!DOCTYPE html>\n<html><head><title>Home</title></head>\n"
          b"<BODY><p id=\"text\">home</p></BODY>\n</html>\n")
    write("about.htm", b"<p>no body element</p>")
    write("blog/index.shtml", b"<html><body>blog</body></html>")
    write("blog/2026/post.html", b"<html><body>post</body></html>")
    write("style.css", b"body { color: red }\n")
    write("img/logo.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4)
    write("data.bin", b"0123456789")
    write("empty.txt", b"")
    write("docs/readme.txt", b"plain")
    write("inc/nav.inc", b"<nav>secret include</nav>")
    os.makedirs(os.path.join(root, "nolisting"), exist_ok=True)
    outside = os.path.join(os.path.dirname(root), "outside.txt")
    with open(outside, "wb") as f:
        f.write(b"OUTSIDE")
    if not windows:
        os.symlink(outside, os.path.join(root, "leak.txt"))
        os.symlink(os.path.dirname(root), os.path.join(root, "up"))
        os.symlink("style.css", os.path.join(root, "same.css"))


def check_requests(url, windows):
    base = url.rstrip("/")
    port = re.search(r":(\d+)/", url).group(1)
    failures = []

    def expect(path, status, headers=None, args=(), body=None, absent=()):
        got, got_headers, got_body = curl(base + path, *args)
        where = f"{' '.join(args)} {path}"
        if got != status:
            failures.append(f"{where}: status {got}, expected {status}")
            return got_headers, got_body
        for name, value in (headers or {}).items():
            if got_headers.get(name) != value:
                failures.append(f"{where}: {name}: {got_headers.get(name)!r}, expected {value!r}")
        for name in absent:
            if name in got_headers:
                failures.append(f"{where}: {name} should be absent")
        if body is not None and got_body != body:
            failures.append(f"{where}: body {got_body[:80]!r}, expected {body!r}")
        if b"OUTSIDE" in got_body or b"secret include" in got_body:
            failures.append(f"{where}: sent what it must not")
        return got_headers, got_body

    html = "text/html; charset=utf-8"
    # Pages: the script before </body> (any case) or at the end, the true length, no ranges.
    h, b = expect("/", 200, {"content-type": html, "accept-ranges": "none"}, absent=["last-modified"])
    if not re.search(rb"</script></BODY>\n</html>\n$", b) or int(h["content-length"]) != len(b):
        failures.append(f"/: script not before </BODY> or wrong length: {b[-60:]!r}")
    tag = h.get("etag", "")
    expect("/", 304, {"etag": tag}, ("-H", f"If-None-Match: {tag}"), body=b"")
    expect("/index.html", 200, {"content-type": html}, ("-H", "Range: bytes=0-3"))
    _, b = expect("/about.htm", 200, {"content-type": html})
    if not b.startswith(b"<p>no body element</p><script>") or not b.endswith(b"</script>"):
        failures.append(f"/about.htm: script not at the end: {b[:60]!r}")
    expect("/blog", 301, {"location": "/blog/"})
    expect("/blog?x=1", 301, {"location": "/blog/?x=1"})
    expect("/blog/", 200, {"content-type": html})
    expect("/blog/2026/post.html", 200, {"content-type": html})
    # Other files: types, UTF-8 for text, tags and dates, 304, ranges.
    h, _ = expect("/style.css", 200, {"content-type": "text/css; charset=utf-8",
                                      "accept-ranges": "bytes", "content-length": "20"},
                  body=b"body { color: red }\n")
    expect("/style.css", 304, {"etag": h.get("etag")}, ("-H", f"If-None-Match: {h.get('etag')}"))
    expect("/style.css", 304, {}, ("-H", f"If-Modified-Since: {h.get('last-modified')}"))
    expect("/style.css", 200, {}, ("-H", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"))
    expect("/style.css", 200, {}, ("-H", 'If-None-Match: "other"',
                                   "-H", f"If-Modified-Since: {h.get('last-modified')}"))
    expect("/img/logo.png", 200, {"content-type": "image/png", "content-length": "1032"})
    expect("/docs/readme.txt", 200, {"content-type": "text/plain; charset=utf-8"}, body=b"plain")
    expect("/data.bin", 200, {"content-type": "application/octet-stream"}, body=b"0123456789")
    expect("/data.bin", 206, {"content-range": "bytes 2-4/10", "content-length": "3"},
           ("-H", "Range: bytes=2-4"), body=b"234")
    expect("/data.bin", 206, {"content-range": "bytes 7-9/10"}, ("-H", "Range: bytes=-3"), body=b"789")
    expect("/data.bin", 206, {"content-range": "bytes 8-9/10"}, ("-H", "Range: bytes=8-"), body=b"89")
    expect("/data.bin", 416, {"content-range": "bytes */10"}, ("-H", "Range: bytes=10-"))
    expect("/data.bin", 200, {}, ("-H", "Range: bytes=0-1,4-5"), body=b"0123456789")
    expect("/data.bin", 200, {}, ("-H", "Range: bytes=2-4", "-H", 'If-Range: "stale"'),
           body=b"0123456789")
    expect("/empty.txt", 200, {"content-length": "0"}, body=b"")
    # HEAD: the headers of GET, no body.
    expect("/style.css", 200, {"content-length": "20"}, ("-I",), body=b"")
    # Nothing else: methods, hosts, listings, hidden files, escapes.
    expect("/", 405, {"allow": "GET, HEAD"}, ("-X", "POST"))
    expect("/style.css", 405, {}, ("-X", "DELETE"))
    expect("/", 403, {}, ("-H", f"Host: evil.example:{port}"))
    expect("/", 403, {}, ("-H", "Host: localhost:1"))
    expect("/", 200, {}, ("-H", f"Host: localhost:{port}"))
    expect("/nolisting/", 404, {"content-type": html})
    expect("/inc/nav.inc", 404)
    expect("/inc/./nav.inc", 404)
    expect("/missing.html", 404, {"content-type": html})
    escapes = ["/../outside.txt", "/%2e%2e/outside.txt", "/%2E%2E/outside.txt",
               "/..%2foutside.txt", "/blog/../../outside.txt", "/blog/%2e%2e/%2e%2e/outside.txt",
               "/x%00.html", "/%zz", "/..\\outside.txt", "/..%5coutside.txt", "/.zoknit/state"]
    if windows:
        escapes += ["/blog%5c..%5c..%5coutside.txt", "/style.css%20", "/style.css.", "/con",
                    "/style.css::$DATA"]
    else:
        escapes += ["/leak.txt", "/up/outside.txt"]
        expect("/same.css", 200, {"content-type": "text/css; charset=utf-8"})
    # Hidden as asked, and as the file it reaches (Windows: in another case).
    escapes += ["/INC/nav.inc", "/inc/NAV.INC"]
    for path in escapes:
        expect(path, 404)
    return failures


def raw_request(url, data, wait=5):
    """The bytes a server sends back for raw request bytes, until it closes or `wait` ends."""
    import socket
    host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
    with socket.create_connection((host, int(port)), timeout=wait) as s:
        s.sendall(data)
        got = b""
        end = time.monotonic() + wait
        try:
            while time.monotonic() < end:
                part = s.recv(65536)
                if not part:
                    break
                got += part
        except (socket.timeout, ConnectionResetError):
            pass
    return got


def check_garbage(url):
    """Malformed and hostile requests get an error and the server goes on."""
    failures = []
    cases = [
        (b"GARBAGE\r\n\r\n", b"HTTP/1.1 400"),
        (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 40000 + b"\r\n\r\n", b"HTTP/1.1 431"),
        (b"GET / HTTP/1.1\r\n\r\n", b"HTTP/1.1 403"),
        (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", b"HTTP/1.1 4"),
        (b"GET /", b""),  # a client that goes away mid-request
    ]
    for data, start in cases:
        got = raw_request(url, data, wait=3)
        if not got.startswith(start):
            failures.append(f"raw {data[:30]!r}: {got[:40]!r}, expected {start!r}")
    status, _, _ = curl(url)
    if status != 200:
        failures.append(f"after the garbage, / gives {status}")
    return failures


def events(url, since, run, count):
    """The first `count` messages of the events stream, as sent."""
    import socket
    host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
    s = socket.create_connection((host, int(port)), timeout=WAIT)
    s.sendall(f"GET /.zoknit/events?since={since}&run={run} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n"
              .encode())
    got = b""
    while got.count(b"data: ") < count or not got.endswith(b"\n\n"):
        part = s.recv(65536)
        if not part:
            break
        got += part
    return s, [line[6:] for line in got.decode().split("\n") if line.startswith("data: ")]


def check_events(fixture):
    import json
    failures = []
    url = fixture.url
    _, _, page = curl(url)
    run = re.search(rb'run="(\d+)"', page).group(1).decode()
    fixture.command("publish blog/2026/post.html")
    fixture.command("fail inc/nav.inc 3 7 Can't open inc/missing.inc")
    # A page sent after build 0 learns that post.html was rewritten since, and the failure.
    s, got = events(url, 0, run, 1)
    state = json.loads(got[0])
    if state["pages"] != ["blog/2026/post.html"] or state["reload_all"] or \
            state["failures"] != [{"file": "inc/nav.inc", "line": 3, "column": 7,
                                   "message": "Can't open inc/missing.inc"}]:
        failures.append(f"events: state {state}")
    fixture.command("publish all")
    s.settimeout(WAIT)
    news = json.loads(s.recv(65536).decode().split("data: ")[1])
    if not news["reload_all"] or news["failures"] != []:
        failures.append(f"events: news {news}")
    s.close()
    # Sent after build 2: nothing rewritten since, but a server started anew means every page.
    for since, other_run, reload_all in [(3, run, False), (0, run, True), (3, "1", True)]:
        s, got = events(url, since, other_run, 1)
        s.close()
        if json.loads(got[0])["reload_all"] != reload_all:
            failures.append(f"events since {since}, run {other_run}: {got[0]}")
    return failures


def check_replace(fixture, site):
    """A build puts a new file in the place of one that is being sent, by one rename over it (on
    Windows the platform moves the open file aside, as it is never replaced) or by moving the
    old one aside first, while the download goes on; the next request gets the new file, and
    nothing is left aside once the download ends."""
    failures = []
    for steps in (["new.mp4 video.mp4"], ["video.mp4 video.mp4.old", "new.mp4 video.mp4"]):
        with open(os.path.join(site, "video.mp4"), "wb") as f:
            f.write(b"old" * 12000000)  # more than the sockets buffer between the two sides
        with open(os.path.join(site, "new.mp4"), "wb") as f:
            f.write(b"new")
        before = set(os.listdir(site))
        with tempfile.NamedTemporaryFile() as got:
            slow = subprocess.Popen(["curl", "-s", "--limit-rate", "1M", "-o", got.name,
                                     fixture.url + "video.mp4"])
            try:
                end = time.monotonic() + WAIT
                while os.path.getsize(got.name) == 0 and time.monotonic() < end:
                    time.sleep(0.05)
                for step in steps:
                    said = fixture.command("rename " + step, answer=None)
                    if said != "renamed":
                        failures.append(f"rename {step} while video.mp4 is sent: {said}")
                if slow.poll() is not None:
                    failures.append(f"the download ended at the rename {steps}: {slow.returncode}")
            finally:
                slow.kill()
                slow.wait(WAIT)
        status, _, body = curl(fixture.url + "video.mp4")
        if status != 200 or body != b"new":
            failures.append(f"after the rename {steps}: {status} {body[:20]!r}")
        # The server lets the old file go at its own pace: what was moved aside goes with it.
        expected = (before - {"new.mp4"}) | {step.split()[1] for step in steps}
        end = time.monotonic() + WAIT
        while set(os.listdir(site)) != expected and time.monotonic() < end:
            time.sleep(0.05)
        if set(os.listdir(site)) != expected:
            failures.append(f"after the rename {steps}: {sorted(set(os.listdir(site)) ^ expected)}")
    return failures


def check_start(launcher, program, folder, url, env):
    """What a second server makes of the first one's port, and of what it can't serve."""
    failures = []
    port = re.search(r":(\d+)/", url).group(1)
    cases = [
        (["--port", port], 2, f"error: can't listen on 127.0.0.1 port {port}"),
        (["--default-port", port], 0, "http://127.0.0.1:"),
        (["--host", "example.org"], 2, "error: --host example.org is no IP address"),
        (["--host", "10.0.0.1.5"], 2, "error: --host 10.0.0.1.5 is no IP address"),
    ]
    for extra, status, start in cases:
        run = subprocess.run(launcher + [program, folder, *extra], capture_output=True, text=True,
                             timeout=WAIT, env=env, input="stop\n")
        said = run.stdout.splitlines()[0] if run.stdout else ""
        if run.returncode != status or not said.startswith(start) or said == url:
            failures.append(f"{extra}: {run.returncode} {said!r}")
    missing = subprocess.run(launcher + [program, folder + "-missing", "--port", "0"],
                             capture_output=True, text=True, timeout=WAIT, env=env, input="stop\n")
    if missing.returncode != 2 or "can't be served: it is missing" not in missing.stdout:
        failures.append(f"a missing folder: {missing.returncode} {missing.stdout!r}")
    return failures


def check_browser(fixture, site):
    tools = os.environ.get("ZOKNIT_TOOLS") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zoknit-tools")
    chromium = shutil.which("chromium")
    node = shutil.which("node")
    modules = os.path.join(tools, "browser", "node_modules")
    if not chromium or not node or not os.path.isdir(os.path.join(modules, "puppeteer-core")):
        print("skipped: chromium, node or puppeteer-core missing (scripts/ensure-deps.sh browser)")
        return None
    env = dict(os.environ, NODE_PATH=modules)
    driver = subprocess.Popen([node, os.path.join(HERE, "browser_test.js"), fixture.url, chromium],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    failures = []
    # The driver says what it waits for; this side plays the build that it waits on.
    try:
        for line in iter(driver.stdout.readline, ""):
            line = line.strip()
            print(line)
            if line.startswith("build: "):
                step = line[len("build: "):]
                if step == "edit":
                    with open(os.path.join(site, "index.html"), "wb") as f:
                        f.write(b"<html><body><p id=\"text\">edited</p></body></html>")
                    fixture.command("publish index.html")
                elif step == "fail":
                    fixture.command("fail inc/nav.inc 2 5 Can't open inc/missing.inc")
                elif step == "fix":
                    fixture.command("publish")
                elif step == "other":
                    fixture.command("publish about.htm")
                driver.stdin.write("done\n")
                driver.stdin.flush()
            elif line.startswith("FAIL"):
                failures.append(line)
        driver.wait(WAIT)
    finally:
        if driver.poll() is None:
            driver.kill()
            failures.append("the browser driver did not end")
    if driver.returncode != 0 and not failures:
        failures.append(f"the browser driver ended with {driver.returncode}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--emulator")
    parser.add_argument("--host", default="posix")
    parser.add_argument("--browser", action="store_true")
    args = parser.parse_args()
    if not shutil.which("curl"):
        print("skipped: curl is missing")
        return 77
    windows = args.host == "win32"
    with tempfile.TemporaryDirectory(prefix="zoknit-serve-") as tmp:
        site = os.path.join(tmp, "out")
        make_site(site, windows)
        launcher = ["wine"] if args.wine else (args.emulator.split() if args.emulator else [])
        env = dict(os.environ)
        folder = site
        if args.wine:
            folder = "Z:" + site.replace("/", "\\")
        fixture = Fixture(launcher + [args.program, folder, "--port", "0", "--hidden",
                                      "inc/nav.inc"], env)
        if not fixture.url.startswith("http://127.0.0.1:"):
            print(f"FAIL: the fixture said {fixture.url!r}")
            return 1
        try:
            if args.browser:
                failures = check_browser(fixture, site)
                if failures is None:
                    return 77
            else:
                failures = check_requests(fixture.url, windows)
                failures += check_garbage(fixture.url)
                failures += check_events(fixture)
                failures += check_replace(fixture, site)
                failures += check_start(launcher, args.program, folder, fixture.url, env)
        finally:
            status = fixture.stop()
        if status != 0:
            failures.append(f"the fixture ended with {status}")
        # The files on disk hold no script.
        for dirpath, _, names in os.walk(site):
            for name in names:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    with open(path, "rb") as f:
                        if b"zoknit" in f.read():
                            failures.append(f"{path} holds the script on disk")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
