// The songbook page: text conversion, the list's check, the page itself.
// The page's layout is described in songbook.h; its style and script live
// in page.css, page.js and print.js and are built into the program.
#include "songbook/songbook.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "catalogue/song_record.h"
#include "songbook/songbook_assets.h"
#include "text/text.h"

namespace {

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
        default: return text_utf8_encode(cp, out);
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
            // Control bytes have no place on the page either.
            const auto byte = static_cast<uint8_t>(b);
            uint32_t cp = text_tis620_code_point(byte);
            if (byte < 0x20 || byte == 0x7F) cp = TEXT_REPLACEMENT;
            t.length[b] = static_cast<uint8_t>(html_char(cp, t.text[b].data()));
        }
        return t;
    }();
    return table;
}

// Walks UTF-8 text character by character, invalid bytes and control
// characters given as U+FFFD one byte at a time.
template <typename Each>
void utf8_each(const char* text, Each each) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s != 0) {
        uint32_t cp = 0;
        size_t length = text_utf8_decode(s, &cp);
        if (length == 0) {
            cp = TEXT_REPLACEMENT;
            length = 1;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = TEXT_REPLACEMENT;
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

// The id of the section a jump bar button leads to: j- in the songs' part,
// s- in the singers'.
void append_section_id(char part, uint8_t section, std::string& out) {
    char id[16];
    std::snprintf(id, sizeof id, "%c-%02X", part, section);
    out += id;
}

void append_heading(uint8_t section, std::string& out) {
    if (section == BOOK_UNTITLED) {
        out += "Untitled";
    } else {
        book_text_html(&section, 1, out);
    }
}

struct SongText {
    const uint8_t* code;
    size_t code_length;
    const uint8_t* title;
    BookTitleParts parts;
};

SongText song_text(const uint8_t* record) {
    SongText t{};
    t.code = record + SONG_CODE_OFFSET;
    t.code_length = field_length(t.code, SONG_CODE_WIDTH);
    while (t.code_length > 0 && is_space(t.code[t.code_length - 1])) --t.code_length;
    t.title = record + SONG_TITLE_OFFSET;
    book_title_split(t.title, field_length(t.title, SONG_TITLE_WIDTH), &t.parts);
    return t;
}

// A code as a number the new-song check can look up: its bytes, trailing
// spaces dropped, in a 64-bit word.
uint64_t code_word(const uint8_t* record) {
    const SongText t = song_text(record);
    uint64_t word = 0;
    for (size_t i = 0; i < t.code_length; ++i) word |= static_cast<uint64_t>(t.code[i]) << (8 * i);
    return word;
}

// One song on a line of its own.  A tab stands between the parts, also
// where one is empty, so that the text of the whole list reads as one line
// per song, parts apart: the search reads it in one go.  A tab between
// grid items is never drawn.  An empty part has no element at all; the
// singers' part leaves the singer out.
void append_song(const uint8_t* record, bool fresh, bool with_singer, std::string& out) {
    const SongText t = song_text(record);
    out += fresh ? "<li class=\"new\"><span class=\"c\">" : "<li><span class=\"c\">";
    book_text_html(t.code, t.code_length, out);
    out += "</span>\t";
    if (t.parts.name_length > 0) {
        out += "<span class=\"n\">";
        book_text_html(t.title + t.parts.name_start, t.parts.name_length, out);
        out += "</span>";
    }
    out += '\t';
    if (with_singer && t.parts.singer_length > 0) {
        out += "<span class=\"s\">";
        book_text_html(t.title + t.parts.singer_start, t.parts.singer_length, out);
        out += "</span>";
    }
    out += "</li>\n";
}

// Opens a chunk of songs.  A short chunk tells its size, so that the
// browser's estimate of it while off screen is near its real height.
void open_chunk(size_t size_of_chunk, std::string& out) {
    out += "<ol class=\"k\"";
    if (size_of_chunk < BOOK_CHUNK) {
        char size_text[48];
        std::snprintf(size_text, sizeof size_text, " style=\"--n: %zu\"", size_of_chunk);
        out += size_text;
    }
    out += ">\n";
}

struct Book {
    const uint8_t* data;
    std::vector<uint8_t> fresh;  // per song: its code is not in the earlier list
    std::vector<BookPlace> by_song;
    std::vector<BookPlace> by_singer;
    size_t fresh_count;
};

const uint8_t* record_of(const Book& book, uint32_t song) {
    return book.data + static_cast<size_t>(song) * SONG_RECORD_SIZE;
}

// The sections of one part in their order, for its jump bar.
void append_jump_bar(const std::vector<BookPlace>& places, char part, bool with_fresh,
                     const char* id, const char* label, std::string& out) {
    out += "<nav class=\"jump\" id=\"";
    out += id;
    out += "\" aria-label=\"";
    out += label;
    out += "\"";
    if (part == 's') out += " hidden";
    out += ">";
    if (with_fresh) out += "<a href=\"#j-new\" class=\"fresh\">New</a>";
    for (size_t i = 0; i < places.size(); ++i) {
        const uint8_t section = places[i].section;
        if (section == BOOK_UNTITLED || (i > 0 && places[i - 1].section == section)) continue;
        out += "<a href=\"#";
        append_section_id(part, section, out);
        out += "\">";
        append_heading(section, out);
        out += "</a>";
    }
    out += "</nav>\n";
}

// Songs past the first screens stand in blocks the browser parses later
// (a <noscript> is raw text to a browser that runs the script, and plain
// markup to one that does not): the page then loads as fast as a short
// one, and the script parses the blocks in idle moments, or at once where
// a search, a jump or printing needs them.  A block holds whole chunks or
// whole singers of one section, and tells how many songs it holds.
void open_later(size_t songs, std::string& out) {
    char text[64];
    std::snprintf(text, sizeof text, "<noscript class=\"later\" style=\"--n: %zu\">\n", songs);
    out += text;
}

void append_songs_part(const Book& book, std::string& out) {
    const std::vector<BookPlace>& places = book.by_song;
    if (book.fresh_count > 0) {
        out += "<section id=\"j-new\" class=\"fresh\"><h2>New songs</h2>\n";
        size_t in_chunk = 0;
        size_t left = book.fresh_count;
        for (const BookPlace& p : places) {
            if (!book.fresh[p.song]) continue;
            if (in_chunk == BOOK_CHUNK) {
                out += "</ol>\n";
                in_chunk = 0;
            }
            if (in_chunk == 0) open_chunk(left < BOOK_CHUNK ? left : BOOK_CHUNK, out);
            append_song(record_of(book, p.song), true, true, out);
            ++in_chunk;
            --left;
        }
        out += "</ol>\n</section>\n";
    }
    out += "<div id=\"songs\" class=\"part\">\n";
    size_t in_chunk = 0;
    size_t in_later = 0;  // songs in the open block; 0: none is open
    bool later_open = false;
    for (size_t i = 0; i < places.size(); ++i) {
        const uint8_t section = places[i].section;
        const bool new_section = i == 0 || places[i - 1].section != section;
        if (in_chunk > 0 && (new_section || in_chunk == BOOK_CHUNK)) {
            out += "</ol>\n";
            in_chunk = 0;
        }
        if (later_open && (new_section || in_later == BOOK_LATER)) {
            out += "</noscript>\n";
            later_open = false;
        }
        if (new_section) {
            if (i > 0) out += "</section>\n";
            out += "<section id=\"";
            append_section_id('j', section, out);
            out += '"';
            if (section == BOOK_UNTITLED) out += " class=\"untitled\"";
            out += "><h2>";
            append_heading(section, out);
            out += "</h2>\n";
        }
        if (in_chunk == 0) {
            size_t in_section = 1;  // from here on, up to a block's worth
            while (in_section < BOOK_LATER && i + in_section < places.size() &&
                   places[i + in_section].section == section) {
                ++in_section;
            }
            if (!later_open && i >= BOOK_EAGER) {
                open_later(in_section, out);
                later_open = true;
                in_later = 0;
            }
            open_chunk(in_section < BOOK_CHUNK ? in_section : BOOK_CHUNK, out);
        }
        append_song(record_of(book, places[i].song), book.fresh[places[i].song], true, out);
        ++in_chunk;
        ++in_later;
    }
    if (!places.empty()) {
        out += "</ol>\n";
        if (later_open) out += "</noscript>\n";
        out += "</section>\n";
    }
    out += "</div>\n";
}

// The singers' part is hidden until asked for: every singer stands in a
// block parsed later.
void append_singers_part(const Book& book, std::string& out) {
    const std::vector<BookPlace>& places = book.by_singer;
    out += "<div id=\"singers\" class=\"part\">\n<p class=\"part-title\">Songs by singer</p>\n";
    if (places.empty()) out += "<p class=\"none\">No song of this list names its singer.</p>\n";
    bool later_open = false;
    size_t in_later = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const uint8_t section = places[i].section;
        if (places[i].first_of_singer) {
            const bool new_section = i == 0 || places[i - 1].section != section;
            if (i > 0) out += "</ol>\n</div>\n";
            if (later_open && (new_section || in_later >= BOOK_LATER)) {
                out += "</noscript>\n";
                later_open = false;
            }
            if (new_section) {
                if (i > 0) out += "</section>\n";
                out += "<section id=\"";
                append_section_id('s', section, out);
                out += "\"><h2>";
                append_heading(section, out);
                out += "</h2>\n";
            }
            size_t songs_of_singer = 1;
            while (i + songs_of_singer < places.size() && !places[i + songs_of_singer].first_of_singer) {
                ++songs_of_singer;
            }
            if (!later_open) {
                // Whole singers of this section, up to a block's worth.
                size_t in_block = songs_of_singer;
                while (in_block < BOOK_LATER && i + in_block < places.size() &&
                       places[i + in_block].section == section) {
                    ++in_block;
                    while (i + in_block < places.size() && !places[i + in_block].first_of_singer) ++in_block;
                }
                open_later(in_block, out);
                later_open = true;
                in_later = 0;
            }
            const SongText t = song_text(record_of(book, places[i].song));
            out += "<div class=\"sg\"><h3>";
            book_text_html(t.title + t.parts.singer_start, t.parts.singer_length, out);
            out += "</h3>\n";
            // A singer's songs are one chunk, however many: the singer and
            // their songs belong together.
            out += "<ol class=\"k\"";
            char size_text[48];
            std::snprintf(size_text, sizeof size_text, " style=\"--n: %zu\"", songs_of_singer);
            out += size_text;
            out += ">\n";
        }
        append_song(record_of(book, places[i].song), book.fresh[places[i].song], false, out);
        ++in_later;
    }
    if (!places.empty()) out += "</ol>\n</div>\n</noscript>\n</section>\n";
    out += "</div>\n";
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

void book_write_page(const uint8_t* data, size_t size, const char* title, const uint8_t* earlier,
                     size_t earlier_size, std::string& out) {
    const size_t songs = size / SONG_RECORD_SIZE;
    out.clear();
    out.reserve(4096 + songs * 330);

    Book book{};
    book.data = data;
    book.fresh.assign(songs, 0);
    if (earlier != nullptr) {
        std::vector<uint64_t> known;
        known.reserve(earlier_size / SONG_RECORD_SIZE);
        for (size_t at = 0; at + SONG_RECORD_SIZE <= earlier_size; at += SONG_RECORD_SIZE) {
            known.push_back(code_word(earlier + at));
        }
        std::sort(known.begin(), known.end());
        for (size_t i = 0; i < songs; ++i) {
            book.fresh[i] = !std::binary_search(known.begin(), known.end(), code_word(data + i * SONG_RECORD_SIZE));
            book.fresh_count += book.fresh[i];
        }
    }
    book_order_songs(data, songs, book.by_song);
    book_order_singers(data, songs, book.by_singer);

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
        if (earlier != nullptr) {
            out += ", ";
            append_count(book.fresh_count, out);
            out += " new";
        }
    }
    out += "</p>\n</header>\n";

    if (songs > 0) {
        out += "<div class=\"tools\" id=\"tools\" hidden>\n<div class=\"line\">\n"
               "<input type=\"search\" id=\"q\" placeholder=\"Code, song or singer\" "
               "aria-label=\"Search by code, song or singer\" autocomplete=\"off\" "
               "spellcheck=\"false\">\n"
               "<div class=\"views\" role=\"group\" aria-label=\"The book\">"
               "<button type=\"button\" id=\"by-song\" aria-pressed=\"true\">By song</button>"
               "<button type=\"button\" id=\"by-singer\" aria-pressed=\"false\">By singer</button>"
               "</div>\n</div>\n"
               "<p class=\"shown\" id=\"shown\" aria-live=\"polite\"></p>\n";
        append_jump_bar(book.by_song, 'j', book.fresh_count > 0, "jump", "Jump to a letter", out);
        append_jump_bar(book.by_singer, 's', false, "jump-singers", "Jump to a singer's letter", out);
        out += "</div>\n";
    }

    out += "<main id=\"book\" lang=\"th\">\n";
    if (songs > 0) {
        append_songs_part(book, out);
        append_singers_part(book, out);
    }
    out += "</main>\n";
    if (songs > 0) {
        out += "<section id=\"found\" class=\"found\" hidden><ol class=\"k\"></ol><div class=\"sgs\"></div>"
               "</section>\n<script>\n";
        out += BOOK_SCRIPT;
        out += "</script>\n";
    }
    out += "</body>\n</html>\n";
}
