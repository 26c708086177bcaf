#!/bin/sh
# Builds the site of site/zoknit.toml in any CI and fails the job on a page that fails or a
# warning (status 1) and on a wrong zoknit.toml (status 2). The first build also prints
# zoknit's own console (-v), which names pages and includes: it is shown between GitHub's
# stop-commands lines, with a fresh token, so that no line of it issues a workflow command.
# The second build runs only the pages that failed and gives their findings as annotations
# (--format=github escapes every name).
set -eu
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
echo "::stop-commands::$token"
zoknit-site build -C site -v --fail-on=warning || true
echo "::$token::"
zoknit-site build -C site -q --fail-on=warning --format=github
