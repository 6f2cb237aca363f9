// The DOS view of names, as pure functions over bytes.
//
//   dos_tis620_from_utf8   Linux name -> TIS-620 form
//   dos_name_tis620        Linux name -> TIS-620 form, UTF-8 or TIS-620 bytes
//   dos_tis620_to_utf8     TIS-620 text -> UTF-8
//   dos_name_is_83         valid 8.3 name
//   dos_name_shown         the name as a directory search shows it
//   dos_name_matches       DOS wildcard match
//   dos_name_compare       directory order
//
// TIS-620 puts the Thai block U+0E01..U+0E5B at 0xA1..0xFB (code point less
// 0x0D60).  U+0E3B..U+0E3E are unassigned in Unicode and their bytes
// 0xDB..0xDE undefined in TIS-620, so neither direction maps them.
#include "dos/dos.h"
#include "dos/dos_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t THAI_FIRST = 0x0E01;
constexpr uint32_t THAI_LAST = 0x0E5B;
constexpr uint32_t THAI_TO_TIS620 = 0x0D60;
constexpr uint32_t REPLACEMENT = 0xFFFD;

bool thai_assigned(uint32_t cp) {
    return cp >= THAI_FIRST && cp <= THAI_LAST && !(cp >= 0x0E3B && cp <= 0x0E3E);
}

bool tis620_defined(uint8_t b) {
    return b < 0x80 || (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}

// Decodes one UTF-8 character at s (strict: no overlong forms, no
// surrogates, nothing past U+10FFFF).  Returns its length, or 0 when the
// byte at s does not start a valid character.
size_t utf8_decode(const uint8_t* s, uint32_t* cp) {
    const uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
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

bool allowed_83_char(uint8_t c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

uint8_t upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Matches one field (base or extension) of a name against the same field
// of a pattern.  '*' takes any run of characters; '?' takes one character,
// or nothing once the name's field has ended (DOS pads fields with blanks,
// which '?' matches, so "A?.MID" finds "A.MID").
bool field_matches(const char* p, size_t pn, const char* s, size_t sn) {
    size_t pi = 0;
    size_t si = 0;
    size_t star_p = SIZE_MAX;
    size_t star_s = 0;
    while (si < sn) {
        if (pi < pn && p[pi] == '*') {
            star_p = pi++;
            star_s = si;
        } else if (pi < pn && (p[pi] == '?' ||
                               upper(static_cast<uint8_t>(p[pi])) == upper(static_cast<uint8_t>(s[si])))) {
            ++pi;
            ++si;
        } else if (star_p != SIZE_MAX) {
            pi = star_p + 1;
            si = ++star_s;
        } else {
            return false;
        }
    }
    while (pi < pn && (p[pi] == '*' || p[pi] == '?')) ++pi;
    return pi == pn;
}

}  // namespace

int16_t dos_tis620_from_utf8(const char* name, char* out, size_t size) {
    if (size == 0) return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(name);
    size_t at = 0;
    bool all = true;
    while (*s != 0) {
        uint32_t cp = 0;
        size_t len = utf8_decode(s, &cp);
        uint8_t byte = '?';
        if (len == 0) {
            len = 1;  // an invalid byte counts as one character that did not map
            all = false;
        } else if (cp < 0x80) {
            byte = static_cast<uint8_t>(cp);
        } else if (thai_assigned(cp)) {
            byte = static_cast<uint8_t>(cp - THAI_TO_TIS620);
        } else {
            all = false;
        }
        if (at + 1 >= size) {
            all = false;  // the form did not fit
            break;
        }
        out[at++] = static_cast<char>(byte);
        s += len;
    }
    out[at] = '\0';
    return all ? 1 : 0;
}

int16_t dos_name_tis620(const char* name, char* out, size_t size) {
    const auto* s = reinterpret_cast<const uint8_t*>(name);
    bool utf8 = true;
    bool tis620 = true;
    for (const uint8_t* p = s; *p != 0;) {
        uint32_t cp = 0;
        const size_t len = utf8_decode(p, &cp);
        if (len == 0) utf8 = false;
        p += len == 0 ? 1 : len;
    }
    for (const uint8_t* p = s; *p != 0; ++p) {
        if (*p >= 0x80 && !(*p >= 0xA1 && *p <= 0xFB && tis620_defined(*p))) tis620 = false;
    }
    // Valid UTF-8 is read as UTF-8, whatever else its bytes could be.
    if (utf8 || !tis620) return dos_tis620_from_utf8(name, out, size);
    if (size == 0) return 0;
    const size_t n = std::strlen(name);
    const size_t kept = std::min(n, size - 1);
    std::memcpy(out, name, kept);
    out[kept] = '\0';
    return kept == n ? 1 : 0;
}

size_t dos_tis620_to_utf8(const char* text, char* out, size_t size) {
    if (size == 0) return 0;
    size_t at = 0;
    for (const auto* s = reinterpret_cast<const uint8_t*>(text); *s != 0; ++s) {
        uint32_t cp = *s;
        if (!tis620_defined(*s)) {
            cp = REPLACEMENT;
        } else if (*s >= 0x80) {
            cp = *s + THAI_TO_TIS620;
        }
        uint8_t bytes[3];
        size_t len = 0;
        if (cp < 0x80) {
            bytes[len++] = static_cast<uint8_t>(cp);
        } else {  // every code point here is below U+10000
            bytes[len++] = static_cast<uint8_t>(0xE0 | (cp >> 12));
            bytes[len++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            bytes[len++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        }
        if (at + len >= size) break;
        std::memcpy(out + at, bytes, len);
        at += len;
    }
    out[at] = '\0';
    return at;
}

int16_t dos_name_is_83(const char* name) {
    const auto* s = reinterpret_cast<const uint8_t*>(name);
    size_t base = 0;
    while (s[base] != 0 && s[base] != '.') {
        if (!allowed_83_char(s[base])) return 0;
        ++base;
    }
    if (base < 1 || base > 8) return 0;
    if (s[base] == 0) return 1;
    const uint8_t* ext = s + base + 1;
    size_t n = 0;
    while (ext[n] != 0) {
        if (!allowed_83_char(ext[n])) return 0;  // a second dot is not allowed
        ++n;
    }
    return (n >= 1 && n <= 3) ? 1 : 0;
}

int16_t dos_name_shown(const char* linux_name, char* out, size_t size) {
    char form[1024];
    const int16_t mapped = dos_name_tis620(linux_name, form, sizeof form);
    for (char* c = form; *c != 0; ++c) *c = static_cast<char>(upper(static_cast<uint8_t>(*c)));
    const bool valid = mapped == 1 && dos_name_is_83(form) == 1;
    if (size > 0) {
        const size_t n = std::min(std::strlen(form), size - 1);
        std::memcpy(out, form, n);
        out[n] = '\0';
    }
    return valid ? 1 : 0;
}

int16_t dos_name_matches(const char* pattern, const char* name) {
    // "." and ".." are a base with no extension, as in a DOS directory entry.
    const size_t name_len = std::strlen(name);
    size_t name_base = name_len;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        const char* dot = std::strrchr(name, '.');
        if (dot != nullptr) name_base = static_cast<size_t>(dot - name);
    }
    const char* name_ext = name + name_base + (name_base < name_len ? 1 : 0);
    const size_t name_ext_len = std::strlen(name_ext);

    // A pattern without a dot asks for names without an extension, as a DOS
    // search for "*" does.
    const size_t pattern_len = std::strlen(pattern);
    const char* pdot = std::strchr(pattern, '.');
    if (std::strcmp(pattern, ".") == 0 || std::strcmp(pattern, "..") == 0) pdot = nullptr;
    const size_t pattern_base = pdot != nullptr ? static_cast<size_t>(pdot - pattern) : pattern_len;
    const char* pattern_ext = pattern + pattern_base + (pdot != nullptr ? 1 : 0);
    const size_t pattern_ext_len = std::strlen(pattern_ext);

    return (field_matches(pattern, pattern_base, name, name_base) &&
            field_matches(pattern_ext, pattern_ext_len, name_ext, name_ext_len))
               ? 1
               : 0;
}

int dos_name_compare(const char* a, const char* b) {
    // strcmp compares as unsigned char, so TIS-620 letters sort after ASCII.
    return std::strcmp(a, b);
}
