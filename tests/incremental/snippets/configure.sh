#!/bin/sh
# Writes build.ninja for the pages of SITE, in every subfolder: one edge a page, a zoknit run
# of its own started in the site's root, writing the page into the same folder under DIST and
# its depfile (ZOKNIT_DEPFILE), which ninja keeps in its log; so ninja expands a page again only
# when it or a file that it includes, at any depth, has changed. zoknit's error lines, and a
# page written with a directive left as text, fail the build. ninja runs this script again when
# a file comes to a folder of SITE or goes, with the same settings; the outputs of pages that
# are gone, and the copies of files that are gone, are removed then.
#   SITE=site DIST=dist EXT='html shtml' sh configure.sh && ninja
set -euf
SITE=${SITE:-site}
DIST=${DIST:-dist}
# The pages' extensions, matched without regard to ASCII case, as zoknit's own search does.
EXT=${EXT:-htm}
# The extensions of the other files that pages include; they get CR LF copies as the pages do.
INC=${INC:-inc}
# yes: zoknit reads a CR LF copy of every page and include (unix2dos), each made again when its
# file changes, so an LF site is expanded as its author meant; no: zoknit reads SITE itself.
CRLF=${CRLF:-yes}
# The copies and the lists of what the last configure wrote.
WORK=${WORK:-.zoknit}
# A missing site would read as a site whose pages are all gone.
site=$(cd "$SITE" && pwd)
mkdir -p "$DIST" "$WORK"
dist=$(cd "$DIST" && pwd) work=$(cd "$WORK" && pwd)
for f in "$dist" "$work"; do
  case $f/ in "$site"/*) echo "configure.sh: $f lies in SITE" >&2; exit 2 ;; esac
done
src=$site
if [ "$CRLF" = yes ]; then src=$work/crlf; fi
# find's test for the extensions of $@: \( -iname '*.htm' -o -iname '*.shtml' \)
names() {
  printf '( '
  or=
  for e in "$@"; do printf "%s-iname *.%s " "$or" "$e"; or='-o '; done
  printf ')'
}
# ninja's escapes of a path: $, : and blank.
escape() { printf %s "$1" | sed 's/\$/$$/g; s/:/$:/g; s/ /$ /g'; }
found() { (cd "$site" && LC_ALL=C find . -type f $(set -f; names "$@") -printf '%P\n' | LC_ALL=C sort); }
found $EXT > "$work/pages.new"
if [ "$CRLF" = yes ]; then
  { cat "$work/pages.new"; found $INC; } | LC_ALL=C sort -u > "$work/copies.new"
else
  : > "$work/copies.new"
fi
# What the last configure listed and this one does not: its output, or its copy, is removed.
for list in pages copies; do
  touch "$work/$list"
  case $list in pages) into=$dist ;; *) into=$work/crlf ;; esac
  LC_ALL=C comm -23 "$work/$list" "$work/$list.new" | while IFS= read -r name; do
    rm -f "$into/$name"
  done
  mv "$work/$list.new" "$work/$list"
done
# The folders of the pages' outputs and depfiles, and of the copies. The depfiles go into 16
# folders by their names: ninja deletes each one it reads while the runs write theirs, and in one
# folder each waits for the others' hold on it.
{ sed 's|^|p/|' "$work/pages"; sed 's|^|c/|' "$work/copies"; } | sed -n 's|/[^/]*$||p' | sort -u |
  while IFS= read -r dir; do
    case $dir in
      p|p/*)
        set -- "$dist/${dir#p}"
        for k in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do set -- "$@" "$work/deps/$k${dir#p}"; done
        mkdir -p "$@" ;;
      *) mkdir -p "$src/${dir#c}" ;;
    esac
  done
quote() { printf "'%s'" "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
settings="SITE=$(quote "$SITE") DIST=$(quote "$DIST") EXT=$(quote "$EXT") INC=$(quote "$INC")"
settings="$settings CRLF=$(quote "$CRLF") WORK=$(quote "$WORK")"
{
  cat <<NINJA
src = $(escape "$src")
site = $(escape "$site")
depdir = $(escape "$work/deps")
dist = $(escape "$dist")
work = $(escape "$work")
# An include's copy has an edge of its own; the pages' copies go by 64 files an edge, each run
# making only those of its files that are newer than their copies, and ninja then rebuilds
# the pages of the copies that changed only. ninja writes the names into the list as the shell
# reads them, quoted where they need it.
rule crlf
  command = unix2dos -q -f -n \$in \$out
  description = unix2dos \$in
rule crlf64
  command = set --; while IFS= read -r from || [ "\$\$from" ]; do eval "from=\$\$from"; $
    to='\$src'/\$\${from#'\$site/'}; $
    { [ ! -e "\$\$to" ] || [ "\$\$from" -nt "\$\$to" ]; } && set -- "\$\$@" "\$\$from" "\$\$to"; $
    done < \$rsp; [ \$\$# = 0 ] || unix2dos -q -f -n "\$\$@"
  rspfile = \$rsp
  rspfile_content = \$in_newline
  restat = 1
  description = unix2dos \$rsp
# zoknit's console names pages and includes as they are: a failed page's is shown between
# GitHub's stop-commands lines, with a fresh token, so that no name issues a workflow command.
rule page
  command = cd '\$src' && o=\$out $
    && log=\$\$(ZOKNIT_DEPFILE='\$depdir/\$dep.d' zoknit './\$page' "-o\$\${o%/*}" 2>&1) $
    && case \$\$log in *'*** ERROR ***'*|*"can't write the depfile"*) false ;; esac $
    || { t=\$\$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n'); $
    printf '::stop-commands::%s\\n%s\\n::%s::\\n' "\$\$t" "\$\$log" "\$\$t"; rm -f \$out; exit 1; }; $
    printf '%s\\n' \$out >> '\$work/written'
  depfile = \$depdir/\$dep.d
  deps = gcc
  description = zoknit \$page
rule gate
  command = true >> '\$work/written' && LC_ALL=C xargs -r -d '\\n' grep -lsiE $
    '<!--[[:space:]]*#(include|echo|set|if|elif|else|endif|exec|config|fsize|flastmod|printenv)([^a-z]|\$\$)' $
    < '\$work/written' > '\$work/hits'; ok=yes; $
    while IFS= read -r out; do page=\$\${out#'\$dist/'}; $
    (cd '\$src' && zoknit-check "./\$\$page" "-o\$\${out%/*}" -q --fail-on=warning) || { rm -f "\$\$out"; ok=; }; $
    done < '\$work/hits'; : > '\$work/written'; [ "\$\$ok" ] && echo > \$out
  description = gate
rule configure
  command = $settings sh configure.sh
  generator = 1
NINJA
  (cd "$site" && find . -type d -printf '%P\n') | awk -v site="$site" '
    function esc(s) { gsub(/\$/, "$$", s); gsub(/:/, "$:", s); gsub(/ /, "$ ", s); return s }
    { line = line " " esc(site (NR > 1 ? "/" $0 : "")) }
    END { print "build build.ninja: configure configure.sh" line }'
  LC_ALL=C awk -v crlf="$CRLF" -v pages="$work/pages" '
    function esc(s) { gsub(/\$/, "$$", s); gsub(/:/, "$:", s); gsub(/ /, "$ ", s); return s }
    # The folder of the depfile of a page, 0 to 15, from its name alone, so that it stays the
    # same from one configure to the next.
    function shard(s,    h, i) {
      for (i = 1; i <= length(s); i++) h = (h * 33 + byte[substr(s, i, 1)]) % 65521
      return h % 16
    }
    BEGIN { for (i = 1; i < 256; i++) byte[sprintf("%c", i)] = i }
    function chunk() {
      if (ins != "") print "build" outs ": crlf64" ins "\n  rsp = $work/copies-" chunks++ ".rsp"
      ins = outs = ""
      n = 0
    }
    FILENAME == pages {
      page[$0] = 1
      print "build $dist/" esc($0) ": page $src/" esc($0) (crlf == "yes" ? " || copies" : "")
      print "  page = " esc($0)
      print "  dep = " shard($0) "/" esc($0)
      written = written " $dist/" esc($0)
      next
    }
    !($0 in page) {
      print "build $src/" esc($0) ": crlf $site/" esc($0)
      all = all " $src/" esc($0)
      next
    }
    {
      outs = outs " $src/" esc($0)
      ins = ins " $site/" esc($0)
      # The first copy of a chunk stands for all: ninja makes the outputs of an edge at once.
      if (n == 0) all = all " $src/" esc($0)
      if (++n == 64) chunk()
    }
    END {
      chunk()
      if (crlf == "yes") print "build copies: phony" all
      print "build $work/gate: gate" written
    }' "$work/pages" "$work/copies"
} > build.ninja
