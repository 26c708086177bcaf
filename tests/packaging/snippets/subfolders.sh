#!/bin/sh
# Expands a site whose pages lie in site/ and in its subfolders into the same folders under
# dist/: one run per folder that holds pages, each started in site/ so that include names
# resolve from there, each output folder made first (zoknit makes one level only).
set -eu
# zoknit's console names pages and includes as they are: each run's is shown between GitHub's
# stop-commands lines, with a fresh token, so that no name issues a workflow command.
run_zoknit() {
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  echo "::stop-commands::$token"
  status=0
  zoknit "$@" || status=$?
  echo "::$token::"
  return "$status"
}
cd site
find . -name '*.htm' | sed 's|/[^/]*$||' | sort -u | while read -r dir; do
  mkdir -p "../dist/$dir"
  zoknit-check "$dir/*.htm" "-o../dist/$dir" -q --fail-on=warning
  run_zoknit "$dir/*.htm" "-o../dist/$dir"
done
