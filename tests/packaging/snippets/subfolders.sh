#!/bin/sh
# Expands a site whose pages lie in site/ and in its subfolders into the same folders under
# dist/: one run per folder that holds pages, each started in site/ so that include names
# resolve from there, each output folder made first (zoknit makes one level only).
set -eu
cd site
find . -name '*.htm' | sed 's|/[^/]*$||' | sort -u | while read -r dir; do
  mkdir -p "../dist/$dir"
  zoknit-check "$dir/*.htm" "-o../dist/$dir" -q --fail-on=warning
  zoknit "$dir/*.htm" "-o../dist/$dir"
done
