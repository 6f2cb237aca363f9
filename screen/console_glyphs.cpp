// The glyphs of console text in graphics mode: the 8x16 VGA font for ASCII,
// a Debian Thai bitmap font for TIS-620 Thai.
//
// The VGA font is Lat15-VGA16.psf.gz of Debian's console-setup-linux.  Each
// byte finds its glyph through the font's Unicode table: ASCII as itself,
// 0x01..0x1F and 0x7F as the symbols the VGA ROM shows there (code page
// 437).  Bytes TIS-620 leaves undefined show the font's replacement glyph
// U+FFFD, or '?' in a font without one; byte 0 is a blank cell.
//
// PSF1, the VGA font's format (gzip-compressed on disk):
//
//   | Offset       | Width         | Field     | Meaning                                   |
//   |--------------|---------------|-----------|-------------------------------------------|
//   | 0            | 2             | magic     | 0x36 0x04                                 |
//   | 2            | 1             | mode      | bit 0: 512 glyphs (else 256); bit 1 or 2: |
//   |              |               |           | a Unicode table follows the glyphs        |
//   | 3            | 1             | charsize  | bytes per glyph = rows (8 pixels a row)   |
//   | 4            | n x charsize  | glyphs    | row 0 first, bit 7 the leftmost pixel     |
//   | 4 + n x cs   | to the end    | table     | per glyph: 16-bit LE code points, 0xFFFE  |
//   |              |               |           | before combining sequences, 0xFFFF ends   |
//
// Thai 0xA1..0xFB comes from etl16-thai.pcf.gz of Debian's xfonts-thai-etl,
// an 8-column TIS-620 font read with FreeType.  Its cell is 19 rows: tone
// marks in rows 0..2, upper vowels in 2..5, the letters' bodies in 8..15
// with heads and leading vowels from row 5, tails down to 17, lower vowels
// in 17..18.  The 16-row cell takes each class with its own row shift, so
// that a tone mark can stand over an upper vowel and a lower vowel under
// the letter with nothing cut:
//
//   | Class                     | Shift | Rows in the 16-row cell          |
//   |---------------------------|-------|----------------------------------|
//   | letters and other bases   | -2    | body 6..13, heads 3.., tails ..15 |
//   | upper vowels              | -1    | 3..4 (MAITAIKHU 1..4)             |
//   | tone marks over a vowel   | 0     | 0..2                              |
//   | tone marks right over a   | +2    | 2..4, where an upper vowel would  |
//   | letter                    |       | stand                             |
//   | lower vowels              | -3    | 14..15                            |
//
// A glyph that still reaches out of the cell after its shift (NIKHAHIT and
// PHINTHU, which are bases here) moves back inside it.
#include "screen/console_glyphs.h"

#include "screen/gfx_font.h"
#include "screen/library_calls.h"
#include "text/text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* kVgaFontPath = "/usr/share/consolefonts/Lat15-VGA16.psf.gz";
constexpr size_t kVgaFontMaxBytes = 64 * 1024;
constexpr int32_t kRows = static_cast<int32_t>(SCR_GLYPH_ROWS);
constexpr int32_t kColumns = 8;

constexpr int32_t kShiftBase = -2;
constexpr int32_t kShiftUpper = -1;
constexpr int32_t kShiftToneHigh = 0;
constexpr int32_t kShiftToneLow = 2;
constexpr int32_t kShiftLower = -3;

// Code page 437's symbols for the control bytes, which the VGA ROM font
// draws as pictures rather than leaving blank.
constexpr uint16_t kCp437Controls[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint16_t kCp437House = 0x2302;  // byte 0x7F

// The character whose glyph the VGA font shows for a byte; 0 for the
// bytes TIS-620 leaves undefined.
uint16_t glyphs_code_point(uint8_t b) {
    if (b < 0x20) return kCp437Controls[b];
    if (b < 0x7F) return b;
    if (b == 0x7F) return kCp437House;
    if (text_tis620_thai(b)) return static_cast<uint16_t>(text_tis620_code_point(b));
    return 0;
}

bool glyphs_read_vga(ScrConsoleGlyphs* g) {
    static uint8_t data[kVgaFontMaxBytes];
    gzFile in = gzopen(kVgaFontPath, "rb");
    if (in == nullptr) return false;
    const int got = gzread(in, data, sizeof data);
    gzclose(in);
    if (got < 4) return false;
    const size_t size = static_cast<size_t>(got);
    if (data[0] != 0x36 || data[1] != 0x04) return false;
    const uint32_t glyph_count = (data[2] & 0x01) ? 512 : 256;
    const bool has_table = (data[2] & 0x06) != 0;
    const uint32_t charsize = data[3];
    if (charsize != SCR_GLYPH_ROWS || !has_table) return false;
    const size_t table_start = 4 + static_cast<size_t>(glyph_count) * charsize;
    if (table_start > size) return false;

    // The first glyph listing each code point, or -1.
    static int32_t glyph_of[0x10000];
    std::fill(std::begin(glyph_of), std::end(glyph_of), -1);
    uint32_t glyph = 0;
    bool in_sequence = false;
    for (size_t i = table_start; i + 1 < size && glyph < glyph_count; i += 2) {
        const uint16_t v = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        if (v == 0xFFFF) {
            ++glyph;
            in_sequence = false;
        } else if (v == 0xFFFE) {
            in_sequence = true;  // combining sequences name no single character
        } else if (!in_sequence && glyph_of[v] < 0) {
            glyph_of[v] = static_cast<int32_t>(glyph);
        }
    }

    const int32_t question = glyph_of[static_cast<unsigned char>('?')];
    const int32_t replacement = glyph_of[0xFFFD] >= 0 ? glyph_of[0xFFFD] : question;
    for (int b = 0; b < 256; ++b) {
        const uint16_t cp = glyphs_code_point(static_cast<uint8_t>(b));
        g->blank[b] = (b == 0);
        int32_t index = cp != 0 ? glyph_of[cp] : -1;
        if (index < 0 && b != 0) index = replacement;
        if (index < 0) {
            g->blank[b] = true;
            continue;
        }
        std::memcpy(g->glyphs[b], data + 4 + static_cast<size_t>(index) * charsize, SCR_GLYPH_ROWS);
    }
    return true;
}

// One Thai glyph's ink, in the font's own rows (row 0 at the top of its
// cell) and columns.
struct ThaiInk {
    int32_t count;
    int32_t x[32 * 32];
    int32_t y[32 * 32];
};

bool glyphs_thai_ink(FT_Face face, uint8_t b, ThaiInk* ink) {
    ink->count = 0;
    const FT_UInt index = scr_ft.FT_Get_Char_Index(face, b);
    if (index == 0 || scr_ft.FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int32_t ascent = static_cast<int32_t>(face->size->metrics.ascender >> 6);
    const int32_t pen = static_cast<int32_t>(face->size->metrics.max_advance >> 6);
    // A glyph without advance is drawn over the cell before it: its
    // columns count from that cell's left.
    const int32_t left = slot->bitmap_left + (slot->advance.x == 0 ? pen : 0);
    const int32_t top = ascent - slot->bitmap_top;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const uint8_t* row = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            const bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] & (0x80 >> (x % 8))) != 0
                                                                    : row[x] >= 128;
            if (!on || ink->count == static_cast<int32_t>(std::size(ink->x))) continue;
            ink->x[ink->count] = left + static_cast<int32_t>(x);
            ink->y[ink->count] = top + static_cast<int32_t>(r);
            ++ink->count;
        }
    }
    return ink->count > 0;
}

// The ink shifted down by shift rows into a 16-row cell, moved back in when
// it still reaches out of it; columns outside the 8 are dropped.
void glyphs_place(const ThaiInk& ink, int32_t shift, uint8_t* cell) {
    std::memset(cell, 0, SCR_GLYPH_ROWS);
    int32_t top = kRows, bottom = -1;
    for (int32_t i = 0; i < ink.count; ++i) {
        top = std::min(top, ink.y[i] + shift);
        bottom = std::max(bottom, ink.y[i] + shift);
    }
    if (top < 0) shift -= top;
    else if (bottom >= kRows) shift -= std::min(bottom - (kRows - 1), top);
    for (int32_t i = 0; i < ink.count; ++i) {
        const int32_t x = ink.x[i];
        const int32_t y = ink.y[i] + shift;
        if (x < 0 || x >= kColumns || y < 0 || y >= kRows) continue;
        cell[y] = static_cast<uint8_t>(cell[y] | (0x80 >> x));
    }
}

int32_t glyphs_class_shift(uint8_t b) {
    switch (font_class(b)) {
        case FontClass::upper_vowel: return kShiftUpper;
        case FontClass::tone_mark: return kShiftToneHigh;
        case FontClass::lower_vowel: return kShiftLower;
        case FontClass::base: break;
    }
    return kShiftBase;
}

// Without FreeType the Thai font cannot be read, as when it is missing.
bool glyphs_read_thai(ScrConsoleGlyphs* g) {
    if (!scr_ft_load()) return false;
    FT_Library library;
    if (scr_ft.FT_Init_FreeType(&library) != 0) return false;
    FT_Face face;
    bool read = false;
    if (scr_ft.FT_New_Face(library, SCR_THAI_CONSOLE_FONT, 0, &face) == 0) {
        if (face->num_fixed_sizes >= 1 && face->num_charmaps >= 1 && scr_ft.FT_Select_Size(face, 0) == 0 &&
            scr_ft.FT_Set_Charmap(face, face->charmaps[0]) == 0) {
            static ThaiInk ink;
            for (int b = 0xA1; b <= 0xFB; ++b) {
                const auto byte = static_cast<uint8_t>(b);
                if (!text_tis620_thai(byte) || !glyphs_thai_ink(face, byte, &ink)) continue;
                glyphs_place(ink, glyphs_class_shift(byte), g->glyphs[b]);
                g->blank[b] = false;
                if (font_class(byte) == FontClass::tone_mark)
                    glyphs_place(ink, kShiftToneLow, g->tone_low[b - 0xE8]);
                read = true;
            }
        }
        scr_ft.FT_Done_Face(face);
    }
    scr_ft.FT_Done_FreeType(library);
    return read;
}

}  // namespace

bool scr_console_glyphs_load(ScrConsoleGlyphs* g) {
    *g = ScrConsoleGlyphs{};
    g->loaded = glyphs_read_vga(g);
    if (!g->loaded) return false;
    // Until the Thai font is read a low tone mark is the mark itself.
    for (int i = 0; i < 5; ++i) std::memcpy(g->tone_low[i], g->glyphs[0xE8 + i], SCR_GLYPH_ROWS);
    g->thai = glyphs_read_thai(g);
    return true;
}
