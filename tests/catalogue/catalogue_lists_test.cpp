// End to end: the real titlar binary over generated libraries, LIST.ZU2 and
// LIST.TXT compared byte for byte with the lists the test's own model
// expects, and the rules that shape them checked by hand where a model
// could share a mistake with the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "tests/catalogue/media_library.h"

namespace {

using media::Library;

// Thai text in the tests is written as UTF-8 and stored as TIS-620.
std::string tis(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        out += static_cast<char>(cp - 0x0D60);
        i += 3;
    }
    return out;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> codes_of(const std::string& txt) {
    std::vector<std::string> out;
    for (size_t at = 0; at < txt.size();) {
        const size_t end = txt.find("\r\n", at);
        if (end == std::string::npos) break;
        out.push_back(txt.substr(at, 8));
        at = end + 2;
    }
    return out;
}

class CatalogueLists : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }

    // Writes the library, runs titlar, and compares both lists with the model.
    // A library with files left out ends with status 3 and says so in one
    // line on standard error; a whole one with 0 and nothing there.
    media::RunResult run_and_compare(const Library& library, const std::vector<std::string>& args = {},
                                     int status = 0) {
        media::write_library(dir, library);
        media::RunResult result = media::run_titlar(dir, args);
        expected = media::model_lists(library, media::dos_folder_of(dir));
        zu2 = media::read_file(dir + "/LIST.ZU2");
        txt = media::read_file(dir + "/LIST.TXT");
        EXPECT_EQ(result.status, status) << result.output;
        if (status == 0) {
            EXPECT_EQ(result.errors, "");
        }
        if (status == 3) {
            // Counted in the report, which names every one of them.
            size_t left_out = 0;
            size_t shared = 0;
            for (const std::string& line : media::report_lines(dir)) {
                if (line.compare(0, 9, "Skipped [") == 0) ++left_out;
                if (line.compare(0, 14, "Same code as [") == 0) ++shared;
            }
            std::string why;
            if (left_out > 0) {
                why = std::to_string(left_out) + (left_out == 1 ? " file was" : " files were") + " left out of the lists";
            }
            if (shared > 0) {
                why += (why.empty() ? "" : "; ") + std::to_string(shared) +
                       (shared == 1 ? " MIDI file has" : " MIDI files have") + " the code of another";
            }
            EXPECT_EQ(result.errors, "titlar: " + why + " (each is named in the output and in LIST.LOG)\n");
        }
        EXPECT_EQ(txt, expected.txt) << result.output;
        EXPECT_EQ(zu2.size(), expected.zu2.size());
        EXPECT_TRUE(zu2 == expected.zu2) << "LIST.ZU2 differs from the model";
        for (const char* working : {"LIST.TMP", "LIST1.INX", "LIST2.INX"}) {
            EXPECT_FALSE(media::exists(dir + "/" + working)) << working << " left behind";
        }
        return result;
    }

    std::string record_of(const std::string& code) const {
        std::string padded = code;
        padded.resize(8, ' ');
        for (size_t at = 0; at + 256 <= zu2.size(); at += 256) {
            if (zu2.compare(at, 8, padded) == 0) return zu2.substr(at, 256);
        }
        return "";
    }

    std::string dir;
    media::ExpectedLists expected;
    std::string zu2;
    std::string txt;
};

// Each lyrics file's first lines against the title a person would write
// down from the rules, not from the model.
TEST_F(CatalogueLists, LyricsLineRulesMakeTheTitle) {
    const std::string line54 = repeat('A', 54);
    const std::string line55 = repeat('B', 55);
    const std::string line70 = repeat('C', 70);
    const std::string second60 = repeat('S', 60);
    struct Case {
        const char* code;
        std::string lyrics;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"L01", line54 + "\r\nSECOND\r\n", line54 + "->"},
        {"L02", line55 + "\r\nSECOND\r\n", line55},
        {"L03", line70 + "\r\nSECOND\r\n", repeat('C', 59)},
        {"L04", "AB\tCD\r\nEF\r\n", "AB->CD"},
        {"L05", "AB\x1a" "CD\r\nEF\r\n", "AB->"},
        {"L06", "AB\rCD\rEF\r", "AB->CD"},
        {"L07", "AB\nCD\nEF\n", "AB->CD"},
        {"L08", "", "->"},
        {"L09", "\r\n" + second60 + "\r\n", "->" + repeat('S', 54)},
        {"L10", "ONLY", "ONLY->"},
        {"L11", "X\r\r\nY", "X->"},
        {"L12", tis("เพลงรัก") + "\r\n" + tis("สุนทราภรณ์") + "\r\n", tis("เพลงรัก") + "->" + tis("สุนทราภรณ์")},
        {"L13", repeat('D', 40) + "\r\n" + repeat('E', 30), repeat('D', 40) + "->" + repeat('E', 14)},
        {"L14", "A\x01" "B\r\nC", "A->B"},
    };
    Library library;
    for (const Case& c : cases) {
        library.add("SONG", std::string(c.code) + ".MID");
        library.add("LYRICS", std::string(c.code) + ".LYR", c.lyrics);
        EXPECT_EQ(media::model_title(c.lyrics), c.title) << c.code;  // the model agrees with the rules
    }
    library.add("LYRICS", "L99.LYR", "NO SUCH SONG\r\n");  // no MIDI file: no effect
    run_and_compare(library);
    for (const Case& c : cases) {
        const std::string record = record_of(c.code);
        ASSERT_EQ(record.size(), 256u) << c.code;
        EXPECT_EQ(record.substr(9, c.title.size() + 1), c.title + '\0') << c.code;
    }
}

// Two MIDI files with one code make two records, the first completed; of
// two lyrics files with one code the later wins and leaves the tail of the
// longer title behind its terminator; cursor paths likewise.
TEST_F(CatalogueLists, DuplicateCodesAndTheLaterLyricsFileWins) {
    Library library;
    library.add("SONG", "00001.MID");
    library.add("SONG\\POP", "00001.MID");
    library.add("SONG", "00002.MID");
    library.add("LYRICS", "00001.LYR", "FIRST\r\n");
    library.add("LYRICS", "00002.LYR", "A LONG FIRST TITLE\r\nWITH A SECOND LINE\r\n");
    library.add("LYRICS\\POP", "00002.LYR", "SHORT\r\nX\r\n");
    library.add("CURSOR", "00002.CUR");
    library.add("CURSOR\\POP", "00002.CUR");
    const media::RunResult result = run_and_compare(library, {}, 3);

    ASSERT_EQ(zu2.size(), 3u * 256);
    const std::string root = media::dos_folder_of(dir).substr(2);
    // The player picks songs by code: the second MIDI file is named on the
    // console, and the report says where each file of the code went and
    // which files no song uses.
    EXPECT_EQ(count_of(result.output, "Same code as [" + root + "\\SONG\\00001.MID]: [" + root +
                                          "\\SONG\\POP\\00001.MID] is listed without a title\n"),
              1u)
        << result.output;
    const std::vector<std::string> report = media::report_lines(dir);
    for (const std::string& line : {
             "Same code as [" + root + "\\SONG\\00001.MID]: [" + root + "\\SONG\\POP\\00001.MID] is listed without a title",
             "Not used [" + root + "\\LYRICS\\00002.LYR]: the lyrics file [" + root +
                 "\\LYRICS\\POP\\00002.LYR] of code 00002 went to the song in its place",
             "Not used [" + root + "\\CURSOR\\00002.CUR]: the cursor file [" + root +
                 "\\CURSOR\\POP\\00002.CUR] of code 00002 went to the song in its place",
             "Code 00001 went to [" + root + "\\SONG\\00001.MID]: title \"FIRST->\", lyrics [" + root +
                 "\\LYRICS\\00001.LYR], cursor [none]",
             "Untitled [" + root + "\\SONG\\POP\\00001.MID]: the files of its code went to [" + root + "\\SONG\\00001.MID]",
             std::string("Songs listed: 3"), std::string("Files left out: 0"), std::string("Untitled songs: 1"),
             std::string("Duplicate codes: 1"), std::string("Files no song uses: 2")}) {
        EXPECT_EQ(std::count(report.begin(), report.end(), line), 1) << line;
    }
    EXPECT_NE(result.output.find("\nFinished!!!!\n3 songs listed, 0 files left out, 1 untitled song, 1 duplicate code\n"
                                 "The report of this run is in " + root + "\\LIST.LOG\n"),
              std::string::npos)
        << result.output;
    // The song completed twice keeps the later lyrics file's title and path.
    const std::string second = record_of("00002");
    const std::string old_title = "A LONG FIRST TITLE->WITH A SECOND LINE";
    std::string field = "SHORT->X";
    field += '\0';
    field += old_title.substr(field.size());
    field += '\0';
    EXPECT_EQ(second.substr(9, field.size()), field);
    EXPECT_EQ(second.substr(130, root.size() + 22), root + "\\LYRICS\\POP\\00002.LYR" + '\0');
    EXPECT_EQ(second.substr(191, root.size() + 22), root + "\\CURSOR\\POP\\00002.CUR" + '\0');
    // The code found again in POP: its own record, untitled, listed last.
    EXPECT_EQ(txt.substr(txt.size() - 11), "00001   :\r\n");
    const std::string last = zu2.substr(2 * 256);
    EXPECT_EQ(last.substr(69, root.size() + 20), root + "\\SONG\\POP\\00001.MID" + '\0');
    EXPECT_EQ(last.substr(130, 124), std::string(124, '\0'));
}

// What the walk sees: one level of subfolders, no hidden folders, ordinary
// files in a media folder ignored, names in any letter case, and names
// without an 8.3 form reported, not lost without a word.
TEST_F(CatalogueLists, TreeWalkSeesOneLevelAndReportsUnshownNames) {
    Library library;
    library.add("SONG", "00001.MID");
    library.files.push_back({"SONG/pop/00002.mid", "SONG\\POP", "00002.MID", "", true});
    library.files.push_back({"SONG/Pop2/Mixed.Mid", "SONG\\POP2", "MIXED.MID", "", true});
    library.files.push_back({"LYRICS/Pop/00002.lyr", "LYRICS\\POP", "00002.LYR", "lower case\r\n", true});
    library.files.push_back({"LYRICS/mixed.LYR", "LYRICS", "MIXED.LYR", "Mixed\r\n", true});
    library.files.push_back({"CURSOR/00001.cur", "CURSOR", "00001.CUR", "", true});
    library.add("SONG", "NOTES.TXT", "not a song");
    library.add("SONG", "12345678.MID");  // a code of eight characters fills the field
    library.add_hidden("SONG/pop/DEEP/00003.MID");
    library.add_hidden("SONG/.HIDDEN/00004.MID");
    library.add_hidden("SONG/.00005.MID");
    library.add_hidden("SONG/My Song.mid");
    library.add_hidden("SONG/toolongname.mid");
    library.add_hidden("LYRICS/Pop/DEEP/00001.LYR", "TOO DEEP\r\n");
    library.add_hidden("SONG/pop/DEEP/ER/00006.MID");
    library.add_hidden("SONG/pop/DEEP/NOTES.TXT");
    library.add_hidden("CURSOR/A/B/00001.CUR");
    media::write_file(dir + "/SONG/LOOSE", "an ordinary file where a subfolder could be");
    ::mkdir((dir + "/LYRICS").c_str(), 0755);
    ASSERT_EQ(::symlink("gone.lyr", (dir + "/LYRICS/00001.LYR").c_str()), 0);
    ASSERT_EQ(::symlink("gone.txt", (dir + "/LYRICS/NOTES.TXT").c_str()), 0);
    const media::RunResult result = run_and_compare(library, {}, 3);

    EXPECT_EQ(media::titles_of(txt), (std::vector<std::string>{"Mixed->", "lower case->", "", ""}));
    EXPECT_EQ(txt.substr(txt.size() - 22), "00001   :\r\n12345678:\r\n");
    const std::string root = media::dos_folder_of(dir).substr(2);
    EXPECT_NE(result.output.find("Skipped [" + root + "\\SONG\\My Song.mid]"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Skipped [" + root + "\\SONG\\toolongname.mid]"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("00004 --> MIDI OK\n"), std::string::npos) << result.output;
    // Reported after the closing message, one line each.
    EXPECT_LT(result.output.find(" --> MIDI OK"), result.output.find("Skipped ["));
    // Files further down that match the kind's pattern, and a dangling
    // link to a lyrics file, are named too; other files there are not.
    for (const char* line : {"SONG\\POP\\DEEP\\00003.MID]: too deep for the song list\n",
                                    "SONG\\POP\\DEEP\\ER\\00006.MID]: too deep for the song list\n",
                                    "LYRICS\\POP\\DEEP\\00001.LYR]: too deep for the song list\n",
                                    "CURSOR\\A\\B\\00001.CUR]: too deep for the song list\n",
                                    "LYRICS\\00001.LYR]: link to a file that is not there\n"}) {
        EXPECT_EQ(count_of(result.output, "Skipped [" + root + "\\" + std::string(line)), 1u) << line << result.output;
    }
    // Hidden names the scans would have taken are named too: the folder
    // among the subfolders, the MIDI file among the MIDI files.
    for (const char* line : {"SONG\\.HIDDEN]: hidden name\n", "SONG\\.00005.MID]: hidden name\n"}) {
        EXPECT_EQ(count_of(result.output, "Skipped [" + root + "\\" + std::string(line)), 1u) << line << result.output;
    }
    EXPECT_EQ(count_of(result.output, "Skipped ["), 9u) << result.output;
    EXPECT_EQ(result.output.find("NOTES"), std::string::npos);
}

// The title order: byte order, ASCII before Thai, a leading vowel filed
// under the next letter, a vowel alone first, untitled songs last, and
// equal titles in the order their MIDI files were found, also for runs of
// equal titles longer than an index node holds.
TEST_F(CatalogueLists, TitleOrderFollowsTheThaiRules) {
    Library library;
    const auto song = [&](const std::string& code, const std::string& folder, const std::string* first_line) {
        library.add("SONG" + folder, code + ".MID");
        if (first_line != nullptr) library.add("LYRICS" + folder, code + ".LYR", *first_line + "\r\n");
    };
    const std::string ko_kai = tis("ก");
    const std::string sara_e = tis("เ");
    const std::vector<std::pair<std::string, std::string>> titled = {
        {"T01", "B"},
        {"T02", "a"},
        {"T03", "A"},
        {"T04", tis("เก")},    // SARA E + KO KAI: filed under KO KAI
        {"T05", tis("กา")},    // KO KAI + SARA AA
        {"T06", tis("ข")},
        {"T07", tis("แข")},    // SARA AE
        {"T08", tis("ใก")},    // SARA AI MAIMUAN
        {"T09", tis("โง")},    // SARA O
        {"T10", tis("ไก")},    // SARA AI MAIMALAI
        {"T11", sara_e},       // a vowel alone: first of all
        {"T12", tis("คเก")},   // a vowel further on stays
    };
    for (const auto& [code, title] : titled) song(code, "", &title);
    song("U01", "", nullptr);
    song("U02", "\\SUB", nullptr);
    // 300 songs of one title, found across two folders: LIST.TMP order.
    const std::string same = "SAME";
    for (int i = 0; i < 300; ++i) {
        char code[9];
        snprintf(code, sizeof code, "S%04d", i);
        song(code, i % 2 == 0 ? "" : "\\SUB", &same);
    }
    run_and_compare(library);

    const std::vector<std::string> titles = media::titles_of(txt);
    ASSERT_EQ(titles.size(), 314u);
    EXPECT_EQ(titles[0], sara_e + "->");
    EXPECT_EQ(titles[1], "A->");
    EXPECT_EQ(titles[2], "B->");
    EXPECT_EQ(titles[3], "SAME->");
    EXPECT_EQ(titles[303], "a->");
    const std::vector<std::string> thai = {tis("กา") + "->", tis("เก") + "->", tis("ใก") + "->", tis("ไก") + "->",
                                           tis("ข") + "->",  tis("แข") + "->", tis("คเก") + "->", tis("โง") + "->"};
    for (size_t i = 0; i < thai.size(); ++i) EXPECT_EQ(titles[304 + i], thai[i]) << i;
    EXPECT_EQ(titles[312], "");
    EXPECT_EQ(titles[313], "");
    // The equal titles: SONG's own files (even numbers) first, then SUB's.
    const std::vector<std::string> codes = codes_of(txt);
    EXPECT_EQ(codes[3], "S0000   ");
    EXPECT_EQ(codes[152], "S0298   ");
    EXPECT_EQ(codes[153], "S0001   ");
    EXPECT_EQ(codes[302], "S0299   ");
    for (size_t i = 4; i < 303; ++i) {
        if (i != 153) {
            EXPECT_LT(codes[i - 1], codes[i]) << i;
        }
    }
    EXPECT_EQ(codes[312], "U01     ");
    EXPECT_EQ(codes[313], "U02     ");
}

// Stored paths that would not fit their field, at the exact limits: 60
// characters fit a MIDI or lyrics path, 62 a cursor path; one more is
// skipped, named, and not counted.
TEST_F(CatalogueLists, PathsTooLongForTheRecordAreSkippedAndNamed) {
    // Pad the working folder so that "<root>\SONG\00001.MID" is exactly 60.
    const size_t want = 60 - std::string("\\SONG\\00001.MID").size();
    const std::string work = media::padded_folder(dir, want + 2);
    ASSERT_NE(work, "");
    const std::string root = media::dos_folder_of(work).substr(2);
    ASSERT_EQ(root.size(), want);

    Library library;
    library.add("SONG", "00001.MID");              // 60: fits
    library.add("SONG", "000010.MID");             // 61: skipped
    library.add("SONG\\A", "2.MID");               // 58: fits
    library.add("LYRICS", "00001.LYR", "ONE\r\n"); // 62 > 60: skipped
    library.add("LYRICS", "2.LYR", "TWO\r\n");     // 58: fits
    library.add("CURSOR", "00001.CUR");            // 62: fits
    library.add("CURSOR\\A", "2.CUR");             // 62: fits
    library.add("CURSOR\\ABCD", "2.CUR");          // 63: skipped
    media::write_library(work, library);
    const media::RunResult result = media::run_titlar(work, {});
    const media::ExpectedLists model = media::model_lists(library, media::dos_folder_of(work));
    EXPECT_EQ(result.status, 3) << result.output;  // the lists are written, but without three files
    EXPECT_EQ(result.errors, "titlar: 3 files were left out of the lists (each is named in the output and in LIST.LOG)\n");
    EXPECT_EQ(media::read_file(work + "/LIST.TXT"), model.txt);
    EXPECT_TRUE(media::read_file(work + "/LIST.ZU2") == model.zu2);
    EXPECT_EQ(model.midi_count, 2);
    EXPECT_EQ(model.lyrics_count, 1);
    EXPECT_EQ(model.cursor_count, 2);
    const std::string expected_reports =
        "00002 --> MIDI OK\n"
        "Skipped [" + root + "\\SONG\\000010.MID]: path too long for the song list\n"
        "Scanning LYRICS files........\n"
        "00001 --> LYRICS OK\n"
        "Skipped [" + root + "\\LYRICS\\00001.LYR]: path too long for the song list\n"
        "Scanning CURSOR files........\n"
        "00002 --> CURSOR OK\n"
        "Skipped [" + root + "\\CURSOR\\ABCD\\2.CUR]: path too long for the song list\n";
    // The messages are longer than a screen row; the log holds each whole,
    // on a line of its own, so it can be searched for a path.
    EXPECT_NE(result.output.find(expected_reports), std::string::npos) << result.output;
    for (const std::string& line : lines_of(result.output)) {
        if (line.find("Skipped [") == std::string::npos) continue;
        EXPECT_EQ(line.rfind("Skipped [" + root + "\\", 0), 0u) << line;
        EXPECT_GT(line.size(), 80u) << line;
        EXPECT_EQ(line.substr(line.size() - 34), "]: path too long for the song list") << line;
    }
}

// The lookups try the record after the one found last first: in a folder
// that mirrors the songs, the next record may be a second MIDI file of the
// code, which must not take the lyrics and cursor files of the first.
TEST_F(CatalogueLists, FilesOfACodeGoToItsFirstSongWhereTheSecondIsNext) {
    Library library;
    library.add("SONG\\A", "00001.MID");
    library.add("SONG\\A", "00002.MID");
    library.add("SONG\\B", "00001.MID");
    library.add("SONG\\B", "00003.MID");
    library.add("SONG\\B", "00004.MID");
    library.add("LYRICS\\A", "00001.LYR", "ONE OF A\r\n");
    library.add("LYRICS\\A", "00002.LYR", "TWO\r\n");
    library.add("LYRICS\\B", "00001.LYR", "ONE OF B\r\n");
    library.add("LYRICS\\B", "00003.LYR", "THREE\r\n");
    library.add("CURSOR\\A", "00002.CUR");
    library.add("CURSOR\\B", "00001.CUR");
    library.add("CURSOR\\B", "00003.CUR");
    run_and_compare(library, {}, 3);
    const std::string first = record_of("00001");
    ASSERT_EQ(first.size(), 256u);
    EXPECT_EQ(first.compare(9, 8, "ONE OF B"), 0) << "the later lyrics file titles the first song";
}

// A library of a few thousand songs with random titles, most of them Thai,
// some without lyrics, some codes twice, spread over subfolders.
TEST_F(CatalogueLists, ThousandsOfSongsMatchTheModel) {
    std::mt19937 random(media::test_seed());
    const std::string thai_letters = tis("กขคงจฉชซญดตถทนบปผพฟภมยรลวศสหอฮ");
    const std::string vowels = tis("เแโใไ");
    const std::string marks = tis("ะาำิีึืุู่้๊๋");
    Library library;
    std::set<std::string> made;
    const auto add = [&](const std::string& folder, const std::string& name, const std::string& bytes) {
        if (made.insert(folder + "\\" + name).second) library.add(folder, name, bytes);
    };
    const int songs = 3000;
    for (int i = 0; i < songs; ++i) {
        char code[9];
        snprintf(code, sizeof code, "%05d", static_cast<int>(random() % 4000));
        const std::string folder = (random() % 5 == 0) ? "" : "\\F" + std::to_string(random() % 12);
        add("SONG" + folder, std::string(code) + ".MID", "");
        if (random() % 10 == 0) continue;  // no lyrics
        std::string title;
        const int length = 1 + static_cast<int>(random() % 58);
        if (random() % 6 == 0) {
            for (int k = 0; k < length; ++k) title += static_cast<char>('A' + random() % 26);
        } else {
            if (random() % 5 == 0) title += vowels[random() % vowels.size()];
            while (static_cast<int>(title.size()) < length) {
                title += thai_letters[random() % thai_letters.size()];
                if (random() % 3 == 0) title += marks[random() % marks.size()];
            }
        }
        const std::string second = random() % 2 ? "" : "Artist " + std::to_string(random() % 100);
        add("LYRICS" + folder, std::string(code) + ".LYR", title + "\r\n" + second + "\r\nla la\r\n");
        if (random() % 3 == 0) add("CURSOR" + folder, std::string(code) + ".CUR", "");
    }
    // Titles of 56 to 59 bytes equal in all 60 key bytes would come out in
    // the engine's order for equal keys; the model does not guess it.
    // A code drawn twice makes a second MIDI file of that code: named, and
    // the run ends with status 3.
    std::set<std::string> codes;
    bool shared = false;
    for (const media::MediaFile& file : library.files) {
        if (file.disk.compare(0, 5, "SONG/") == 0 && !codes.insert(file.name).second) shared = true;
    }
    run_and_compare(library, {}, shared ? 3 : 0);
    EXPECT_EQ(zu2.size() % 256, 0u);
}

// A formed path that would pass 127 characters (a search pattern, a
// subfolder) names its folder as skipped; the run goes on.
TEST_F(CatalogueLists, FoldersWhosePathsPassTheDosLimitAreSkippedAndNamed) {
    const std::string work = media::padded_folder(dir, 118);
    ASSERT_NE(work, "");
    Library library;
    library.add("SONG", "1.MID");
    library.add("SONG\\F", "2.MID");
    media::write_library(work, library);
    const media::RunResult result = media::run_titlar(work, {});
    // Every file left out: no empty lists in place of the earlier ones,
    // and the run says why.
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("CURSOR]: path too long for the song list\nNo song to list: every file found was left out (5 named above)\n"
                                 "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n\nFinished!!!!\n"
                                 "No song listed (the earlier lists were kept), 5 files left out, 0 untitled songs, "
                                 "0 duplicate codes\n"),
              std::string::npos)
        << result.output;
    const std::string root = media::dos_folder_of(work).substr(2);
    const std::string reports = "Scanning MIDI files........\n --> MIDI OK\n"
                                 "Skipped [" + root + "\\SONG]: path too long for the song list\n"
                                 "Skipped [" + root + "\\SONG\\1.MID]: path too long for the song list\n"
                                 "Skipped [" + root + "\\SONG\\F]: path too long for the song list\n"
                                 "Scanning LYRICS files";
    EXPECT_NE(result.output.find(reports), std::string::npos) << result.output;
    EXPECT_FALSE(media::exists(work + "/LIST.ZU2"));
    EXPECT_FALSE(media::exists(work + "/LIST.TXT"));
    EXPECT_EQ(count_of(result.output, "\\LYRICS]"), 1u) << "named once";
}

}  // namespace
