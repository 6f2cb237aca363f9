#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while from its
# seed corpus.  Ends with a failure when any target finds a crash, a leak, a
# hang or a broken check; the input that did it is kept under
# build-fuzz/artifacts/.
#
#   tests/fuzz/run.sh           # about a minute per target, as CI runs it
#   tests/fuzz/run.sh 3600      # an hour per target
#
# New inputs that reach further are collected in build-fuzz/corpus/<target>;
# copy the interesting ones into tests/fuzz/corpus/<target> to keep them.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DTITLAR_FUZZ=ON -DTITLAR_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_names fuzz_index fuzz_lyrics fuzz_songbook

declare -A max_len=([fuzz_names]=512 [fuzz_index]=4096 [fuzz_lyrics]=20000 [fuzz_songbook]=8192)
mkdir -p "$build/artifacts"
status=0
for target in fuzz_names fuzz_index fuzz_lyrics fuzz_songbook; do
  scratch="$build/corpus/$target"
  mkdir -p "$scratch"
  echo "== $target, ${seconds}s"
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" \
        "$scratch" "tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "== $target failed: see $build/$target.log and $build/artifacts/"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$target.log" || true
  fi
done
exit "$status"
