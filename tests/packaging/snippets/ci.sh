#!/bin/sh
# Expands the pages of site/ into dist/, in any CI. zoknit-check runs first and stops the job on a
# warning (status 1: a page would be written otherwise than meant, such as a directive left as
# text) or an error (status 2); a failed run fails the job, and so does an error line that zoknit
# prints with status 0 (a repeated include).
set -eu
mkdir -p dist
(cd site && zoknit-check './*.htm' -o../dist -q --fail-on=warning)
(cd site && zoknit './*.htm' -o../dist) > zoknit.log || { cat zoknit.log; exit 1; }
cat zoknit.log
! grep -F '*** ERROR ***' zoknit.log
