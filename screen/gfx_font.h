// Inside the screen services: the character classes of the Thai bitmap font
// (screen/font.cpp), shared with the console's glyphs in a window
// (screen/console_glyphs.cpp, screen/gfx_cells.cpp) and with the tool that
// makes FONT18.DAT (tools/mkfont18.cpp), so all agree on which glyphs are
// marks.  The classes are the text codec's (text/text.h, which also says why
// a terminal combines three more characters than the fonts do).
#pragma once

#include <cstdint>

#include "text/text.h"

// How font_draw_text places a byte.  Marks are drawn over the cell of the
// character before them and take no cell of their own.
using FontClass = TextFontClass;

// Every test is on the unsigned byte.
constexpr FontClass font_class(uint8_t b) { return text_font_class(b); }

// How many pixel rows below its glyph's own position an upper vowel, and a
// tone mark right after a base character, is drawn.
constexpr int16_t FONT_MARK_DROP = 3;
