#!/usr/bin/env bash
# Folder size and site size: one page's run in a folder of 2,000 pages and in one of 100,000
# (the POSIX search looks a name without wildcards up instead of reading its folder), and
# zoknit-check --depfile over the 100,000-page site against one zoknit run over it, in time and
# in peak memory. Prints the figures; asserts nothing about time.
#
# Usage: bench/folders.sh BENCH_GEN ZOKNIT ZOKNIT_CHECK ROOT [RUNS]
#   ROOT/small and ROOT/large receive the typical site at 2,000 and 100,000 pages (bench_gen
#   --scale 1 and 50; about 2 GB, kept until the generator changes).
set -euo pipefail
gen=$(realpath "$1") zoknit=$(realpath "$2") check=$(realpath "$3") root=$4 runs=${5:-21}
mkdir -p "$root"
root=$(realpath "$root")
"$gen" "$root/small" --scale 1 --only typical >/dev/null
"$gen" "$root/large" --scale 50 --only typical >/dev/null
out=$root/out
rm -rf "$out" && mkdir -p "$out"

now() { date +%s%N; }
mid() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# The median of RUNS runs of a command, in microseconds.
median_us() {
  local times=()
  for _ in $(seq "$runs"); do
    local start; start=$(now)
    "$@" >/dev/null 2>&1 || true
    times+=($(( ($(now) - start) / 1000 )))
  done
  mid "${times[@]}"
}
# The peak resident memory of a command, in KB, and its time, in ms.
peak() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
took = (time.monotonic() - start) * 1000
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, int(took))
PY
}

page() { cd "$root/$1/sites/typical" && "$zoknit" ./page00001.htm -o"$out/$1"; }
small=$(median_us page small)
large=$(median_us page large)

# zoknit and zoknit-check back to back, three rounds, medians.
cd "$root/large/sites/typical"
wholes=() checks=() rss=()
for _ in 1 2 3; do
  start=$(now)
  "$zoknit" './*.htm' -o"$out/whole" >/dev/null
  wholes+=($(( ($(now) - start) / 1000000 )))
  read -r kb ms < <(peak "$check" './*.htm' -o"$out/whole" -q --depfile="$out/site.d" \
                      --depfile-target="$out/site.stamp")
  checks+=("$ms") rss+=("$kb")
done
whole=$(mid "${wholes[@]}") checked=$(mid "${checks[@]}") kb=$(mid "${rss[@]}")
depfile=$(stat -c %s "$out/site.d")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "folder size and site size (medians; $runs runs of a page, 3 of a site):"
printf '  %-58s %10s\n' \
  "zoknit ./page00001.htm in a folder of 2,000 pages" "$(awk -v t="$small" 'BEGIN { printf "%.2f ms", t / 1000 }')" \
  "zoknit ./page00001.htm in a folder of 100,000 pages" "$(awk -v t="$large" 'BEGIN { printf "%.2f ms", t / 1000 }')" \
  "zoknit over the 100,000 pages (one run)" "$whole ms" \
  "zoknit-check --depfile over the 100,000 pages" "$checked ms" \
  "zoknit-check --depfile, peak memory" "$(( kb / 1024 )) MB" \
  "the depfile" "$(( depfile / 1000000 )) MB"
echo "  page in 100,000 / page in 2,000:   $(ratio "$large" "$small") (at most 1.5)"
echo "  zoknit-check --depfile / zoknit run: $(ratio "$checked" "$whole") (at most 0.3)"
echo "  zoknit-check --depfile peak memory:  $(( kb / 1024 )) MB (at most 100 MB)"
