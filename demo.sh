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

tools/install-packages.sh

build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTITLAR_TESTS=OFF -DTITLAR_BENCH=OFF >/dev/null
cmake --build "$build" --target titlar mkfont18

# A fresh copy each run keeps the repository clean.  The installation's
# bitmap font is made from Debian's Thai bitmap font (xfonts-thai-nectec), as a new
# installation without its own FONT18.DAT would do.
scratch=scratch/demo
rm -rf "$scratch"
mkdir -p scratch
cp -a demo "$scratch"
"$build/tools/mkfont18" "$scratch/FONT18.DAT"
titlar="$PWD/$build/catalogue/titlar"

cd "$scratch"
# The copy's folder above is the drive root, as a card's top folder would
# be: the stored paths start \DEMO\..., wherever the repository lies.
status=0
if ((graphics)); then
  "$titlar" /g --root=.. || status=$?
else
  "$titlar" --root=.. || status=$?
fi

echo
echo "titlar ended with exit status $status.  LIST.TXT in $scratch, as UTF-8:"
echo
if [ -f LIST.TXT ]; then
  iconv -f TIS-620 -t UTF-8 LIST.TXT | tr -d '\r'
fi
# The demo library holds "My Song.mid", which has no 8.3 name, on purpose:
# status 3 (lists written, that file named and left out) is the demo working.
if [ "$status" = 3 ]; then
  exit 0
fi
exit "$status"
