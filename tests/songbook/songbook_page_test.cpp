// The songbook page's pieces: TIS-620 to escaped UTF-8, the name/singer
// split, the book's order and sections, the list check, and the page's
// structure (order, sections, jump bars, chunks, singers, new songs) read
// back from its markup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/song_record.h"
#include "songbook/songbook.h"

namespace {

std::string html(const std::string& tis620) {
    std::string out;
    book_text_html(reinterpret_cast<const uint8_t*>(tis620.data()), tis620.size(), out);
    return out;
}

// A song record as titlar writes it: code, colon, title, MIDI path, CR LF.
std::string record(const std::string& code, const std::string& title) {
    std::string r(SONG_RECORD_SIZE, '\0');
    r.replace(0, 8, 8, ' ');
    r.replace(0, code.size(), code);
    r[SONG_COLON_OFFSET] = ':';
    r.replace(SONG_TITLE_OFFSET, title.size(), title);
    const std::string midi = "\\SONG\\" + code + ".MID";
    r.replace(SONG_MIDI_PATH_OFFSET, midi.size(), midi);
    r[254] = '\r';
    r[255] = '\n';
    return r;
}

std::string list_of(const std::vector<std::string>& records) {
    std::string list;
    for (const auto& r : records) list += r;
    return list;
}

std::string page_of(const std::vector<std::string>& records, const char* title = "Songbook",
                    const std::vector<std::string>* earlier = nullptr) {
    const std::string list = list_of(records);
    const std::string before = earlier ? list_of(*earlier) : std::string();
    std::string page;
    book_write_page(reinterpret_cast<const uint8_t*>(list.data()), list.size(), title,
                    earlier ? reinterpret_cast<const uint8_t*>(before.c_str()) : nullptr, before.size(), page);
    return page;
}

// The part of the page from one mark to the next given one.
std::string between(const std::string& page, const std::string& from, const std::string& to) {
    const size_t start = page.find(from);
    if (start == std::string::npos) return "";
    const size_t end = page.find(to, start);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The codes of the songs in a part of the page, in their order.
std::vector<std::string> codes_in(const std::string& part) {
    std::vector<std::string> codes;
    const std::string mark = "<span class=\"c\">";
    for (size_t at = part.find(mark); at != std::string::npos; at = part.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        codes.push_back(part.substr(start, part.find('<', start) - start));
    }
    return codes;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every byte value: printable ASCII as itself (markup characters as
// references), the Thai block at its Unicode place, everything else U+FFFD.
TEST(SongbookText, EveryByteValue) {
    for (uint32_t b = 0; b < 256; ++b) {
        std::string expected;
        if (b == '&') {
            expected = "&amp;";
        } else if (b == '<') {
            expected = "&lt;";
        } else if (b == '>') {
            expected = "&gt;";
        } else if (b == '"') {
            expected = "&quot;";
        } else if (b == '\'') {
            expected = "&#39;";
        } else if (b >= 0x20 && b <= 0x7E) {
            expected = std::string(1, static_cast<char>(b));
        } else {
            const bool thai = (b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB);
            const uint32_t cp = thai ? 0x0E01 + (b - 0xA1) : 0xFFFD;
            expected = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (cp & 0x3F))};
        }
        EXPECT_EQ(html(std::string(1, static_cast<char>(b))), expected) << "byte 0x" << std::hex << b;
    }
    // Landmarks of the table, written as the characters themselves.
    EXPECT_EQ(html("\xa1\xce\xcf\xd0\xdf\xe0\xf0\xf9\xfb"), "กฮฯะ฿เ๐๙๛");
}

TEST(SongbookText, ThaiMarksStayInTheirOrder) {
    // KO KAI + SARA U (below) + MAI THO (above); NO NU + MAI THO + SARA AM;
    // a title with marks above and below in a row.
    EXPECT_EQ(html("\xa1\xd8\xe9"), "กุ้");
    EXPECT_EQ(html("\xb9\xe9\xd3"), "น้ำ");
    EXPECT_EQ(html("\xa1\xd8\xcb\xc5\xd2\xba\xe1\xb4\xa7->\xc5\xd9\xa1\xb7\xd8\xe8\xa7"),
              "กุหลาบแดง-&gt;ลูกทุ่ง");
}

TEST(SongbookText, MarkupIsEscaped) {
    EXPECT_EQ(html("<script>alert('x & \"y\"')</script>"),
              "&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;");
}

TEST(SongbookText, CommandLineTitleIsCheckedUtf8) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Songbook", "Songbook"},
        {"ร้าน <Lanna> & \"Co\"", "ร้าน &lt;Lanna&gt; &amp; &quot;Co&quot;"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},              // not UTF-8
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"tab\there", "tab\xef\xbf\xbdhere"},            // control character
        {"\xf0\x9f\x8e\xa4 mic", "\xf0\x9f\x8e\xa4 mic"},  // beyond the BMP
        {"cut \xe0\xb8", "cut \xef\xbf\xbd\xef\xbf\xbd"},  // cut short at the end
    };
    for (const auto& c : cases) {
        std::string out;
        book_utf8_html(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(SongbookTitle, SplitAtTheFirstArrow) {
    const struct {
        const char* title;
        const char* name;
        const char* singer;
    } cases[] = {
        {"", "", ""},
        {"Yesterday", "Yesterday", ""},          // none
        {"Moon River->Andy", "Moon River", "Andy"},  // one
        {"A->B->C", "A", "B->C"},                // several: the first splits
        {"->Singer only", "", "Singer only"},
        {"Name only->", "Name only", ""},
        {"->", "", ""},
        {"  Spaced  ->  out  ", "Spaced", "out"},
        {"a-b>c - > d", "a-b>c - > d", ""},      // no "->" in a row
        {"-", "-", ""},
        {">->", ">", ""},
    };
    for (const auto& c : cases) {
        BookTitleParts p{};
        const auto* t = reinterpret_cast<const uint8_t*>(c.title);
        book_title_split(t, std::strlen(c.title), &p);
        EXPECT_EQ(std::string(c.title + p.name_start, p.name_length), c.name) << c.title;
        EXPECT_EQ(std::string(c.title + p.singer_start, p.singer_length), c.singer) << c.title;
    }
}

// Names in the book's order, each with the section it is filed under:
// signs and digits first (Thai digits as digits), Latin letters without
// case, Thai with a leading vowel taken after its consonant, nothing last.
TEST(SongbookOrder, NamesInTheBooksOrder) {
    const struct {
        const char* name;
        uint8_t section;
    } in_order[] = {
        {"\xe0", '#'},                    // a leading vowel alone
        {"  (Live)  ", '#'},              // spaces around the text do not count
        {"100", '#'},
        {"\xf1\xf0\xf0 x", '#'},          // Thai digits 100, then " x"
        {"100 y", '#'},
        {"9 to 5", '#'},
        {"\xd0\xa1", '#'},                // a following vowel first
        {"a", 'A'},
        {"after  the rain", 'A'},         // two spaces read as one
        {"After the rain!", 'A'},
        {"Apple", 'A'},
        {"banana", 'B'},
        {"Zoo", 'Z'},
        {"\xa1\xd2", 0xA1},               // KO KAI, SARA AA
        {"\xa1\xd8", 0xA1},               // KO KAI, SARA U
        {"\xe0\xa1\xc1", 0xA1},           // SARA E before KO KAI: under KO KAI, after SARA U
        {"\xe1\xa1\xa7\xca\xe9\xc1", 0xA1},  // SARA AE, KO KAI ...
        {"\xe0\xbe\xc5\xa7", 0xBE},       // SARA E before PHO PHAN
        {"\xce", 0xCE},                   // HO NOKHUK, the last consonant
        {"", BOOK_UNTITLED},
    };
    const auto key_of = [](const char* text) {
        std::vector<uint8_t> key(BOOK_KEY_SIZE);
        book_sort_key(reinterpret_cast<const uint8_t*>(text), std::strlen(text), key.data());
        return key;
    };
    std::vector<uint8_t> last;
    for (const auto& c : in_order) {
        const std::vector<uint8_t> key = key_of(c.name);
        EXPECT_EQ(book_section_of(key.data()), c.section) << c.name;
        if (!last.empty()) {
            EXPECT_LT(last, key) << "\"" << c.name << "\" files before the name above it";
        }
        last = key;
    }
    // Case and spacing alone make no difference.
    EXPECT_EQ(key_of("After The Rain"), key_of(" after  the rain "));
    EXPECT_EQ(key_of("\xf1\xf0\xf0"), key_of("100"));
    EXPECT_NE(key_of("After"), key_of("Afters"));
}

TEST(SongbookList, RefusesWhatIsNoSongList) {
    const std::string good = record("00001", "A->B");
    std::string no_colon = record("00003", "C");
    no_colon[SONG_COLON_OFFSET] = ' ';
    std::string no_cr = record("00004", "D");
    no_cr[254] = ' ';
    std::string no_lf = record("00005", "E");
    no_lf[255] = '\0';
    const struct {
        std::string data;
        const char* message;  // empty: accepted
    } cases[] = {
        {"", ""},
        {good, ""},
        {good + good + good, ""},
        {good + "x", "LIST.ZU2: 257 bytes is not a whole number of 256-byte song records (record 2 is cut short)"},
        {std::string(100, 'x'), "LIST.ZU2: 100 bytes is not a whole number of 256-byte song records (record 1 is cut short)"},
        {good + good + no_colon, "LIST.ZU2: record 3 (at byte 512) is not a song record: no ':' after its code"},
        {no_cr + good, "LIST.ZU2: record 1 (at byte 0) is not a song record: no CR LF at its end"},
        {good + no_lf, "LIST.ZU2: record 2 (at byte 256) is not a song record: no CR LF at its end"},
        {std::string(512, '\0'), "LIST.ZU2: record 1 (at byte 0) is not a song record: no ':' after its code"},
    };
    for (const auto& c : cases) {
        char message[256];
        const int16_t ok = book_check_list(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(),
                                           "LIST.ZU2", message, sizeof message);
        EXPECT_EQ(ok, c.message[0] == '\0' ? 1 : 0) << c.message;
        EXPECT_STREQ(message, c.message);
    }
}

TEST(SongbookPage, EmptyListSaysSo) {
    const std::string page = page_of({});
    EXPECT_NE(page.find("There are no songs in this list."), std::string::npos);
    EXPECT_EQ(page.find("<li>"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);  // nothing to search
    EXPECT_NE(page.find("</html>"), std::string::npos);
}

// The book by name, then singer: one section per Latin letter whatever
// the case, the Thai consonants, one "#" for digits and signs first,
// "Untitled" last for songs without a name; songs equal on both keep the
// list's order.  The jump bar follows the sections.
TEST(SongbookPage, SectionsAndJumpBarFollowTheBooksOrder) {
    const std::string page = page_of({
        record("1", "\xe1\xa1\xa7\xca\xe9\xc1 4->\xb4\xd2\xc7"),  // the list's order: bytes
        record("2", "\xe1\xa1\xa7\xca\xe9\xc1->\xb4\xd2\xc7"),
        record("3", "Banana->x"),
        record("4", "apple pie->Y"),
        record("5", "Apple->X"),
        record("6", "(Live) Song->Band"),
        record("7", "9 to 5->Dolly"),
        record("8", "after the rain"),
        record("9", "->"),
        record("10", ""),
        record("11", "->Nobody"),
        record("12", "banana->X"),
        record("13", "BANANA->x"),
    });
    const std::string songs = between(page, "<div id=\"songs\"", "<div id=\"singers\"");
    EXPECT_EQ(codes_in(songs),
              (std::vector<std::string>{"6", "7", "8", "5", "4", "3", "12", "13", "2", "1", "11", "9", "10"}));
    EXPECT_EQ(between(page, "<nav class=\"jump\" id=\"jump\"", "</nav>"),
              "<nav class=\"jump\" id=\"jump\" aria-label=\"Jump to a letter\"><a href=\"#j-23\">#</a>"
              "<a href=\"#j-41\">A</a><a href=\"#j-42\">B</a><a href=\"#j-A1\">ก</a>");
    const char* headings[] = {"<section id=\"j-23\"><h2>#</h2>", "<section id=\"j-41\"><h2>A</h2>",
                              "<section id=\"j-42\"><h2>B</h2>", "<section id=\"j-A1\"><h2>ก</h2>",
                              "<section id=\"j-FF\" class=\"untitled\"><h2>Untitled</h2>"};
    size_t at = 0;
    for (const char* h : headings) {
        const size_t found = songs.find(h, at);
        ASSERT_NE(found, std::string::npos) << h;
        at = found;
    }
    EXPECT_EQ(count_of(songs, "<section"), 5u);
    EXPECT_NE(songs.find("<li><span class=\"c\">3</span>\t<span class=\"n\">Banana</span>\t<span class=\"s\">x</span></li>\n"),
              std::string::npos);
    EXPECT_NE(songs.find("<li><span class=\"c\">10</span>\t\t</li>\n"), std::string::npos);
    EXPECT_NE(songs.find("<li><span class=\"c\">11</span>\t\t<span class=\"s\">Nobody</span></li>\n"),
              std::string::npos);
    // One line per song in the songs' part, and no tab on any other line.
    size_t song_lines = 0;
    for (size_t start = 0, end = 0; start < songs.size(); start = end + 1) {
        end = songs.find('\n', start);
        if (end == std::string::npos) end = songs.size();
        const std::string line = songs.substr(start, end - start);
        if (line.find('\t') == std::string::npos) continue;
        ++song_lines;
        EXPECT_EQ(line.rfind("<li>", 0), 0u) << line;
        EXPECT_EQ(count_of(line, "\t"), 2u) << line;
    }
    EXPECT_EQ(song_lines, 13u);
    EXPECT_NE(page.find("<p class=\"total\" id=\"total\" data-songs=\"13\">13 songs</p>"), std::string::npos);
}

// Every singer once, in the same order, trimmed and without case, each
// with their songs by name; songs without a singer are left out.
TEST(SongbookPage, SingersPartListsEachSingerWithTheirSongs) {
    const std::string page = page_of({
        record("1", "Zebra->anna"),
        record("2", "Apple->Anna "),
        record("3", "Moon->Bob"),
        record("4", "No singer"),
        record("5", "Sun->ANNA"),
        record("6", "\xa1\xd2->\xe0\xbe\xc5\xa7"),
        record("7", "->Bob"),
        record("8", "x->100 Band"),
    });
    const std::string singers = between(page, "<div id=\"singers\"", "</main>");
    EXPECT_EQ(count_of(singers, "<h3>"), 4u);
    // Each section's singers in a block parsed later, which tells its songs.
    const char* in_order[] = {
        "<section id=\"s-23\"><h2>#</h2>\n<noscript class=\"later\" style=\"--n: 1\">\n<div class=\"sg\"><h3>100 Band</h3>",
        "<section id=\"s-41\"><h2>A</h2>\n<noscript class=\"later\" style=\"--n: 3\">\n<div class=\"sg\"><h3>Anna</h3>",
        "<section id=\"s-42\"><h2>B</h2>\n<noscript class=\"later\" style=\"--n: 2\">\n<div class=\"sg\"><h3>Bob</h3>",
        "<section id=\"s-BE\"><h2>พ</h2>\n<noscript class=\"later\" style=\"--n: 1\">\n<div class=\"sg\"><h3>เพลง</h3>"};
    size_t at = 0;
    for (const char* s : in_order) {
        const size_t found = singers.find(s, at);
        ASSERT_NE(found, std::string::npos) << s;
        at = found;
    }
    EXPECT_EQ(codes_in(singers), (std::vector<std::string>{"8", "2", "5", "1", "3", "7", "6"}));
    EXPECT_NE(singers.find("<li><span class=\"c\">2</span>\t<span class=\"n\">Apple</span>\t</li>"),
              std::string::npos);
    EXPECT_EQ(singers.find("class=\"s\""), std::string::npos);
    EXPECT_NE(page.find("<nav class=\"jump\" id=\"jump-singers\" aria-label=\"Jump to a singer's letter\" hidden>"
                        "<a href=\"#s-23\">#</a><a href=\"#s-41\">A</a><a href=\"#s-42\">B</a><a href=\"#s-BE\">พ</a></nav>"),
              std::string::npos);
}

// Songs whose codes the earlier list lacks are new: marked, gathered in a
// section first, counted in the heading; songs gone since are simply not
// there.  Without an earlier list nothing is new.
TEST(SongbookPage, NewSongsSinceAnEarlierList) {
    const std::vector<std::string> earlier = {record("00001", "Old->A"), record("00002", "Gone->B"),
                                              record("00003", "Kept->C")};
    const std::vector<std::string> now = {record("00001", "Old->A"), record("00003", "Kept->C"),
                                          record("00007", "Zed->Z"), record("00004", "Bee->B"),
                                          record("0003", "Near miss")};
    const std::string page = page_of(now, "Songbook", &earlier);
    EXPECT_NE(page.find(">5 songs, 3 new</p>"), std::string::npos);
    const std::string fresh = between(page, "<section id=\"j-new\" class=\"fresh\"><h2>New songs</h2>", "</section>");
    EXPECT_EQ(codes_in(fresh), (std::vector<std::string>{"00004", "0003", "00007"}));
    EXPECT_LT(page.find("id=\"j-new\""), page.find("<div id=\"songs\""));
    // In the new section, among the songs, and under their singers.
    EXPECT_EQ(count_of(page, "<li class=\"new\">"), 3u + 3u + 2u);
    EXPECT_NE(page.find("<li class=\"new\"><span class=\"c\">00007</span>\t<span class=\"n\">Zed</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<li><span class=\"c\">00001</span>"), std::string::npos);
    EXPECT_EQ(page.find("Gone"), std::string::npos);
    EXPECT_NE(page.find("<nav class=\"jump\" id=\"jump\" aria-label=\"Jump to a letter\"><a href=\"#j-new\" class=\"fresh\">New</a>"),
              std::string::npos);
    // An empty earlier list: every song is new.  None given: none is.
    const std::vector<std::string> none;
    EXPECT_NE(page_of(now, "Songbook", &none).find(">5 songs, 5 new</p>"), std::string::npos);
    const std::string plain = page_of(now);
    EXPECT_EQ(count_of(plain, "class=\"new\""), 0u);
    EXPECT_EQ(plain.find("id=\"j-new\""), std::string::npos);
    EXPECT_NE(plain.find(">5 songs</p>"), std::string::npos);
}

TEST(SongbookPage, LongRunsComeInChunks) {
    std::vector<std::string> records;
    for (int i = 0; i < 250; ++i) records.push_back(record(std::to_string(i), "Same letter " + std::to_string(i)));
    records.push_back(record("x", "Other"));
    const std::string whole = page_of(records);
    const std::string page = between(whole, "<div id=\"songs\"", "<div id=\"singers\"");
    EXPECT_EQ(count_of(page, "<ol class=\"k\">"), 2u);                     // two full chunks
    EXPECT_EQ(count_of(page, "<ol class=\"k\" style=\"--n: 50\">"), 1u);  // the rest of S
    EXPECT_EQ(count_of(page, "<ol class=\"k\" style=\"--n: 1\">"), 1u);   // O
    EXPECT_EQ(count_of(page, "<noscript"), 0u);  // a short list is all markup
    EXPECT_EQ(count_of(page, "<li>"), 251u);
    EXPECT_EQ(count_of(page, "</ol>"), count_of(page, "<ol"));
    EXPECT_NE(whole.find("251 songs"), std::string::npos);
}

// Past the first BOOK_EAGER songs, whole chunks of one section stand in
// blocks of at most BOOK_LATER songs that the script parses later.
TEST(SongbookPage, LaterSongsComeInBlocksOfOneSection) {
    std::vector<std::string> records;
    for (int i = 0; i < 1450; ++i) records.push_back(record(std::to_string(i), "Same letter " + std::to_string(i)));
    for (int i = 0; i < 10; ++i) {
        // Appended, not "x" + to_string(i): GCC 12 at -O3 warns of an overlap
        // that is not there in the operator+ that inserts at the front.
        std::string code = "x";
        code += std::to_string(i);
        records.push_back(record(code, "Zed"));
    }
    const std::string whole = page_of(records);
    const std::string page = between(whole, "<div id=\"songs\"", "<div id=\"singers\"");
    const std::string plain = page.substr(0, page.find("<noscript"));
    EXPECT_EQ(count_of(plain, "<li>"), BOOK_EAGER);
    const char* blocks[] = {"<noscript class=\"later\" style=\"--n: 1000\">\n<ol class=\"k\">",
                            "</ol>\n</noscript>\n<noscript class=\"later\" style=\"--n: 150\">\n<ol class=\"k\">",
                            "<ol class=\"k\" style=\"--n: 50\">",
                            "</ol>\n</noscript>\n</section>\n<section id=\"j-5A\"><h2>Z</h2>\n"
                            "<noscript class=\"later\" style=\"--n: 10\">\n<ol class=\"k\" style=\"--n: 10\">",
                            "</ol>\n</noscript>\n</section>\n</div>"};
    size_t at = 0;
    for (const char* b : blocks) {
        const size_t found = page.find(b, at);
        ASSERT_NE(found, std::string::npos) << b;
        at = found;
    }
    EXPECT_EQ(count_of(page, "<noscript"), 3u);
    EXPECT_EQ(count_of(page, "<li>"), 1460u);
}

TEST(SongbookPage, TitleCanNotBreakOutOfItsPlaces) {
    const std::string page = page_of({record("1", "A")}, "</style><script>x</script>\"");
    EXPECT_EQ(count_of(page, "</style>"), 1u);
    EXPECT_EQ(count_of(page, "<script>"), 1u);
    EXPECT_NE(page.find("<title>&lt;/style&gt;&lt;script&gt;x&lt;/script&gt;&quot;</title>"), std::string::npos);
    EXPECT_NE(page.find("content: \"\\3C \\2F style\\3E \\3C script\\3E x\\3C \\2F script\\3E \\22 \";"),
              std::string::npos);
}

TEST(SongbookPage, CountsReadAsNumbers) {
    std::vector<std::string> records(1234, record("1", "A"));
    EXPECT_NE(page_of(records).find(">1,234 songs</p>"), std::string::npos);
    EXPECT_NE(page_of({record("1", "A")}).find(">1 song</p>"), std::string::npos);
}

}  // namespace
