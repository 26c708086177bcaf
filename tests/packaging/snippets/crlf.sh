#!/bin/sh
# Expands a site whose files end their lines in LF alone: converts a copy of site/ to CR LF in
# crlf/ and expands that, so the sources keep their bytes.
set -eu
rm -rf crlf
cp -R site crlf
find crlf -type f \( -name '*.htm' -o -name '*.inc' \) -exec unix2dos -q {} +
mkdir -p dist
cd crlf
zoknit-check './*.htm' -o../dist -q --fail-on=warning
zoknit './*.htm' -o../dist
