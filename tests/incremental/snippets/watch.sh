#!/usr/bin/env bash
# Builds the site with the Makefile above, then again after every save under SITE: only the
# pages that the saved file reaches are written again. A save made during a build starts one
# more build when it ends; the saves of a burst (within 0.2 s of each other) are one build.
# Ctrl-C or SIGTERM stops the loop, inotifywait and a build under way. The arguments go to
# make. Needs inotifywait (inotify-tools).
#   bash watch.sh -j SITE=site DIST=dist EXT='html shtml'
set -eu
site=${SITE:-site}
for arg; do case $arg in SITE=*) site=${arg#SITE=} ;; esac; done
# The watcher and each build run in a process group of their own, which a stop ends whole.
set -m
fifo=$(mktemp -d)
watcher= build=
stop() {
  trap - INT TERM EXIT
  kill -TERM ${watcher:+"-$watcher"} ${build:+"-$build"} 2>/dev/null || true
  rm -rf "$fifo"
  exit 130
}
trap stop INT TERM
trap 'kill -TERM ${watcher:+"-$watcher"} 2>/dev/null; rm -rf "$fifo"' EXIT
mkfifo "$fifo/events"
# inotifywait is watching before the first build starts, and it keeps watching during every
# build: what is saved meanwhile waits in the pipe.
inotifywait -m -r -e close_write,create,delete,move --format . "$site" > "$fifo/events" 2>&1 &
watcher=$!
exec 3< "$fifo/events"
while read -r line <&3 && [ "$line" != "Watches established." ]; do :; done
while :; do
  make "$@" & build=$!
  wait "$build" || true
  build=
  read -r _ <&3 || break
  while read -r -t 0.2 _ <&3; do :; done
done
