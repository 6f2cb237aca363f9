#!/usr/bin/env bash
# Times titlar /g in a real window on a virtual X display against the same
# run in text mode, on generated libraries:
#
#   bench/screen/graphics_run.sh <build folder> [songs ...]
#
# The graphics run is timed from its start to "Press any key to
# continue...": the prompt drops the keys typed before it, so a key is
# typed into the window every 20 ms until the run ends, which it does
# within one of those after it reaches the key wait (the time also holds
# closing the window, so it is never less than the true figure).  The text run writes to /dev/null.  hyperfine pairs the two,
# median of 5 runs after a warm-up each.  Goal: the graphics run at most
# 1.2 times the text run.  The libraries are those of
# bench/catalogue/whole_program.sh (<build folder>/BL, or
# $TITLAR_BENCH_LIBRARIES), made here when missing.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder> [songs ...]}" && pwd)
shift
sizes=("$@")
((${#sizes[@]})) || sizes=(100000)
titlar=$build/catalogue/titlar
mkfont18=$build/tools/mkfont18
make_library=$build/bench/catalogue/catalogue_bench_library
for p in "$titlar" "$mkfont18" "$make_library"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, mkfont18 and catalogue_bench_library" >&2; exit 1; }
done
for tool in Xvfb xdotool hyperfine; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
libraries=${TITLAR_BENCH_LIBRARIES:-$build/BL}
mkdir -p "$libraries"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start: $(cat "$scratch/xvfb.err")" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# One graphics run: titlar /g, a key typed into its window once it shows.
cat >"$scratch/graphics_run" <<'RUN'
#!/usr/bin/env bash
"$1" /g >/dev/null 2>&1 </dev/null &
pid=$!
window=""
for ((i = 0; i < 400; i++)); do
  window=$(xdotool search --name '^TITLAR$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.02
done
while [ -n "$window" ] && kill -0 "$pid" 2>/dev/null; do
  xdotool key --window "$window" space 2>/dev/null || true
  sleep 0.02
done
wait "$pid" || true
RUN
chmod +x "$scratch/graphics_run"

printf '%-8s %10s %12s %7s\n' songs text_s graphics_s ratio
for n in "${sizes[@]}"; do
  lib=$libraries/L$n
  if [ ! -f "$lib/.complete" ]; then
    rm -rf "$lib"
    "$make_library" "$lib" "$n"
    touch "$lib/.complete"
  fi
  [ -s "$lib/FONT18.DAT" ] || "$mkfont18" "$lib/FONT18.DAT" >/dev/null
  (cd "$lib" && hyperfine -N --warmup 1 --runs 5 --export-json "$scratch/t.json" \
     "$titlar" "$scratch/graphics_run $titlar" >/dev/null 2>"$scratch/hyperfine.err") ||
    { cat "$scratch/hyperfine.err" >&2; exit 1; }
  read -r text graphics < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"])' "$scratch/t.json")
  printf '%-8s %10.3f %12.3f %7.2f\n' "$n" "$text" "$graphics" "$(awk -v g="$graphics" -v t="$text" 'BEGIN {print g / t}')"
done
