#!/bin/sh
# Expands the pages of site/ into dist/, in any CI. zoknit-check runs first and stops the job on a
# warning (status 1: a page would be written otherwise than meant, such as a directive left as
# text) or an error (status 2); a failed run fails the job, and so does an error line that zoknit
# prints with status 0 (a repeated include).
set -eu
# zoknit's console names pages and includes as they are: it is shown between GitHub's
# stop-commands lines, with a fresh token, so that no name issues a workflow command.
show_log() {
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  echo "::stop-commands::$token"
  cat zoknit.log
  echo "::$token::"
}
mkdir -p dist
(cd site && zoknit-check './*.htm' -o../dist -q --fail-on=warning)
(cd site && zoknit './*.htm' -o../dist) > zoknit.log || { show_log; exit 1; }
show_log
! grep -qF '*** ERROR ***' zoknit.log
