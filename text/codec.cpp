// The text codec's UTF-8 decoder (text/text.h says what each byte and
// class is; the rest of the codec is written there, to be inlined).
#include "text/text.h"

size_t text_utf8_decode(const uint8_t* s, uint32_t* cp) {
    const uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    // The lead byte gives the length and the range of the second byte
    // that keeps the form shortest, off the surrogates and below U+110000.
    size_t len = 0;
    uint32_t value = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        value = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        value = b & 0x0Fu;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        value = b & 0x07u;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        const uint8_t c = s[i];
        const uint8_t min = (i == 1) ? lo : uint8_t{0x80};
        const uint8_t max = (i == 1) ? hi : uint8_t{0xBF};
        if (c < min || c > max) return 0;  // also stops at the terminator
        value = (value << 6) | (c & 0x3Fu);
    }
    *cp = value;
    return len;
}
