#!/usr/bin/env bash
# Times the songbook at scale: the page made from a list of N songs
# (hyperfine, warm cache), then that page in the system's Chromium (load to
# first painted frame, and each keystroke of a search to its painted frame,
# on this CPU and slowed four times), and printed to PDF (time, pages and
# the renderer's peak memory).
#
#   bench/songbook/songbook_bench.sh <build folder> [songs ...]
#
# The list comes from a generated library (bench/catalogue's generator) run
# through titlar, kept under <build folder>/BL (or $TITLAR_BENCH_LIBRARIES)
# like the whole-program benchmark's.  The browser tests' npm packages must
# be installed (tools/install-packages.sh does it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 <build folder> [songs ...]}" && pwd)
shift
sizes=("$@")
((${#sizes[@]})) || sizes=(100000)
titlar=$build/catalogue/titlar
songbook=$build/songbook/songbook
make_library=$build/bench/catalogue/catalogue_bench_library
for p in "$titlar" "$songbook" "$make_library"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, songbook and catalogue_bench_library" >&2; exit 1; }
done
libraries=${TITLAR_BENCH_LIBRARIES:-$build/BL}
mkdir -p "$libraries"
out=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
trap 'rm -rf "$out"' EXIT

for n in "${sizes[@]}"; do
  lib=$libraries/L$n
  if [ ! -f "$lib/.complete" ]; then
    rm -rf "$lib"
    "$make_library" "$lib" "$n"
    touch "$lib/.complete"
  fi
  [ -f "$lib/LIST.ZU2" ] || (cd "$lib" && "$titlar" >/dev/null)
  echo "== $n songs: making the page"
  hyperfine -N --warmup 2 --runs 20 --export-json "$out/make.json" \
    "$songbook -o $out/songbook.html $lib/LIST.ZU2" >/dev/null
  node -e 'const r = require(process.argv[1]).results[0];
    const f = (s) => (s * 1000).toFixed(1);
    console.log(`songbook: mean ${f(r.mean)} ms, min ${f(r.min)} ms, max ${f(r.max)} ms (${r.times.length} runs)`);' "$out/make.json"
  ls -l "$out/songbook.html" | awk '{ printf "page: %.1f MB\n", $5 / 1e6 }'
  echo "== $n songs: the page in Chromium"
  node "$here/browser_bench.mjs" "$out/songbook.html" 5
  echo "== $n songs: the page in Chromium, its CPU slowed four times"
  SONGBOOK_BENCH_SLOWDOWN=4 node "$here/browser_bench.mjs" "$out/songbook.html" 3
  echo "== $n songs: printed to PDF"
  node "$here/print_bench.mjs" "$out/songbook.html" 1
done
