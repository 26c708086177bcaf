#!/usr/bin/env bash
# Builds the packages from finished builds: the Debian package of the native build and the zip of
# the Windows build, each into its own build folder.
# Usage: scripts/package.sh [native build folder] [Windows build folder]
set -euo pipefail
native=${1:-build}
win32=${2:-build-win32}
(cd "$native" && cpack -G DEB)
(cd "$win32" && cpack -G ZIP)
echo "Packages:"
ls -1 "$native"/zoknit_*.deb "$win32"/zoknit-*-win32.zip
