#!/usr/bin/env bash
# Builds the site with zoknit-site, then again after every save under SITE (the folder of its
# zoknit.toml): only the pages that the saved file reaches are written again. A save made
# during a build starts one more build when it ends; the saves of a burst (within 0.2 s of each
# other) are one build. Ctrl-C or SIGTERM stops the loop, inotifywait and a build under way.
# The arguments go to zoknit-site build. Needs inotifywait (inotify-tools).
#   SITE=site bash watch.sh -q
set -eu
site=${SITE:-site}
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
# build: what is saved meanwhile waits in the pipe. The build's own state, .zoknit/, is not
# watched.
inotifywait -m -r -e close_write,create,delete,move --format . --exclude '/\.zoknit(/|$)' \
  "$site" > "$fifo/events" 2>&1 &
watcher=$!
exec 3< "$fifo/events"
while read -r line <&3 && [ "$line" != "Watches established." ]; do :; done
while :; do
  zoknit-site build -C "$site" "$@" & build=$!
  wait "$build" || true
  build=
  read -r _ <&3 || break
  while read -r -t 0.2 _ <&3; do :; done
done
