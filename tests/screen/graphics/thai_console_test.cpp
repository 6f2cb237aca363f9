// Thai in console text on the graphics screen: each letter in its 8x16
// cell with the Thai console font's own glyph, each vowel or tone mark over
// or under the letter it belongs to, the row closing up behind the marks.
// The cells are read back pixel by pixel and compared with the glyphs read
// here, with FreeType, from the font itself.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx_test_util.h"
#include "screen/console_glyphs.h"
#include "screen/text_internal.h"

namespace {

struct Ink {
    std::vector<int> x, y;  // the font's own rows, from the top of its cell
};

// The glyph of TIS-620 byte b as the font holds it.
Ink font_ink(uint8_t b) {
    Ink ink;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return ink;
    FT_Face face;
    if (FT_New_Face(library, SCR_THAI_CONSOLE_FONT, 0, &face) == 0) {
        FT_Select_Size(face, 0);
        FT_Set_Charmap(face, face->charmaps[0]);
        const FT_UInt index = FT_Get_Char_Index(face, b);
        if (index != 0 && FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            const int top = static_cast<int>(face->size->metrics.ascender >> 6) - face->glyph->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned c = 0; c < bm.width; ++c)
                    if (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8))) {
                        ink.x.push_back(face->glyph->bitmap_left + static_cast<int>(c));
                        ink.y.push_back(top + static_cast<int>(r));
                    }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ink;
}

struct Cell {
    bool ink[16][8];
};

Cell cell_at(int row, int column, uint8_t colour) {
    Cell cell{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t c = scr_read_pixel(static_cast<int16_t>(column * 8 + x), static_cast<int16_t>(row * 16 + y));
            EXPECT_TRUE(c == 0 || c == colour) << "cell " << row << "," << column << " pixel " << x << "," << y;
            cell.ink[y][x] = c == colour;
        }
    return cell;
}

// The rows the glyph stands at in the cell: the font's shape whole, at one
// height; -99 when it is not there.
int found_at(const Cell& cell, const Ink& glyph) {
    for (int dy = -4; dy <= 4; ++dy) {
        bool all = !glyph.x.empty();
        for (size_t i = 0; i < glyph.x.size() && all; ++i) {
            const int y = glyph.y[i] + dy;
            all = y >= 0 && y < 16 && glyph.x[i] >= 0 && glyph.x[i] < 8 && cell.ink[y][glyph.x[i]];
        }
        if (all) return dy;
    }
    return -99;
}

// Checks that the cell holds exactly the glyphs of these bytes, each whole.
// Returns each one's row shift.
std::vector<int> expect_glyphs(int row, int column, uint8_t colour, const std::vector<uint8_t>& bytes) {
    const Cell cell = cell_at(row, column, colour);
    bool covered[16][8] = {};
    std::vector<int> shifts;
    for (uint8_t b : bytes) {
        const Ink glyph = font_ink(b);
        const int dy = found_at(cell, glyph);
        EXPECT_NE(dy, -99) << "glyph 0x" << std::hex << int(b) << " not whole in cell " << std::dec << column;
        shifts.push_back(dy);
        if (dy == -99) continue;
        for (size_t i = 0; i < glyph.x.size(); ++i) covered[glyph.y[i] + dy][glyph.x[i]] = true;
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(cell.ink[y][x], covered[y][x]) << "cell " << column << " pixel " << x << "," << y;
    return shifts;
}

void paint_text(int row, int column, const char* text, uint8_t colour) {
    for (const char* p = text; *p != '\0'; ++p)
        scr_gfx_paint_cell(static_cast<int16_t>(row), static_cast<int16_t>(column++), static_cast<uint8_t>(*p), colour);
}

class ScreenGraphicsThai : public ::testing::Test {
protected:
    void SetUp() override {
        if (font_ink(0xA1).x.empty()) GTEST_SKIP() << "the Thai console font is not installed";
        scr_gfx_clear_cells(0, 0, SCR_GRAPHICS_ROWS - 1, SCR_COLUMNS - 1);
    }
};

// "ลูกทุ่ง" (a song style), TIS-620: LO LING, SARA UU, KO KAI, THO THAHAN,
// SARA U, MAI EK, NGO NGU.
constexpr const char* kLukThung = "\xC5\xD9\xA1\xB7\xD8\xE8\xA7";

TEST_F(ScreenGraphicsThai, LettersTakeTheFontsGlyphsAndMarksStandOverTheirLetter) {
    paint_text(4, 7, "\\", 7);
    paint_text(4, 8, kLukThung, 12);
    paint_text(4, 15, "\\A", 7);
    // Four letters in four cells; the three marks take none, so the text
    // after them closes up.
    const int ling = expect_glyphs(4, 8, 12, {0xC5, 0xD9})[0];
    expect_glyphs(4, 9, 12, {0xA1});
    const std::vector<int> tho = expect_glyphs(4, 10, 12, {0xB7, 0xD8, 0xE8});
    expect_glyphs(4, 11, 12, {0xA7});
    // Every letter on one line, the lower vowel under it.
    EXPECT_EQ(tho[0], ling);
    EXPECT_EQ(expect_glyphs(4, 9, 12, {0xA1})[0], ling);
    const Cell backslash = cell_at(4, 7, 7);
    const Cell moved = cell_at(4, 12, 7);
    EXPECT_EQ(std::memcmp(&backslash, &moved, sizeof backslash), 0) << "the text after the marks closes up";
    for (int column = 14; column <= 16; ++column) {
        const Cell empty = cell_at(4, column, 7);
        for (const auto& r : empty.ink)
            for (bool on : r) EXPECT_FALSE(on) << "column " << column;
    }
}

TEST_F(ScreenGraphicsThai, AToneMarkStandsLowerOverALetterThanOverAnUpperVowel) {
    // "ก่" and "กิ่": KO KAI with MAI EK, and with SARA I under MAI EK.
    paint_text(6, 10, "\xA1\xE8", 15);
    paint_text(7, 10, "\xA1\xD4\xE8", 15);
    const std::vector<int> low = expect_glyphs(6, 10, 15, {0xA1, 0xE8});
    const std::vector<int> high = expect_glyphs(7, 10, 15, {0xA1, 0xD4, 0xE8});
    EXPECT_EQ(low[0], high[0]);
    EXPECT_GT(low[1], high[1]);
    // No pixel of the three marks lies in the letter's rows.
    EXPECT_GE(high[1] + 2, 0);
}

TEST_F(ScreenGraphicsThai, EveryDefinedThaiByteShowsItsOwnGlyphWhole) {
    for (int b = 0xA1; b <= 0xFB; ++b) {
        if (b >= 0xDB && b <= 0xDE) continue;
        if (font_ink(static_cast<uint8_t>(b)).x.empty()) continue;
        scr_gfx_clear_cells(10, 0, 10, 79);
        // A mark alone at the start of a row takes a cell of its own.
        paint_text(10, 20, std::string(1, static_cast<char>(b)).c_str(), 14);
        SCOPED_TRACE(b);
        expect_glyphs(10, 20, 14, {static_cast<uint8_t>(b)});
    }
}

TEST_F(ScreenGraphicsThai, ARowWhoseMarksAreOverwrittenStandsAsWritten) {
    paint_text(12, 8, kLukThung, 12);
    paint_text(12, 8, "ABCDEFG", 12);
    paint_text(13, 8, "ABCDEFG", 12);
    for (int column = 8; column <= 14; ++column) {
        const Cell rewritten = cell_at(12, column, 12);
        const Cell plain = cell_at(13, column, 12);
        EXPECT_EQ(std::memcmp(&rewritten, &plain, sizeof plain), 0) << "column " << column;
    }
}

TEST_F(ScreenGraphicsThai, ARowShowsTheSameWrittenInAnyOrder) {
    // "สุดท้ายนี้ สิ่งที่ฉันต้องการ" with text after it: left to right, as
    // console text is written, and right to left.
    const std::string text = "[\xCA\xD8\xB4\xB7\xE9\xD2\xC2\xB9\xD5\xE9 \xCA\xD4\xE8\xA7\xB7\xD5\xE8"
                             "\xA9\xD1\xB9\xB5\xE9\xCD\xA7\xA1\xD2\xC3].mid: not";
    for (size_t i = 0; i < text.size(); ++i)
        scr_gfx_paint_cell(14, static_cast<int16_t>(8 + i), static_cast<uint8_t>(text[i]), 12);
    for (size_t i = text.size(); i-- > 0;)
        scr_gfx_paint_cell(15, static_cast<int16_t>(8 + i), static_cast<uint8_t>(text[i]), 12);
    for (int column = 0; column < SCR_COLUMNS; ++column) {
        const Cell forward = cell_at(14, column, 12);
        const Cell backward = cell_at(15, column, 12);
        EXPECT_EQ(std::memcmp(&forward, &backward, sizeof forward), 0) << "column " << column;
    }
}

}  // namespace
