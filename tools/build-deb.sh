#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it as a user
# would (apt-get install ./titlar_...deb) and tries the installed programs,
# then removes it again:
#   1. dpkg-buildpackage -us -uc -b on a copy of the source (the work tree
#      stays clean); the package and its -dbgsym package land in build-deb/.
#   2. lintian on the .changes: any error or warning fails.
#   3. The package holds the three programs, stripped, their man pages and
#      the installed FONT18.DAT.
#   4. apt-get install ./titlar_VERSION_ARCH.deb; then, on copies of demo/
#      without a FONT18.DAT of their own: titlar in text mode; titlar /g in
#      a window under Xvfb, which must say once that it draws with the
#      installed font and show the same window as a run whose folder has
#      the FONT18.DAT the installed mkfont18 makes; songbook on the list;
#      man titlar, man songbook, man mkfont18; --version of each.
#   5. apt-get purge titlar: nothing of the package is left.
# Run as root (or with sudo at hand).  A titlar package installed before is
# not replaced, but under CI (CI=true), where it can only be a leftover of
# an earlier run of this script.
#
#   tools/build-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install-packages.sh

sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# While another apt or dpkg holds the lock, wait for it: failing, at the
# end, would leave the package installed.
apt_get() { $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

fail() { echo "build-deb: FAIL: $*" >&2; exit 1; }
say() { echo "build-deb: $*"; }

version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
out="$root/build-deb"
deb="$out/titlar_${version}_${arch}.deb"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: titlar runs below it
# apt reads the package as its own unprivileged user.
chmod 755 "$scratch"
installed_here=0 xvfb_pid="" titlar_pid=""
cleanup() {
  [ -n "$titlar_pid" ] && kill "$titlar_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if ((installed_here)); then apt_get purge -y -qq titlar >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---- 1. the package ------------------------------------------------------------
say "building titlar $version for $arch"
src="$scratch/titlar-src"
mkdir "$src"
# What git knows of (tracked, or new and not ignored): no build folders.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src" ||
  fail "cannot copy the source"
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$scratch/build.log" 2>&1 ||
  { tail -n 40 "$scratch/build.log" >&2; fail "dpkg-buildpackage failed (log above)"; }
rm -rf "$out"
mkdir -p "$out"
for f in "$scratch"/titlar*_"$version"_"$arch".*; do cp "$f" "$out/"; done
cp "$scratch/build.log" "$out/"
[ -f "$deb" ] || fail "no $(basename "$deb") was made"
[ -f "$out/titlar-dbgsym_${version}_${arch}.deb" ] || fail "no -dbgsym package was made"

# ---- 2. lintian ------------------------------------------------------------------
say "lintian"
# lintian warns that it runs as root, which CI does; that line is no finding.
lintian --fail-on error,warning --info "$out/titlar_${version}_${arch}.changes" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }
grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"
grep -v 'running with root privileges' "$scratch/lintian.log" || true
say "lintian: no error, no warning (the tags overridden, and why, are in debian/titlar.lintian-overrides)"

# ---- 3. what the package holds -------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/files"
for f in /usr/bin/titlar /usr/bin/songbook /usr/bin/mkfont18 \
         /usr/share/man/man1/titlar.1.gz /usr/share/man/man1/songbook.1.gz /usr/share/man/man1/mkfont18.1.gz \
         /usr/share/titlar/FONT18.DAT /usr/share/doc/titlar/copyright /usr/share/doc/titlar/changelog.Debian.gz; do
  grep -qx "$f" "$scratch/files" || fail "the package has no $f"
done
mkdir "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
for p in titlar songbook mkfont18; do
  readelf -S "$scratch/unpacked/usr/bin/$p" | grep -q '\.debug_info' && fail "$p is not stripped"
done
[ "$(stat -c %s "$scratch/unpacked/usr/share/titlar/FONT18.DAT")" = 4608 ] || fail "FONT18.DAT is not 4608 bytes"

# ---- 4. installed, as a user installs it ---------------------------------------
if dpkg-query -W -f='${Status}' titlar 2>/dev/null | grep -q 'install ok installed'; then
  [ "${CI:-}" = true ] || fail "a titlar package is installed already; remove it first (apt-get purge titlar)"
  say "replacing the titlar package an earlier run left installed"
fi
cp "$deb" "$scratch/"
chmod 644 "$scratch/$(basename "$deb")"
say "apt-get install ./$(basename "$deb")"
installed_here=1
(cd "$scratch" && apt_get install -y -qq "./$(basename "$deb")") >"$scratch/apt.log" 2>&1 || {
  # The package lists may be older than the dependencies' versions.
  apt_get update -qq &&
    (cd "$scratch" && apt_get install -y -qq "./$(basename "$deb")") >"$scratch/apt.log" 2>&1
} || { cat "$scratch/apt.log" >&2; fail "apt-get install failed"; }
# The programs as the package installed them, not another build's on the
# PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
for p in titlar songbook mkfont18; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p does not run from /usr/bin: $(command -v "$p" || echo missing)"
done

upstream=${version%-*}
[ "$(titlar --version)" = "TITLAR version $upstream" ] || fail "titlar --version says: $(titlar --version)"
[ "$(mkfont18 --version)" = "mkfont18 (TITLAR) $upstream" ] || fail "mkfont18 --version says: $(mkfont18 --version)"

# A fresh copy of the demo library, without a FONT18.DAT, as $scratch/lib:
# every run is made there, so that the lists store the same paths, and its
# copy is kept as $scratch/$1 afterwards (keep $1).
library() {
  rm -rf "$scratch/lib"
  cp -a "$root/demo" "$scratch/lib"
  rm -f "$scratch/lib/FONT18.DAT"
}
keep() { rm -rf "${scratch:?}/$1"; mv "$scratch/lib" "$scratch/$1"; }

# Text mode.  The demo's "My Song.mid" has no 8.3 name: status 3, the
# lists written with every other song.
say "titlar in text mode"
library
status=0
(cd "$scratch/lib" && titlar >"$scratch/text.log" 2>"$scratch/text.err" </dev/null) || status=$?
[ "$status" = 3 ] || fail "titlar ended with status $status: $(cat "$scratch/text.err")"
keep text
songs=$(find "$root/demo/SONG" -iname '*.mid' ! -name '* *' | wc -l)
[ "$(wc -l <"$scratch/text/LIST.TXT")" = "$songs" ] || fail "LIST.TXT does not list the demo's $songs songs"
[ "$(stat -c %s "$scratch/text/LIST.ZU2")" = $((256 * songs)) ] || fail "LIST.ZU2 is not $songs records"
grep -q 'Finished!!!!' "$scratch/text.log" || fail "the text-mode run did not finish: $(cat "$scratch/text.log")"

# songbook on that list.
say "songbook"
(cd "$scratch/text" && songbook --title "Demo" LIST.ZU2) >"$scratch/songbook.err" 2>&1 ||
  fail "songbook failed: $(cat "$scratch/songbook.err")"
first_code=$(head -n 1 "$scratch/text/LIST.TXT" | cut -d: -f1 | tr -d ' ')
grep -q "$first_code" "$scratch/text/songbook.html" || fail "songbook.html does not list $first_code"

# The manual pages.
for p in titlar songbook mkfont18; do
  [ "$(man -w "$p")" = "/usr/share/man/man1/$p.1.gz" ] || fail "man $p finds: $(man -w "$p" 2>&1)"
  MANWIDTH=80 man "$p" 2>"$scratch/man.err" >"$scratch/$p.man" ||
    fail "man $p: $(cat "$scratch/man.err")"
  [ -s "$scratch/man.err" ] && fail "man $p warns: $(cat "$scratch/man.err")"
  grep -q "^NAME" "$scratch/$p.man" || fail "man $p shows no page"
done
grep -q '/usr/share/titlar/FONT18.DAT' "$scratch/titlar.man" || fail "man titlar does not name the installed font"

# /g in a window under Xvfb, in a folder without its own FONT18.DAT.
for tool in Xvfb xdotool import compare convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-packages.sh installs it)"
done
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.err")"
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# Runs titlar /g in library $1 until it waits for its key, takes a picture
# of its window as $scratch/$1.png once the window stands still, and ends
# the run with a key (status 3).
window_run() {
  local lib="$scratch/lib" window="" status=0
  (cd "$lib" && exec titlar /g >"$scratch/$1.log" 2>"$scratch/$1.err" </dev/null) &
  titlar_pid=$!
  # The lists are written, and the title index deleted, just before the
  # key wait.
  lists_written() { [ -s "$lib/LIST.TXT" ] && [ ! -e "$lib/LIST2.INX" ]; }
  for ((i = 0; i < 300; i++)); do
    lists_written && break
    sleep 0.1
  done
  lists_written || fail "$1: titlar /g never wrote its lists: $(cat "$scratch/$1.err")"
  kill -0 "$titlar_pid" 2>/dev/null || fail "$1: titlar /g did not wait for its key: $(cat "$scratch/$1.err")"
  for ((i = 0; i < 100; i++)); do
    window=$(xdotool search --name '^TITLAR$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "$1: no TITLAR window"
  # The window shows a frame about 30 times a second: the picture is taken
  # once two in a row agree (a window not yet shown cannot be read).
  rm -f "$scratch/$1.png"
  for ((i = 0; i < 50; i++)); do
    sleep 0.2
    import -window "$window" "$scratch/$1.next.png" 2>/dev/null || continue
    if [ -f "$scratch/$1.png" ] &&
       [ "$(compare -metric AE "$scratch/$1.png" "$scratch/$1.next.png" null: 2>&1)" = 0 ]; then
      break
    fi
    mv "$scratch/$1.next.png" "$scratch/$1.png"
  done
  [ -f "$scratch/$1.png" ] || fail "$1: no picture of the window could be taken"
  xdotool key --window "$window" space 2>/dev/null || true
  wait "$titlar_pid" || status=$?
  titlar_pid=""
  [ "$status" = 3 ] || fail "$1: titlar /g ended with status $status: $(cat "$scratch/$1.err")"
  cmp -s "$lib/LIST.ZU2" "$scratch/text/LIST.ZU2" || fail "$1: LIST.ZU2 differs from the text-mode run's"
  keep "$1"
}

say "titlar /g under Xvfb, with the installed font"
library
window_run installed
want="titlar: no FONT18.DAT in this folder: the frame's text is drawn with /usr/share/titlar/FONT18.DAT"
[ "$(grep -cxF "$want" "$scratch/installed.err")" = 1 ] ||
  fail "titlar /g without a FONT18.DAT did not say once that it uses the installed one: $(cat "$scratch/installed.err")"
grep -q 'FONT18.DAT' "$scratch/installed.log" && fail "the window's text speaks of FONT18.DAT: $(cat "$scratch/installed.log")"

say "titlar /g under Xvfb, with the folder's own font"
library
(cd "$scratch/lib" && mkfont18 FONT18.DAT >/dev/null) || fail "the installed mkfont18 failed"
cmp -s "$scratch/lib/FONT18.DAT" /usr/share/titlar/FONT18.DAT || fail "mkfont18 makes another font than the installed one"
window_run own
[ -s "$scratch/own.err" ] && grep -q FONT18 "$scratch/own.err" && fail "a folder with its own font: $(cat "$scratch/own.err")"

# The frame's title is the one thing drawn in colour 4 (#AA0000): it is
# there, and the window is the same, pixel for pixel, either way.
title_pixels=$(convert "$scratch/installed.png" -fill black +opaque '#AA0000' -fill white -opaque '#AA0000' \
  -format '%[fx:round(mean*w*h)]' info:)
((title_pixels > 100)) || fail "the frame's title is not drawn ($title_pixels pixels of its colour)"
[ "$(compare -metric AE "$scratch/installed.png" "$scratch/own.png" null: 2>&1)" = 0 ] ||
  fail "the window with the installed font differs from the window with the folder's own"
cp "$scratch/installed.png" "$out/titlar-g-installed-font.png"

# ---- 5. removed ----------------------------------------------------------------
say "apt-get purge titlar"
apt_get purge -y -qq titlar >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get purge failed"; }
installed_here=0
for f in /usr/bin/titlar /usr/bin/songbook /usr/bin/mkfont18 /usr/share/titlar /usr/share/doc/titlar \
         /usr/share/man/man1/titlar.1.gz; do
  [ -e "$f" ] && fail "$f is left after the package was removed"
done
say "titlar $version: built, lintian clean, installed, tried and removed; the package is in build-deb/"
