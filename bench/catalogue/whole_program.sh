#!/usr/bin/env bash
# Times titlar against the baseline (bench/catalogue/baseline.cpp) on
# generated libraries and checks that both write byte-identical lists.
#
#   bench/catalogue/whole_program.sh <build folder> [size ...]
#
# A size is a number of songs (10000: SONG, LYRICS and CURSOR with 100
# subfolders each) or flat<number> (flat200000: every file directly in its
# media folder).  Without sizes: 10000 100000 200000 1000000 flat200000.
# TITLAR_BENCH_RUNS sets the number of timed pairs (default 5).
#
# The libraries are made once under <build folder>/BL (or
# $TITLAR_BENCH_LIBRARIES; about 1.2 GB of small files per 100,000 songs)
# and kept for later runs.  For each size it prints
#   - the wall time of titlar and of the baseline, medians of the timed
#     runs, warm cache, after one run of each not counted;
#   - ratio: the median of the ratios of pairs run one after the other,
#     which holds when the machine's speed drifts between pairs;
#   - system calls per song of each (strace -c -f, one run);
#   - peak resident memory of each (/usr/bin/time -v, one run).
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder> [size ...]}" && pwd)
shift
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 100000 200000 1000000 flat200000)
runs=${TITLAR_BENCH_RUNS:-5}
titlar=$build/catalogue/titlar
baseline=$build/bench/catalogue/catalogue_baseline
make_library=$build/bench/catalogue/catalogue_bench_library
for p in "$titlar" "$baseline" "$make_library"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, catalogue_baseline and catalogue_bench_library" >&2; exit 1; }
done
for tool in strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
# Short folder names keep the stored paths inside their fields wherever
# the build folder is.
libraries=${TITLAR_BENCH_LIBRARIES:-$build/BL}
mkdir -p "$libraries"

# Wall seconds of one run of a program in the current folder.
wall() {
  local start end
  start=$(date +%s%N)
  "$1" >/dev/null
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f\n", (e - s) / 1e9}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# System calls of one run, all threads.
syscalls() {
  local log
  log=$(mktemp)
  strace -f -c -o "$log" "$1" >/dev/null
  awk '$NF == "total" {print $(NF - 2) + 0}' "$log"
  rm -f "$log"
}

peak_kb() { /usr/bin/time -v "$1" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }

printf '%-11s %9s %10s %7s %13s %13s %12s %12s\n' songs titlar_s baseline_s ratio titlar_calls baseline_calls titlar_rss_kb baseline_rss_kb
for size in "${sizes[@]}"; do
  n=${size#flat}
  if [ "$size" = "$n" ]; then lib=$libraries/L$n; flat=(); else lib=$libraries/F$n; flat=(flat); fi
  if [ ! -f "$lib/.complete" ]; then
    rm -rf "$lib"
    "$make_library" "$lib" "$n" "${flat[@]}"
    touch "$lib/.complete"
  fi
  out=$(mktemp -d)
  (cd "$lib" && "$baseline" >/dev/null && cp LIST.ZU2 "$out/base.zu2" && cp LIST.TXT "$out/base.txt")
  (cd "$lib" && "$titlar" >/dev/null && cp LIST.ZU2 "$out/titlar.zu2" && cp LIST.TXT "$out/titlar.txt")
  cmp "$out/base.zu2" "$out/titlar.zu2" && cmp "$out/base.txt" "$out/titlar.txt" ||
    { echo "lists differ at $size songs" >&2; exit 1; }
  rm -rf "$out"

  cd "$lib"
  t_all=()
  b_all=()
  ratios=()
  for ((i = 0; i < runs; ++i)); do
    t=$(wall "$titlar")
    b=$(wall "$baseline")
    t_all+=("$t")
    b_all+=("$b")
    ratios+=("$(awk -v t="$t" -v b="$b" 'BEGIN {printf "%.4f\n", t / b}')")
  done
  t=$(printf '%s\n' "${t_all[@]}" | median)
  b=$(printf '%s\n' "${b_all[@]}" | median)
  r=$(printf '%s\n' "${ratios[@]}" | median)
  calls_t=$(syscalls "$titlar")
  calls_b=$(syscalls "$baseline")
  rss_t=$(peak_kb "$titlar")
  rss_b=$(peak_kb "$baseline")
  cd - >/dev/null
  printf '%-11s %9.3f %10.3f %7.3f %13.2f %13.2f %12s %12s\n' "$size" "$t" "$b" "$r" \
    "$(awk -v c="$calls_t" -v n="$n" 'BEGIN {print c / n}')" "$(awk -v c="$calls_b" -v n="$n" 'BEGIN {print c / n}')" \
    "$rss_t" "$rss_b"
done
