// Inside the screen services: the character classes of the Thai bitmap font
// (screen/font.cpp), shared with the tool that makes FONT18.DAT
// (tools/mkfont18.cpp), so both agree on which glyphs are marks.
#pragma once

#include <cstdint>

// How font_draw_text places a byte.  Marks are drawn over the cell of the
// character before them and take no cell of their own.
enum class FontClass : uint8_t {
    base,         // takes a cell of its own
    upper_vowel,  // over the previous cell, always 3 rows below its glyph
    lower_vowel,  // over the previous cell, at its glyph's own height
    tone_mark,    // over the previous cell, 3 rows lower right after a base
};

// Every test is on the unsigned byte.
constexpr FontClass font_class(uint8_t b) {
    switch (b) {
        case 0xD1:  // MAI HAN-AKAT
        case 0xD4:  // SARA I
        case 0xD5:  // SARA II
        case 0xD6:  // SARA UE
        case 0xD7:  // SARA UEE
        case 0xE7:  // MAITAIKHU
            return FontClass::upper_vowel;
        case 0xD8:  // SARA U
        case 0xD9:  // SARA UU
            return FontClass::lower_vowel;
        case 0xE8:  // MAI EK
        case 0xE9:  // MAI THO
        case 0xEA:  // MAI TRI
        case 0xEB:  // MAI CHATTAWA
        case 0xEC:  // THANTHAKHAT
            return FontClass::tone_mark;
        default:
            return FontClass::base;
    }
}

// How many pixel rows below its glyph's own position an upper vowel, and a
// tone mark right after a base character, is drawn.
constexpr int16_t FONT_MARK_DROP = 3;
