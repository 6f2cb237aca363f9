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
// Names are converted by the text codec (text/text.h), which knows every
// TIS-620 byte; a byte or character TIS-620 has not is never mapped.
#include "dos/dos.h"
#include "dos/names.h"
#include "text/text.h"

#include <algorithm>
#include <cstring>

namespace {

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
        size_t len = text_utf8_decode(s, &cp);
        uint8_t byte = '?';
        const int16_t mapped = len == 0 ? int16_t{-1} : text_tis620_byte(cp);
        if (len == 0) {
            len = 1;  // an invalid byte counts as one character that did not map
            all = false;
        } else if (mapped >= 0) {
            byte = static_cast<uint8_t>(mapped);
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
        const size_t len = text_utf8_decode(p, &cp);
        if (len == 0) utf8 = false;
        p += len == 0 ? 1 : len;
    }
    for (const uint8_t* p = s; *p != 0; ++p) {
        if (*p >= 0x80 && !text_tis620_thai(*p)) tis620 = false;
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
        const TextUtf8Form& form = text_tis620_utf8[*s];
        if (at + form.length >= size) break;
        std::memcpy(out + at, form.bytes, form.length);
        at += form.length;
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
    // Most names are ASCII, whose TIS-620 form is the name itself: upper-cased
    // in one pass, with no conversion to walk first.
    size_t ascii = 0;
    while (ascii < sizeof form - 1 && linux_name[ascii] != 0 && static_cast<uint8_t>(linux_name[ascii]) < 0x80) {
        form[ascii] = static_cast<char>(upper(static_cast<uint8_t>(linux_name[ascii])));
        ++ascii;
    }
    int16_t mapped = 1;
    if (linux_name[ascii] == 0) {
        form[ascii] = '\0';
    } else {
        mapped = dos_name_tis620(linux_name, form, sizeof form);
        for (char* c = form; *c != 0; ++c) *c = static_cast<char>(upper(static_cast<uint8_t>(*c)));
    }
    const bool valid = mapped == 1 && dos_name_is_83(form) == 1;
    if (size > 0) {
        const size_t n = std::min(std::strlen(form), size - 1);
        std::memcpy(out, form, n);
        out[n] = '\0';
    }
    return valid ? 1 : 0;
}

namespace {

bool same_field_any_case(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (upper(static_cast<uint8_t>(*a)) != upper(static_cast<uint8_t>(*b))) return false;
    }
    return *a == *b;
}

}  // namespace

int16_t dos_name_matches(const char* pattern, const char* name) {
    const bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
    // "*.EXT" is what every scan of a folder asks for, once per name: its
    // '*' takes any base, so only the extensions are compared.
    const char* fixed_ext = pattern + 2;
    if (pattern[0] == '*' && pattern[1] == '.' && std::strpbrk(fixed_ext, "*?.") == nullptr) {
        const char* dot = dots ? nullptr : std::strrchr(name, '.');
        return same_field_any_case(fixed_ext, dot == nullptr ? "" : dot + 1) ? 1 : 0;
    }
    // "." and ".." are a base with no extension, as in a DOS directory entry.
    const size_t name_len = std::strlen(name);
    size_t name_base = name_len;
    if (!dots) {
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
