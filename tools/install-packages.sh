#!/usr/bin/env bash
# Installs the Debian packages that building and testing TITLAR need, those
# that are missing only (as root, or through sudo).  test.sh and demo.sh run
# it first; it is the one list of the project's packages.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev zlib1g-dev libfreetype-dev xfonts-thai-nectec console-setup-linux
          tmux xvfb xauth xdotool x11-apps imagemagick clang libclang-rt-14-dev valgrind hyperfine time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
