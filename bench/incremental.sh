#!/usr/bin/env bash
# The incremental case on the typical site: per-page builds through the README's Makefile with
# zoknit-check's depfile (a full build, a build with nothing changed, a build after touching
# an include that 20 pages use), zoknit-check --depfile over the whole site, and full per-page
# builds with make -j and with ninja, each against one zoknit run over the whole site. Prints a
# table and the three ratios; asserts nothing about time.
#
# Usage: bench/incremental.sh ROOT ZOKNIT ZOKNIT_CHECK [RUNS]   (ROOT holds sites/typical)
set -euo pipefail
root=$(realpath "$1") zoknit=$(realpath "$2") check=$(realpath "$3") runs=${4:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$root/incremental
rm -rf "$work" && mkdir -p "$work"
cp -R "$root/sites/typical" "$work/site"
# An include that 20 pages use: every 100th page names it.
printf '<p>notice</p>\r\n' > "$work/site/inc/notice.inc"
for n in $(seq 1 100 2000); do
  printf '<!--#include file="inc/notice.inc"-->\r\n' >> "$work/site/page$(printf %05d "$n").htm"
done
cp "$repo/tests/incremental/snippets/Makefile" "$repo/tests/incremental/snippets/configure.sh" "$work/"
mkdir -p "$work/bin"
ln -sf "$zoknit" "$work/bin/zoknit"
ln -sf "$check" "$work/bin/zoknit-check"
export PATH="$work/bin:$PATH"
cd "$work"

now() { date +%s%N; }
# The median of RUNS timings, in ms, of: SETUP (untimed), then COMMAND.
median() {
  local setup=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    eval "$setup"
    local start; start=$(now)
    "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log" >&2; exit 1; }
    times+=($(( ($(now) - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
clean() { rm -rf dist site.d build.ninja .ninja_log .ninja_deps; }

# zoknit and zoknit-check back to back in each round, so that both see the same load; the
# ratio is the median of the rounds' ratios.
run_whole() { rm -rf whole && (cd site && zoknit "./*.htm" -o../whole) >/dev/null; }
run_check() {
  rm -f whole.d
  (cd site && { zoknit-check "./*.htm" -o../whole -q --depfile=../whole.d || test $? -eq 1; }) >/dev/null
}
wholes=() checks=() ratios=()
for _ in $(seq "$runs"); do
  start=$(now); run_whole; w=$(( $(now) - start ))
  start=$(now); run_check; c=$(( $(now) - start ))
  wholes+=($(( w / 1000000 ))) checks+=($(( c / 1000000 )))
  ratios+=("$(awk -v a="$c" -v b="$w" 'BEGIN { printf "%.3f", a / b }')")
done
mid() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
whole=$(mid "${wholes[@]}") checked=$(mid "${checks[@]}") check_ratio=$(mid "${ratios[@]}")
full=$(median clean make)
noop=$(median : make)
touched=$(median 'touch site/inc/notice.inc' make)
rebuilt=$(touch site/inc/notice.inc && make | grep -c "zoknit './" || true)
jobs=$(nproc)
full_j=$(median clean make -j"$jobs")
full_ninja=$(median 'clean; sh configure.sh' ninja)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "incremental builds, typical site (2000 pages), median of $runs runs, $jobs cores:"
printf '  %-52s %8s ms\n' "zoknit over the whole site (one run)" "$whole" \
  "zoknit-check --depfile over the whole site" "$checked" \
  "make, per page, full build" "$full" \
  "make, nothing changed" "$noop" \
  "make, an include of 20 pages touched ($rebuilt pages)" "$touched" \
  "make -j$jobs, per page, full build" "$full_j" \
  "ninja, per page, full build" "$full_ninja"
echo "  touched / full build:            $(ratio "$touched" "$full") (at most 0.05)"
echo "  nothing changed / full build:    $(ratio "$noop" "$full") (at most 0.02)"
echo "  zoknit-check / zoknit run:       $check_ratio (at most 0.3; the median of the rounds)"
echo "  make -j$jobs full / zoknit run:      $(ratio "$full_j" "$whole")"
echo "  ninja full / zoknit run:         $(ratio "$full_ninja" "$whole")"
