#!/usr/bin/env bash
# Times the native program on one long line and on many short lines at doubling sizes, to show
# the cost grows linearly. A benchmark, not a test: it prints times and checks nothing.
# Usage: tests/size_bench.sh [path to zoknit]   (default build/zoknit; build with `make native`)
set -euo pipefail
prog=$(realpath "${1:-build/zoknit}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/site" "$tmp/out"
run() {
  local start end
  start=$(date +%s.%N)
  "$prog" "$tmp/site/big.htm" "-o$tmp/out" >/dev/null
  end=$(date +%s.%N)
  cmp -s "$tmp/site/big.htm" "$tmp/out/big.htm" || { echo "output differs" >&2; exit 1; }
  awk -v s="$start" -v e="$end" -v w="$1" 'BEGIN { printf "%s: %.2f s\n", w, e - s }'
}
for mb in 25 50 100 200; do
  head -c $((mb << 20)) /dev/zero | tr '\0' x >"$tmp/site/big.htm"
  printf '\r\n' >>"$tmp/site/big.htm"
  run "one line of $mb MB"
done
for k in 250 500 1000 2000; do
  seq -f '<p>%06g</p>' $((k * 1000)) | sed 's/$/\r/' >"$tmp/site/big.htm"
  run "$k,000 lines of 14 bytes"
done
