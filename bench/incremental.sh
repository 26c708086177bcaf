#!/usr/bin/env bash
# Incremental builds through the README's snippets (tests/incremental/snippets: make -j, ninja),
# each against ONE zoknit run over the whole site, which is what a user compares: on the typical
# site (2,000 pages) a full per-page build (also on 2 cores), a build with nothing changed, an
# include that 20 pages use touched, a page edited, the header of every page touched; on a
# folder of 20,000 pages an include of 1% of them touched; zoknit-check --depfile over the
# typical site; what the gate costs a page; the watch loop's time from a save to the page.
# Medians of hyperfine runs; prints a table and asserts nothing about time.
#
# Usage: bench/incremental.sh ROOT ZOKNIT ZOKNIT_CHECK [RUNS [BENCH_GEN]]
#   ROOT holds sites/typical; BENCH_GEN (bench_gen) writes the 20,000-page folder, left out
#   without it.
set -euo pipefail
root=$(realpath "$1") zoknit=$(realpath "$2") check=$(realpath "$3") runs=${4:-5}
gen=${5:+$(realpath "$5")}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$root/incremental
jobs=$(nproc)
rm -rf "$work" && mkdir -p "$work/bin"
ln -sf "$zoknit" "$work/bin/zoknit"
ln -sf "$check" "$work/bin/zoknit-check"
export PATH="$work/bin:$PATH"
for tool in hyperfine make ninja unix2dos inotifywait; do
  command -v "$tool" >/dev/null || { echo "bench/incremental.sh: $tool is missing (scripts/ensure-deps.sh bench)" >&2; exit 2; }
done

# A project: the site's copy in NAME/site, the snippets beside it, an include notice.inc that
# every (100 / PERCENT)th page names.
project() {
  local name=$1 from=$2 every=$3
  mkdir -p "$work/$name"
  cp -R "$from" "$work/$name/site"
  # The generated site leaves a virtual= directive and a line's second directive as text in
  # some pages, which the snippets' gate stops on: a site that builds has neither.
  find "$work/$name/site" -type f -exec sed -i \
    -e 's|<!--#include virtual="/not/a/file.inc"-->||g' \
    -e 's|<td><!--#include file="inc/never-opened.inc"-->|<td>|g' {} +
  printf '<p>notice</p>\r\n' > "$work/$name/site/inc/notice.inc"
  local n=1 count
  count=$(find "$work/$name/site" -maxdepth 1 -name '*.htm' | wc -l)
  while [ "$n" -le "$count" ]; do
    printf '<!--#include file="inc/notice.inc"-->\r\n' >> "$work/$name/site/page$(printf %05d "$n").htm"
    n=$((n + every))
  done
  cp "$repo/tests/incremental/snippets/Makefile" "$repo/tests/incremental/snippets/configure.sh" \
     "$repo/tests/incremental/snippets/watch.sh" "$work/$name/"
}

# The median in ms of COMMAND run in the project, after PREPARE (untimed) before each run.
median() {
  local dir=$1 prepare=$2 command=$3
  (cd "$work/$dir" && hyperfine -N --style none --runs "$runs" --warmup 1 \
     --prepare "sh -c '$prepare'" --export-json "$work/last.json" "$command" >/dev/null 2>&1) || {
    echo "bench/incremental.sh: '$command' fails in $dir" >&2; exit 1; }
  python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' \
    "$work/last.json"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rows=()
row() { rows+=("$(printf '%-58s %8s ms %7sx' "$1" "$2" "$(ratio "$2" "$3")")"); }

clean_make='rm -rf dist .zoknit'
clean_ninja='rm -rf dist .zoknit build.ninja .ninja_log .ninja_deps; sh configure.sh'
whole_of() { median "$1" 'rm -rf whole' "env -C site zoknit ./*.htm -o../whole"; }

# make and ninja each in a project of its own: ninja deletes the depfiles it reads.
project typical "$root/sites/typical" 100
cp -R "$work/typical" "$work/typical-ninja"
whole=$(whole_of typical)
row "zoknit, one run over the whole site (2,000 pages)" "$whole" "$whole"
row "make -j$jobs, full per-page build" "$(median typical "$clean_make" "make -j$jobs")" "$whole"
row "make -j$jobs, full per-page build, CRLF=no" \
  "$(median typical "$clean_make" "make -j$jobs CRLF=no")" "$whole"
row "ninja, full per-page build" "$(median typical-ninja "$clean_ninja" ninja)" "$whole"
row "ninja, full per-page build, CRLF=no" \
  "$(median typical-ninja "${clean_ninja/sh configure.sh/CRLF=no sh configure.sh}" ninja)" "$whole"
row "make -j2 on 2 cores, full per-page build" \
  "$(median typical "$clean_make" "taskset -c 0,1 make -j2")" "$whole"
row "ninja -j2 on 2 cores, full per-page build" \
  "$(median typical-ninja "$clean_ninja" "taskset -c 0,1 ninja -j2")" "$whole"
(cd "$work/typical" && rm -rf dist .zoknit && make -s -j"$jobs")
(cd "$work/typical-ninja" && eval "$clean_ninja" && ninja >/dev/null)
for tool in make ninja; do
  dir=typical command="make -j$jobs"
  [ "$tool" = ninja ] && dir=typical-ninja command=ninja
  row "$tool, nothing changed" "$(median $dir : "$command")" "$whole"
  row "$tool, an include of 20 pages touched" \
    "$(median $dir 'touch site/inc/notice.inc' "$command")" "$whole"
  row "$tool, one page edited" \
    "$(median $dir 'printf "<p>x</p>\r\n" >> site/page01000.htm' "$command")" "$whole"
  row "$tool, the header of every page touched (2,000)" \
    "$(median $dir 'touch site/inc/head-*.inc' "$command")" "$whole"
done
row "zoknit-check --depfile over the whole site" \
  "$(median typical 'rm -f whole.d' "env -C site zoknit-check ./*.htm -o../whole -q --fail-on=error --depfile=../whole.d")" \
  "$whole"

# What a rebuilt page costs, 200 pages one after the other: the run, with the gate's search of
# its output, or with zoknit-check on the page instead.
(cd "$work/typical" && seq -f 'page%05g.htm' 1 200 > pages.txt)
cat > "$work/typical/pages.sh" <<'SH'
cd site
while read -r p; do
  zoknit "./$p" -o../dist >/dev/null
  case $1 in
    grep) ! LC_ALL=C grep -qiE '<!--[[:space:]]*#(include|echo|set|if|elif|else|endif|exec|config|fsize|flastmod|printenv)([^a-z]|$)' "../dist/$p" ;;
    check) zoknit-check "./$p" -o../dist -q --fail-on=warning ;;
  esac
done < ../pages.txt
SH
per_page() { awk -v t="$1" 'BEGIN { printf "%.2f", t / 200 }'; }
run_only=$(median typical : "sh pages.sh run")
with_grep=$(median typical : "sh pages.sh grep")
with_check=$(median typical : "sh pages.sh check")

# The watch loop: from a save of a page to its output written, the loop waiting.
watch_latency() {
  cd "$work/typical"
  make -s -j"$jobs"
  bash watch.sh -s -j"$jobs" > watch.log 2>&1 &
  local loop=$! times=() start
  sleep 3
  for _ in $(seq "$runs"); do
    inotifywait -q -e close_write dist/page01500.htm > /dev/null 2> waited.log &
    local waiter=$!
    sleep 0.3
    start=$(date +%s%N)
    printf '<p>saved</p>\r\n' >> site/page01500.htm
    wait "$waiter"
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
    sleep 0.5
  done
  kill -TERM "$loop"
  wait "$loop" 2>/dev/null || true
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (${#times[@]} + 1) / 2 ))p"
}
latency=$(watch_latency)

if [ -n "$gen" ]; then
  "$gen" "$work/gen-20000" --scale 10 --only typical >/dev/null
  project folder20k "$work/gen-20000/sites/typical" 100
  cp -R "$work/folder20k" "$work/folder20k-ninja"
  whole20k=$(whole_of folder20k)
  (cd "$work/folder20k" && make -s -j"$jobs")
  (cd "$work/folder20k-ninja" && sh configure.sh && ninja >/dev/null)
  row "zoknit, one run over a folder of 20,000 pages" "$whole20k" "$whole20k"
  row "make -j$jobs, nothing changed (20,000)" "$(median folder20k : "make -j$jobs")" "$whole20k"
  row "ninja, nothing changed (20,000)" "$(median folder20k-ninja : ninja)" "$whole20k"
  row "make -j$jobs, an include of 200 pages (1%) touched (20,000)" \
    "$(median folder20k 'touch site/inc/notice.inc' "make -j$jobs")" "$whole20k"
  row "ninja, an include of 200 pages (1%) touched (20,000)" \
    "$(median folder20k-ninja 'touch site/inc/notice.inc' ninja)" "$whole20k"
fi

echo "incremental builds through the snippets, medians of $runs runs, $jobs cores; x = against one"
echo "zoknit run over the same site:"
printf '  %s\n' "${rows[@]}"
echo "a rebuilt page, 200 one after another: the run $(per_page "$run_only") ms, with the gate's"
echo "  search of its output $(per_page "$with_grep") ms, with zoknit-check on the page instead $(per_page "$with_check") ms"
echo "watch loop, typical site: a save to its page written in $latency ms (median)"
