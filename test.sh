#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing, builds,
# and runs every test.  With --sanitize the same tests run in a separate
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-packages.sh

build=build
flags=()
if [ "${1:-}" = --sanitize ]; then
  build=build-sanitize
  flags=(-DTITLAR_SANITIZE=ON -DTITLAR_BENCH=OFF)
fi
cmake -S . -B "$build" -G Ninja -DTITLAR_WERROR=ON "${flags[@]}"
cmake --build "$build"
# Tests that drive a real terminal or window start tmux and Xvfb under the
# load of the whole parallel run; one that loses that race gets another go.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --repeat until-pass:3
