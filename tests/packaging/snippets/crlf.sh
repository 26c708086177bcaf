#!/bin/sh
# Expands a site whose files end their lines in LF alone: converts a copy of site/ to CR LF in
# crlf/ and expands that, so the sources keep their bytes.
set -eu
# zoknit's console names pages and includes as they are: it is shown between GitHub's
# stop-commands lines, with a fresh token, so that no name issues a workflow command.
run_zoknit() {
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  echo "::stop-commands::$token"
  status=0
  zoknit "$@" || status=$?
  echo "::$token::"
  return "$status"
}
rm -rf crlf
cp -R site crlf
find crlf -type f \( -name '*.htm' -o -name '*.inc' \) -exec unix2dos -q {} +
mkdir -p dist
cd crlf
zoknit-check './*.htm' -o../dist -q --fail-on=warning
run_zoknit './*.htm' -o../dist
