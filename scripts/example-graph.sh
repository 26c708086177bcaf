#!/bin/sh
# Draws the include graph of the example site as the README shows it: zoknit-check writes the
# graph as Graphviz DOT, dot draws it as SVG.
# Usage: scripts/example-graph.sh ZOKNIT-CHECK OUT.svg
set -eu
check=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
dot_file=$(mktemp "${TMPDIR:-/tmp}/example-site.XXXXXX")
trap 'rm -f "$dot_file" "$dot_file.tmp"' EXIT
src=$(cd "$(dirname "$0")/.." && pwd)
# The output folder lies beside the site and is not made: zoknit-check writes only the graph.
(cd "$src/examples/site" && "$check" './*.htm' -o../out -q --graph="$dot_file")
dot -Tsvg "$dot_file" -o "$out"
