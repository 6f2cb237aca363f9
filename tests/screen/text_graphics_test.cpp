// Graphics mode from the text side: the same grid of cells, painted into
// the framebuffer through the window's cell calls, and logged by the plain
// back end.  The window is SDL's invisible driver, asked for by name.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/text_internal.h"
#include "tests/screen/text_test_util.h"

namespace {

using namespace screen_text_test;

// The 8x16 pixels of an absolute 1-based cell.
std::string cell_pixels(int16_t row, int16_t column) {
    std::string s;
    for (int16_t y = 0; y < 16; ++y)
        for (int16_t x = 0; x < 8; ++x)
            s.push_back(static_cast<char>(scr_read_pixel(static_cast<int16_t>((column - 1) * 8 + x),
                                                          static_cast<int16_t>((row - 1) * 16 + y))));
    return s;
}

class ScreenTextGraphics : public ::testing::Test {
protected:
    void SetUp() override {
        scr_text_start_on(-1, SCR_OUT_NONE, 0);
        // SDL's invisible driver, asked for by name, gives a window here.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (scr_set_video_mode(SCR_MODE_GRAPHICS) == 0) GTEST_SKIP() << "no graphics window here";
    }
    void TearDown() override {
        scr_set_video_mode(SCR_MODE_TEXT);
        unsetenv("SDL_VIDEODRIVER");
    }
};

TEST_F(ScreenTextGraphics, ThirtyRowsInColourFifteenOnColourZero) {
    EXPECT_EQ(scr_mode(), SCR_MODE_GRAPHICS);
    expect_position(1, 1);
    scr_set_text_position(99, 99);
    expect_position(30, 80);
    EXPECT_EQ(colour_at(30, 80), 0);  // a blank cell has no pixels to colour
    scr_set_text_position(1, 1);
    scr_out_text("A");
    EXPECT_EQ(cells_text(1, 1, 1), "A");
    EXPECT_EQ(colour_at(1, 1), 15);
    // The cell is painted whole: the letter in 15, the rest in 0.
    const std::string a = cell_pixels(1, 1);
    EXPECT_NE(a.find('\x0f'), std::string::npos);
    for (char p : a) EXPECT_TRUE(p == 0 || p == 15);
    // Setting mode 18 again gives a fresh screen, the window open still.
    EXPECT_EQ(scr_set_video_mode(SCR_MODE_GRAPHICS), SCR_GRAPHICS_ROWS);
    EXPECT_EQ(cell_pixels(1, 1), std::string(128, '\0'));
    EXPECT_EQ(cells_text(1, 1, 1), " ");
}

TEST_F(ScreenTextGraphics, WindowScrollsItsPixelsAndLeavesTheRest) {
    scr_set_text_position(3, 7);
    scr_out_text("Q");
    scr_set_text_position(3, 13);
    scr_out_text("R");
    scr_set_text_position(4, 13);
    scr_out_text("S");
    const std::string s = cell_pixels(4, 13);
    scr_set_text_window(3, 8, 5, 12);
    scr_set_text_colour(14);
    scr_out_text("X\nY\nZ");
    const std::string y = cell_pixels(4, 8), z = cell_pixels(5, 8);
    EXPECT_NE(y, z);
    scr_out_text("\n");
    EXPECT_EQ(cells_text(3, 7, 13), "QY    R");
    EXPECT_EQ(cells_text(4, 8, 8), "Z");
    EXPECT_EQ(cell_pixels(3, 8), y);
    EXPECT_EQ(cell_pixels(4, 8), z);
    EXPECT_EQ(cell_pixels(5, 8), std::string(128, '\0'));
    // The pixels beside the window went up with their lines: Q and R with
    // the line that left, S beside the line that is now the top one.
    EXPECT_EQ(cell_pixels(3, 7), std::string(128, '\0'));
    EXPECT_EQ(cell_pixels(3, 13), s);
    EXPECT_EQ(cell_pixels(4, 13), std::string(128, '\0'));
    // Clearing blanks the whole screen, outside the window too.
    scr_clear();
    EXPECT_EQ(cell_pixels(3, 7), std::string(128, '\0'));
    EXPECT_EQ(cell_pixels(3, 8), std::string(128, '\0'));
    expect_position(1, 1);
    // Back to text: 25 rows, colour 7, the whole screen again.
    EXPECT_EQ(scr_set_video_mode(SCR_MODE_TEXT), SCR_TEXT_ROWS);
    EXPECT_EQ(scr_mode(), SCR_MODE_TEXT);
    scr_set_text_position(99, 99);
    expect_position(25, 80);
    EXPECT_EQ(colour_at(25, 80), 7);
}

TEST_F(ScreenTextGraphics, FinishClosesTheWindow) {
    scr_finish();
    EXPECT_EQ(scr_mode(), SCR_MODE_TEXT);
}

using ScreenPlainGraphics = ScreenPlain;

// A log of a run on the graphics screen holds the window's text, as it
// stands in its columns, and the last line before the return to text mode.
TEST_F(ScreenPlainGraphics, GraphicsModeTextIsLoggedToo) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    bool opened = false;
    const std::string out = transcript([&opened] {
        if (scr_set_video_mode(SCR_MODE_GRAPHICS) == 0) return;
        opened = true;
        scr_set_text_window(3, 8, 26, 76);
        scr_set_text_position(10, 0);
        scr_out_text("Scanning MIDI files........\n");
        count_items(3);
        scr_out_text(" --> MIDI OK\n");
        scr_out_text("Press any key to continue...");
        scr_set_video_mode(SCR_MODE_TEXT);
        scr_out_text("end");
    });
    unsetenv("SDL_VIDEODRIVER");
    if (!opened) GTEST_SKIP() << "no graphics window here";
    EXPECT_EQ(out,
              "       Scanning MIDI files........\n"
              "       00003 --> MIDI OK\n"
              "       Press any key to continue...\n"
              "end\n");
}

}  // namespace
