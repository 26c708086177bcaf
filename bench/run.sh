#!/usr/bin/env bash
# Builds the benchmark tools, writes the sites (once; they are kept until the generator changes),
# runs zoknit in both I/O modes, the floor and the limit program on every site and prints the
# table, then checks the Windows build (both modes) under Wine on the same sites and runs the
# micro-benchmarks.
#
# Usage: bench/run.sh [--runs N] [--sites a,b,...] [--scale F] [--no-wine] [--no-micro]
# Environment: ZOKNIT (default build/zoknit), ZOKNIT_EXE (default build-win32/zoknit.exe),
#              BENCH_ROOT (default build/bench), BENCH_TOOLS (default build/bench-tools).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

runs=7 sites= scale=1 wine=1 micro=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --sites) sites=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    --no-micro) micro=0; shift ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

zoknit=${ZOKNIT:-build/zoknit}
exe=${ZOKNIT_EXE:-build-win32/zoknit.exe}
root=${BENCH_ROOT:-build/bench}
tools=${BENCH_TOOLS:-build/bench-tools}

# Google Benchmark for the micro-benchmarks; installed when missing (as root).
if [ "$micro" = 1 ] && ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends libbenchmark-dev </dev/null
  else
    echo "bench/run.sh: libbenchmark-dev is missing; run as root: apt-get install -y libbenchmark-dev" >&2
    micro=0
  fi
fi

if [ ! -x "$zoknit" ]; then
  echo "bench/run.sh: $zoknit is missing; run make first" >&2
  exit 2
fi

cmake -S bench -B "$tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tools" -j"$(nproc)" >/dev/null

"$tools/bench_gen" "$root" --scale "$scale"
echo

args=(--root "$root" --zoknit "$zoknit" --floor "$tools/bench_floor" --limit "$tools/bench_limit"
      --runs "$runs" --results "$root/results.tsv")
[ -n "$sites" ] && args+=(--sites "$sites")
if [ "$wine" = 1 ] && [ -f "$exe" ] && command -v wine >/dev/null; then
  # Wine in the Windows build's own prefix, as `make test-win32` uses it, started afresh so that
  # its server inherits the raised open-file limit.
  export WINEPREFIX="$repo/build-win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -k >/dev/null 2>&1 || true
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
  args+=(--wine "$exe")
fi
status=0
"$tools/bench_runner" "${args[@]}" || status=$?
[ -n "${WINEPREFIX:-}" ] && { wineserver -k >/dev/null 2>&1 || true; }

if [ "$micro" = 1 ] && [ -x "$tools/bench_micro" ]; then
  echo
  echo "micro-benchmarks:"
  "$tools/bench_micro" --benchmark_min_time=0.2 2>&1 || status=1
fi
exit $status
