// The Thai bitmap font: mark placement, the pixel rule, clipping, and
// loading FONT18.DAT, with a synthetic glyph table whose glyphs each ink
// rows of their own so every mark's place can be read off the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx_test_util.h"
#include "screen/font.h"

using gfx_test::Picture;
using gfx_test::screen_is;

namespace {

constexpr uint8_t KO_KAI = 0xA1;
constexpr uint8_t SARA_AM = 0xD3;
constexpr uint8_t SARA_I = 0xD4;
constexpr uint8_t SARA_U = 0xD8;
constexpr uint8_t MAI_EK = 0xE8;
constexpr uint8_t NIKHAHIT = 0xED;

void set_glyph(uint8_t value, int row, uint8_t bits) { font_glyph_table[FONT_GLYPH_BYTES * value + row] = bits; }

// Each glyph inks rows no other one does.
void load_synthetic_font() {
    std::memset(font_glyph_table, 0, sizeof font_glyph_table);
    set_glyph(KO_KAI, 10, 0xFF);  // the consonant's body
    set_glyph(SARA_I, 0, 0x0F);
    set_glyph(MAI_EK, 0, 0xF0);
    set_glyph(MAI_EK, 17, 0x81);  // its last row, to see how far a lowered mark reaches
    set_glyph(SARA_U, 15, 0x3C);
    set_glyph(SARA_AM, 5, 0xFF);
    set_glyph(NIKHAHIT, 6, 0xFF);
    for (int c = 'A'; c <= 'Z'; ++c)
        for (int r = 0; r < 18; ++r) set_glyph(static_cast<uint8_t>(c), r, 0xFF);
    set_glyph(' ', 0, 0);
}

// The pixels of a glyph drawn with its top-left at pixel (x, y).
void add_glyph(Picture* p, int x, int y, uint8_t value, uint8_t colour) {
    for (int r = 0; r < 18; ++r)
        for (int k = 0; k < 8; ++k)
            if (font_glyph_table[FONT_GLYPH_BYTES * value + r] & (0x80 >> k)) p->set(x + k, y + r, colour);
}

class FontDraw : public ::testing::Test {
protected:
    void SetUp() override {
        load_synthetic_font();
        gfx_test::paint_screen(0);
    }
};

TEST_F(FontDraw, MarksSitOverThePreviousCell) {
    struct Glyph {
        int dx, dy;  // from the text's start, in pixels
        uint8_t value;
    };
    struct Case {
        const char* name;
        const char* text;
        std::vector<Glyph> glyphs;
    };
    const Case cases[] = {
        {"consonant, SARA I, MAI EK: vowel 3 rows down, tone mark at its own height",
         "\xA1\xD4\xE8", {{0, 0, KO_KAI}, {0, 3, SARA_I}, {0, 0, MAI_EK}}},
        {"consonant, MAI EK: the tone mark 3 rows down", "\xA1\xE8", {{0, 0, KO_KAI}, {0, 3, MAI_EK}}},
        {"consonant, SARA U, MAI EK: the lower vowel clears the after-base flag", "\xA1\xD8\xE8",
         {{0, 0, KO_KAI}, {0, 0, SARA_U}, {0, 0, MAI_EK}}},
        {"a tone mark first: one cell left, at its own height", "\xE8\xA1",
         {{-8, 0, MAI_EK}, {0, 0, KO_KAI}}},
        {"an upper vowel first: one cell left, 3 rows down", "\xD4\xA1", {{-8, 3, SARA_I}, {0, 0, KO_KAI}}},
        {"a second tone mark after a mark stays at its own height", "\xA1\xE8\xE8",
         {{0, 0, KO_KAI}, {0, 3, MAI_EK}, {0, 0, MAI_EK}}},
        {"the flag is kept for the whole text, set again by each base", "\xA1\xD4\xA1\xE8",
         {{0, 0, KO_KAI}, {0, 3, SARA_I}, {8, 0, KO_KAI}, {8, 3, MAI_EK}}},
        {"SARA AM and NIKHAHIT take full cells", "\xA1\xD3\xED\xA1",
         {{0, 0, KO_KAI}, {8, 0, SARA_AM}, {16, 0, NIKHAHIT}, {24, 0, KO_KAI}}},
        {"an empty text draws nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx_test::paint_screen(0);
        font_draw_text(80, 100, c.text, 14);
        Picture want;
        for (const Glyph& g : c.glyphs) add_glyph(&want, 80 + g.dx, 100 + g.dy, g.value, 14);
        EXPECT_TRUE(screen_is(want));
    }
}

TEST_F(FontDraw, ALoweredMarkReachesThreeRowsBelowTheCell) {
    font_draw_text(80, 100, "\xA1\xE8", 14);
    EXPECT_EQ(scr_read_pixel(80, 120), 14);  // glyph row 17 at y + 20
    EXPECT_EQ(scr_read_pixel(87, 120), 14);
    EXPECT_EQ(scr_read_pixel(80, 103), 14);  // glyph row 0 at y + 3
}

TEST_F(FontDraw, TheStartIsRoundedDownToACell) {
    font_draw_text(45, 0, "A", 2);
    Picture want;
    want.fill(40, 0, 47, 17, 2);
    EXPECT_TRUE(screen_is(want));
}

TEST_F(FontDraw, ClearBitsLeaveThePixelsBehind) {
    gfx_test::paint_screen(3);
    font_draw_glyph(10, 200, SARA_I, 9);  // byte column 10, pixel row 200
    Picture want;
    want.fill(0, 0, 639, 479, 3);
    want.fill(84, 200, 87, 200, 9);
    EXPECT_TRUE(screen_is(want));
}

TEST_F(FontDraw, PixelsOffTheScreenAreDropped) {
    // A mark at column 0 reaches left of the screen; a long text passes its
    // right edge; texts above and below the screen.  Nothing wraps round.
    font_draw_text(0, 100, "\xE8", 5);
    font_draw_text(624, 200, "ABCDEF", 5);
    font_draw_text(0, -10, "A", 5);
    font_draw_text(0, 470, "A", 5);
    font_draw_centred(0, 300, "ABCD", 5);  // starts at -16
    font_draw_text(32767, 32767, "AB", 5);
    Picture want;
    want.fill(624, 200, 639, 217, 5);
    want.fill(0, 0, 7, 7, 5);
    want.fill(0, 470, 7, 479, 5);
    want.fill(0, 300, 15, 317, 5);
    EXPECT_TRUE(screen_is(want));
}

TEST(FontCells, CountsTheBytesThatAreNotMarks) {
    struct Case {
        const char* text;
        int16_t cells;
    };
    const Case cases[] = {
        {"", 0},
        {"\xD1\xD4\xD5\xD6\xD7\xE7\xD8\xD9\xE8\xE9\xEA\xEB\xEC", 0},  // the 13 marks
        {"ZUNA KARAOKE", 12},
        {"\xA1\xD4\xE8", 1},
        {"\xD0\xD2\xD3\xDA\xED\xEE\xE0", 7},  // vowels and signs that take a cell
        {"\x01\x7F\x80\xFF", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(font_text_cells(c.text), c.cells) << c.text;
}

TEST_F(FontDraw, CentredTextStartsHalfItsCellsLeftOfX) {
    // 12 cells centred on 319: 319 - 48 = 271, rounded down to 264.
    font_draw_centred(319, 8, "ZUNA KARAOKE", 4);
    Picture want;
    want.fill(264, 8, 271, 25, 4);    // Z
    want.fill(280, 8, 295, 25, 4);    // N A
    want.fill(272, 8, 279, 25, 4);    // U
    want.fill(304, 8, 359, 25, 4);    // KARAOKE
    EXPECT_TRUE(screen_is(want));

    // Marks only: no cells, so the text starts at x itself.
    gfx_test::paint_screen(0);
    font_draw_centred(100, 50, "\xD4", 4);
    Picture mark;
    add_glyph(&mark, 88, 53, SARA_I, 4);
    EXPECT_TRUE(screen_is(mark));
}

// ---- FONT18.DAT ---------------------------------------------------------------

class FontLoad : public gfx_test::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        std::memset(font_glyph_table, 0x5A, sizeof font_glyph_table);
    }
    static std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
        return out;
    }
};

TEST_F(FontLoad, AMissingFileLeavesTheTableAsItWas) {
    EXPECT_EQ(font_load(), -1);
    EXPECT_EQ(font_loaded_source(), FontSource::none);
    EXPECT_EQ(font_loaded_bytes(), -1);
    for (uint8_t b : font_glyph_table) ASSERT_EQ(b, 0x5A);
}

// A folder without FONT18.DAT takes the installed one; a folder's own file,
// whatever its letter case and however short, always wins over it.
TEST_F(FontLoad, TheInstalledFontServesAFolderWithoutItsOwn) {
    const auto installed = bytes(FONT_TABLE_BYTES);
    std::filesystem::create_directory("installed");
    write_file("installed/FONT18.DAT", installed);

    ASSERT_EQ(font_load(), 0);
    EXPECT_EQ(font_loaded_source(), FontSource::installed);
    EXPECT_EQ(font_loaded_bytes(), static_cast<int32_t>(FONT_TABLE_BYTES));
    EXPECT_EQ(std::memcmp(font_glyph_table, installed.data(), FONT_TABLE_BYTES), 0);

    std::memset(font_glyph_table, 0x5A, sizeof font_glyph_table);
    const std::vector<uint8_t> own(100, 0xC3);
    write_file("font18.dat", own);
    ASSERT_EQ(font_load(), 0);
    EXPECT_EQ(font_loaded_source(), FontSource::folder);
    EXPECT_EQ(font_loaded_bytes(), 100);
    EXPECT_EQ(std::memcmp(font_glyph_table, own.data(), own.size()), 0);
    for (size_t i = own.size(); i < FONT_TABLE_BYTES; ++i) ASSERT_EQ(font_glyph_table[i], 0x5A) << i;
}

TEST_F(FontLoad, AShortInstalledFontFillsOnlyTheStart) {
    const auto installed = bytes(1000);
    std::filesystem::create_directory("installed");
    write_file("installed/FONT18.DAT", installed);
    ASSERT_EQ(font_load(), 0);
    EXPECT_EQ(font_loaded_source(), FontSource::installed);
    EXPECT_EQ(font_loaded_bytes(), 1000);
    EXPECT_EQ(std::memcmp(font_glyph_table, installed.data(), installed.size()), 0);
    for (size_t i = installed.size(); i < FONT_TABLE_BYTES; ++i) ASSERT_EQ(font_glyph_table[i], 0x5A) << i;
}

TEST_F(FontLoad, AShortFileFillsOnlyTheStart) {
    const auto file = bytes(1000);
    write_file("FONT18.DAT", file);
    EXPECT_EQ(font_load(), 0);
    EXPECT_EQ(std::memcmp(font_glyph_table, file.data(), file.size()), 0);
    for (size_t i = file.size(); i < FONT_TABLE_BYTES; ++i) ASSERT_EQ(font_glyph_table[i], 0x5A) << i;
}

TEST_F(FontLoad, ALongFileGivesItsFirst4608Bytes) {
    const auto file = bytes(6000);
    write_file("FONT18.DAT", file);
    EXPECT_EQ(font_load(), 0);
    EXPECT_EQ(std::memcmp(font_glyph_table, file.data(), FONT_TABLE_BYTES), 0);
}

TEST_F(FontLoad, TheLoadedGlyphsAreDrawn) {
    std::vector<uint8_t> file(FONT_TABLE_BYTES, 0);
    file[FONT_GLYPH_BYTES * 'H' + 4] = 0x81;
    write_file("FONT18.DAT", file);
    ASSERT_EQ(font_load(), 0);
    gfx_test::paint_screen(0);
    font_draw_text(16, 16, "H", 7);
    Picture want;
    want.set(16, 20, 7);
    want.set(23, 20, 7);
    EXPECT_TRUE(screen_is(want));
}

}  // namespace
