// The program's own 8x18 Thai bitmap font and TIS-620 text drawing on the
// graphics screen.
//
// FONT18.DAT, in the working folder, or where the installation has none,
// the one installed with the program (font_installed_path; binary, 4608
// bytes used):
//
//   | Offset  | Width | Field | Meaning                                          |
//   |---------|-------|-------|--------------------------------------------------|
//   | 18 x c  | 18    | glyph | the glyph of byte value c, for c = 0 to 255      |
//
//   Within a glyph, byte r (0..17) is pixel row r, row 0 at the top; within
//   a row byte, bit 7 is the leftmost pixel and bit 0 the rightmost.  A set
//   bit is ink, a clear bit transparent.  No header, count or checksum;
//   bytes beyond 4608 are not read, and a shorter file fills only the
//   start of the table.
//
//   Invariants a font for this renderer keeps:
//   1. Base glyphs sit on one baseline; a consonant's body is rows 7..14.
//   2. Upper-vowel glyphs are drawn 3 rows lower than they stand in the
//      file, so the file holds them 3 rows above where they appear.
//   3. Tone-mark glyphs stand at the height they take above an upper
//      vowel; right after a base letter they are drawn 3 rows lower.
//   4. Lower-vowel glyphs stand where they appear, below the baseline.
//
// Text is drawn as the VGA card drew it: each set bit of a glyph row paints
// its pixel in the text colour and every other pixel stays as it was.  Here
// the pixels go into the framebuffer (screen/gfx_framebuffer.h), the colour is
// an argument, and pixels off the screen are dropped.
#include "screen/font.h"

#include "dos/dos.h"
#include "screen/gfx_font.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include <climits>
#include <cstdio>

uint8_t font_glyph_table[FONT_TABLE_BYTES];

// TITLAR_INSTALLED_FONT is set by the build: the data folder of the
// installation prefix.
const char* font_installed_path = TITLAR_INSTALLED_FONT;

namespace {

int32_t font_bytes_read = -1;
FontSource font_source = FontSource::none;

constexpr int32_t kCellPixels = 8;

// The byte column of pixel column x, rounded down (also below 0).
int32_t font_column_of(int32_t x) {
    return x >= 0 ? x / kCellPixels : -((-x + kCellPixels - 1) / kCellPixels);
}

void font_put_glyph(int32_t column, int32_t row, uint8_t value, uint8_t colour) {
    const uint8_t* glyph = font_glyph_table + FONT_GLYPH_BYTES * value;
    const int32_t x0 = column * kCellPixels;
    for (int32_t r = 0; r < static_cast<int32_t>(FONT_GLYPH_BYTES); ++r) {
        const uint8_t bits = glyph[r];
        if (bits == 0) continue;
        const int32_t y = row + r;
        if (y < 0 || y >= SCR_HEIGHT) continue;
        for (int32_t k = 0; k < kCellPixels; ++k) {
            const int32_t x = x0 + k;
            if ((bits & (0x80 >> k)) && x >= 0 && x < SCR_WIDTH) {
                scr_gfx_put_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), colour);
            }
        }
    }
}

void font_put_text(int32_t x, int32_t y, const char* text, uint8_t colour) {
    if (text == nullptr) return;
    int32_t c = font_column_of(x);
    bool after_base = false;  // cleared once per text, not per character
    for (const char* p = text; *p != '\0'; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        switch (font_class(b)) {
            case FontClass::base:
                font_put_glyph(c, y, b, colour);
                after_base = true;
                ++c;
                break;
            case FontClass::upper_vowel:
                font_put_glyph(c - 1, y + FONT_MARK_DROP, b, colour);
                after_base = false;
                break;
            case FontClass::lower_vowel:
                font_put_glyph(c - 1, y, b, colour);
                after_base = false;
                break;
            case FontClass::tone_mark:
                font_put_glyph(c - 1, after_base ? y + FONT_MARK_DROP : y, b, colour);
                after_base = false;
                break;
        }
    }
    scr_gfx_changed();
}

// The installed font is a file of the program's own, not of the DOS
// folder, so it is read by its Linux path.  Returns -1 when it cannot be
// opened, else the bytes read into the table (a short read keeps what the
// table held past it, as for the folder's file).
int32_t font_read_installed() {
    if (font_installed_path == nullptr || font_installed_path[0] == '\0') return -1;
    FILE* in = std::fopen(font_installed_path, "rb");
    if (in == nullptr) return -1;
    const size_t got = std::fread(font_glyph_table, 1, FONT_TABLE_BYTES, in);
    std::fclose(in);
    return static_cast<int32_t>(got);
}

}  // namespace

int16_t font_load() {
    font_bytes_read = -1;
    font_source = FontSource::none;
    const int16_t handle = dos_open("FONT18.DAT", DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
    if (handle < 0) {
        // The folder's own file always wins: only a folder that has none
        // takes the installed one (one it has but cannot read is not
        // passed over for another).
        DosFind f;
        if (dos_find_first("FONT18.DAT", DOS_ATTR_READ_ONLY | DOS_ATTR_ARCHIVE, &f) == 0) {
            dos_find_close(&f);
            return -1;
        }
        const int32_t installed = font_read_installed();
        if (installed < 0) return -1;
        font_bytes_read = installed;
        font_source = FontSource::installed;
        return 0;
    }
    // A short read or a read error keeps what the table held past it.
    uint32_t filled = 0;
    while (filled < FONT_TABLE_BYTES) {
        const int32_t got = dos_read(handle, font_glyph_table + filled, FONT_TABLE_BYTES - filled);
        if (got <= 0) break;
        filled += static_cast<uint32_t>(got);
    }
    dos_close(handle);
    font_bytes_read = static_cast<int32_t>(filled);
    font_source = FontSource::folder;
    return 0;
}

int32_t font_loaded_bytes() { return font_bytes_read; }

FontSource font_loaded_source() { return font_source; }

void font_draw_glyph(int16_t column, int16_t row, uint8_t value, uint8_t colour) {
    font_put_glyph(column, row, value, colour);
    scr_gfx_changed();
}

void font_draw_text(int16_t x, int16_t y, const char* text, uint8_t colour) {
    font_put_text(x, y, text, colour);
}

int16_t font_text_cells(const char* text) {
    if (text == nullptr) return 0;
    int32_t cells = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (font_class(static_cast<uint8_t>(*p)) == FontClass::base && cells < INT16_MAX) ++cells;
    }
    return static_cast<int16_t>(cells);
}

void font_draw_centred(int16_t x, int16_t y, const char* text, uint8_t colour) {
    // Half a cell is 4 pixels; kept in 32 bits so a long text cannot wrap.
    font_put_text(static_cast<int32_t>(x) - 4 * static_cast<int32_t>(font_text_cells(text)), y, text,
                  colour);
}
