#!/bin/sh
# Expands the pages of site/ into dist/, in any CI. A failed run fails the job, and so does an
# error line that zoknit prints with status 0 (a repeated include).
set -eu
mkdir -p dist
(cd site && zoknit './*.htm' -o../dist) > zoknit.log || { cat zoknit.log; exit 1; }
cat zoknit.log
! grep -F '*** ERROR ***' zoknit.log
