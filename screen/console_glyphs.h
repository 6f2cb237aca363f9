// Inside the screen services: the 8x16 glyphs of console text in graphics
// mode (screen/console_glyphs.cpp), painted by screen/gfx_cells.cpp.
//
// ASCII and the control bytes take the VGA font's glyphs; TIS-620 Thai
// takes glyphs of a Debian Thai bitmap font, each class placed in the cell
// where it belongs: letters on the VGA font's rows, upper vowels and tone
// marks above them, lower vowels under them.  Marks (font_class of
// screen/gfx_font.h) are drawn over the cell of the letter before them.
#pragma once

#include <cstdint>

constexpr uint32_t SCR_GLYPH_ROWS = 16;  // one byte per row, bit 7 the leftmost pixel

struct ScrConsoleGlyphs {
    bool loaded;                        // the VGA font was read: text can be shown
    bool thai;                          // the Thai font was read too
    uint8_t glyphs[256][SCR_GLYPH_ROWS];  // the glyph each byte shows; a mark at its own height
    bool blank[256];                    // byte values shown as an empty cell
    // Tone marks 0xE8..0xEC right after a letter, where no upper vowel
    // stands between: lower, just above the letter.
    uint8_t tone_low[5][SCR_GLYPH_ROWS];
};

// Reads the VGA font and the Thai font into glyphs.  Returns false when the
// VGA font cannot be used (console text cannot be shown); without the Thai
// font Thai shows the VGA font's replacement glyph and thai stays false.
bool scr_console_glyphs_load(ScrConsoleGlyphs* glyphs);

// Where the Thai glyphs come from, for tests that compare with the font.
constexpr const char* SCR_THAI_CONSOLE_FONT = "/usr/share/fonts/X11/misc/etl16-thai.pcf.gz";
