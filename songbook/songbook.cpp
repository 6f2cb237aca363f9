// The songbook page: text conversion, the list's check, the page itself.
// The page's layout is described in songbook.h; its style and script live
// in page.css and page.js and are built into the program.
#include "songbook/songbook.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "catalogue/song_record.h"
#include "songbook/songbook_assets.h"

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
// TIS-620 puts the Thai block U+0E01..U+0E5B at 0xA1..0xFB; 0xDB..0xDE
// (U+0E3B..U+0E3E, unassigned) have no character.
constexpr uint32_t THAI_TO_TIS620 = 0x0D60;
constexpr uint8_t THAI_FIRST_CONSONANT = 0xA1;  // KO KAI
constexpr uint8_t THAI_LAST_CONSONANT = 0xCE;   // HO NOKHUK
constexpr uint8_t LEADING_VOWELS[] = {0xE0, 0xE1, 0xE3, 0xE2, 0xE4};

bool tis620_printable(uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
}

size_t utf8_encode(uint32_t cp, char* out) {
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

// Writes one character as the page needs it: markup characters as
// references, everything else as UTF-8.
size_t html_char(uint32_t cp, char* out) {
    const char* ref = nullptr;
    switch (cp) {
        case '&': ref = "&amp;"; break;
        case '<': ref = "&lt;"; break;
        case '>': ref = "&gt;"; break;
        case '"': ref = "&quot;"; break;
        case '\'': ref = "&#39;"; break;
        default: return utf8_encode(cp, out);
    }
    const size_t length = std::strlen(ref);
    std::memcpy(out, ref, length);
    return length;
}

// Each TIS-620 byte's escaped UTF-8 form, made once: the page converts
// every title through it.
struct GlyphTable {
    std::array<std::array<char, 8>, 256> text;
    std::array<uint8_t, 256> length;
};

const GlyphTable& glyph_table() {
    static const GlyphTable table = [] {
        GlyphTable t{};
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t cp = REPLACEMENT;
            if (tis620_printable(static_cast<uint8_t>(b))) cp = b < 0x80 ? b : b + THAI_TO_TIS620;
            t.length[b] = static_cast<uint8_t>(html_char(cp, t.text[b].data()));
        }
        return t;
    }();
    return table;
}

// Decodes one UTF-8 character at s (strict: no overlong forms, no
// surrogates, nothing past U+10FFFF).  Returns its length, or 0 when the
// bytes at s do not form one.
size_t utf8_decode(const uint8_t* s, uint32_t* cp) {
    const uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        length = 2, value = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, value = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, value = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
        value = (value << 6) | (s[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return length;
}

// Walks UTF-8 text character by character, invalid bytes and control
// characters given as U+FFFD one byte at a time.
template <typename Each>
void utf8_each(const char* text, Each each) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s != 0) {
        uint32_t cp = 0;
        size_t length = utf8_decode(s, &cp);
        if (length == 0) {
            cp = REPLACEMENT;
            length = 1;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = REPLACEMENT;
        each(cp);
        s += length;
    }
}

// The title as a CSS string, for the running head of printed pages: every
// character other than a letter, digit or space as a hex escape, so that
// nothing in it can end the string or the style element.
void css_string(const char* title, std::string& out) {
    out += '"';
    utf8_each(title, [&out](uint32_t cp) {
        if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
            cp == ' ') {
            out += static_cast<char>(cp);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\%X ", static_cast<unsigned>(cp));
            out += hex;
        }
    });
    out += '"';
}

size_t field_length(const uint8_t* field, size_t width) {
    const void* zero = std::memchr(field, 0, width);
    return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : width;
}

bool is_space(uint8_t b) { return b == ' '; }

// 1234567 -> "1,234,567"
void append_count(size_t n, std::string& out) {
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%zu", n);
    for (int i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0) out += ',';
        out += digits[i];
    }
}

void append_songs(size_t n, std::string& out) {
    append_count(n, out);
    out += n == 1 ? " song" : " songs";
}

// The id of the section a jump bar button leads to.
void append_jump_id(uint8_t letter, std::string& out) {
    char id[16];
    std::snprintf(id, sizeof id, "j-%02X", letter);
    out += id;
}

void append_heading(uint8_t run_key, std::string& out) {
    if (run_key == BOOK_UNTITLED) {
        out += "Untitled";
    } else if (book_jump_letter(run_key) == 0) {
        out += '#';
    } else {
        book_text_html(&run_key, 1, out);
    }
}

void append_song(const uint8_t* record, std::string& out) {
    const uint8_t* code = record + SONG_CODE_OFFSET;
    size_t code_length = field_length(code, SONG_CODE_WIDTH);
    while (code_length > 0 && is_space(code[code_length - 1])) --code_length;
    const uint8_t* title = record + SONG_TITLE_OFFSET;
    const size_t title_length = field_length(title, SONG_TITLE_WIDTH);
    BookTitleParts parts{};
    book_title_split(title, title_length, &parts);

    // A tab stands between the three parts, also where one is empty, so
    // that the text of the whole list reads as one line per song, parts
    // apart: the search reads it in one go.  A tab between grid items is
    // never drawn.  An empty part has no element at all.
    out += "<li><span class=\"c\">";
    book_text_html(code, code_length, out);
    out += "</span>\t";
    if (parts.name_length > 0) {
        out += "<span class=\"n\">";
        book_text_html(title + parts.name_start, parts.name_length, out);
        out += "</span>";
    }
    out += '\t';
    if (parts.singer_length > 0) {
        out += "<span class=\"s\">";
        book_text_html(title + parts.singer_start, parts.singer_length, out);
        out += "</span>";
    }
    out += "</li>\n";
}

}  // namespace

void book_text_html(const uint8_t* text, size_t length, std::string& out) {
    const GlyphTable& table = glyph_table();
    for (size_t i = 0; i < length; ++i) out.append(table.text[text[i]].data(), table.length[text[i]]);
}

void book_utf8_html(const char* text, std::string& out) {
    utf8_each(text, [&out](uint32_t cp) {
        char bytes[8];
        out.append(bytes, html_char(cp, bytes));
    });
}

void book_title_split(const uint8_t* title, size_t length, BookTitleParts* parts) {
    size_t arrow = length;
    for (size_t i = 0; i + 1 < length; ++i) {
        if (title[i] == '-' && title[i + 1] == '>') {
            arrow = i;
            break;
        }
    }
    size_t start = 0;
    size_t end = arrow;
    while (start < end && is_space(title[start])) ++start;
    while (end > start && is_space(title[end - 1])) --end;
    parts->name_start = start;
    parts->name_length = end - start;
    start = arrow < length ? arrow + 2 : length;
    end = length;
    while (start < end && is_space(title[start])) ++start;
    while (end > start && is_space(title[end - 1])) --end;
    parts->singer_start = start;
    parts->singer_length = end - start;
}

uint8_t book_run_key(const uint8_t* title, size_t length) {
    if (length == 0) return BOOK_UNTITLED;
    for (const uint8_t vowel : LEADING_VOWELS) {
        // The list files a leading vowel under the letter after it; a title
        // of the vowel alone has only the zero byte there.
        if (title[0] == vowel) return length > 1 ? title[1] : 0;
    }
    return title[0];
}

uint8_t book_jump_letter(uint8_t run_key) {
    if (run_key >= THAI_FIRST_CONSONANT && run_key <= THAI_LAST_CONSONANT) return run_key;
    if (run_key >= 'A' && run_key <= 'Z') return run_key;
    if (run_key >= 'a' && run_key <= 'z') return static_cast<uint8_t>(run_key - 'a' + 'A');
    if (run_key >= '0' && run_key <= '9') return run_key;
    return 0;
}

int16_t book_check_list(const uint8_t* data, size_t size, const char* name, char* message,
                        size_t message_size) {
    if (message_size > 0) message[0] = '\0';
    if (size % SONG_RECORD_SIZE != 0) {
        std::snprintf(message, message_size,
                      "%s: %zu bytes is not a whole number of %u-byte song records "
                      "(record %zu is cut short)",
                      name, size, SONG_RECORD_SIZE, size / SONG_RECORD_SIZE + 1);
        return 0;
    }
    for (size_t at = 0; at < size; at += SONG_RECORD_SIZE) {
        const uint8_t* record = data + at;
        const char* fault = nullptr;
        if (record[SONG_COLON_OFFSET] != ':') {
            fault = "no ':' after its code";
        } else if (record[SONG_RECORD_SIZE - 2] != '\r' || record[SONG_RECORD_SIZE - 1] != '\n') {
            fault = "no CR LF at its end";
        }
        if (fault) {
            std::snprintf(message, message_size,
                          "%s: record %zu (at byte %zu) is not a song record: %s", name,
                          at / SONG_RECORD_SIZE + 1, at, fault);
            return 0;
        }
    }
    return 1;
}

void book_write_page(const uint8_t* data, size_t size, const char* title, std::string& out) {
    const size_t songs = size / SONG_RECORD_SIZE;
    out.clear();
    out.reserve(4096 + songs * 200);

    // Each run of songs filed under one letter becomes a section; a letter
    // whose songs stand in two places (upper and lower case Latin) has its
    // button lead to the first.
    std::array<bool, 256> has_button{};
    for (size_t i = 0; i < songs; ++i) {
        const uint8_t* t = data + i * SONG_RECORD_SIZE + SONG_TITLE_OFFSET;
        has_button[book_jump_letter(book_run_key(t, field_length(t, SONG_TITLE_WIDTH)))] = true;
    }
    has_button[0] = false;

    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"generator\" content=\"songbook\">\n<title>";
    book_utf8_html(title, out);
    out += "</title>\n<style>\n";
    out += BOOK_STYLE;
    out += "@page { @top-left { content: ";
    css_string(title, out);
    out += "; } }\n</style>\n</head>\n<body>\n<header class=\"top\">\n<h1>";
    book_utf8_html(title, out);
    out += "</h1>\n<p class=\"total\" id=\"total\" data-songs=\"";
    append_count(songs, out);
    out += "\">";
    if (songs == 0) {
        out += "There are no songs in this list.";
    } else {
        append_songs(songs, out);
    }
    out += "</p>\n</header>\n";

    if (songs > 0) {
        out += "<div class=\"tools\" id=\"tools\" hidden>\n"
               "<input type=\"search\" id=\"q\" placeholder=\"Code, song or singer\" "
               "aria-label=\"Search by code, song or singer\" autocomplete=\"off\" "
               "spellcheck=\"false\">\n"
               "<p class=\"shown\" id=\"shown\" aria-live=\"polite\"></p>\n"
               "<nav class=\"jump\" id=\"jump\" aria-label=\"Jump to a letter\">";
        // Thai consonants first (most songs are Thai), then A-Z, then 0-9.
        const uint8_t ranges[][2] = {{THAI_FIRST_CONSONANT, THAI_LAST_CONSONANT}, {'A', 'Z'}, {'0', '9'}};
        for (const auto& range : ranges) {
            for (uint32_t letter = range[0]; letter <= range[1]; ++letter) {
                if (!has_button[letter]) continue;
                const auto l = static_cast<uint8_t>(letter);
                out += "<a href=\"#";
                append_jump_id(l, out);
                out += "\">";
                book_text_html(&l, 1, out);
                out += "</a>";
            }
        }
        out += "</nav>\n</div>\n";
    }

    out += "<main id=\"book\" lang=\"th\">\n";
    // Songs under a letter without a button (punctuation, Thai vowels and
    // digits) share one "#" run however their first bytes differ.
    constexpr uint32_t OTHER_RUN = 0x100;
    constexpr uint32_t NO_RUN = 0x200;
    const auto run_of = [data](size_t i) -> uint32_t {
        const uint8_t* t = data + i * SONG_RECORD_SIZE + SONG_TITLE_OFFSET;
        const uint8_t key = book_run_key(t, field_length(t, SONG_TITLE_WIDTH));
        return book_jump_letter(key) == 0 && key != BOOK_UNTITLED ? OTHER_RUN : key;
    };
    std::array<bool, 256> anchored{};
    size_t in_chunk = 0;
    uint32_t current = NO_RUN;
    for (size_t i = 0; i < songs; ++i) {
        const uint8_t* record = data + i * SONG_RECORD_SIZE;
        const uint8_t* t = record + SONG_TITLE_OFFSET;
        const uint8_t key = book_run_key(t, field_length(t, SONG_TITLE_WIDTH));
        const uint8_t letter = book_jump_letter(key);
        const uint32_t run = run_of(i);
        const bool new_run = run != current;
        if (in_chunk > 0 && (new_run || in_chunk == BOOK_CHUNK)) {
            out += "</ol>\n";
            in_chunk = 0;
        }
        if (new_run) {
            if (current != NO_RUN) out += "</section>\n";
            current = run;
            out += "<section";
            if (letter != 0 && !anchored[letter]) {
                anchored[letter] = true;
                out += " id=\"";
                append_jump_id(letter, out);
                out += '"';
            }
            if (key == BOOK_UNTITLED) out += " class=\"untitled\"";
            out += "><h2>";
            append_heading(key, out);
            out += "</h2>\n";
        }
        if (in_chunk == 0) {
            // A short chunk tells its size, so that the browser's estimate
            // of it while off screen is near its real height.
            size_t size_of_chunk = 1;
            while (size_of_chunk < BOOK_CHUNK && i + size_of_chunk < songs &&
                   run_of(i + size_of_chunk) == run) {
                ++size_of_chunk;
            }
            out += "<ol class=\"k\"";
            if (size_of_chunk < BOOK_CHUNK) {
                char size_text[32];
                std::snprintf(size_text, sizeof size_text, " style=\"--n: %zu\"", size_of_chunk);
                out += size_text;
            }
            out += ">\n";
        }
        append_song(record, out);
        ++in_chunk;
    }
    if (songs > 0) out += "</ol>\n</section>\n";
    out += "</main>\n";
    if (songs > 0) {
        out += "<section id=\"found\" class=\"found\" hidden><ol class=\"k\"></ol></section>\n<script>\n";
        out += BOOK_SCRIPT;
        out += "</script>\n";
    }
    out += "</body>\n</html>\n";
}
