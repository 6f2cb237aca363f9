#!/usr/bin/env bash
# titlar and the graphics libraries it opens only for graphics mode:
#   1. titlar does not name libSDL2 or libfreetype among the libraries the
#      loader maps at start-up (each would bring dozens more with it).
#   2. With SDL2 absent from the system (hidden by an empty file mounted
#      over it in a mount namespace of this test's own), "/g" says there is
#      no display and runs on the console, exactly as a run without a
#      display does: same status, same output, same lists.
#   3. With FreeType absent, "/g" still opens the window (SDL's invisible
#      "dummy" driver, asked for by name) and writes the same lists; it
#      waits for its key until a SIGINT ends it.
# Steps 2 and 3 need mount namespaces (root); without them only step 1
# runs.  Skips (77) while titlar or the demo library is missing.
#
#   titlar_libraries_test.sh TITLAR DEMO_DIR
set -euo pipefail

titlar=$1 demo=$2

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$titlar" ] || skip "titlar is not built yet"
[ -d "$demo/SONG" ] || skip "the demo library is missing"
command -v readelf >/dev/null || skip "readelf is not installed"
titlar=$(realpath "$titlar")

# ---- 1. what the loader maps --------------------------------------------------
needed=$(readelf -d "$titlar" | grep NEEDED) || fail "readelf found no NEEDED entry in $titlar"
if grep -Ei 'libSDL2|libfreetype' <<<"$needed"; then
  fail "titlar links the graphics libraries at start-up"
fi

if ! unshare -m true 2>/dev/null; then
  echo "no mount namespaces here: the runs without the libraries are not tried"
  exit 0
fi

# The file the runtime loader finds for a soname.
library_file() {
  local path
  path=$(ldconfig -p | awk -v name="$1" '$1 == name && /x86-64/ { print $NF; exit }')
  [ -n "$path" ] || fail "the loader knows no $1"
  realpath "$path"
}
sdl=$(library_file libSDL2-2.0.so.0)
freetype=$(library_file libfreetype.so.6)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
titlar_pid=""
cleanup() {
  [ -n "$titlar_pid" ] && kill "$titlar_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Runs titlar in a fresh copy of the demo library, $scratch/LIB (the same
# DOS path for every run, which the output names), with the library file $2
# (or none) hidden; the rest are titlar's arguments.  The copy is kept as
# $scratch/$1, its output as $scratch/$1.out and .err.
run_in_copy() {
  local name=$1 hidden=$2; shift 2
  cp -a "$demo" "$scratch/LIB"
  local hide="true"
  [ -n "$hidden" ] && hide="mount --bind /dev/null '$hidden'"
  local status=0
  (cd "$scratch/LIB" &&
   exec unshare -m sh -c "$hide && exec \"\$0\" \"\$@\"" "$titlar" "$@" \
     >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null) || status=$?
  mv "$scratch/LIB" "$scratch/$name"
  return "$status"
}

same_lists() {
  for f in LIST.TXT LIST.ZU2; do
    [ -s "$scratch/$1/$f" ] || fail "$1: no $f"
    cmp -s "$scratch/$1/$f" "$scratch/$2/$f" || fail "$1: $f differs from the run $2"
  done
}

# ---- 2. no SDL2 ------------------------------------------------------------------
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
status=0; run_in_copy nodisplay "" /g || status=$?
reference_status=$status
grep -q '^titlar: no display for the graphics screen; running on the console$' "$scratch/nodisplay.err" ||
  fail "the run without a display did not say so: $(cat "$scratch/nodisplay.err")"
status=0; SDL_VIDEODRIVER=dummy run_in_copy nosdl "$sdl" /g || status=$?
[ "$status" = "$reference_status" ] ||
  fail "without SDL2 titlar /g ended with status $status, not $reference_status: $(cat "$scratch/nosdl.err")"
cmp -s "$scratch/nodisplay.err" "$scratch/nosdl.err" ||
  fail "without SDL2 standard error differs: $(cat "$scratch/nosdl.err")"
diff "$scratch/nodisplay.out" "$scratch/nosdl.out" >&2 || fail "without SDL2 the console output differs"
same_lists nosdl nodisplay

# ---- 3. no FreeType --------------------------------------------------------------
cp -a "$demo" "$scratch/LIB"
(cd "$scratch/LIB" &&
 exec env SDL_VIDEODRIVER=dummy unshare -m sh -c "mount --bind /dev/null '$freetype' && exec \"\$0\" /g" "$titlar" \
   >"$scratch/noft.out" 2>"$scratch/noft.err" </dev/null) &
titlar_pid=$!
# The lists are whole once both are there and the run waits for its key.
for ((i = 0; i < 300; i++)); do
  [ -s "$scratch/LIB/LIST.TXT" ] && [ -s "$scratch/LIB/LIST.ZU2" ] && break
  kill -0 "$titlar_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
kill -0 "$titlar_pid" 2>/dev/null || fail "without FreeType titlar /g ended before its key: $(cat "$scratch/noft.err")"
kill -INT "$titlar_pid"
status=0; wait "$titlar_pid" || status=$?
titlar_pid=""
mv "$scratch/LIB" "$scratch/noft"
[ "$status" = 130 ] || fail "without FreeType titlar /g ended with status $status on SIGINT: $(cat "$scratch/noft.err")"
grep -q 'no display' "$scratch/noft.err" && fail "without FreeType titlar /g did not open its window"
same_lists noft nodisplay
echo "titlar maps no graphics library at start-up, and runs without either"
