// The text codec: TIS-620 and UTF-8, and the classes of the Thai letters.
//
// Every TIS-620 byte and every Thai class is known here and nowhere else:
// the DOS names, the terminal, the graphics console and its bitmap font,
// the title key of the list and the songbook all ask this header.  It
// depends on nothing else of the program; a newcomer may add a class or a
// conversion here without reading the rest, as long as the test that pins
// every byte both ways still passes.
//
// TIS-620 (the map, both ways):
//
//   | Bytes       | Characters        | Note                                   |
//   |-------------|-------------------|----------------------------------------|
//   | 0x00..0x7F  | U+0000..U+007F    | ASCII, controls included               |
//   | 0x80..0xA0  | none              | undefined; shown as U+FFFD             |
//   | 0xA1..0xDA  | U+0E01..U+0E3A    | the byte plus 0x0D60                   |
//   | 0xDB..0xDE  | none              | U+0E3B..U+0E3E are unassigned too      |
//   | 0xDF..0xFB  | U+0E3F..U+0E5B    | the byte plus 0x0D60                   |
//   | 0xFC..0xFF  | none              | undefined; shown as U+FFFD             |
//
// The Thai classes:
//
//   | Class          | Bytes                          | Who needs it             |
//   |----------------|--------------------------------|--------------------------|
//   | consonant      | 0xA1..0xCE                     | the songbook's sections  |
//   | leading vowel  | 0xE0..0xE4                     | the title key, the book  |
//   | digit          | 0xF0..0xF9                     | the songbook's order     |
//   | upper vowel    | 0xD1, 0xD4..0xD7, 0xE7         | both mark sets           |
//   | lower vowel    | 0xD8, 0xD9                     | both mark sets           |
//   | tone mark      | 0xE8..0xEC                     | both mark sets           |
//   | other marks    | 0xDA, 0xED, 0xEE               | the terminal's set only  |
//
// Two sets of marks, and why they differ.  A mark is a character drawn over
// or under the letter before it, taking no room of its own.
//   - The bitmap fonts' set (text_font_class): the 13 upper vowels, lower
//     vowels and tone marks.  The DOS program's font draws each class at a
//     height of its own over the cell before it; PHINTHU (0xDA), NIKHAHIT
//     (0xED) and YAMAKKAN (0xEE) are in no class there and take a cell, as
//     they always did on DOS, so the banner, the frame and the console in
//     a window keep every pixel they always had.
//   - The terminal's set (text_combines): every Thai character Unicode
//     makes a nonspacing mark, the 13 and those three.  A terminal gives
//     each of them no column (wcwidth 0); were one counted as a column
//     here, the program's idea of where the cursor stands would drift from
//     the terminal's, and lines would wrap in the wrong place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t TEXT_REPLACEMENT = 0xFFFD;  // shown for a byte or a sequence with no character
// TIS-620 puts the Thai block at 0xA1..0xFB: the byte plus this is the code point.
constexpr uint32_t TEXT_THAI_OFFSET = 0x0D60;

// ---- TIS-620 ------------------------------------------------------------------

// True for the bytes TIS-620 gives a character: ASCII (controls too) and
// 0xA1..0xDA, 0xDF..0xFB.
constexpr bool text_tis620_defined(uint8_t b) {
    return b < 0x80 || (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}

// True for the TIS-620 Thai bytes, 0xA1..0xDA and 0xDF..0xFB.
constexpr bool text_tis620_thai(uint8_t b) { return b >= 0x80 && text_tis620_defined(b); }

// The character of a byte: ASCII as itself, Thai at U+0E01..U+0E5B, an
// undefined byte TEXT_REPLACEMENT.
constexpr uint32_t text_tis620_code_point(uint8_t b) {
    if (b < 0x80) return b;
    return text_tis620_defined(b) ? b + TEXT_THAI_OFFSET : TEXT_REPLACEMENT;
}

// The byte of a character: 0..0xFB for ASCII and the assigned Thai
// characters, -1 for every other character (U+FFFD included).
constexpr int16_t text_tis620_byte(uint32_t cp) {
    if (cp < 0x80) return static_cast<int16_t>(cp);
    if (cp < 0x0E01 || cp > 0x0E5B) return -1;
    const auto b = static_cast<uint8_t>(cp - TEXT_THAI_OFFSET);
    return text_tis620_defined(b) ? static_cast<int16_t>(b) : int16_t{-1};
}

// ---- UTF-8 ------------------------------------------------------------------------

constexpr size_t TEXT_UTF8_MAX = 4;  // bytes of the longest character

// Writes the UTF-8 form of cp (below U+110000) to out, which holds at least
// TEXT_UTF8_MAX bytes, unterminated; returns its length, 1 to 4.
constexpr size_t text_utf8_encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one UTF-8 character at s, strictly: no overlong form, no
// surrogate, nothing past U+10FFFF.  Returns its length, 1 to 4, with the
// character in *cp; 0 when the bytes at s do not form one (a terminating
// zero ends a sequence, so a zero-terminated text is never read past).
size_t text_utf8_decode(const uint8_t* s, uint32_t* cp);

// The UTF-8 form of each byte's character (text_tis620_code_point): a
// table made when the program is compiled, since the terminal and the page
// convert every cell and title through it.
struct TextUtf8Form {
    char bytes[TEXT_UTF8_MAX];
    uint8_t length;  // 1 for ASCII, 3 for Thai and U+FFFD
};

constexpr std::array<TextUtf8Form, 256> text_make_tis620_utf8() {
    std::array<TextUtf8Form, 256> forms{};
    for (uint32_t b = 0; b < 256; ++b) {
        TextUtf8Form& f = forms[b];
        const uint32_t cp = text_tis620_code_point(static_cast<uint8_t>(b));
        f.length = static_cast<uint8_t>(text_utf8_encode(cp, f.bytes));
    }
    return forms;
}

inline constexpr std::array<TextUtf8Form, 256> text_tis620_utf8 = text_make_tis620_utf8();

// ---- the Thai classes --------------------------------------------------------------

constexpr bool text_thai_consonant(uint8_t b) { return b >= 0xA1 && b <= 0xCE; }  // KO KAI..HO NOKHUK

// The five vowels written before the consonant they follow in speech:
// SARA E, SARA AE, SARA O, SARA AI MAIMUAN, SARA AI MAIMALAI.
constexpr bool text_thai_leading_vowel(uint8_t b) { return b >= 0xE0 && b <= 0xE4; }

constexpr uint8_t TEXT_THAI_ZERO = 0xF0;  // THAI DIGIT ZERO; the digits follow in order
constexpr bool text_thai_digit(uint8_t b) { return b >= TEXT_THAI_ZERO && b <= TEXT_THAI_ZERO + 9; }

// Where the bitmap fonts put a byte: marks over the cell of the character
// before them, every other byte in a cell of its own.
enum class TextFontClass : uint8_t {
    base,         // takes a cell of its own
    upper_vowel,  // MAI HAN-AKAT, SARA I, SARA II, SARA UE, SARA UEE, MAITAIKHU
    lower_vowel,  // SARA U, SARA UU
    tone_mark,    // MAI EK, MAI THO, MAI TRI, MAI CHATTAWA, THANTHAKHAT
};

constexpr TextFontClass text_font_class(uint8_t b) {
    if (b == 0xD1 || (b >= 0xD4 && b <= 0xD7) || b == 0xE7) return TextFontClass::upper_vowel;
    if (b == 0xD8 || b == 0xD9) return TextFontClass::lower_vowel;
    if (b >= 0xE8 && b <= 0xEC) return TextFontClass::tone_mark;
    return TextFontClass::base;
}

// True for the bytes whose characters combine with the one before them in
// a terminal, taking no column: the font's marks and PHINTHU, NIKHAHIT and
// YAMAKKAN (the header comment says why the two sets differ).
constexpr bool text_combines(uint8_t b) {
    return b == 0xD1 || (b >= 0xD4 && b <= 0xDA) || (b >= 0xE7 && b <= 0xEE);
}

// The terminal's set holds the fonts' marks, and three more.
static_assert([] {
    int more = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if (text_font_class(byte) != TextFontClass::base && !text_combines(byte)) return false;
        if (text_font_class(byte) == TextFontClass::base && text_combines(byte)) ++more;
    }
    return more == 3;
}());
