#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing, builds,
# and runs every test.  With --sanitize the same tests run in a separate
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev zlib1g-dev libfreetype-dev xfonts-thai-nectec console-setup-linux
          tmux xvfb xauth xdotool x11-apps imagemagick clang libclang-rt-14-dev valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build
flags=()
if [ "${1:-}" = --sanitize ]; then
  build=build-sanitize
  flags=(-DTITLAR_SANITIZE=ON -DTITLAR_BENCH=OFF)
fi
cmake -S . -B "$build" -G Ninja -DTITLAR_WERROR=ON "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
