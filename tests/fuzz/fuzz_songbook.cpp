// Fuzz target: the songbook page on arbitrary bytes.
//
// The input is checked as a list as it stands; then it is made into one
// (cut to whole records, each given its colon and line end, the rest of
// its bytes as they came) and its page is written.  Besides the
// sanitizers' checks the page is held to what it promises: valid UTF-8
// with no control character but tab and line feed, one song line per
// record with its two tabs in the songs' part (none of the earlier half
// marked new), no markup character taken from the list
// (exactly the page's own elements), the style and script closed once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "songbook/songbook.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& page) {
    std::fprintf(stderr, "fuzz_songbook: %s\n--- page ---\n%s\n", what, page.c_str());
    std::abort();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void check_utf8(const std::string& page) {
    const auto* s = reinterpret_cast<const uint8_t*>(page.data());
    const size_t n = page.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) fail("a control byte on the page", page);
            ++i;
            continue;
        }
        const size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > n) fail("a byte that starts no UTF-8 character", page);
        uint32_t cp = b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) fail("a UTF-8 character cut short", page);
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
            fail("an overlong, surrogate or C1 character", page);
        }
        i += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char message[256];
    book_check_list(data, size, "LIST.ZU2", message, sizeof message);

    std::string list(reinterpret_cast<const char*>(data), size - size % 256);
    for (size_t at = 0; at < list.size(); at += 256) {
        list[at + 8] = ':';
        list[at + 254] = '\r';
        list[at + 255] = '\n';
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(list.data());
    if (!book_check_list(bytes, list.size(), "LIST.ZU2", message, sizeof message)) {
        fail("a mended list is refused", message);
    }
    // The heading from the first bytes, as a command line could give it.
    std::string title(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    title = title.substr(0, title.find('\0'));
    // The first half of the records as the earlier list: the rest is new.
    const size_t songs = list.size() / 256;
    std::string page;
    book_write_page(bytes, list.size(), title.c_str(), bytes, (songs / 2) * 256, page);

    check_utf8(page);
    if (songs == 0) {
        // A page that says there are no songs, with nothing to search.
        if (page.find("<li") != std::string::npos || page.find("<script>") != std::string::npos) {
            fail("songs on the page of an empty list", page);
        }
        return 0;
    }
    const size_t main_start = page.find("<div id=\"songs\"");
    const size_t main_end = page.find("<div id=\"singers\"");
    if (main_start == std::string::npos || main_end == std::string::npos) fail("no list on the page", page);
    const std::string book = page.substr(main_start, main_end - main_start);
    size_t song_lines = 0;
    for (size_t start = 0; start < book.size();) {
        size_t end = book.find('\n', start);
        if (end == std::string::npos) end = book.size();
        const std::string line = book.substr(start, end - start);
        if (line.find('\t') != std::string::npos) {
            ++song_lines;
            if ((line.rfind("<li><span class=\"c\">", 0) != 0 &&
                 line.rfind("<li class=\"new\"><span class=\"c\">", 0) != 0) ||
                count_of(line, "\t") != 2 ||
                line.size() < 5 || line.compare(line.size() - 5, 5, "</li>") != 0) {
                fail("a song line out of shape", page);
            }
            // The song's own text can hold no markup: only the page's tags.
            const size_t tags = count_of(line, "<");
            if (tags != count_of(line, ">") || tags < 4 || tags > 8) fail("markup from the list", page);
        }
        start = end + 1;
    }
    if (song_lines != songs) fail("not one song line per record", page);
    if (count_of(book, "<li") != songs) fail("not one item per record", page);
    if (count_of(book, "<li class=\"new\">") > songs - songs / 2) fail("a song of the earlier list marked new", page);
    if (count_of(page, "</style>") != 1 || count_of(page, "<title>") != 1 || count_of(page, "</title>") != 1) {
        fail("the head broken open", page);
    }
    if (count_of(page, "</script>") != (songs > 0 ? 1u : 0u)) fail("the script broken open", page);
    const std::string whole = page.substr(page.find("<main"), page.find("</main>") - page.find("<main"));
    if (count_of(whole, "<section") != count_of(whole, "</section>") ||
        count_of(whole, "<ol") != count_of(whole, "</ol>") || count_of(whole, "<div") != count_of(whole, "</div>") ||
        count_of(whole, "<noscript") != count_of(whole, "</noscript>")) {
        fail("sections or chunks not closed", page);
    }
    return 0;
}
