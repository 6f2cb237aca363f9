// mkfont18 on thai18.pcf.gz of xfonts-thai-nectec: where the letters and
// marks of known words land, in the file and on the screen through the
// program's renderer; how 9-column glyphs are fitted; the fonts it refuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "gfx_test_util.h"
#include "screen/font.h"

namespace {

constexpr const char* kThai18 = "/usr/share/fonts/X11/misc/thai18.pcf.gz";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Mkfont18 : public gfx_test::ScratchFolder {
protected:
    // Runs the tool with the arguments (already quoted); returns its exit status.
    int run(const std::string& arguments) {
        const std::string command = std::string("'") + MKFONT18 + "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        out_ = read_text("out.txt");
        err_ = read_text("err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void need_thai18() {
        if (!std::ifstream(kThai18)) GTEST_SKIP() << kThai18 << " is missing (Debian xfonts-thai-nectec)";
    }
    std::vector<uint8_t> glyph(const std::string& font, uint8_t b) {
        const std::string bytes = read_text(font);
        EXPECT_EQ(bytes.size(), FONT_TABLE_BYTES);
        if (bytes.size() != FONT_TABLE_BYTES) return std::vector<uint8_t>(FONT_GLYPH_BYTES, 0);
        return std::vector<uint8_t>(bytes.begin() + FONT_GLYPH_BYTES * b, bytes.begin() + FONT_GLYPH_BYTES * (b + 1));
    }
    // The first and last inked rows of a glyph, or -1 for a blank one.
    static std::pair<int, int> rows_of(const std::vector<uint8_t>& g) {
        int first = -1, last = -1;
        for (int r = 0; r < static_cast<int>(g.size()); ++r) {
            if (g[r] == 0) continue;
            if (first < 0) first = r;
            last = r;
        }
        return {first, last};
    }
    void write_bdf(const char* name, const char* registry, int ascent, int descent) {
        FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        const int height = ascent + descent;
        std::fprintf(f,
                     "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--%d-160-75-75-c-80-%s-0\n"
                     "SIZE %d 75 75\nFONTBOUNDINGBOX 8 %d 0 %d\nSTARTPROPERTIES 4\n"
                     "FONT_ASCENT %d\nFONT_DESCENT %d\nCHARSET_REGISTRY \"%s\"\nCHARSET_ENCODING \"0\"\n"
                     "ENDPROPERTIES\nCHARS 1\nSTARTCHAR ko\nENCODING 161\nSWIDTH 500 0\nDWIDTH 8 0\n"
                     "BBX 8 %d 0 %d\nBITMAP\n",
                     height, registry, height, height, -descent, ascent, descent, registry, height, -descent);
        for (int r = 0; r < height; ++r) std::fprintf(f, "%s\n", r == 10 ? "FF" : "00");
        std::fprintf(f, "ENDCHAR\nENDFONT\n");
        std::fclose(f);
    }
    std::string out_, err_;
};

TEST_F(Mkfont18, LettersAndMarksLandInTheRowsTheRendererExpects) {
    need_thai18();
    ASSERT_EQ(run("FONT18.DAT"), 0) << err_;  // the default font
    // Consonants without ascender or descender: body rows 7..14.
    for (uint8_t b : {0xA1, 0xB4, 0xB7, 0xB9, 0xC1}) {  // KO KAI, DO DEK, THO THAHAN, NO NU, MO MA
        EXPECT_EQ(rows_of(glyph("FONT18.DAT", b)), std::make_pair(7, 14)) << int(b);
    }
    // Upper vowels 3 rows above where they show, tone marks at their height
    // over an upper vowel, lower vowels below the baseline.
    for (uint8_t b : {0xD1, 0xD4, 0xD5, 0xD6, 0xD7, 0xE7}) {
        const auto rows = rows_of(glyph("FONT18.DAT", b));
        EXPECT_GE(rows.first, 0) << int(b);
        EXPECT_LE(rows.second, 2) << int(b);
    }
    for (uint8_t b : {0xE8, 0xE9, 0xEA, 0xEB, 0xEC}) {
        const auto rows = rows_of(glyph("FONT18.DAT", b));
        EXPECT_GE(rows.first, 0) << int(b);
        EXPECT_LE(rows.second, 2) << int(b);
    }
    for (uint8_t b : {0xD8, 0xD9}) {
        const auto rows = rows_of(glyph("FONT18.DAT", b));
        EXPECT_GE(rows.first, 15) << int(b);
        EXPECT_LE(rows.second, 17) << int(b);
    }
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0x20)).first, -1);  // space is blank
}

TEST_F(Mkfont18, AKnownWordDrawsItsMarksOverTheirLetters) {
    need_thai18();
    ASSERT_EQ(run("FONT18.DAT"), 0) << err_;
    ASSERT_EQ(font_load(), 0);
    // "ที่สุด" (THO THAHAN, SARA II, MAI EK, SO SUA, SARA U, DO DEK) and
    // "น้ำ" (NO NU, MAI THO, SARA AM) at (80, 100).
    gfx_test::paint_screen(0);
    font_draw_text(80, 100, "\xB7\xD5\xE8\xCA\xD8\xB4", 15);
    font_draw_text(80, 200, "\xB9\xE9\xD3", 15);

    // Which rows of a cell at byte column c and row y hold ink.
    auto inked_rows = [](int column, int y) {
        std::vector<int> rows;
        for (int r = -3; r < 24; ++r) {
            for (int x = 0; x < 8; ++x) {
                if (scr_read_pixel(static_cast<int16_t>(column * 8 + x), static_cast<int16_t>(y + r)) == 15) {
                    rows.push_back(r);
                    break;
                }
            }
        }
        return rows;
    };
    auto rows_between = [](const std::vector<int>& rows, int from, int to) {
        int n = 0;
        for (int r : rows) n += r >= from && r <= to;
        return n;
    };
    // THO THAHAN's cell: the tone mark on top (rows 0..2), the upper vowel
    // under it (3..5), one blank row, then the letter (7..14).
    const auto tho = inked_rows(10, 100);
    EXPECT_GT(rows_between(tho, 0, 2), 0);
    EXPECT_GT(rows_between(tho, 3, 5), 0);
    EXPECT_EQ(rows_between(tho, 6, 6), 0);
    EXPECT_EQ(rows_between(tho, 7, 14), 8);
    EXPECT_EQ(rows_between(tho, -3, -1) + rows_between(tho, 15, 23), 0);
    // SO SUA's cell: the letter (its head reaching row 6) with the lower
    // vowel under it (15..17) and nothing over it.
    const auto so = inked_rows(11, 100);
    EXPECT_EQ(rows_between(so, -3, 5), 0);
    EXPECT_GT(rows_between(so, 15, 17), 0);
    // DO DEK's cell: the letter alone.
    const auto dek = inked_rows(12, 100);
    EXPECT_EQ(rows_between(dek, -3, 6) + rows_between(dek, 15, 23), 0);
    EXPECT_EQ(inked_rows(13, 100).size(), 0u);
    // NO NU's cell: MAI THO lowered right over the letter (3..5), nothing
    // above; SARA AM in a cell of its own.
    const auto nu = inked_rows(10, 200);
    EXPECT_EQ(rows_between(nu, -3, 2), 0);
    EXPECT_GT(rows_between(nu, 3, 5), 0);
    EXPECT_EQ(rows_between(nu, 7, 14), 8);
    EXPECT_GT(inked_rows(11, 200).size(), 0u);
}

// The ink of glyph b of thai18 as FreeType reads it: per inked row (from
// the glyph's first), the inked columns.
std::vector<std::vector<int>> source_rows(uint8_t b) {
    std::vector<std::vector<int>> rows;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return rows;
    FT_Face face;
    if (FT_New_Face(library, kThai18, 0, &face) == 0) {
        FT_Select_Size(face, 0);
        FT_Set_Charmap(face, face->charmaps[0]);
        const FT_UInt index = FT_Get_Char_Index(face, b);
        if (index != 0 && FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            for (unsigned r = 0; r < bm.rows; ++r) {
                std::vector<int> row;
                for (unsigned c = 0; c < bm.width; ++c)
                    if (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8))) row.push_back(static_cast<int>(c));
                rows.push_back(row);
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::vector<std::vector<int>> made_rows(const std::vector<uint8_t>& glyph) {
    std::vector<std::vector<int>> rows;
    for (uint8_t bits : glyph) {
        std::vector<int> row;
        for (int k = 0; k < 8; ++k)
            if (bits & (0x80 >> k)) row.push_back(k);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

int span_of(const std::vector<std::vector<int>>& rows) {
    int first = 99, last = -1;
    for (const auto& row : rows)
        for (int x : row) {
            first = std::min(first, x);
            last = std::max(last, x);
        }
    return last - first + 1;
}

TEST_F(Mkfont18, EveryGlyphKeepsItsInkAndLettersStandApart) {
    need_thai18();
    ASSERT_EQ(run("FONT18.DAT"), 0) << err_;
    EXPECT_EQ(err_.find("warning"), std::string::npos) << err_;
    // One line: the file written and the glyphs adjusted.
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1) << out_;
    EXPECT_EQ(out_.rfind("mkfont18: wrote FONT18.DAT from ", 0), 0u) << out_;
    EXPECT_NE(out_.find(" 0 warnings)"), std::string::npos) << out_;
    const size_t open = out_.find('(');
    ASSERT_NE(open, std::string::npos) << out_;
    const int adjusted = std::atoi(out_.c_str() + open + 1);
    EXPECT_GT(adjusted, 0) << out_;
    const std::string summary = out_;
    const std::vector<uint8_t> quiet_font = [] {
        std::ifstream in("FONT18.DAT", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();

    // --verbose names each of those glyphs, one line each, and makes the
    // same font.  NO NU and SO RUSI are 9 columns wide in thai18.
    ASSERT_EQ(run("--verbose FONT18.DAT"), 0) << err_;
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), adjusted + 1) << out_;
    EXPECT_EQ(out_.substr(out_.size() - summary.size()), summary);
    EXPECT_NE(out_.find("glyph 0xB9"), std::string::npos) << out_;
    EXPECT_NE(out_.find("glyph 0xC9"), std::string::npos) << out_;
    {
        std::ifstream in("FONT18.DAT", std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), quiet_font);
    }
    for (int b = 0x21; b <= 0xFB; ++b) {
        const auto source = source_rows(static_cast<uint8_t>(b));
        if (source.empty()) continue;
        const auto made = made_rows(glyph("FONT18.DAT", static_cast<uint8_t>(b)));
        // Every row keeps its ink: the same rows are inked, and a row loses
        // at most one pixel for each column the glyph had to give up.
        ASSERT_EQ(made.size(), source.size()) << "glyph " << b;
        const int given_up = std::max(0, span_of(source) - 8);
        for (size_t r = 0; r < source.size(); ++r) {
            EXPECT_EQ(made[r].empty(), source[r].empty()) << "glyph " << b << " row " << r;
            EXPECT_GE(made[r].size() + static_cast<size_t>(std::max(given_up, span_of(source) - 7)), source[r].size())
                << "glyph " << b << " row " << r;
        }
    }
    // A blank column between every two consonants, as the font has them.
    for (int a = 0xA1; a <= 0xCE; ++a) {
        const auto left = made_rows(glyph("FONT18.DAT", static_cast<uint8_t>(a)));
        int last = -1;
        for (const auto& row : left)
            for (int x : row) last = std::max(last, x);
        for (int b = 0xA1; b <= 0xCE; ++b) {
            const auto right = made_rows(glyph("FONT18.DAT", static_cast<uint8_t>(b)));
            int first = 8;
            for (const auto& row : right)
                for (int x : row) first = std::min(first, x);
            EXPECT_GE((7 - last) + first, 1) << "glyphs " << a << " and " << b << " touch";
        }
    }
}

TEST_F(Mkfont18, TheShiftsAreOptions) {
    need_thai18();
    ASSERT_EQ(run("--upper-shift 0 --tone-shift -3 --lower-shift 1 FONT18.DAT"), 0) << err_;
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0xD4)), std::make_pair(3, 5));    // SARA I where the font has it
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0xE8)), std::make_pair(3, 5));    // MAI EK 3 rows down
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0xD8)), std::make_pair(14, 16));  // SARA U 1 row up
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0xA1)), std::make_pair(7, 14));   // letters stay
}

TEST_F(Mkfont18, RefusesFontsItCannotMap) {
    write_bdf("latin.bdf", "ISO8859", 14, 4);
    EXPECT_EQ(run("latin.bdf FONT18.DAT"), 1);
    EXPECT_NE(err_.find("not TIS-620"), std::string::npos) << err_;
    EXPECT_FALSE(std::ifstream("FONT18.DAT"));

    write_bdf("thai16.bdf", "TIS620", 13, 3);
    EXPECT_EQ(run("thai16.bdf FONT18.DAT"), 1);
    EXPECT_NE(err_.find("cell height 16"), std::string::npos) << err_;
    EXPECT_FALSE(std::ifstream("FONT18.DAT"));

    write_bdf("thai18.bdf", "TIS620", 15, 3);  // the same shape as thai18: accepted
    EXPECT_EQ(run("thai18.bdf FONT18.DAT"), 0) << err_;
    EXPECT_EQ(rows_of(glyph("FONT18.DAT", 0xA1)), std::make_pair(10, 10));

    EXPECT_EQ(run("no-such-font.pcf FONT18.DAT"), 1);
    EXPECT_NE(err_.find("cannot open"), std::string::npos) << err_;
}

TEST_F(Mkfont18, UsageErrors) {
    EXPECT_EQ(run(""), 2);
    EXPECT_NE(err_.find("Usage: mkfont18"), std::string::npos);
    EXPECT_EQ(run("a b c"), 2);
    EXPECT_EQ(run("--upper-shift x FONT18.DAT"), 2);
    EXPECT_EQ(run("--bogus FONT18.DAT"), 2);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(out_.find("--upper-shift"), std::string::npos);
    EXPECT_EQ(run("--version"), 0);
    EXPECT_EQ(out_, "mkfont18 (TITLAR) " TITLAR_VERSION "\n");
    EXPECT_FALSE(std::ifstream("FONT18.DAT"));
}

}  // namespace
