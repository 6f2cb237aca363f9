// The title frame and the status bar, pixel by pixel, drawn with a font
// whose every base glyph is a solid 8x18 block, so each text's cells show
// exactly where they fall.
#include <gtest/gtest.h>

#include <cstring>

#include "dos/dos.h"
#include "gfx_test_util.h"
#include "screen/font.h"
#include "screen/frame.h"
#include "screen/gfx_frame.h"
#include "screen/gfx_font.h"

using gfx_test::Picture;
using gfx_test::screen_is;

namespace {

void load_block_font() {
    std::memset(font_glyph_table, 0, sizeof font_glyph_table);
    for (int c = 1; c < 256; ++c) {
        if (font_class(static_cast<uint8_t>(c)) != FontClass::base) continue;
        std::memset(font_glyph_table + FONT_GLYPH_BYTES * c, 0xFF, FONT_GLYPH_BYTES);
    }
}

// The cells of a centred text as solid blocks.
void add_centred(Picture* p, int cx, int y, const char* text, uint8_t colour) {
    const int cells = font_text_cells(text);
    int x = cx - 4 * cells;
    x = (x >= 0 ? x / 8 : -((-x + 7) / 8)) * 8;
    p->fill(x, y, x + 8 * cells - 1, y + 17, colour);
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        load_block_font();
        gfx_test::paint_screen(0);
    }
};

TEST_F(Frame, TheDriversFrameFillsTheScreen) {
    draw_title_frame("ZUNA KARAOKE", 0, 0, 639, 479);

    Picture want;
    want.fill(0, 0, 639, 479, 7);     // the raised grey frame
    want.fill(0, 0, 639, 0, 15);      // white top edge, row 0 from column 0
    want.fill(0, 0, 0, 479, 15);      // white left edge
    want.fill(639, 0, 639, 479, 8);   // dark right edge, drawn after the white ones
    want.fill(0, 479, 639, 479, 8);   // dark bottom edge
    want.fill(10, 30, 629, 469, 1);   // the blue panel
    want.fill(10, 30, 629, 30, 8);    // its dark top edge on row 30
    want.fill(10, 30, 10, 469, 8);    // its dark left edge
    want.fill(629, 30, 629, 469, 15); // its light right edge, drawn after the dark ones
    want.fill(10, 469, 629, 469, 15); // its light bottom edge
    want.fill(264, 8, 359, 25, 4);    // a 12-cell title from column 264, rows 8..25
    add_centred(&want, 319, 431, frame_english_notice(), 15);
    add_centred(&want, 319, 449, frame_thai_notice(), 12);
    want.fill(50, 429, 589, 429, 14); // the rule, after the texts
    EXPECT_TRUE(screen_is(want));

    // The band between the two top edges is grey from column 1 to 638 but
    // for the title; the console text window (pixels 56..607 by 32..415)
    // lies in the blue panel, above the rule.
    for (int y = 1; y <= 29; ++y)
        for (int x = 1; x <= 638; ++x)
            if (!(y >= 8 && y <= 25 && x >= 264 && x <= 359)) {
                ASSERT_EQ(scr_read_pixel(x, y), 7) << x << "," << y;
            }
    for (int y = 32; y <= 415; ++y)
        for (int x = 56; x <= 607; ++x) ASSERT_EQ(scr_read_pixel(x, y), 1) << x << "," << y;
    EXPECT_EQ(scr_read_pixel(49, 429), 1);
    EXPECT_EQ(scr_read_pixel(590, 429), 1);
}

TEST_F(Frame, TheNoticeLinesFitThePanel) {
    // The English line is ASCII; the Thai one is TIS-620 Thai with its marks.
    const char* english = frame_english_notice();
    for (const char* p = english; *p; ++p) EXPECT_LT(static_cast<uint8_t>(*p), 0x80);
    const char* thai = frame_thai_notice();
    int marks = 0;
    for (const char* p = thai; *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        EXPECT_TRUE(b >= 0xA1 && b <= 0xFB) << int(b);
        if (font_class(b) != FontClass::base) ++marks;
    }
    EXPECT_GT(marks, 0);
    // Both inside the panel's columns 11..628.
    EXPECT_LE(8 * font_text_cells(english), 618);
    EXPECT_LE(8 * font_text_cells(thai), 618);
}

TEST_F(Frame, AFrameElsewhereKeepsItsProportions) {
    draw_title_frame("AB", 20, 40, 301, 260);
    // cx = (30 + 291) / 2 = 160; the title at row 48; the rule at row 210.
    EXPECT_EQ(scr_read_pixel(20, 40), 15);
    EXPECT_EQ(scr_read_pixel(301, 40), 8);
    EXPECT_EQ(scr_read_pixel(30, 70), 8);
    EXPECT_EQ(scr_read_pixel(291, 70), 15);
    EXPECT_EQ(scr_read_pixel(152, 48), 4);
    EXPECT_EQ(scr_read_pixel(167, 65), 4);
    EXPECT_EQ(scr_read_pixel(151, 48), 7);
    EXPECT_EQ(scr_read_pixel(168, 48), 7);
    EXPECT_EQ(scr_read_pixel(70, 210), 14);
    EXPECT_EQ(scr_read_pixel(251, 210), 14);
    EXPECT_EQ(scr_read_pixel(252, 210), 1);
    EXPECT_EQ(scr_read_pixel(19, 40), 0);   // nothing outside the frame
    EXPECT_EQ(scr_read_pixel(302, 261), 0);
}

TEST_F(Frame, TheStatusBarIsABlueBandWithYellowText) {
    const uint32_t start = dos_clock_ms();
    draw_status_bar(100, "AB");
    const uint32_t took = dos_clock_ms() - start;
    Picture want;
    want.fill(40, 100, 600, 120, 1);
    want.fill(312, 100, 327, 117, 14);  // 2 cells centred on 320
    EXPECT_TRUE(screen_is(want));
    EXPECT_GE(took, 50u);  // it ends with a wait of 50 ms
}

TEST(FrameWait, IsOverOnceNMillisecondsHavePassed) {
    struct Case {
        uint32_t start, now;
        int32_t n;
        bool over;
    };
    const Case cases[] = {
        {1000, 1000, 0, true},           // 0 and negative waits end at once
        {1000, 1000, -5, true},
        {1000, 1000, INT32_MIN, true},
        {1000, 1049, 50, false},
        {1000, 1050, 50, true},
        {1000, 1051, 50, true},
        {0x7FFFFFF0u, 0x80000010u, 50, false},  // across the clock's sign change
        {0x7FFFFFF0u, 0x80000022u, 50, true},
        {0xFFFFFFF0u, 0x00000010u, 50, false},  // across its wrap
        {0xFFFFFFF0u, 0x00000022u, 50, true},
        {0, 0x7FFFFFFEu, INT32_MAX, false},
        {0, 0x80000000u, INT32_MAX, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_wait_over(c.start, c.now, c.n), c.over) << c.start << " " << c.now << " " << c.n;
}

TEST(FrameWait, WaitTicksWaitsAtLeastN) {
    const uint32_t start = dos_clock_ms();
    wait_ticks(30);
    EXPECT_GE(dos_clock_ms() - start, 30u);
    wait_ticks(0);
    wait_ticks(-1000);
}

}  // namespace
