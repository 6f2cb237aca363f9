// Text drawn before FONT18.DAT is loaded, or after loading it failed,
// changes no pixel.  A process of its own, so the glyph table is as the
// program starts with it.
#include <gtest/gtest.h>

#include "gfx_test_util.h"
#include "screen/font.h"
#include "screen/frame.h"

namespace {

class FontUnloaded : public gfx_test::ScratchFolder {};

TEST_F(FontUnloaded, DrawingWithoutAFontChangesNoPixel) {
    for (uint8_t b : font_glyph_table) ASSERT_EQ(b, 0);

    for (int y = 0; y < gfx_test::kHeight; ++y)
        for (int x = 0; x < gfx_test::kWidth; ++x)
            scr_gfx_put_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint8_t>((x ^ y) & 15));
    const gfx_test::Picture before = gfx_test::screen_now();

    const char* every_byte = [] {
        static char text[256];
        for (int i = 1; i < 256; ++i) text[i - 1] = static_cast<char>(i);
        return text;
    }();
    font_draw_text(40, 40, every_byte, 15);
    font_draw_centred(320, 200, "ZUNA KARAOKE", 4);
    EXPECT_TRUE(gfx_test::screen_is(before));

    EXPECT_EQ(font_load(), -1);  // the scratch folder has no FONT18.DAT
    font_draw_text(40, 40, every_byte, 15);
    font_draw_glyph(5, 5, 'A', 15);
    EXPECT_TRUE(gfx_test::screen_is(before));
}

}  // namespace
