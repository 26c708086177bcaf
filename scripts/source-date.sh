#!/usr/bin/env bash
# Prints the time for every date in a package: SOURCE_DATE_EPOCH when set, else the commit time
# of the source tree's last commit, else the date of the newest entry of the Debian changelog.
# Usage: scripts/source-date.sh [SOURCE_DIR]
set -euo pipefail
source=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
elif t=$(git -C "$source" log -1 --format=%ct 2>/dev/null) && [ -n "$t" ]; then
  echo "$t"
else
  date -d "$(sed -n 's/^ -- .*>  //p' "$source/packaging/deb/changelog" | head -n1)" +%s
fi
