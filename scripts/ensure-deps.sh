#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: the mingw-w64 i686 cross compiler and
# Wine with its 32-bit part for the Windows build, GoogleTest for the unit tests.
# Usage: scripts/ensure-deps.sh [native|win32|all]
set -euo pipefail
what=${1:-all}
pkgs=()
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || pkgs+=("$1"); }
need cmake
need g++
need libgtest-dev
need python3
need dpkg-dev
need file
need groff-base
if [ "$what" != native ]; then
  need g++-mingw-w64-i686-posix
  need wine
  need wine32:i386
fi
[ ${#pkgs[@]} -eq 0 ] && exit 0
cmd="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${pkgs[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "zoknit: missing packages: ${pkgs[*]}" >&2
  echo "Run as root: $cmd" >&2
  exit 1
fi
echo "Installing: ${pkgs[*]}"
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q --no-install-recommends "${pkgs[@]}" </dev/null
