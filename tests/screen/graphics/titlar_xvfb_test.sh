#!/usr/bin/env bash
# titlar /G in a real SDL2 window on a virtual X display (Xvfb), over a
# copy of the demo library:
#   1. "/g" without any display runs in text mode, ends with status 3 (the
#      demo's "My Song.mid" has no 8.3 name and is left out, which the one
#      line on standard error says, after the line saying there is no
#      display and the run is on the console) and writes the lists; its
#      messages are the reference for step 3.
#   2b. Without any FONT18.DAT (neither the folder's nor the installed one),
#      or with a short one, the window run says once on stderr and in the
#      window's text that the frame's text cannot be drawn, and writes the
#      same lists.
#   2. Xvfb starts on a display number it picks itself (-displayfd).
#   3. titlar /G opens its window; once it waits for a key, a screenshot
#      of the window is checked by screen_window_check (frame, banner, the
#      messages in the text window down to "Press any key to continue...").
#   4. A key pressed in the window ends the program with status 3, the
#      window gone, and the same lists as the text-mode run.
#   5. Ctrl-C in the window, or SIGINT, during the key wait ends the run as
#      SIGINT does, the window gone and the working file deleted.
# Skips (77) while titlar or the demo library is missing, or a tool is.
#
#   titlar_xvfb_test.sh TITLAR MKFONT18 WINDOW_CHECK DEMO_DIR INSTALLED_FONT
# INSTALLED_FONT is where titlar looks for its installed FONT18.DAT: while
# a font is installed there, the run without any font cannot be made.
# With TITLAR_SCREENSHOT set, the screenshot is also copied there.
set -euo pipefail

titlar=$1 mkfont18=$2 checker=$3 demo=$4 installed_font=$5

skip() { echo "SKIP: $*"; exit 77; }
[ -x "$titlar" ] || skip "titlar is not built yet"
[ -d "$demo/SONG" ] || skip "the demo library is missing"
for tool in Xvfb xdotool import convert cmp realpath; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
titlar=$(realpath "$titlar") mkfont18=$(realpath "$mkfont18") checker=$(realpath "$checker")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
xvfb_pid="" titlar_pid=""
cleanup() {
  [ -n "$titlar_pid" ] && kill "$titlar_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$scratch/gfx.err" ] && cat "$scratch/gfx.err" >&2; exit 1; }

# Waits up to $1 tenths of a second for the command to succeed.
wait_for() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

lib="$scratch/lib"
cp -a "$demo" "$lib"
"$mkfont18" "$lib/FONT18.DAT" >/dev/null 2>"$scratch/mkfont18.err" || fail "mkfont18: $(cat "$scratch/mkfont18.err")"

# ---- 1. no display: text mode, the reference ------------------------------
status=0
(cd "$lib" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$titlar" /g \
   >"$scratch/text.log" 2>"$scratch/text.err" </dev/null) || status=$?
[ "$status" = 3 ] || fail "titlar /g without a display ended with status $status: $(cat "$scratch/text.err")"
[ "$(cat "$scratch/text.err")" = "titlar: no display for the graphics screen; running on the console
titlar: 1 file was left out of the lists; 1 MIDI file has the code of another (each is named in the output and in LIST.LOG)" ] ||
  fail "titlar /g without a display did not say it runs on the console: $(cat "$scratch/text.err")"
grep -q '^Scanning MIDI files' "$scratch/text.log" || fail "no phase messages in the text-mode run"
grep -q 'Press any key' "$scratch/text.log" && fail "the text-mode run waited for a key"
for f in LIST.TXT LIST.ZU2; do
  [ -s "$lib/$f" ] || fail "the text-mode run wrote no $f"
  mv "$lib/$f" "$scratch/text-$f"
done

# ---- 2. the virtual display ------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb_pid=$!
wait_for 100 test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.err")"
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# ---- 2b. a window without FONT18.DAT, and with a damaged one ---------------
# Said once, on standard error and in the window's text (which the log of a
# window run holds); the run goes on and writes the same lists.
fonts=(missing damaged)
if [ -e "$installed_font" ]; then
  echo "NOTE: $installed_font is installed: the run without any FONT18.DAT is not tried"
  fonts=(damaged)
fi
for font in "${fonts[@]}"; do
  nofont="$scratch/NF-${font:0:1}"  # an 8.3 name, as every folder on the way must have
  cp -a "$demo" "$nofont"
  if [ "$font" = damaged ]; then head -c 1000 "$lib/FONT18.DAT" >"$nofont/FONT18.DAT"; fi
  (cd "$nofont" && exec "$titlar" /G >"$scratch/nofont.log" 2>"$scratch/nofont.err" </dev/null) &
  titlar_pid=$!
  nofont_lists() { [ -s "$nofont/LIST.TXT" ] && [ ! -e "$nofont/LIST2.INX" ]; }
  wait_for 600 nofont_lists || fail "$font font: titlar never wrote its lists: $(cat "$scratch/nofont.err")"
  sleep 0.3
  kill -INT "$titlar_pid"
  wait "$titlar_pid" 2>/dev/null || true
  titlar_pid=""
  if [ "$font" = missing ]; then
    want="FONT18.DAT not found: the frame's title, banner and footer text cannot be drawn"
  else
    want="FONT18.DAT is damaged (1000 of 4608 bytes): the frame's title, banner and footer text cannot be drawn whole"
  fi
  [ "$(grep -c "^titlar: $want\$" "$scratch/nofont.err")" = 1 ] || fail "$font font: stderr says: $(cat "$scratch/nofont.err")"
  [ "$(grep -c "$want" "$scratch/nofont.log")" = 1 ] || fail "$font font: the window's text does not say it once: $(cat "$scratch/nofont.log")"
  cmp -s "$nofont/LIST.TXT" "$scratch/text-LIST.TXT" || fail "$font font: LIST.TXT differs"
done

# ---- 3. titlar /G in its window ---------------------------------------------
# The X and D-Bus libraries SDL loads keep allocations until the process
# ends; in a sanitizer build their leaks are not this program's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(cd "$lib" && exec "$titlar" /G >"$scratch/gfx.log" 2>"$scratch/gfx.err" </dev/null) &
titlar_pid=$!
window=""
find_window() { window=$(xdotool search --name '^TITLAR$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
wait_for 200 find_window || fail "no TITLAR window appeared: $(cat "$scratch/gfx.err")"
# The lists are written and the title index deleted just before the key
# wait; the window is then polled until it shows the wait's prompt.
lists_written() { [ -s "$lib/LIST.TXT" ] && [ ! -e "$lib/LIST2.INX" ]; }
wait_for 600 lists_written || fail "titlar never wrote its lists: $(cat "$scratch/gfx.err")"
find_window || fail "the TITLAR window has gone"
shown() {
  import -window "$window" "$scratch/shot.png" 2>/dev/null &&
    convert "$scratch/shot.png" "BMP3:$scratch/shot.bmp" &&
    "$checker" "$scratch/shot.bmp" "$scratch/text.log" >"$scratch/check.out" 2>&1
}
shown_ok=0
for ((try = 0; try < 25; try++)); do
  if shown; then shown_ok=1; break; fi
  sleep 0.2
done
cat "$scratch/check.out"
if [ -n "${TITLAR_SCREENSHOT:-}" ]; then cp "$scratch/shot.png" "$TITLAR_SCREENSHOT"; fi
[ "$shown_ok" = 1 ] || fail "the window does not show what was expected"
kill -0 "$titlar_pid" 2>/dev/null || fail "titlar did not wait for a key"

# ---- 4. a key in the window ends the run --------------------------------------
# The program may end and take its window with it before xdotool has sent
# the key's release, which xdotool reports as an error: the end is checked.
xdotool key --window "$window" space 2>/dev/null || true
ended() { ! kill -0 "$titlar_pid" 2>/dev/null; }
wait_for 100 ended || fail "titlar did not end after the key"
status=0
wait "$titlar_pid" || status=$?
titlar_pid=""
[ "$status" = 3 ] || fail "titlar /G ended with status $status: $(cat "$scratch/gfx.err")"
xdotool search --name '^TITLAR$' >/dev/null 2>&1 && fail "the window is still open"
for f in LIST.TXT LIST.ZU2; do
  cmp -s "$lib/$f" "$scratch/text-$f" || fail "$f of the window run differs from the text-mode run's"
done
for f in LIST.TMP LIST1.INX LIST2.INX; do
  [ -e "$lib/$f" ] && fail "$f was left behind"
done
# ---- 5. a break during the key wait ------------------------------------------
# Ctrl-C typed into the window, and SIGINT as from the terminal: the run ends
# as the signal ends it, the window closes, the working file is deleted.
for how in window-ctrl-c sigint; do
  rm -f "$lib"/LIST.*
  (cd "$lib" && exec "$titlar" /G >"$scratch/break.log" 2>"$scratch/gfx.err" </dev/null) &
  titlar_pid=$!
  wait_for 200 find_window || fail "$how: no TITLAR window appeared"
  wait_for 600 lists_written || fail "$how: titlar never wrote its lists"
  sleep 0.3
  find_window || fail "$how: the TITLAR window has gone"
  if [ "$how" = sigint ]; then
    kill -INT "$titlar_pid"
  else
    xdotool key --window "$window" ctrl+c 2>/dev/null || true
  fi
  wait_for 100 ended || fail "$how: titlar did not end"
  status=0
  wait "$titlar_pid" || status=$?
  titlar_pid=""
  [ "$status" = 130 ] || fail "$how: titlar ended with status $status, not as SIGINT ends a process (130)"
  xdotool search --name '^TITLAR$' >/dev/null 2>&1 && fail "$how: the window is still open"
  [ -e "$lib/LIST.TMP" ] && fail "$how: LIST.TMP was left behind"
done

echo "titlar /G: window, key, break and lists as expected"
