#!/usr/bin/env bash
# Times titlar against the walk (bench/catalogue/baseline.cpp: the same job
# done as leanly as one thread can) and the floor (bench/catalogue/floor.cpp:
# the lyrics files alone, 128 bytes of each, read by many threads at once)
# on generated libraries, and checks that titlar and the walk write
# byte-identical lists.
#
#   bench/catalogue/whole_program.sh <build folder> [option ...] [size ...]
#
# A size is a number of songs (10000: SONG, LYRICS and CURSOR with 100
# subfolders each) or flat<number> (flat200000: every file directly in its
# media folder).  Without sizes: 10000 100000 200000 flat200000 1000000.
#
# Options:
#   --regimes=LIST   comma-separated, of
#                      warm         the library in the kernel's cache (the default)
#                      cold         the kernel's caches dropped before each run
#                                   (sync, then 3 into /proc/sys/vm/drop_caches;
#                                   needs root, and is skipped, saying so, without)
#                      card         the library on the slow card (bench/card),
#                                   serving many requests at once
#                      serial-card  the slow card serving one request at a time
#                      one-core     warm, with every program held to one processor
#                                   (taskset): titlar then starts no worker, so
#                                   its CPU against the walk's is what its own
#                                   work costs, with nothing spent on sharing it
#                    or all (the five).
#   --delay=US       the slow card's delay per open, read and folder read
#                    (200 microseconds unless told)
#   --runs=N         timed runs of each program (5 unless told, or
#                    $TITLAR_BENCH_RUNS)
#   --loaded         a busy loop on every core while the runs are timed, as
#                    on a machine that is doing other work
#   --no-counts      leave out the system calls and peak memory (one strace
#                    and one /usr/bin/time run of titlar and of the walk per
#                    size, warm)
#
# The floor reads with 32 threads on the local disk and 8 on a card.  Each
# program runs once untimed, then the three run in turn, titlar, the walk,
# the floor, once per timed run; the ratios are taken run by run and their
# median printed, which holds when the machine's speed drifts.  Wall times
# are medians of the timed runs, CPU the median of user + system seconds
# (all threads).
#
# The libraries are made once under <build folder>/BL (or
# $TITLAR_BENCH_LIBRARIES; about 1.2 GB of small files per 100,000 songs)
# and kept for later runs.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder> [option ...] [size ...]}" && pwd)
shift
sizes=()
regimes=(warm)
delay=200
runs=${TITLAR_BENCH_RUNS:-5}
loaded=0
counts=1
for arg in "$@"; do
  case $arg in
    --regimes=all) regimes=(warm cold card serial-card one-core) ;;
    --regimes=*) IFS=, read -r -a regimes <<<"${arg#--regimes=}" ;;
    --delay=*) delay=${arg#--delay=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --loaded) loaded=1 ;;
    --no-counts) counts=0 ;;
    --*) echo "unknown option $arg" >&2; exit 2 ;;
    *) sizes+=("$arg") ;;
  esac
done
((${#sizes[@]})) || sizes=(10000 100000 200000 flat200000 1000000)
for r in "${regimes[@]}"; do
  case $r in warm | cold | card | serial-card | one-core) ;; *) echo "unknown regime $r" >&2; exit 2 ;; esac
done
titlar=$build/catalogue/titlar
walk=$build/bench/catalogue/catalogue_baseline
floor=$build/bench/catalogue/catalogue_floor
make_library=$build/bench/catalogue/catalogue_bench_library
card=$build/bench/card/slow_card
for p in "$titlar" "$walk" "$floor" "$make_library"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, catalogue_baseline, catalogue_floor and catalogue_bench_library" >&2; exit 1; }
done
for tool in strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
# Short folder names keep the stored paths inside their fields wherever
# the build folder is.
libraries=${TITLAR_BENCH_LIBRARIES:-$build/BL}
mkdir -p "$libraries"
libraries=$(cd "$libraries" && pwd -P)
# titlar refuses a working folder below a folder the player could not name,
# so every folder on the way to the libraries needs a DOS 8.3 name.
IFS=/ read -r -a parts <<<"${libraries#/}"
for part in "${parts[@]}"; do
  if ! [[ $part =~ ^[A-Za-z0-9_~!#%\&@^\(\)-]{1,8}(\.[A-Za-z0-9_~!#%\&@^\(\)-]{1,3})?$ ]]; then
    echo "the libraries' folder $libraries passes through \"$part\", which has no DOS 8.3 name:" >&2
    echo "set TITLAR_BENCH_LIBRARIES to a folder whose path has only 8.3 names" >&2
    exit 1
  fi
done

# The one processor of the one-core regime: the first this script may use.
one_cpu=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//; s/[-,].*//') || one_cpu=""

can_drop=1
if [ "$(id -u)" != 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; then can_drop=0; fi
can_mount=1
if [ ! -x "$card" ] || [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then can_mount=0; fi

mounted=""
load_pids=()
cleanup() {
  if [ -n "$mounted" ]; then fusermount3 -u "$mounted" 2>/dev/null || true; fi
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

library_of() {
  local n=${1#flat}
  if [ "$1" = "$n" ]; then echo "$libraries/L$n"; else echo "$libraries/F$n"; fi
}

# Every library first, so that making them is never timed under load.
for size in "${sizes[@]}"; do
  n=${size#flat}
  lib=$(library_of "$size")
  flat=()
  [ "$size" = "$n" ] || flat=(flat)
  if [ ! -f "$lib/.complete" ]; then
    rm -rf "$lib"
    "$make_library" "$lib" "$n" "${flat[@]}"
    touch "$lib/.complete"
  fi
done

if ((loaded)); then
  for ((c = 0; c < $(nproc); ++c)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
fi

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One run of a program in the current folder: "wall cpu" in seconds.
timed() {
  local log start end
  log=$(mktemp)
  start=$(date +%s%N)
  if ! /usr/bin/time -o "$log" -f '%U %S' "$@" >/dev/null; then
    echo "$* failed in $PWD" >&2
    rm -f "$log"
    return 1
  fi
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" '{printf "%.4f %.4f\n", (e - s) / 1e9, $1 + $2}' "$log"
  rm -f "$log"
}

# Before each run of the cold regime.
prepare() {
  if [ "$1" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
}

syscalls() {
  local log
  log=$(mktemp)
  strace -f -c -o "$log" "$@" >/dev/null
  awk '$NF == "total" {print $(NF - 2) + 0}' "$log"
  rm -f "$log"
}

peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }

echo "runs $runs, $(nproc) cores$( ((loaded)) && echo ", loaded: a busy loop on every core"), card delay ${delay} us; wall and cpu (user+sys) in seconds, medians; ratios: medians of the per-run ratios"
printf '%-11s %-11s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' songs regime titlar walk floor titlar walk floor t/walk t/walk t/floor
printf '%-11s %-11s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' "" "" wall wall wall cpu cpu cpu wall cpu wall
count_lines=()
for size in "${sizes[@]}"; do
  n=${size#flat}
  lib=$(library_of "$size")
  out=$(mktemp -d)
  (cd "$lib" && "$walk" >/dev/null && cp LIST.ZU2 "$out/walk.zu2" && cp LIST.TXT "$out/walk.txt")
  (cd "$lib" && "$titlar" >/dev/null && cp LIST.ZU2 "$out/titlar.zu2" && cp LIST.TXT "$out/titlar.txt")
  cmp "$out/walk.zu2" "$out/titlar.zu2" && cmp "$out/walk.txt" "$out/titlar.txt" ||
    { echo "lists differ at $size songs" >&2; exit 1; }
  rm -rf "$out"

  for regime in "${regimes[@]}"; do
    where=$lib
    threads=32
    pin=()
    case $regime in
      one-core)
        if [ -z "$one_cpu" ]; then
          printf '%-11s %-11s cannot hold a program to one processor here (needs taskset): skipped\n' "$size" "$regime"
          continue
        fi
        pin=(taskset -c "$one_cpu") ;;
      cold)
        if ((!can_drop)); then
          printf '%-11s %-11s cannot drop the kernel'"'"'s caches here (needs root and a writable /proc/sys/vm/drop_caches): skipped\n' "$size" "$regime"
          continue
        fi ;;
      card | serial-card)
        if ((!can_mount)); then
          printf '%-11s %-11s no slow card here (needs bench/card/slow_card built with libfuse3, /dev/fuse and fusermount3): skipped\n' "$size" "$regime"
          continue
        fi
        threads=8
        where=$libraries/c${lib##*/}
        mkdir -p "$where"
        serial=()
        [ "$regime" = serial-card ] && serial=(-s)
        "$card" --delay="$delay" "$lib" "$where" "${serial[@]}"
        mounted=$where ;;
    esac
    cd "$where"
    t_wall=() t_cpu=() w_wall=() w_cpu=() f_wall=() f_cpu=() r_wall=() r_cpu=() r_floor=()
    for ((i = 0; i <= runs; ++i)); do
      prepare "$regime"; r=$(timed "${pin[@]}" "$titlar") || exit 1; read -r tw tc <<<"$r"
      prepare "$regime"; r=$(timed "${pin[@]}" "$walk") || exit 1; read -r ww wc <<<"$r"
      prepare "$regime"; r=$(timed "${pin[@]}" "$floor" "$threads") || exit 1; read -r fw fc <<<"$r"
      ((i)) || continue  # the first round is not counted
      t_wall+=("$tw") t_cpu+=("$tc") w_wall+=("$ww") w_cpu+=("$wc") f_wall+=("$fw") f_cpu+=("$fc")
      r_wall+=("$(awk -v a="$tw" -v b="$ww" 'BEGIN {printf "%.4f\n", a / b}')")
      r_cpu+=("$(awk -v a="$tc" -v b="$wc" 'BEGIN {printf "%.4f\n", (b > 0 ? a / b : 0)}')")
      r_floor+=("$(awk -v a="$tw" -v b="$fw" 'BEGIN {printf "%.4f\n", a / b}')")
    done
    m() { printf '%s\n' "$@" | median; }
    printf '%-11s %-11s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n' "$size" "$regime" \
      "$(m "${t_wall[@]}")" "$(m "${w_wall[@]}")" "$(m "${f_wall[@]}")" \
      "$(m "${t_cpu[@]}")" "$(m "${w_cpu[@]}")" "$(m "${f_cpu[@]}")" \
      "$(m "${r_wall[@]}")" "$(m "${r_cpu[@]}")" "$(m "${r_floor[@]}")"
    if [ "$regime" = warm ] && ((counts)); then
      calls_t=$(syscalls "$titlar")
      calls_w=$(syscalls "$walk")
      count_lines+=("$(printf '%-11s %13.2f %13.2f %14s %14s' "$size" \
        "$(awk -v c="$calls_t" -v n="$n" 'BEGIN {print c / n}')" "$(awk -v c="$calls_w" -v n="$n" 'BEGIN {print c / n}')" \
        "$(peak_kb "$titlar")" "$(peak_kb "$walk")")")
    fi
    cd - >/dev/null
    if [ -n "$mounted" ]; then
      fusermount3 -u "$mounted"
      mounted=""
    fi
  done
done
if ((${#count_lines[@]})); then
  echo
  echo "warm, one run each: system calls per song (strace -f -c) and peak resident memory"
  printf '%-11s %13s %13s %14s %14s\n' songs titlar_calls walk_calls titlar_rss_kb walk_rss_kb
  printf '%s\n' "${count_lines[@]}"
fi
