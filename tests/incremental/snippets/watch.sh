#!/bin/sh
# Builds the site with the Makefile above, then again after every save under site/: only the
# pages that the saved file reaches are written again. Needs inotifywait (inotify-tools).
set -eu
make
while inotifywait -qq -r -e close_write,create,delete,move site; do
  make || true
done
