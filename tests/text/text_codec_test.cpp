// The text codec against the C library's own TIS-620 and UTF-8 converters
// (iconv) and its character widths (wcwidth), every byte both ways: what the
// program writes into names, lists, the terminal and the songbook is what any
// other TIS-620 software would read back.
#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

#include "text/text.h"

namespace {

// Converts bytes with iconv; false when iconv refuses them.
bool convert(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
        return false;
    }
    char buffer[16];
    char* in_at = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* out_at = buffer;
    size_t out_left = sizeof buffer;
    const size_t r = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0) return false;
    out->assign(buffer, sizeof buffer - out_left);
    return true;
}

std::string utf32(uint32_t cp) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((cp >> (8 * i)) & 0xFF);
    return s;
}

uint32_t from_utf32(const std::string& s) {
    uint32_t cp = 0;
    for (size_t i = 0; i < 4 && i < s.size(); ++i)
        cp |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
    return cp;
}

TEST(TextCodec, EveryByteMapsAsTheSystemsTis620Does) {
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        std::string got;
        const bool defined = convert("UTF-32LE", "TIS-620", std::string(1, static_cast<char>(byte)), &got);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        EXPECT_EQ(text_tis620_defined(byte), defined);
        EXPECT_EQ(text_tis620_thai(byte), defined && b >= 0x80);
        const uint32_t cp = defined ? from_utf32(got) : TEXT_REPLACEMENT;
        EXPECT_EQ(text_tis620_code_point(byte), cp);
        // The UTF-8 form of each byte, as the terminal and the page write it.
        std::string utf8;
        ASSERT_TRUE(convert("UTF-8", "UTF-32LE", utf32(cp), &utf8));
        const TextUtf8Form& form = text_tis620_utf8[b];
        EXPECT_EQ(std::string(form.bytes, form.length), utf8);
    }
}

TEST(TextCodec, EveryCharacterMapsBackAsTheSystemsTis620Does) {
    // Every code point but the surrogates, which UTF-32 cannot carry.
    int mapped = 0;
    for (uint32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string got;
        // iconv drops the language tags (U+E0000..U+E007F) without a byte.
        const bool defined = convert("TIS-620", "UTF-32LE", utf32(cp), &got) && got.size() == 1;
        const int16_t expected = defined ? static_cast<int16_t>(static_cast<uint8_t>(got[0])) : int16_t{-1};
        ASSERT_EQ(text_tis620_byte(cp), expected) << "U+" << std::hex << cp;
        if (expected >= 0) {
            ++mapped;
            EXPECT_EQ(text_tis620_code_point(static_cast<uint8_t>(expected)), cp);
        }
    }
    EXPECT_EQ(mapped, 128 + 87);  // ASCII and the Thai block less its four holes
}

TEST(TextCodec, Utf8RoundTripsEveryCharacterAndRefusesMalformedForms) {
    for (uint32_t cp = 1; cp < 0x110000; ++cp) {
        char bytes[TEXT_UTF8_MAX + 1] = {};
        const size_t length = text_utf8_encode(cp, bytes);
        uint32_t back = 0;
        const size_t read = text_utf8_decode(reinterpret_cast<const uint8_t*>(bytes), &back);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            ASSERT_EQ(read, 0u) << "surrogate U+" << std::hex << cp;
            continue;
        }
        std::string system;
        ASSERT_TRUE(convert("UTF-8", "UTF-32LE", utf32(cp), &system));
        ASSERT_EQ(std::string(bytes, length), system) << "U+" << std::hex << cp;
        ASSERT_EQ(read, length) << "U+" << std::hex << cp;
        ASSERT_EQ(back, cp);
    }
    // Every two-byte sequence decodes as the system's decoder reads it.
    for (unsigned a = 0x80; a < 0x100; ++a) {
        for (unsigned b = 0; b < 0x100; ++b) {
            const uint8_t s[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0};
            std::string got;
            const bool valid =
                b != 0 && convert("UTF-32LE", "UTF-8", std::string(reinterpret_cast<const char*>(s), 2), &got);
            uint32_t cp = 0;
            const size_t read = text_utf8_decode(s, &cp);
            ASSERT_EQ(read == 2, valid) << std::hex << a << ' ' << b;
            if (valid) {
                ASSERT_EQ(cp, from_utf32(got));
            }
        }
    }
    struct Case {
        const char* bytes;
        size_t length;  // 0: refused
        uint32_t cp;
    };
    const Case cases[] = {
        {"\xC0\x80", 0, 0},              // overlong NUL
        {"\xC1\xBF", 0, 0},              // overlong DEL
        {"\xE0\x80\x80", 0, 0},          // overlong three bytes
        {"\xE0\x9F\xBF", 0, 0},          // overlong U+07FF
        {"\xE0\xA0\x80", 3, 0x800},      // the first three-byte character
        {"\xED\x9F\xBF", 3, 0xD7FF},     // below the surrogates
        {"\xED\xA0\x80", 0, 0},          // a surrogate
        {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong four bytes
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xE0\xB8", 0, 0},              // cut short by the terminator
        {"\xE0\xB8\x81", 3, 0x0E01},     // KO KAI
        {"\x80", 0, 0},                  // a continuation byte alone
    };
    for (const Case& c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(text_utf8_decode(reinterpret_cast<const uint8_t*>(c.bytes), &cp), c.length)
            << testing::PrintToString(std::string(c.bytes));
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

TEST(TextCodec, ThaiClassesOfEveryByte) {
    // The marks of the bitmap font, the leading vowels, the consonants and
    // the digits, as the DOS program's tables give them.
    const std::string upper = "\xD1\xD4\xD5\xD6\xD7\xE7";
    const std::string lower = "\xD8\xD9";
    const std::string tone = "\xE8\xE9\xEA\xEB\xEC";
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const char c = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        TextFontClass expected = TextFontClass::base;
        if (b != 0 && upper.find(c) != std::string::npos) expected = TextFontClass::upper_vowel;
        if (b != 0 && lower.find(c) != std::string::npos) expected = TextFontClass::lower_vowel;
        if (b != 0 && tone.find(c) != std::string::npos) expected = TextFontClass::tone_mark;
        EXPECT_EQ(text_font_class(byte), expected);
        EXPECT_EQ(text_thai_leading_vowel(byte), b >= 0xE0 && b <= 0xE4);
        EXPECT_EQ(text_thai_consonant(byte), b >= 0xA1 && b <= 0xCE);
        EXPECT_EQ(text_thai_digit(byte), b >= 0xF0 && b <= 0xF9);
    }
}

TEST(TextCodec, TerminalMarksAreTheCharactersATerminalGivesNoColumn) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    int font_marks = 0;
    for (unsigned b = 0x80; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        if (!text_tis620_defined(byte)) {
            EXPECT_FALSE(text_combines(byte));
            continue;
        }
        const int width = wcwidth(static_cast<wchar_t>(text_tis620_code_point(byte)));
        EXPECT_EQ(text_combines(byte), width == 0);
        // Every mark of the fonts combines in a terminal; PHINTHU, NIKHAHIT
        // and YAMAKKAN alone combine there and take a cell in the fonts.
        if (text_font_class(byte) != TextFontClass::base) {
            ++font_marks;
            EXPECT_TRUE(text_combines(byte));
        } else {
            EXPECT_EQ(text_combines(byte), b == 0xDA || b == 0xED || b == 0xEE);
        }
    }
    EXPECT_EQ(font_marks, 13);
    for (unsigned b = 0; b < 0x80; ++b) EXPECT_FALSE(text_combines(static_cast<uint8_t>(b)));
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
