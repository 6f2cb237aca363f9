#!/usr/bin/env bash
# Makes the pictures of the graphics screen and of FONT18.DAT in docs/:
#
#   docs/make-graphics-pictures.sh <build folder>
#
#   docs/titlar-g.png     titlar /g in its window under Xvfb (scale 2) at
#                         "Press any key to continue...", on a copy of the
#                         demo library with a Thai folder, SONG\ลูกทุ่ง,
#                         holding a song and a file with no 8.3 name
#   docs/font18-sheet.png the FONT18.DAT mkfont18 makes: the alphabet, the
#                         marks over letters, close pairs and the demo
#                         titles, drawn by the program's renderer (2x)
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
docs=$(cd "$(dirname "$0")" && pwd)
demo=$docs/../demo
titlar=$build/catalogue/titlar mkfont18=$build/tools/mkfont18 sheet=$build/tests/tools/font18_sheet
for p in "$titlar" "$mkfont18" "$sheet"; do
  [ -x "$p" ] || { echo "missing $p: build titlar, mkfont18 and font18_sheet" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/TLXXXXXX")  # an 8.3 name: DOS has a path for it
xvfb_pid="" titlar_pid=""
cleanup() {
  [ -n "$titlar_pid" ] && kill "$titlar_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

lib=$scratch/KARAOKE
cp -a "$demo" "$lib"
"$mkfont18" "$lib/FONT18.DAT" >/dev/null
thai=ลูกทุ่ง
mkdir -p "$lib/SONG/$thai" "$lib/LYRICS/$thai" "$lib/CURSOR/$thai"
cp "$demo/SONG/THAI/00009.MID" "$lib/SONG/$thai/00012.MID"
cp "$demo/CURSOR/THAI/00009.CUR" "$lib/CURSOR/$thai/00012.CUR"
printf 'สาวบ้านนา\nนักร้องสมมุติ\n' | iconv -f UTF-8 -t TIS-620 >"$lib/LYRICS/$thai/00012.LYR"
cp "$demo/SONG/THAI/00009.MID" "$lib/SONG/$thai/เพลงใหม่ ยาว.mid"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
(cd "$lib" && exec "$titlar" --root="$scratch" /g >/dev/null 2>&1 </dev/null) &
titlar_pid=$!
window=""
for ((i = 0; i < 200; i++)); do
  window=$(xdotool search --name '^TITLAR$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
for ((i = 0; i < 200; i++)); do
  [ -s "$lib/LIST.TXT" ] && [ ! -e "$lib/LIST2.INX" ] && break
  sleep 0.1
done
sleep 0.5  # the last frame
import -window "$window" "$scratch/shot.png"
convert "$scratch/shot.png" -colors 16 "PNG8:$docs/titlar-g.png"
xdotool key --window "$window" space 2>/dev/null || true
wait "$titlar_pid" || true
titlar_pid=""

iconv -f UTF-8 -t TIS-620 >"$scratch/sheet.txt" <<'SHEET'
# Consonants, side by side and spaced
กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรฤลฦวศษสหฬอฮ
ก ข ฃ ค ฅ ฆ ง จ ฉ ช ซ ฌ ญ ฎ ฏ ฐ ฑ ฒ ณ ด ต ถ ท ธ น บ ป ผ ฝ พ ฟ ภ ม ย ร
ฤ ล ฦ ว ศ ษ ส ห ฬ อ ฮ   ะ า ำ เ แ โ ใ ไ ๅ ๆ ฯ ฿ ๏ ๐๑๒๓๔๕๖๗๘๙ ๚ ๛
# Vowels and tone marks over and under a letter
กั กิ กี กึ กื กุ กู ก็ ก่ ก้ ก๊ ก๋ ก์ กิ่ กี้ กุ่ กู้ ปิ่น ฟ้า ญู ฎุ
# Pairs that stood close
นน นส วน นล ถน ณน ษษ ทท บบ
# The demo library's titles and artists
กุหลาบแดง - ลูกทุ่งตัวอย่าง
ใจเดียว - วงดนตรีตัวอย่าง
เพลงรัก - สุนทราภรณ์
แม่ไม้เพลงไทย - ครูเพลง
ลมหนาว - นักร้องสมมุติ
โอ้ละหนอ - วงโปรด
Happy Birthday - Moon River - Yesterday Once More
SHEET
(cd "$lib" && "$sheet" "$scratch/sheet.bmp" <"$scratch/sheet.txt")
convert "$scratch/sheet.bmp" -crop 640x392+0+0 +repage -filter point -resize 200% -colors 16 "PNG8:$docs/font18-sheet.png"
echo "wrote $docs/titlar-g.png and $docs/font18-sheet.png"
