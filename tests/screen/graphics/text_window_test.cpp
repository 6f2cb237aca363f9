// Console text in graphics mode, through the text console's own calls: the
// driver's text window (rows 3..26, columns 8..76) is painted and scrolled
// in pixels 56..607 by 32..415 and nowhere else, each written cell whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx_test_util.h"
#include "screen/font.h"
#include "screen/frame.h"
#include "screen/text_internal.h"

namespace {

using gfx_test::Picture;

TEST(ScreenGraphicsTextWindow, TextScrollsInsideTheWindowOnly) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    scr_text_start_on(-1, SCR_OUT_NONE, 0);
    ASSERT_EQ(scr_set_video_mode(SCR_MODE_GRAPHICS), SCR_GRAPHICS_ROWS);
    scr_set_colour(5);
    scr_rectangle(SCR_FILL, 0, 0, 639, 479);
    scr_set_text_window(3, 8, 26, 76);
    // 40 lines of 60 characters and one of 75, which wraps: the window of
    // 24 rows scrolls 18 times.
    for (int i = 1; i <= 40; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "Line %02d %s\n", i, "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        scr_set_text_colour(static_cast<int16_t>(i % 2 ? 7 : 2));
        scr_out_text(line);
    }
    scr_out_text("The last line is longer than the window's 69 columns, so it wraps round.");

    const Picture after = gfx_test::screen_now();
    int cells_with_ink = 0;
    for (int y = 0; y < gfx_test::kHeight; ++y) {
        for (int x = 0; x < gfx_test::kWidth; ++x) {
            const bool inside = x >= 56 && x <= 607 && y >= 32 && y <= 415;
            if (!inside) {
                ASSERT_EQ(after.at(x, y), 5) << "outside the window at " << x << "," << y;
            }
        }
    }
    // Inside, each written cell shows what the text screen holds: ink in the
    // cell's colour where it holds a character, colour 0 around it.
    for (int16_t row = 3; row <= 26; ++row) {
        for (int16_t column = 8; column <= 76; ++column) {
            uint8_t ch = 0, colour = 0;
            scr_read_cell(row, column, &ch, &colour);
            if (colour == 0) {
                // Never written: what stood there, moved up by the
                // scrolling (colour 5), or a row the scrolling blanked.
                const uint8_t first = after.at((column - 1) * 8, (row - 1) * 16);
                EXPECT_TRUE(first == 5 || first == 0) << "row " << row << " column " << column;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 8; ++x)
                        ASSERT_EQ(after.at((column - 1) * 8 + x, (row - 1) * 16 + y), first);
                continue;
            }
            int ink = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const uint8_t c = after.at((column - 1) * 8 + x, (row - 1) * 16 + y);
                    if (c == 0) continue;
                    ASSERT_EQ(c, colour) << "row " << row << " column " << column;
                    ++ink;
                }
            }
            const bool blank = ch == ' ';
            EXPECT_EQ(ink > 0, !blank) << "row " << row << " column " << column << " '" << char(ch) << "'";
            cells_with_ink += ink > 0;
        }
    }
    EXPECT_GT(cells_with_ink, 22 * 50);
    // The last lines stand at the window's foot: "Line 40" two rows up.
    uint8_t ch = 0, colour = 0;
    scr_read_cell(24, 13, &ch, &colour);
    EXPECT_EQ(ch, '4');
    EXPECT_EQ(colour, 2);
    scr_set_video_mode(SCR_MODE_TEXT);
    scr_finish();
}

// The banner is drawn with the Thai font from pixel column 40, left of the
// window's first column (56): when the window scrolls, what it drew there
// goes up with its lines and out at the top, and the margin ends as the
// frame alone draws it.
TEST(ScreenGraphicsTextWindow, ScrollingLeavesNoBannerInTheMargin) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Every glyph a solid block, so the banner inks every pixel it covers.
    std::memset(font_glyph_table, 0xFF, sizeof font_glyph_table);
    scr_text_start_on(-1, SCR_OUT_NONE, 0);
    ASSERT_EQ(scr_set_video_mode(SCR_MODE_GRAPHICS), SCR_GRAPHICS_ROWS);
    scr_set_text_window(3, 8, 26, 76);
    draw_title_frame("ZUNA KARAOKE", 0, 0, 639, 479);
    const Picture frame = gfx_test::screen_now();
    for (int line = 0; line < 6; ++line)
        font_draw_text(40, static_cast<int16_t>(40 + 18 * line), "ZUNA Vocarino Karaoke", static_cast<uint8_t>(10 + line % 4));
    EXPECT_EQ(scr_read_pixel(40, 40), 10);  // the banner stands in the margin
    scr_set_text_position(10, 0);
    for (int i = 1; i <= 30; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "Line %02d\n", i);
        scr_out_text(line);
    }
    const Picture after = gfx_test::screen_now();
    for (int y = 0; y < gfx_test::kHeight; ++y)
        for (int x = 0; x < gfx_test::kWidth; ++x)
            if (x < 56 || x > 607) {
                ASSERT_EQ(after.at(x, y), frame.at(x, y)) << "beside the window at " << x << "," << y;
            }
    scr_set_video_mode(SCR_MODE_TEXT);
    scr_finish();
    std::memset(font_glyph_table, 0, sizeof font_glyph_table);
}

}  // namespace
