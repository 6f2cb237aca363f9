#!/usr/bin/env bash
# Times titlar against the baseline (bench/catalogue/baseline.cpp) on
# generated libraries and checks that both write byte-identical lists.
#
#   bench/catalogue/whole_program.sh <build folder> [songs ...]
#
# The libraries are made once under <build folder>/BL (or
# $TITLAR_BENCH_LIBRARIES; about
# 1.2 GB of small files for 100,000 songs) and kept for later runs.
# Reports wall time (hyperfine, warm cache), the ratio to the baseline, and
# peak resident memory (/usr/bin/time -v).
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder> [songs ...]}" && pwd)
shift
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000)
titlar=$build/catalogue/titlar
baseline=$build/bench/catalogue/catalogue_baseline
make_library=$build/bench/catalogue/catalogue_bench_library
for p in "$titlar" "$baseline" "$make_library"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, catalogue_baseline and catalogue_bench_library" >&2; exit 1; }
done
# Short folder names keep the stored paths inside their fields wherever
# the build folder is.
libraries=${TITLAR_BENCH_LIBRARIES:-$build/BL}
mkdir -p "$libraries"

printf '%-8s %12s %12s %7s %14s %14s\n' songs titlar_s baseline_s ratio titlar_rss_kb baseline_rss_kb
for n in "${sizes[@]}"; do
  lib=$libraries/L$n
  if [ ! -f "$lib/.complete" ]; then
    rm -rf "$lib"
    "$make_library" "$lib" "$n"
    touch "$lib/.complete"
  fi
  out=$(mktemp -d)
  (cd "$lib" && "$baseline" >/dev/null && cp LIST.ZU2 "$out/base.zu2" && cp LIST.TXT "$out/base.txt")
  (cd "$lib" && "$titlar" >/dev/null && cp LIST.ZU2 "$out/titlar.zu2" && cp LIST.TXT "$out/titlar.txt")
  cmp "$out/base.zu2" "$out/titlar.zu2" && cmp "$out/base.txt" "$out/titlar.txt" ||
    { echo "lists differ at $n songs" >&2; exit 1; }

  (cd "$lib" && hyperfine -N --warmup 1 --runs 5 --export-csv "$out/t.csv" "$titlar" >/dev/null 2>"$out/hyperfine.err") || { cat "$out/hyperfine.err" >&2; exit 1; }
  (cd "$lib" && hyperfine -N --warmup 1 --runs 5 --export-csv "$out/b.csv" "$baseline" >/dev/null 2>"$out/hyperfine.err") || { cat "$out/hyperfine.err" >&2; exit 1; }
  t=$(awk -F, 'NR == 2 {print $2}' "$out/t.csv")
  b=$(awk -F, 'NR == 2 {print $2}' "$out/b.csv")
  rss_t=$(cd "$lib" && /usr/bin/time -v "$titlar" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  rss_b=$(cd "$lib" && /usr/bin/time -v "$baseline" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  printf '%-8s %12.3f %12.3f %7.2f %14s %14s\n' "$n" "$t" "$b" "$(awk -v t="$t" -v b="$b" 'BEGIN {print t / b}')" "$rss_t" "$rss_b"
  rm -rf "$out"
done
