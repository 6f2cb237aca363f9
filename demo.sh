#!/usr/bin/env bash
# Builds titlar and runs it on a scratch copy of the demo library in demo/,
# then shows the LIST.TXT it wrote, converted from TIS-620 to UTF-8.  The
# repository stays clean: the copy is scratch/demo, made afresh each run.
#
#   ./demo.sh              the console run
#   ./demo.sh --graphics   the framed 640x480 screen ("titlar /g"); press a
#                          key in the window at the end
set -euo pipefail
cd "$(dirname "$0")"

graphics=0
case "${1:-}" in
  "") ;;
  --graphics) graphics=1 ;;
  *) echo "usage: $0 [--graphics]" >&2; exit 2 ;;
esac

# The Debian packages of the build: test.sh holds the one list.
eval "$(awk '/^packages=\(/{p=1} p{print} p&&/\)[[:space:]]*$/{exit}' test.sh)"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTITLAR_TESTS=OFF -DTITLAR_BENCH=OFF >/dev/null
targets=(titlar)
if ((graphics)) && cmake --build "$build" --target help | grep -q '^mkfont18:'; then
  targets+=(mkfont18)
fi
cmake --build "$build" --target "${targets[@]}"

scratch=scratch/demo
rm -rf "$scratch"
mkdir -p scratch
cp -a demo "$scratch"
titlar="$PWD/$build/catalogue/titlar"

cd "$scratch"
status=0
if ((graphics)); then
  if [ -x "../../$build/tools/mkfont18" ]; then
    "../../$build/tools/mkfont18" FONT18.DAT
  fi
  "$titlar" /g || status=$?
else
  "$titlar" || status=$?
fi

echo
echo "titlar ended with exit status $status.  LIST.TXT in $scratch, as UTF-8:"
echo
if [ -f LIST.TXT ]; then
  iconv -f TIS-620 -t UTF-8 LIST.TXT | tr -d '\r'
fi
exit "$status"
