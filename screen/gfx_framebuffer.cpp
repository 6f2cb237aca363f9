// The graphics framebuffer (screen/gfx_framebuffer.h): pixels, lines and
// rectangles, and the hand-over of what was drawn to the window.
//
// Families:
//   gfx_framebuffer_reset, gfx_fill       the screen's pixels, for the console
//   scr_gfx_put_pixel, scr_set_colour, scr_rectangle, scr_move_to,
//   scr_line_to                           drawing into the framebuffer
//   scr_gfx_set_background                palette index 0
//   scr_gfx_changed, scr_gfx_present      showing the framebuffer
//   scr_gfx_save_image, scr_read_pixel    what tests read
#include "screen/gfx_framebuffer.h"

#include "screen/gfx_window.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

uint8_t gfx_framebuffer[SCR_WIDTH * SCR_HEIGHT];
bool gfx_cell_intact[SCR_GRAPHICS_ROWS][SCR_COLUMNS];

namespace {

constexpr int32_t kWidth = SCR_WIDTH;
constexpr int32_t kHeight = SCR_HEIGHT;

uint32_t gfx_background;  // 0x00BBGGRR, 6-bit components
uint8_t gfx_colour = 15;
int32_t gfx_pen_x;
int32_t gfx_pen_y;

inline void gfx_plot(int32_t x, int32_t y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    gfx_framebuffer[y * kWidth + x] = colour;
    gfx_cell_intact[y / GFX_CELL_HEIGHT][x / GFX_CELL_WIDTH] = false;
}

// Bresenham from (x1, y1) to (x2, y2), both ends included.
void gfx_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour) {
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = -std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        gfx_plot(x1, y1, colour);
        if (x1 == x2 && y1 == y2) break;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

}  // namespace

void gfx_framebuffer_reset() {
    std::memset(gfx_framebuffer, 0, sizeof gfx_framebuffer);
    gfx_background = 0;
    gfx_colour = 15;
    gfx_pen_x = 0;
    gfx_pen_y = 0;
}

void gfx_fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour) {
    x1 = std::max<int32_t>(x1, 0);
    y1 = std::max<int32_t>(y1, 0);
    x2 = std::min<int32_t>(x2, kWidth - 1);
    y2 = std::min<int32_t>(y2, kHeight - 1);
    if (x1 > x2 || y1 > y2) return;
    for (int32_t y = y1; y <= y2; ++y) {
        std::memset(gfx_framebuffer + y * kWidth + x1, colour, static_cast<size_t>(x2 - x1 + 1));
    }
    for (int32_t r = y1 / GFX_CELL_HEIGHT; r <= y2 / GFX_CELL_HEIGHT; ++r)
        for (int32_t c = x1 / GFX_CELL_WIDTH; c <= x2 / GFX_CELL_WIDTH; ++c) gfx_cell_intact[r][c] = false;
}

// ---- drawing ----------------------------------------------------------------

void scr_gfx_put_pixel(int16_t x, int16_t y, uint8_t colour) {
    gfx_plot(x, y, colour & 0x0F);
}

// A 16-colour screen has four planes: only the low four bits of a colour count.
void scr_set_colour(int16_t colour) { gfx_colour = static_cast<uint8_t>(colour & 0x0F); }

void scr_rectangle(int16_t fill, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    const int32_t left = std::min(x1, x2);
    const int32_t right = std::max(x1, x2);
    const int32_t top = std::min(y1, y2);
    const int32_t bottom = std::max(y1, y2);
    if (fill == SCR_FILL) {
        gfx_fill(left, top, right, bottom, gfx_colour);
    } else if (fill == SCR_OUTLINE) {
        gfx_fill(left, top, right, top, gfx_colour);
        gfx_fill(left, bottom, right, bottom, gfx_colour);
        gfx_fill(left, top, left, bottom, gfx_colour);
        gfx_fill(right, top, right, bottom, gfx_colour);
    } else {
        return;  // the library knows only these two
    }
    scr_gfx_changed();
}

void scr_move_to(int16_t x, int16_t y) {
    gfx_pen_x = x;
    gfx_pen_y = y;
}

void scr_line_to(int16_t x, int16_t y) {
    gfx_line(gfx_pen_x, gfx_pen_y, x, y, gfx_colour);
    gfx_pen_x = x;
    gfx_pen_y = y;
    scr_gfx_changed();
}

void scr_gfx_set_background(uint32_t colour) {
    gfx_background = colour;
    scr_gfx_changed();
}

// ---- showing it -------------------------------------------------------------

void scr_gfx_changed() {
    if (gfx_window_is_open() && gfx_window_frame_due())
        gfx_window_hand_over(gfx_framebuffer, gfx_background, false);
}

void scr_gfx_present() { gfx_window_hand_over(gfx_framebuffer, gfx_background, true); }

// ---- what tests read ----------------------------------------------------------

uint8_t scr_read_pixel(int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
    return gfx_framebuffer[y * kWidth + x];
}

int16_t scr_gfx_save_image(const char* linux_path) {
    return gfx_window_save_image(gfx_framebuffer, gfx_background, linux_path);
}
