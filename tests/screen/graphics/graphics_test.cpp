// The framebuffer, its drawing primitives, the console cells and the window
// (SDL's dummy driver, asked for by name, stands in for a display).
#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "dos/dos.h"
#include "gfx_test_util.h"

using gfx_test::Picture;
using gfx_test::screen_is;

namespace {

// "dummy" rather than "offscreen": the latter starts EGL, whose libraries keep
// allocations to the end of the process.
void use_dummy_driver() { setenv("SDL_VIDEODRIVER", "dummy", 1); }

void push_key(SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// ---- rectangles ---------------------------------------------------------------

struct RectangleCase {
    int16_t fill, x1, y1, x2, y2;
    int left, top, right, bottom;  // the rectangle as drawn
};

TEST(ScreenGraphicsRectangle, FillAndOutlineIncludeBothCornersInAnyOrder) {
    const RectangleCase cases[] = {
        {SCR_FILL, 10, 20, 30, 25, 10, 20, 30, 25},
        {SCR_FILL, 30, 25, 10, 20, 10, 20, 30, 25},     // corners swapped
        {SCR_FILL, 30, 20, 10, 25, 10, 20, 30, 25},     // the other diagonal
        {SCR_FILL, 7, 7, 7, 7, 7, 7, 7, 7},             // one pixel
        {SCR_OUTLINE, 10, 20, 30, 25, 10, 20, 30, 25},
        {SCR_OUTLINE, 10, 25, 30, 20, 10, 20, 30, 25},
        {SCR_OUTLINE, 100, 5, 100, 9, 100, 5, 100, 9},  // a column
    };
    for (const RectangleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fill " << c.fill << " (" << c.x1 << "," << c.y1
                                          << ")-(" << c.x2 << "," << c.y2 << ")");
        gfx_test::paint_screen(0);
        scr_set_colour(12);
        scr_rectangle(c.fill, c.x1, c.y1, c.x2, c.y2);
        Picture want;
        if (c.fill == SCR_FILL) {
            want.fill(c.left, c.top, c.right, c.bottom, 12);
        } else {
            want.fill(c.left, c.top, c.right, c.top, 12);
            want.fill(c.left, c.bottom, c.right, c.bottom, 12);
            want.fill(c.left, c.top, c.left, c.bottom, 12);
            want.fill(c.right, c.top, c.right, c.bottom, 12);
        }
        EXPECT_TRUE(screen_is(want));
    }
}

TEST(ScreenGraphicsRectangle, ClippedToTheScreenAndUnknownFillDrawsNothing) {
    gfx_test::paint_screen(0);
    scr_set_colour(3);
    scr_rectangle(SCR_FILL, -20, -20, 4, 2);
    scr_rectangle(SCR_OUTLINE, 630, 470, 700, 32000);
    scr_rectangle(SCR_FILL, -32768, 400, -100, 479);  // wholly off the screen
    scr_rectangle(1, 200, 200, 210, 210);
    Picture want;
    want.fill(0, 0, 4, 2, 3);
    want.fill(630, 470, 639, 470, 3);
    want.fill(630, 470, 630, 479, 3);
    EXPECT_TRUE(screen_is(want));
}

TEST(ScreenGraphicsColour, OnlyTheFourPlaneBitsCount) {
    gfx_test::paint_screen(0);
    scr_set_colour(0x1E);
    scr_rectangle(SCR_FILL, 0, 0, 0, 0);
    EXPECT_EQ(scr_read_pixel(0, 0), 14);
    EXPECT_EQ(scr_read_pixel(-1, 0), 0);  // off the screen reads as 0
    EXPECT_EQ(scr_read_pixel(640, 479), 0);
}

// ---- lines ----------------------------------------------------------------------

std::set<std::pair<int, int>> lit_pixels(uint8_t colour) {
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < gfx_test::kHeight; ++y)
        for (int x = 0; x < gfx_test::kWidth; ++x)
            if (scr_read_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)) == colour) lit.insert({x, y});
    return lit;
}

TEST(ScreenGraphicsLine, SolidWithBothEndsInEveryDirection) {
    struct Case {
        int x1, y1, x2, y2;
    };
    const Case cases[] = {
        {10, 10, 60, 10},  {60, 10, 10, 10},  {10, 10, 10, 60},  {10, 60, 10, 10},
        {10, 10, 60, 60},  {60, 60, 10, 10},  {60, 10, 10, 60},  {10, 10, 63, 27},
        {63, 27, 10, 10},  {20, 5, 31, 90},   {31, 90, 20, 5},   {300, 200, 250, 211},
        {5, 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x1 << "," << c.y1 << ") -> (" << c.x2 << ","
                                          << c.y2 << ")");
        gfx_test::paint_screen(0);
        scr_set_colour(10);
        scr_move_to(static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1));
        scr_line_to(static_cast<int16_t>(c.x2), static_cast<int16_t>(c.y2));
        const auto lit = lit_pixels(10);
        const int dx = c.x2 - c.x1, dy = c.y2 - c.y1;
        const int steps = std::max(std::abs(dx), std::abs(dy));
        ASSERT_EQ(lit.size(), static_cast<size_t>(steps + 1));
        EXPECT_TRUE(lit.count({c.x1, c.y1}));
        EXPECT_TRUE(lit.count({c.x2, c.y2}));
        // One pixel per step along the longer axis, each within half a pixel
        // of the true line.
        const bool along_x = std::abs(dx) >= std::abs(dy);
        std::set<int> majors;
        for (const auto& [x, y] : lit) {
            majors.insert(along_x ? x : y);
            if (steps == 0) continue;
            const double t = along_x ? double(x - c.x1) / dx : double(y - c.y1) / dy;
            const double minor = along_x ? c.y1 + t * dy : c.x1 + t * dx;
            EXPECT_LE(std::abs((along_x ? y : x) - minor), 0.5 + 1e-9) << "at (" << x << "," << y << ")";
        }
        EXPECT_EQ(majors.size(), lit.size());
    }
}

TEST(ScreenGraphicsLine, ThePenMovesToTheEndAndOffScreenPartsAreDropped) {
    gfx_test::paint_screen(0);
    scr_set_colour(9);
    scr_move_to(100, 100);
    scr_line_to(110, 100);
    scr_line_to(110, 105);  // from the first line's end
    Picture want;
    want.fill(100, 100, 110, 100, 9);
    want.fill(110, 100, 110, 105, 9);
    EXPECT_TRUE(screen_is(want));

    gfx_test::paint_screen(0);
    scr_move_to(-50, 3);
    scr_line_to(700, 3);
    scr_move_to(320, -32768);
    scr_line_to(320, 32767);
    Picture across;
    across.fill(0, 3, 639, 3, 9);
    across.fill(320, 0, 320, 479, 9);
    EXPECT_TRUE(screen_is(across));
}

// ---- console cells --------------------------------------------------------------

// The VGA ROM's 'A', as Lat15-VGA16 draws it.
constexpr uint8_t kVgaA[16] = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                               0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};

TEST(ScreenGraphicsCells, APaintedCellIsTheGlyphOnColourZeroAndNothingElse) {
    gfx_test::paint_screen(5);
    scr_gfx_paint_cell(2, 7, 'A', 14);
    Picture want;
    want.fill(0, 0, 639, 479, 5);
    want.fill(56, 32, 63, 47, 0);
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 8; ++k)
            if (kVgaA[r] & (0x80 >> k)) want.set(56 + k, 32 + r, 14);
    EXPECT_TRUE(screen_is(want));

    scr_gfx_paint_cell(2, 7, ' ', 14);
    want.fill(56, 32, 63, 47, 0);
    EXPECT_TRUE(screen_is(want));

    // Off the grid nothing is painted.
    scr_gfx_paint_cell(30, 0, 'A', 14);
    scr_gfx_paint_cell(0, 80, 'A', 14);
    scr_gfx_paint_cell(-1, 0, 'A', 14);
    EXPECT_TRUE(screen_is(want));
}

std::vector<uint8_t> cell_pixels(int16_t row, int16_t column) {
    std::vector<uint8_t> out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            out.push_back(scr_read_pixel(static_cast<int16_t>(column * 8 + x), static_cast<int16_t>(row * 16 + y)));
    return out;
}

TEST(ScreenGraphicsCells, BytesWithoutAGlyphShowTheReplacementGlyph) {
    gfx_test::paint_screen(0);
    scr_gfx_paint_cell(0, 0, 0xDB, 15);  // undefined in TIS-620
    scr_gfx_paint_cell(0, 1, 0xFF, 15);  // undefined too
    scr_gfx_paint_cell(0, 2, 'A', 15);
    scr_gfx_paint_cell(0, 3, 0x00, 15);
    scr_gfx_paint_cell(0, 4, 0xA1, 15);  // Thai KO KAI has a glyph of its own
    const auto undefined = cell_pixels(0, 0);
    EXPECT_EQ(undefined, cell_pixels(0, 1));
    EXPECT_NE(undefined, cell_pixels(0, 2));
    EXPECT_NE(undefined, cell_pixels(0, 4));
    EXPECT_NE(std::count(undefined.begin(), undefined.end(), 15), 0);
    const auto zero = cell_pixels(0, 3);
    EXPECT_EQ(std::count(zero.begin(), zero.end(), 0), 128);
}

TEST(ScreenGraphicsCells, ClearingIsClampedToTheGrid) {
    gfx_test::paint_screen(6);
    scr_gfx_clear_cells(28, 78, 40, 100);
    scr_gfx_clear_cells(-3, -3, 0, 0);
    Picture want;
    want.fill(0, 0, 639, 479, 6);
    want.fill(624, 448, 639, 479, 0);
    want.fill(0, 0, 7, 15, 0);
    EXPECT_TRUE(screen_is(want));
}

uint8_t pattern_at(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 3) & 15); }

TEST(ScreenGraphicsCells, ScrollingMovesTheWindowsRowsAndWhatStandsBesideThem) {
    // The driver's text window: rows 3..26, columns 8..76, 0-based cells
    // 2..25 by 7..75, pixels 56..607 by 32..415.  Beside the window the
    // pixels go up with their lines, and the margin continues from below.
    for (int y = 0; y < gfx_test::kHeight; ++y)
        for (int x = 0; x < gfx_test::kWidth; ++x)
            scr_gfx_put_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), pattern_at(x, y));
    scr_gfx_scroll_up(2, 7, 25, 75);
    Picture want;
    for (int y = 0; y < gfx_test::kHeight; ++y) {
        for (int x = 0; x < gfx_test::kWidth; ++x) {
            const bool inside = x >= 56 && x <= 607;
            uint8_t c = pattern_at(x, y);
            if (y >= 32 && y <= 399) c = pattern_at(x, y + 16);
            if (y >= 400 && y <= 415) c = inside ? 0 : pattern_at(x, 416);
            want.set(x, y, c);
        }
    }
    EXPECT_TRUE(screen_is(want));

    // A window of one row just blanks it; beside it, the row below.
    scr_gfx_scroll_up(0, 0, 0, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < gfx_test::kWidth; ++x) want.set(x, y, x < 8 ? 0 : want.at(x, 16));
    EXPECT_TRUE(screen_is(want));
}

// ---- the window and what it shows ----------------------------------------------

TEST(ScreenGraphicsWindow, NoDisplayMeansNoWindow) {
    // Without a display SDL falls back to its invisible driver, which must
    // not count as a window.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    gfx_test::paint_screen(4);
    EXPECT_EQ(scr_gfx_open(), 0);
    EXPECT_EQ(scr_read_pixel(100, 100), 4);  // the old screen stays
    EXPECT_EQ(scr_gfx_wait_key(), -1);
}

TEST(ScreenGraphicsWindow, OpensClearedAndKeepsThePixelsWhenClosed) {
    use_dummy_driver();
    gfx_test::paint_screen(4);
    ASSERT_EQ(scr_gfx_open(), 1);
    EXPECT_TRUE(screen_is(Picture{}));
    scr_set_colour(11);
    scr_rectangle(SCR_FILL, 1, 2, 3, 4);
    scr_gfx_present();
    scr_gfx_close();
    EXPECT_EQ(scr_read_pixel(3, 4), 11);
    // A second window opens after the first has gone.
    ASSERT_EQ(scr_gfx_open(), 1);
    scr_gfx_close();
}

TEST(ScreenGraphicsWindow, KeysPressedInTheWindowAreReadInOrder) {
    use_dummy_driver();
    ASSERT_EQ(scr_gfx_open(), 1);
    push_key(SDLK_LSHIFT, KMOD_LSHIFT);  // a modifier alone is no key
    push_key(SDLK_a, KMOD_LSHIFT);
    push_key(SDLK_RETURN, KMOD_NONE);
    push_key(SDLK_F1, KMOD_NONE);
    push_key(SDLK_x, KMOD_NONE);
    EXPECT_EQ(scr_gfx_wait_key(), 'A');
    EXPECT_EQ(scr_gfx_wait_key(), '\r');
    EXPECT_EQ(scr_gfx_wait_key(), 0);  // no ASCII, as DOS gives for function keys
    EXPECT_EQ(scr_gfx_wait_key(), 'x');
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(scr_gfx_wait_key(), -1);  // the window was closed
    EXPECT_EQ(scr_gfx_wait_key(), -1);
    scr_gfx_close();
}

// The program's "Press any key to continue..." waits for a key pressed
// after it is shown, whatever was typed into the window during the run.
TEST(ScreenGraphicsWindow, TheProgramsKeyWaitDropsKeysTypedBeforeIt) {
    use_dummy_driver();
    ASSERT_EQ(scr_set_video_mode(SCR_MODE_GRAPHICS), SCR_GRAPHICS_ROWS);
    push_key(SDLK_a, KMOD_NONE);
    push_key(SDLK_b, KMOD_NONE);
    // The window's thread takes events within a frame or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::future<int16_t> key = std::async(std::launch::async, [] { return scr_wait_key(); });
    EXPECT_EQ(key.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the wait did not wait";
    push_key(SDLK_z, KMOD_NONE);
    EXPECT_EQ(key.get(), 'z');
    scr_set_video_mode(SCR_MODE_TEXT);
}

TEST(ScreenGraphicsWindowDeathTest, ABreakEndsTheKeyWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_dummy_driver();
            dos_break_install();
            if (scr_gfx_open() != 1) std::_Exit(2);
            std::raise(SIGTERM);
            const int16_t key = scr_gfx_wait_key();
            scr_gfx_close();
            std::_Exit(key == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // Ctrl-C typed into the window is a break, as on the console.
            use_dummy_driver();
            dos_break_install();
            if (scr_gfx_open() != 1) std::_Exit(2);
            push_key(SDLK_c, KMOD_LCTRL);
            const int16_t key = scr_gfx_wait_key();
            const int pending = dos_break_pending();
            scr_gfx_close();
            std::_Exit(key == -1 && pending == SIGINT ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ScreenGraphicsImage, TheSavedImageHoldsThePixelsAndTheVgaPalette) {
    gfx_test::paint_screen(0);
    scr_gfx_put_pixel(5, 7, 9);
    scr_gfx_put_pixel(639, 479, 14);
    scr_gfx_set_background(0x00302010);  // blue 0x30, green 0x20, red 0x10
    const std::string path =
        (std::filesystem::temp_directory_path() / ("titlar-gfx-" + std::to_string(getpid()) + ".bmp"))
            .string();
    ASSERT_EQ(scr_gfx_save_image(path.c_str()), 0);
    SDL_Surface* image = SDL_LoadBMP(path.c_str());
    std::filesystem::remove(path);
    ASSERT_NE(image, nullptr) << SDL_GetError();
    ASSERT_EQ(image->w, 640);
    ASSERT_EQ(image->h, 480);
    ASSERT_NE(image->format->palette, nullptr);
    const uint8_t* pixels = static_cast<const uint8_t*>(image->pixels);
    EXPECT_EQ(pixels[7 * image->pitch + 5], 9);
    EXPECT_EQ(pixels[479 * image->pitch + 639], 14);
    EXPECT_EQ(pixels[0], 0);

    // 6-bit DAC values shown as (v << 2) | (v >> 4).
    struct Rgb {
        uint8_t r, g, b;
    };
    const Rgb want[16] = {
        {0x41, 0x82, 0xC3}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    for (int i = 0; i < 16; ++i) {
        const SDL_Color c = image->format->palette->colors[i];
        EXPECT_EQ(c.r, want[i].r) << "index " << i;
        EXPECT_EQ(c.g, want[i].g) << "index " << i;
        EXPECT_EQ(c.b, want[i].b) << "index " << i;
    }
    SDL_FreeSurface(image);
    scr_gfx_set_background(0);
}

}  // namespace
