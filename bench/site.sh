#!/usr/bin/env bash
# zoknit-site against ONE whole zoknit run (the baseline: the same pages, CR LF, in one folder,
# one process, into an empty output folder), on a generated LF site whose pages pass the gate:
# PAGES pages in 20 folders, 5 includes each (one of them nesting one more), one of them used
# by 1 page in 100. Builds: full (no output, no state) at -j1 and on every core, no-op, 1% of
# the pages touched, one page edited; also the baseline over its own previous output. Medians
# of hyperfine runs, and the state's bytes a page; prints a table and asserts nothing.
#
# Usage: bench/site.sh ROOT ZOKNIT ZOKNIT_SITE [PAGES [RUNS [full]]]
#   ROOT receives the site (kept until PAGES changes) and the outputs.
#   full: only the baseline and the full builds (-j1, -j2 and on every core).
set -euo pipefail
root=$(mkdir -p "$1" && realpath "$1") zoknit=$(realpath "$2") site_program=$(realpath "$3")
pages=${4:-2000} runs=${5:-10} only=${6:-}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/ensure-deps.sh bench)" >&2; exit 1; }
work=$root/site-$pages
if [ ! -f "$work/.done" ]; then
  rm -rf "$work"
  python3 "$(dirname "$0")/site_gen.py" "$work" "$pages"
  touch "$work/.done"
fi
site=$work/site flat=$work/flat
cd "$site"
json=$work/results.json
builds=(
  --prepare "rm -rf $work/base-out && mkdir $work/base-out"
  -n "baseline: one zoknit run" "bash -c 'cd $flat && $zoknit \"./*.htm\" -o$work/base-out'"
)
if [ "$only" != full ]; then
  builds+=(
    --prepare "true"
    -n "baseline over its own output" "bash -c 'cd $flat && $zoknit \"./*.htm\" -o$work/base-out2'"
  )
fi
builds+=(
  --prepare "rm -rf $work/out $site/.zoknit"
  -n "full -j1" "$site_program -q -j1"
)
if [ "$only" = full ]; then
  builds+=(--prepare "rm -rf $work/out $site/.zoknit" -n "full -j2" "$site_program -q -j2")
fi
builds+=(
  --prepare "rm -rf $work/out $site/.zoknit"
  -n "full -j$(nproc)" "$site_program -q"
)
if [ "$only" != full ]; then
  builds+=(
    --prepare "true"
    -n "no-op" "$site_program -q"
    --prepare "touch $site/inc/rare-0.inc"
    -n "1% touched" "$site_program -q"
    --prepare "sed -i 's/text 1 of/text one of/' $site/f00/page-00000.htm"
    -n "one page edited" "$site_program -q"
  )
fi
hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" "${builds[@]}" >/dev/null
python3 - "$json" "$site/.zoknit/state" "$pages" <<'EOF'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["baseline: one zoknit run"]["median"]
print("%-32s %10s %8s" % ("build", "median ms", "x one run"))
for name, r in results.items():
    print("%-32s %10.1f %8.3f" % (name, r["median"] * 1000, r["median"] / base))
print("state: %.0f bytes a page" % (os.path.getsize(sys.argv[2]) / int(sys.argv[3])))
EOF
