#!/bin/sh
# Writes build.ninja for the pages of site/: one edge a page, with the depfile that zoknit-check
# writes for it, so that ninja expands a page again only when it or a file that it includes,
# at any depth, has changed. ninja runs this script again when a page comes to site/ or goes.
set -eu
{
  cat <<'NINJA'
rule page
  command = mkdir -p dist && cd site $
    && { zoknit-check ./$page -o../dist -q --depfile=../$out.d || test $$? -eq 1; } $
    && log=$$(zoknit ./$page -o../dist) $
    && case $$log in *'*** ERROR ***'*) false ;; esac $
    || { printf '%s\n' "$$log"; rm -f ../$out; exit 1; }
  depfile = $out.d
  deps = gcc
  description = zoknit $page
rule configure
  command = sh configure.sh
  generator = 1
build build.ninja: configure configure.sh site
NINJA
  for file in site/*.htm; do
    page=${file#site/}
    printf 'build dist/%s: page %s\n  page = %s\n' "$page" "$file" "$page"
  done
} > build.ninja
