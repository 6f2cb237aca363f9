#!/usr/bin/env bash
# titlar /G started from a real terminal (tmux) with its window on a virtual
# X display (Xvfb), over a library that names a few hundred skipped files:
#   1. The same run with its output in a file: the log of a window run.
#   2. From the terminal: keys typed into the window while the run goes on
#      do not answer "Press any key to continue...": the run still waits
#      once its lists are written, and ends on a key pressed then.
#   3. When the window has closed, the terminal (its history and screen)
#      holds the run's text line for line as the log holds it, every
#      skipped name among it, and then what the shell writes next.
# Skips (77) while titlar is missing, or a tool is.
#
#   titlar_terminal_xvfb_test.sh TITLAR DEMO_DIR
set -euo pipefail

titlar=$1 demo=$2

skip() { echo "SKIP: $*"; exit 77; }
[ -x "$titlar" ] || skip "titlar is not built yet"
[ -d "$demo/SONG" ] || skip "the demo library is missing"
for tool in Xvfb xdotool tmux realpath; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
titlar=$(realpath "$titlar")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
socket="titlar-gterm-$$"
xvfb_pid="" titlar_pid=""
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "$titlar_pid" ] && kill "$titlar_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A library large enough for keys to be typed while it is scanned, with
# 300 files that have no DOS 8.3 name.
lib="$scratch/lib"
cp -a "$demo" "$lib"
mkdir -p "$lib/SONG/MANY" "$lib/LYRICS/MANY"
for ((i = 20000; i < 50000; i++)); do
  : >"$lib/SONG/MANY/$i.MID"
  printf 'TITLE %s\r\nSINGER\r\n' "$i" >"$lib/LYRICS/MANY/$i.LYR"
done
for ((i = 100; i < 400; i++)); do : >"$lib/SONG/My Song $i.mid"; done

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb_pid=$!
wait_for 100 test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.err")"
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

window=""
find_window() { window=$(xdotool search --name '^TITLAR$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
lists_written() { [ -s "$lib/LIST.TXT" ] && [ ! -e "$lib/LIST2.INX" ]; }
gone() { ! find_window; }

# ---- 1. the log of a window run ------------------------------------------------
(cd "$lib" && exec "$titlar" /G >"$scratch/gfx.log" 2>"$scratch/gfx.err" </dev/null) &
titlar_pid=$!
wait_for 200 find_window || fail "no TITLAR window appeared: $(cat "$scratch/gfx.err")"
wait_for 600 lists_written || fail "titlar never wrote its lists: $(cat "$scratch/gfx.err")"
sleep 0.3
xdotool key --window "$window" space 2>/dev/null || true
status=0
wait "$titlar_pid" || status=$?
titlar_pid=""
[ "$status" = 3 ] || fail "the logged run ended with status $status: $(cat "$scratch/gfx.err")"
[ "$(grep -c 'Skipped \[.*My Song [0-9]*\.mid\]: not a DOS 8.3 name$' "$scratch/gfx.log")" = 300 ] ||
  fail "the log does not name the 300 skipped files"
rm -f "$lib"/LIST.*

# ---- 2. from the terminal, keys typed during the run ------------------------
# A shell without job control, which waits for the run even while it is
# held still; standard error goes aside, the terminal holds the console.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$lib" \
  "env -u NO_COLOR '$titlar' /G 2>'$scratch/term.err'; echo STATUS=\$?; sleep 60"
# The run is held still while the keys are typed, so that they come before
# the prompt however fast it is; its window takes them as it goes on.
for ((i = 0; i < 1000; i++)); do find_window && break; sleep 0.01; done
[ -n "$window" ] || fail "no TITLAR window appeared from the terminal"
run_pid=$(xdotool getwindowpid "$window")
kill -STOP "$run_pid"
lists_written && { kill -CONT "$run_pid"; fail "the run wrote its lists before the keys were typed: make the library larger"; }
xdotool key --window "$window" a b Return 2>/dev/null || true
kill -CONT "$run_pid"
wait_for 600 lists_written || fail "titlar never wrote its lists from the terminal"
sleep 0.5
pane() { tmux -L "$socket" capture-pane -p -S -; }
pane | grep -q "^STATUS=[0-9]" && { pane >&2; fail "keys typed during the run answered the prompt"; }
find_window || fail "the window closed before a key was pressed at the prompt"
xdotool key --window "$window" space 2>/dev/null || true
ended() { pane | grep -q '^STATUS=[0-9]'; }
wait_for 100 ended || fail "titlar did not end after the key"
wait_for 50 gone || fail "the window is still open"

# ---- 3. the terminal holds the run's text ------------------------------------
# The pane from its first line to the status against the log at the
# terminal's width (the text is ASCII), trailing blanks dropped as a
# capture drops them.
pane | sed -n '1,/^STATUS=[0-9]/p' | sed '$d' >"$scratch/pane.txt"
fold -w 80 "$scratch/gfx.log" | sed 's/ *$//' >"$scratch/log.txt"
if ! cmp -s "$scratch/pane.txt" "$scratch/log.txt"; then
  diff "$scratch/log.txt" "$scratch/pane.txt" | head -20 >&2
  fail "the terminal does not hold the run's text as the log does"
fi
pane | grep -q '^STATUS=3$' || fail "the run from the terminal did not end with status 3"

echo "titlar /G from a terminal: keys typed during the run ignored, the run's text kept"
