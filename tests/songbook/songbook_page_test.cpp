// The songbook page's pieces: TIS-620 to escaped UTF-8, the name/singer
// split, the letter a title is filed under, the list check, and the page's
// structure (order, sections, jump bar, chunks) read back from its markup.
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

std::string page_of(const std::vector<std::string>& records, const char* title = "Songbook") {
    std::string list;
    for (const auto& r : records) list += r;
    std::string page;
    book_write_page(reinterpret_cast<const uint8_t*>(list.data()), list.size(), title, page);
    return page;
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

TEST(SongbookTitle, FiledUnderTheListsLetter) {
    const struct {
        const char* title;
        uint8_t key;
        uint8_t button;
    } cases[] = {
        {"\xa1\xd8\xcb\xc5\xd2\xba", 0xA1, 0xA1},  // KO KAI
        {"\xe0\xbe\xc5\xa7", 0xBE, 0xBE},          // SARA E before PHO PHAN
        {"\xe1\xc1\xe8", 0xC1, 0xC1},              // SARA AE before MO MA
        {"\xe2\xcd\xe9", 0xCD, 0xCD},              // SARA O before O ANG
        {"\xe3\xa8", 0xA8, 0xA8},                  // SARA AI MAIMUAN before CHO CHAN
        {"\xe4\xbb", 0xBB, 0xBB},                  // SARA AI MAIMALAI before PO PLA
        {"\xe0", 0x00, 0},                         // a leading vowel alone
        {"\xe0\xe0", 0xE0, 0},                     // only the first vowel moves
        {"\xce", 0xCE, 0xCE},                      // HO NOKHUK, the last consonant
        {"\xcf", 0xCF, 0},                         // PAIYANNOI is no consonant
        {"\xf1\xf2", 0xF1, 0},                     // Thai digit
        {"\xd0", 0xD0, 0},                         // a following vowel first
        {"Apple", 'A', 'A'},
        {"apple", 'a', 'A'},
        {"Zoo", 'Z', 'Z'},
        {"9 to 5", '9', '9'},
        {"0", '0', '0'},
        {"(Live)", '(', 0},
        {"->", '-', 0},
        {"", BOOK_UNTITLED, 0},
    };
    for (const auto& c : cases) {
        const uint8_t key = book_run_key(reinterpret_cast<const uint8_t*>(c.title), std::strlen(c.title));
        EXPECT_EQ(key, c.key) << c.title;
        EXPECT_EQ(book_jump_letter(key), c.button) << c.title;
    }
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

// The songs in the list's own order, sectioned by letter; the jump bar
// names each letter once, Thai first, then A-Z, then 0-9, leading to the
// first section filed under it; untitled songs last.
TEST(SongbookPage, SectionsAndJumpBarFollowTheList) {
    const std::string page = page_of({
        record("7", "(Live) Song->Band"),
        record("00010", "9 to 5->Dolly"),
        record("00011", "Apple->X"),
        record("00012", "Banana"),
        record("00013", "apple pie->Y"),
        record("00014", "\xa1\xd8\xcb\xc5\xd2\xba->\xa1"),
        record("00015", "\xe0\xa1\xc1"),  // SARA E before KO KAI: stays with KO KAI
        record("00016", "\xe0\xbe\xc5\xa7"),
        record("00017", ""),
        record("00018", ""),
    });
    const size_t nav = page.find("<nav");
    const size_t nav_end = page.find("</nav>");
    ASSERT_NE(nav, std::string::npos);
    const size_t links = page.find('>', nav) + 1;
    EXPECT_EQ(page.substr(links, nav_end - links),
              "<a href=\"#j-A1\">ก</a><a href=\"#j-BE\">พ</a><a href=\"#j-41\">A</a>"
              "<a href=\"#j-42\">B</a><a href=\"#j-39\">9</a>");
    const char* headings[] = {"<section><h2>#</h2>",          "<section id=\"j-39\"><h2>9</h2>",
                              "<section id=\"j-41\"><h2>A</h2>", "<section id=\"j-42\"><h2>B</h2>",
                              "<section><h2>a</h2>",          "<section id=\"j-A1\"><h2>ก</h2>",
                              "<section id=\"j-BE\"><h2>พ</h2>", "<section class=\"untitled\"><h2>Untitled</h2>"};
    size_t at = 0;
    for (const char* h : headings) {
        const size_t found = page.find(h, at);
        ASSERT_NE(found, std::string::npos) << h;
        at = found;
    }
    EXPECT_EQ(count_of(page, "<section"), 9u);  // eight runs and the results
    const char* codes[] = {"7", "00010", "00011", "00012", "00013", "00014", "00015", "00016", "00017", "00018"};
    at = 0;
    for (const char* code : codes) {
        const size_t found = page.find(std::string("<li><span class=\"c\">") + code + "</span>", at);
        ASSERT_NE(found, std::string::npos) << code;
        at = found;
    }
    EXPECT_NE(page.find("<li><span class=\"c\">00012</span>\t<span class=\"n\">Banana</span>\t</li>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<li><span class=\"c\">00017</span>\t\t</li>\n"), std::string::npos);
    EXPECT_NE(page.find("<li><span class=\"c\">7</span>\t<span class=\"n\">(Live) Song</span>\t<span class=\"s\">Band</span></li>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"n\">กุหลาบ</span>\t<span class=\"s\">ก</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"n\">เกม</span>\t</li>"), std::string::npos);
    // One line per song, and no tab on any other line of the list.
    const std::string list = page.substr(page.find("<main"), page.find("</main>") - page.find("<main"));
    size_t song_lines = 0;
    for (size_t start = 0, end = 0; start < list.size(); start = end + 1) {
        end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(start, end - start);
        if (line.find('\t') == std::string::npos) continue;
        ++song_lines;
        EXPECT_EQ(line.rfind("<li>", 0), 0u) << line;
        EXPECT_EQ(count_of(line, "\t"), 2u) << line;
    }
    EXPECT_EQ(song_lines, 10u);
    EXPECT_NE(page.find("<p class=\"total\" id=\"total\" data-songs=\"10\">10 songs</p>"), std::string::npos);
}

TEST(SongbookPage, LongRunsComeInChunks) {
    std::vector<std::string> records;
    for (int i = 0; i < 250; ++i) records.push_back(record(std::to_string(i), "Same letter " + std::to_string(i)));
    records.push_back(record("x", "Other"));
    const std::string whole = page_of(records);
    const std::string page = whole.substr(whole.find("<main"), whole.find("</main>") - whole.find("<main"));
    EXPECT_EQ(count_of(page, "<ol class=\"k\">"), 2u);                     // two full chunks
    EXPECT_EQ(count_of(page, "<ol class=\"k\" style=\"--n: 50\">"), 1u);  // the rest of S
    EXPECT_EQ(count_of(page, "<ol class=\"k\" style=\"--n: 1\">"), 1u);   // O
    EXPECT_EQ(count_of(page, "<li>"), 251u);
    EXPECT_EQ(count_of(page, "</ol>"), count_of(page, "<ol"));
    EXPECT_NE(whole.find("251 songs"), std::string::npos);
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
