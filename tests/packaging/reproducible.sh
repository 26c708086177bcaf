#!/usr/bin/env bash
# Builds the packages of the last commit twice, in two fresh clones in two different folders,
# one after the other, with different umasks, time zones and locales, and compares the digests
# of everything that ships: every package and every program of the native and Windows builds.
# It fails when any file differs, and prints both lists of digests either way.
# Usage: tests/packaging/reproducible.sh   (JOBS=n for the builds, KEEP=1 keeps the clones,
# COMMIT=rev tests another commit)
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse "${COMMIT:-HEAD}")
jobs=${JOBS:-$(nproc)}
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "reproducible: note: this tests the last commit, $commit; uncommitted changes are not in it"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zoknit-reproducible.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# Builds one clone in folder $1 and writes "digest  file" lines of what ships to $2.
build() {
  local dir=$1 list=$2
  git clone -q --no-checkout "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  make -C "$dir" package TESTS=OFF JOBS="$jobs" >"$dir.log" 2>&1 ||
    { echo "reproducible: the build in $dir failed:" >&2; tail -n 30 "$dir.log" >&2; exit 1; }
  (cd "$dir" && find build build-win32 -maxdepth 1 -type f \
     \( -perm -u+x -o -name '*.deb' -o -name '*.zip' \) -print0 | sort -z | xargs -0 sha256sum) >"$list"
}

(umask 022; export TZ=UTC LC_ALL=C.UTF-8; build "$work/first" "$work/first.sha256")
sleep 2  # the second build starts at another second, whatever the machine's speed
(umask 002; export TZ=Pacific/Kiritimati LC_ALL=C; build "$work/second/a/longer/path" "$work/second.sha256")

echo "First build ($work/first):"
cat "$work/first.sha256"
echo "Second build ($work/second/a/longer/path):"
cat "$work/second.sha256"
for kind in '\.deb$' '\.zip$' '/zoknit$' '/zoknit\.exe$'; do
  grep -q "$kind" "$work/first.sha256" ||
    { echo "reproducible: FAILED: the build made no file matching $kind" >&2; exit 1; }
done
if ! diff -u "$work/first.sha256" "$work/second.sha256"; then
  echo "reproducible: FAILED: the two builds differ" >&2
  exit 1
fi
echo "reproducible: passed: $(wc -l <"$work/first.sha256") files, the same bytes from both builds"
