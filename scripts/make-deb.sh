#!/usr/bin/env bash
# Makes the Debian package of a finished Linux build from what its install rules install: every
# ELF program stripped as Debian strips it, every manual page and changelog compressed, the files
# owned by root with fixed modes, every time stamp set to SOURCE_DATE_EPOCH (the time of the
# last commit unless set), so two builds of one commit give the same bytes.
# Usage: scripts/make-deb.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR)
# Needs dpkg-deb, and dpkg-shlibdeps (package dpkg-dev) for the Depends field.
set -euo pipefail
export LC_ALL=C TZ=UTC
build=$(cd "${1:?usage: make-deb.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# NAME, VERSION, ARCH, STRIP, OBJDUMP and SOURCE, written by the CMake configure step.
source "$build/package.env"
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "make-deb: $tool is missing (package dpkg-dev)" >&2; exit 1; }
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$("$here/source-date.sh" "$SOURCE")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
umask 022
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +

# Programs: every ELF file, stripped of symbols, the compiler's comment and the .note section.
elves=()
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    "$STRIP" --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
    chmod 0755 "$f"
    elves+=("$f")
  fi
done < <(find "$root" -type f -print0 | sort -z)

# Manual pages and changelogs compressed, without a name or time in the gzip header.
find "$root/usr/share/man" "$root/usr/share/doc" -type f \
  \( -path '*/man/man*/*' -o -name 'changelog*' \) ! -name '*.gz' -exec gzip -9n {} +

mkdir -p "$root/DEBIAN"
depends=
if [ ${#elves[@]} -gt 0 ]; then
  # dpkg-shlibdeps reads a debian/control; a stub naming the package is enough.
  mkdir -p "$work/src/debian"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$NAME" "$NAME" >"$work/src/debian/control"
  depends=$(cd "$work/src" && DEB_HOST_ARCH=$ARCH dpkg-shlibdeps -O -xlibc6-dev "${elves[@]}" \
            2>"$work/shlibdeps.err" | sed -n 's/^shlibs:Depends=//p') ||
    { cat "$work/shlibdeps.err" >&2; exit 1; }
fi
size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@INSTALLED_SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$SOURCE/packaging/deb/control.in" >"$root/DEBIAN/control"
[ -n "$depends" ] || sed -i '/^Depends: $/d' "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/${NAME}_${VERSION}_${ARCH}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
