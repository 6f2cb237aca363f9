// The command line as a user meets it: the arguments, the exit statuses
// with the one line on standard error, --root for a copy of a card kept
// deep on a Linux disk, and names on disk in TIS-620 bytes.  The real
// binary runs in generated libraries with its output in a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/catalogue/media_library.h"

namespace {

using media::Library;
namespace fs = std::filesystem;

Library small_library() {
    Library library;
    library.add("SONG", "00001.MID");
    library.add("SONG\\POP", "00002.MID");
    library.add("LYRICS", "00001.LYR", "ONE\r\n");
    library.add("CURSOR\\POP", "00002.CUR");
    return library;
}

// The names in the folder, sorted, so that "nothing touched" can be seen.
std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CatalogueCommandLine : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }
    std::string dir;
};

// Help and the version answer on standard output and touch nothing; the
// screen option keeps its meaning (without a display, "/g" runs on the
// console, and says so); a --root with no folder and any argument the
// program does not know are usage errors that touch nothing.
TEST_F(CatalogueCommandLine, ArgumentsAnswerOrRunAsTheyAlwaysHave) {
    media::write_library(dir, small_library());
    const std::vector<std::string> untouched = entries_of(dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output_begins;  // nullptr: a whole run
        const char* errors;
    };
    constexpr const char* kNoDisplay = "titlar: no display for the graphics screen; running on the console\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage: titlar [/g | -g] [--root=DIR]\n", ""},
        {{"-h"}, 0, "Usage: titlar [/g | -g] [--root=DIR]\n", ""},
        {{"/?"}, 0, "Usage: titlar [/g | -g] [--root=DIR]\n", ""},
        {{"/g", "--help"}, 0, "Usage: titlar [/g | -g] [--root=DIR]\n", ""},
        {{"--version"}, 0, "TITLAR version 1.23\n", ""},
        {{"--root"}, 2, "", "titlar: --root needs a folder: --root=DIR (see titlar --help)\n"},
        {{"/g", "--root="}, 2, "", "titlar: --root needs a folder: --root=DIR (see titlar --help)\n"},
        {{"/g"}, 0, nullptr, kNoDisplay},
        {{"-G"}, 0, nullptr, kNoDisplay},
        {{"--root=/", "-g"}, 0, nullptr, kNoDisplay},
        {{"/g", "-G"}, 0, nullptr, kNoDisplay},
        {{}, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const media::RunResult result = media::run_titlar(dir, c.args);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_EQ(result.errors, c.errors);
        if (c.output_begins != nullptr) {
            EXPECT_EQ(result.output.rfind(c.output_begins, 0), 0u) << result.output;
            EXPECT_EQ(entries_of(dir), untouched) << "a file was touched";
        } else {
            EXPECT_NE(result.output.find("ZUNA Vocarino Karaoke\n"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("Finished!!!!\n"), std::string::npos) << result.output;
            EXPECT_TRUE(media::exists(dir + "/LIST.ZU2"));
            std::remove((dir + "/LIST.ZU2").c_str());
            std::remove((dir + "/LIST.TXT").c_str());
            std::remove((dir + "/LIST.LOG").c_str());
        }
    }
    // An argument of no meaning here runs nothing: the usage on standard
    // error, status 2, not a file touched, nothing on standard output.
    const std::string usage_text = media::run_titlar(dir, {"--help"}).output;
    const std::vector<std::vector<std::string>> unknown = {
        {"--hepl"}, {"-v"}, {"/go"}, {"--graphics"}, {"g"}, {""}, {"x", "/g"}, {"/g", "--root=/", "-x"},
        {"--help", "--bogus"}, {"--root=..", "--ROOT=.."}};
    for (const std::vector<std::string>& args : unknown) {
        std::string first_unknown;
        for (const std::string& a : args) {
            if (first_unknown.empty() && a != "/g" && a != "--help" && a.rfind("--root=", 0) != 0) first_unknown = a;
        }
        if (args.size() == 1) first_unknown = args[0];
        SCOPED_TRACE("'" + first_unknown + "'");
        const media::RunResult result = media::run_titlar(dir, args);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "titlar: unknown option " + first_unknown + "\n" + usage_text);
        EXPECT_EQ(entries_of(dir), untouched) << "a file was touched";
    }
    // The usage names every option and the statuses.
    const std::string usage = media::run_titlar(dir, {"--help"}).output;
    for (const char* part : {"/g, -g", "--root=DIR", "--version", "-h, --help, /?", "Exit status: 0", "3 the lists"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
    }
}

// 0 when every file is in the lists; 1 on a failure; 2 when the folder is
// refused; 3 when the lists were written without some files.  With the
// output in a pipe, a status other than 0 comes with one line on standard
// error saying why.
TEST_F(CatalogueCommandLine, ExitStatusSaysHowTheRunEnded) {
    struct Case {
        const char* name;
        Library songs;
        std::vector<std::string> args;
        bool without_lyrics_folder;
        const char* blocking_folder;  // a folder where the run must make a file, or nullptr
        int status;
        std::string errors;  // after "titlar: "; "" for none
    };
    Library left_out = small_library();
    left_out.add_hidden("SONG/My Song.mid");
    left_out.add_hidden("SONG/POP/ROCK/00200.MID");
    Library all_left_out;
    all_left_out.add_hidden("SONG/A/B/00001.MID");
    const Case cases[] = {
        {"every file listed", small_library(), {}, false, nullptr, 0, ""},
        {"two files left out", left_out, {}, false, nullptr, 3,
         "2 files were left out of the lists (each is named in the output and in LIST.LOG)"},
        // Empty lists would stand in for the earlier ones: none are written.
        {"every file left out", all_left_out, {}, false, nullptr, 1,
         "No song to list: every file found was left out (1 named above)"},
        {"a media folder missing", small_library(), {}, true, nullptr, 1, "Can not find [@\\LYRICS]"},
        {"a folder at a working file's name", left_out, {}, false, "LIST2.INX", 1,
         "LIST2.INX is a folder, not a file: remove it and run TITLAR again"},
        {"a --root that is not there", small_library(), {"--root=/nowhere/at/all"}, false, nullptr, 2,
         "Can not find the --root folder /nowhere/at/all"},
        {"a --root below the working folder", small_library(), {"--root=SONG"}, false, nullptr, 2,
         "The --root folder SONG is not the working folder or a folder above it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/" + std::to_string(&c - cases);
        ::mkdir(folder.c_str(), 0755);
        media::write_library(folder, c.songs);
        if (c.without_lyrics_folder) media::remove_tree(folder + "/LYRICS");
        if (c.blocking_folder != nullptr) ::mkdir((folder + "/" + c.blocking_folder).c_str(), 0755);
        const media::RunResult result = media::run_titlar(folder, c.args);
        EXPECT_EQ(result.status, c.status) << result.output;
        std::string errors = c.errors;
        if (const size_t at = errors.find('@'); at != std::string::npos) errors.replace(at, 1, media::dos_folder_of(folder));
        EXPECT_EQ(result.errors, errors.empty() ? "" : "titlar: " + errors + "\n");
        // The reason stands in the output too.
        if (c.status == 1 || c.status == 2) {
            EXPECT_NE(result.output.find(errors), std::string::npos) << result.output;
        }
        // Lists written whole, with or without the files left out; a
        // failure, which outranks files left out, writes none.
        EXPECT_EQ(media::exists(folder + "/LIST.TXT"), c.status == 0 || c.status == 3);
        if (c.status == 0 || c.status == 3) {
            const media::ExpectedLists model = media::model_lists(c.songs, media::dos_folder_of(folder));
            EXPECT_EQ(media::read_file(folder + "/LIST.TXT"), model.txt);
            EXPECT_TRUE(media::read_file(folder + "/LIST.ZU2") == model.zu2);
        }
    }
}

// A copy of a card kept deep on a Linux disk: without --root its path from
// "/" passes folders with no 8.3 name, and the run is refused; with --root naming the copy's top folder (as an absolute path or
// from the working folder) the lists are those of the card itself, byte
// for byte the lists of the same library at a short path.
TEST_F(CatalogueCommandLine, RootMakesADeepCopyGiveTheCardsLists) {
    Library library = small_library();
    library.add("LYRICS\\POP", "00002.LYR", "TWO\r\n");
    const std::string deep_card = dir + "/home/ann/cards/karaoke-copies/2026-12-24/card1";
    const std::string deep_work = deep_card + "/KARAOKE";
    fs::create_directories(deep_work);
    media::write_library(deep_work, library);
    const std::string short_card = dir + "/c";
    fs::create_directories(short_card + "/KARAOKE");
    media::write_library(short_card + "/KARAOKE", library);
    const media::ExpectedLists card = media::model_lists(library, "C:\\KARAOKE");

    // Without --root the way there passes folders the player cannot name:
    // refused before a file is touched, naming the first of them.
    media::write_file(deep_work + "/LIST.ZU2", "EARLIER");
    media::write_file(deep_work + "/LIST.TXT", "EARLIER");
    const std::vector<std::string> untouched = entries_of(deep_work);
    const media::RunResult plain = media::run_titlar(deep_work, {});
    EXPECT_EQ(plain.status, 2) << plain.output;
    const std::string refused = "The folder [" + dir + "/home/ann/cards/karaoke-copies] has no DOS 8.3 name";
    EXPECT_NE(plain.output.find(refused + ": the player could not open the paths through it\n"
                                          "Rename it, or name the card's top folder below it with --root=DIR\n"),
              std::string::npos)
        << plain.output;
    EXPECT_EQ(plain.errors, "titlar: " + refused + "\n");
    EXPECT_EQ(plain.output.find("Scanning"), std::string::npos) << plain.output;
    EXPECT_EQ(entries_of(deep_work), untouched);
    EXPECT_EQ(media::read_file(deep_work + "/LIST.ZU2"), "EARLIER");

    for (const std::string& root : {deep_card, std::string(".."), std::string("../")}) {
        SCOPED_TRACE(root);
        const media::RunResult rooted = media::run_titlar(deep_work, {"--root=" + root});
        EXPECT_EQ(rooted.status, 0) << rooted.output;
        EXPECT_EQ(rooted.errors, "");
        EXPECT_EQ(media::read_file(deep_work + "/LIST.TXT"), card.txt);
        EXPECT_TRUE(media::read_file(deep_work + "/LIST.ZU2") == card.zu2);
        EXPECT_EQ(rooted.output.find("Skipped"), std::string::npos) << rooted.output;
    }
    const media::RunResult at_short = media::run_titlar(short_card + "/KARAOKE", {"--root=" + short_card});
    EXPECT_EQ(at_short.status, 0) << at_short.output;
    EXPECT_TRUE(media::read_file(short_card + "/KARAOKE/LIST.ZU2") == media::read_file(deep_work + "/LIST.ZU2"));
    EXPECT_EQ(media::read_file(short_card + "/KARAOKE/LIST.TXT"), media::read_file(deep_work + "/LIST.TXT"));

    // The working folder itself as the root: paths start at the drive.
    const media::RunResult self = media::run_titlar(deep_work, {"--root=."});
    EXPECT_EQ(self.status, 0) << self.output;
    EXPECT_TRUE(media::read_file(deep_work + "/LIST.ZU2") == media::model_lists(library, "C:").zu2);
}

// A card mounted without character translation names its Thai files in
// TIS-620 bytes: they are listed under those bytes, with their titles.
TEST_F(CatalogueCommandLine, TisNamedFilesAreListed) {
    const std::string song = "\xE0\xBE\xC5\xA7";      // "phleng" in TIS-620
    const std::string title = "\xC3\xD1\xA1";         // "rak"
    for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) ::mkdir((dir + "/" + kind).c_str(), 0755);
    ::mkdir((dir + "/SONG/" + song).c_str(), 0755);
    media::write_file(dir + "/SONG/" + song + "/" + song + ".mid", "");
    media::write_file(dir + "/LYRICS/" + song + ".lyr", title + "\r\n");
    media::write_file(dir + "/CURSOR/" + song + ".CUR", "");
    const media::RunResult result = media::run_titlar(dir, {});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Skipped"), std::string::npos) << result.output;

    // One with no 8.3 form (nine letters) is named, its Thai shown as Thai.
    media::write_file(dir + "/SONG/" + song + song + "\xA1.mid", "");
    const media::RunResult named = media::run_titlar(dir, {});
    EXPECT_EQ(named.status, 3) << named.output;
    EXPECT_NE(named.output.find("\\SONG\\\u0E40\u0E1E\u0E25\u0E07\u0E40\u0E1E\u0E25\u0E07\u0E01.mid]: not a DOS 8.3 name\n"),
              std::string::npos)
        << named.output;
    Library library;
    library.add("SONG\\" + song, song + ".MID");
    library.add("LYRICS", song + ".LYR", title + "\r\n");
    library.add("CURSOR", song + ".CUR");
    const media::ExpectedLists model = media::model_lists(library, media::dos_folder_of(dir));
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), song + "    :" + title + "->\r\n");
    EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == model.zu2);
}

}  // namespace
