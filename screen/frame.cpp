// The fixed decoration of the graphics screen: a raised light-grey frame, a
// sunken blue panel inside it, the title in the grey band above the panel,
// and at the panel's foot a yellow rule with the two notice lines under it.
//
// With the corners (0, 0) and (639, 479): the panel spans (10, 30) to
// (629, 469); the title's rows are 8..25 centred on column 319; the English
// notice takes rows 431..448, the Thai one rows 449..466, and the rule is
// row 429 from column 50 to column 589.  The console text window of rows
// 3..26, columns 8..76 (pixels 56..607 by 32..415) lies inside the panel,
// above the rule.
#include "screen/frame.h"

#include "dos/dos.h"
#include "screen/font.h"
#include "screen/gfx_frame.h"
#include "screen/screen.h"

namespace {

constexpr int16_t kBlue = 1;
constexpr int16_t kRed = 4;
constexpr int16_t kLightGrey = 7;
constexpr int16_t kDarkGrey = 8;
constexpr int16_t kLightRed = 12;
constexpr int16_t kYellow = 14;
constexpr int16_t kWhite = 15;

constexpr const char* kEnglishNotice = "Copyright (C) 1998 ZUNA Co., Ltd. All rights reserved.";
// "สงวนลิขสิทธิ์ตามกฎหมาย" (all rights reserved under the law), TIS-620.
constexpr const char* kThaiNotice =
    "\xCA\xA7\xC7\xB9\xC5\xD4\xA2\xCA\xD4\xB7\xB8\xD4\xEC\xB5\xD2\xC1\xA1\xAE\xCB\xC1\xD2\xC2";

// A line through a, b and c.
void frame_polyline(int16_t colour, int16_t ax, int16_t ay, int16_t bx, int16_t by, int16_t cx,
                    int16_t cy) {
    scr_set_colour(colour);
    scr_move_to(ax, ay);
    scr_line_to(bx, by);
    scr_line_to(cx, cy);
}

}  // namespace

const char* frame_english_notice() { return kEnglishNotice; }
const char* frame_thai_notice() { return kThaiNotice; }

void draw_title_frame(const char* title, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    // Light top and left edges over dark right and bottom ones look raised.
    scr_set_colour(kLightGrey);
    scr_rectangle(SCR_FILL, x1, y1, x2, y2);
    frame_polyline(kWhite, x1, y2, x1, y1, x2, y1);
    frame_polyline(kDarkGrey, x2, y1, x2, y2, x1, y2);

    // The panel the other way round looks sunken.
    const int16_t ix1 = static_cast<int16_t>(x1 + 10);
    const int16_t iy1 = static_cast<int16_t>(y1 + 30);
    const int16_t ix2 = static_cast<int16_t>(x2 - 10);
    const int16_t iy2 = static_cast<int16_t>(y2 - 10);
    scr_set_colour(kBlue);
    scr_rectangle(SCR_FILL, ix1, iy1, ix2, iy2);
    frame_polyline(kDarkGrey, ix1, iy2, ix1, iy1, ix2, iy1);
    frame_polyline(kWhite, ix2, iy1, ix2, iy2, ix1, iy2);

    const int16_t cx = static_cast<int16_t>((ix1 + ix2) / 2);
    font_draw_centred(cx, static_cast<int16_t>(y1 + 8), title, kRed);
    font_draw_centred(cx, static_cast<int16_t>(y2 - 48), kEnglishNotice, kWhite);
    font_draw_centred(cx, static_cast<int16_t>(y2 - 30), kThaiNotice, kLightRed);

    scr_set_colour(kYellow);
    scr_move_to(static_cast<int16_t>(x1 + 50), static_cast<int16_t>(y2 - 50));
    scr_line_to(static_cast<int16_t>(x2 - 50), static_cast<int16_t>(y2 - 50));
}

void draw_status_bar(int16_t y, const char* text) {
    scr_set_colour(kBlue);
    scr_rectangle(SCR_FILL, 40, y, 600, static_cast<int16_t>(y + 20));
    font_draw_centred(320, y, text, kYellow);
    wait_ticks(50);
}

bool frame_wait_over(uint32_t start, uint32_t now, int32_t n) {
    // The time gone by, not the clock's value, is compared with n: the
    // clock's signed value turns negative after 24.8 days, and a target
    // past that point would make a late wait end at once.
    if (n <= 0) return true;
    return now - start >= static_cast<uint32_t>(n);
}

void wait_ticks(int32_t n) {
    const uint32_t start = dos_clock_ms();
    while (!frame_wait_over(start, dos_clock_ms(), n)) {
    }
}
