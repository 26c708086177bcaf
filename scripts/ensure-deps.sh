#!/usr/bin/env bash
# Installs what one step of the build needs and is missing, from Debian's packages, and names it.
# Each step asks only for its own needs:
#   build      a C++ compiler, CMake and make: `make`, `make demo`, `make install`; toml++
#              (header-only), which zoknit-site reads its zoknit.toml with, and Boost's
#              header-only Beast and Asio, which the site's HTTP server is written on, in both builds
#   test       GoogleTest, Python and the tools of the tests of the manual, README and packages,
#              make, ninja and CMake for the README's snippets, Graphviz for the include graph,
#              Neovim and efm-langserver for the editor configurations, and the locale sources
#              for the Windows build's code-page tests
#   graph      Graphviz, which draws the README's picture of the example site (make graph)
#   deb        dpkg-dev, for the Depends field of the Debian package
#   zip        Python, which writes the Windows zip
#   win32      the mingw-w64 i686 cross compiler and Wine with its 32-bit part
#   cross-ARCH the cross compiler for ARCH (arm64, s390x) and qemu-user to run its programs
#   deb-ARCH   the C and C++ run-time of ARCH as Debian packages, for that package's Depends
#   sarif      Node.js and npm, and the SARIF multitool from the npm registry in $ZOKNIT_TOOLS
#              (default ~/.cache/zoknit-tools), which validates zoknit-check's SARIF logs
#   browser    Chromium, curl, Node.js and npm, and puppeteer-core from the npm registry in
#              $ZOKNIT_TOOLS/browser (with Debian's browser, no browser download): the server's
#              tests
#   precommit  pre-commit and git, for the test of .pre-commit-hooks.yaml
#   bench      hyperfine and Python, for `make bench`
#   fuzz       clang and its libFuzzer and sanitizer run-times, for tests/fuzz/fuzz.sh
# Usage: scripts/ensure-deps.sh STEP...   (as root it installs, otherwise it says what to run)
set -euo pipefail
pkgs=()
foreign=()
npm_pkgs=()
browser_pkgs=()
# "~" is the user's home folder, from the system's user list where HOME is not set.
tools=${ZOKNIT_TOOLS:-${XDG_CACHE_HOME:-~/.cache}/zoknit-tools}
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need() { have_pkg "$1" || pkgs+=("$1"); }
need_cmd() { command -v "$1" >/dev/null 2>&1 || pkgs+=("$2"); }
triple() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    s390x) echo s390x-linux-gnu ;;
    *) echo "ensure-deps: unknown machine $1 (known: arm64, s390x)" >&2; exit 2 ;;
  esac
}

for step in "$@"; do
  case $step in
    build)
      need_cmd c++ g++
      need_cmd cmake cmake
      need_cmd make make
      need libtomlplusplus-dev
      need libboost1.74-dev ;;
    test)
      need libgtest-dev
      need python3
      need groff-base
      need man-db
      need file
      need git
      need dos2unix
      need lintian
      need devscripts
      need dpkg-dev
      need ninja-build
      need graphviz
      need neovim
      need efm-langserver
      # The locale sources, compiled into a scratch folder for Wine's code pages.
      need locales ;;
    graph)
      need graphviz ;;
    bench)
      need hyperfine
      need python3 ;;
    deb)
      need dpkg-dev ;;
    zip)
      need python3 ;;
    win32)
      need g++-mingw-w64-i686-posix
      need wine
      if ! have_pkg wine32:i386; then pkgs+=(wine32:i386); foreign+=(i386); fi ;;
    cross-*)
      t=$(triple "${step#cross-}")
      need "g++-$t"
      need qemu-user
      need googletest ;;
    deb-*)
      arch=${step#deb-}
      triple "$arch" >/dev/null
      for p in libc6 libstdc++6 libgcc-s1; do
        if ! have_pkg "$p:$arch"; then pkgs+=("$p:$arch"); foreign+=("$arch"); fi
      done ;;
    sarif)
      need_cmd node nodejs
      need_cmd npm npm
      [ -x "$tools/node_modules/.bin/sarif-multitool" ] ||
        npm_pkgs+=(@microsoft/sarif-multitool@5.7.0) ;;
    browser)
      need chromium
      need curl
      need_cmd node nodejs
      need_cmd npm npm
      [ -d "$tools/browser/node_modules/puppeteer-core" ] || browser_pkgs+=(puppeteer-core@23.11.1) ;;
    precommit)
      need pre-commit
      need git ;;
    fuzz)
      need_cmd clang++ clang
      need libclang-rt-14-dev ;;
    *) echo "ensure-deps: unknown step $step" >&2; exit 2 ;;
  esac
done
# The npm registry's tools go into a folder of their own, not into the system.
install_npm() {
  # The browser's driver has a folder of its own: an install with --no-save removes from its
  # folder whatever that install did not name.
  if [ ${#browser_pkgs[@]} -ne 0 ]; then
    echo "zoknit: installs into $tools/browser: ${browser_pkgs[*]}"
    mkdir -p "$tools/browser"
    (
      command -v flock >/dev/null 2>&1 && flock 9
      # puppeteer-core drives Debian's Chromium; nothing downloads a browser.
      PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$tools/browser" --no-audit --no-fund \
        --no-save "${browser_pkgs[@]}" </dev/null
    ) 9>"$tools/.lock"
  fi
  [ ${#npm_pkgs[@]} -eq 0 ] && return 0
  echo "zoknit: installs into $tools: ${npm_pkgs[*]}"
  mkdir -p "$tools"
  # Other builds on the machine may install into the same folder at the same time.
  (
    command -v flock >/dev/null 2>&1 && flock 9
    npm install --prefix "$tools" --no-audit --no-fund --no-save "${npm_pkgs[@]}" </dev/null
    # The tool's binary comes with a script that makes it executable; do it here too, in case
    # npm leaves install scripts out.
    chmod u+x "$tools"/node_modules/@microsoft/sarif-multitool-*/Sarif.Multitool 2>/dev/null || true
  ) 9>"$tools/.lock"
}
if [ ${#pkgs[@]} -eq 0 ]; then
  install_npm
  exit 0
fi

# Multi-arch packages of a foreign machine need that machine known to dpkg first.
add_arch=()
for a in $(printf '%s\n' "${foreign[@]}" | sort -u); do
  dpkg --print-foreign-architectures | grep -qx "$a" || add_arch+=("$a")
done
cmd=
for a in "${add_arch[@]}"; do cmd+="dpkg --add-architecture $a && "; done
cmd+="apt-get update && apt-get install -y --no-install-recommends ${pkgs[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "zoknit: the step '$*' needs: ${pkgs[*]}" >&2
  echo "Install them as root: $cmd" >&2
  exit 1
fi
echo "zoknit: the step '$*' installs: ${pkgs[*]}"
export DEBIAN_FRONTEND=noninteractive
for a in "${add_arch[@]}"; do dpkg --add-architecture "$a"; done
# Another install on the machine may hold the package lock for a while: wait for it.
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${pkgs[@]}" </dev/null
install_npm
