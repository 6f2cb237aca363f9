#!/usr/bin/env bash
# Installs the Debian packages that building and testing TITLAR need, those
# that are missing only (as root, or through sudo).  test.sh and demo.sh run
# it first; it is the one list of the project's packages (with the npm
# packages of tests/songbook, installed at the end).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev zlib1g-dev libfreetype-dev xfonts-thai-nectec xfonts-thai-etl console-setup-linux
          tmux xvfb xauth xdotool x11-apps imagemagick clang libclang-rt-14-dev valgrind hyperfine time strace
          chromium poppler-utils fonts-thai-tlwg tidy
          # the FAT32 and exFAT card tests: the images, and FUSE to mount them
          dosfstools fusefat exfatprogs exfat-fuse
          # bench/card: the slow card, a FUSE file system, and its test
          libfuse3-dev fuse3
          # tools/build-deb.sh: the Debian package's build, its check, and man to read its pages
          build-essential debhelper dpkg-dev lintian man-db)
# The songbook's browser tests run under node; a machine without it gets
# Debian's.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The songbook's browser test driver (puppeteer-core, which drives the
# chromium above and never fetches a browser), from its committed lock file.
songbook_tests=$(cd "$(dirname "$0")/../tests/songbook" && pwd)
if ! cmp -s "$songbook_tests/package-lock.json" "$songbook_tests/node_modules/.installed-lock.json"; then
  (cd "$songbook_tests" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$songbook_tests/package-lock.json" "$songbook_tests/node_modules/.installed-lock.json"
fi
