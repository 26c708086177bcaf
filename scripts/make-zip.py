#!/usr/bin/env python3
"""Makes the Windows zip of a finished Windows build from what its install rules install, in the
folder <name>-<version>-win32/, with the same bytes from every build of one commit: entries in
sorted order, each dated SOURCE_DATE_EPOCH (the time of the last commit unless set), with fixed
modes and no owner.

Usage: scripts/make-zip.py BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR)
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def read_env(build):
    """The NAME=value lines that the CMake configure step writes for the package scripts."""
    with open(os.path.join(build, "package.env"), encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def add(archive, path, name, stamp):
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.create_system = 0  # MS-DOS: no Unix owner or mode bits
    if path is None:
        info.external_attr = 0x10  # the directory attribute
        archive.writestr(info, b"")
        return
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(path, "rb") as f:
        archive.writestr(info, f.read(), compresslevel=9)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().split("\n\n")[1])
    build = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else build)
    env = read_env(build)
    epoch = int(subprocess.run([os.path.join(HERE, "source-date.sh"), env["SOURCE"]], check=True,
                               stdout=subprocess.PIPE, text=True).stdout)
    # A zip holds local times without a zone, from 1980 on; the UTC time stands in.
    stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
    top = "%s-%s-win32" % (env["NAME"], env["VERSION"])
    os.makedirs(out, exist_ok=True)
    package = os.path.join(out, top + ".zip")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["cmake", "--install", build, "--prefix", tmp], check=True,
                       stdout=subprocess.DEVNULL)
        entries = []
        for folder, dirs, files in os.walk(tmp):
            rel = os.path.relpath(folder, tmp)
            for name in dirs:
                entries.append((os.path.normpath(os.path.join(rel, name)) + "/", None))
            for name in files:
                entries.append((os.path.normpath(os.path.join(rel, name)),
                                os.path.join(folder, name)))
        with zipfile.ZipFile(package + ".part", "w") as archive:
            add(archive, None, top + "/", stamp)
            for name, path in sorted(entries):
                add(archive, path, top + "/" + name.replace(os.sep, "/"), stamp)
        os.replace(package + ".part", package)
    print(package)


if __name__ == "__main__":
    main()
