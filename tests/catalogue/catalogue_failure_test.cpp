// Every way a run can fail: what it says, in which colour, what it leaves
// on disk, the exit status, and the colour left set (7 on every path).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "tests/catalogue/media_library.h"

namespace {

using media::Library;

Library small_library() {
    Library library;
    library.add("SONG", "00001.MID");
    library.add("SONG\\POP", "00002.MID");
    library.add("LYRICS", "00001.LYR", "ONE\r\n");
    library.add("LYRICS\\POP", "00002.LYR", "TWO\r\n");
    library.add("CURSOR", "00002.CUR");
    return library;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CatalogueFailures : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }
    bool has(const char* name) const { return media::exists(dir + "/" + name); }
    std::string dir;
};

// A missing media folder: its path once, on the console, in no colour of
// the program's own; the folders after it are not looked for; no working
// file is made.
TEST_F(CatalogueFailures, MissingMediaFolderIsNamedOnceAndNothingIsMade) {
    for (const char* missing : {"SONG", "LYRICS", "CURSOR"}) {
        SCOPED_TRACE(missing);
        media::write_library(dir, Library{});
        media::remove_tree(dir + "/" + missing);
        const media::ScreenDump screen = media::run_in_process(dir, {});
        EXPECT_EQ(screen.status, 1);
        EXPECT_EQ(screen.end_colour, 7);
        const std::string message = "Can not find [" + media::dos_folder_of(dir) + "\\" + missing + "]";
        EXPECT_EQ(count_of(screen.output, "Can not find ["), 1u) << screen.output;
        EXPECT_NE(screen.output.find(message), std::string::npos) << screen.output;
        EXPECT_EQ(screen.output.find("Scanning"), std::string::npos);
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TXT", "LIST.ZU2"}) {
            EXPECT_FALSE(has(name)) << name;
        }
        // Written in the colour that was current: the fax line's dark grey.
        for (int row = 0; row < 25; ++row) {
            const size_t at = screen.text[row].find("Can not find [");
            if (at != std::string::npos) {
                EXPECT_EQ(screen.colour[row][at], 8);
            }
        }
        media::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
}

// An ordinary file named SONG passes the check, as on DOS, but its songs
// cannot be read: it is named, the run fails and the earlier lists stay.
TEST_F(CatalogueFailures, OrdinaryFileNamedSongIsAFolderThatCannotBeRead) {
    media::write_library(dir, small_library());
    media::remove_tree(dir + "/SONG");
    media::write_file(dir + "/SONG", "not a folder");
    media::write_file(dir + "/LIST.ZU2", "OLD");
    media::write_file(dir + "/LIST.TXT", "OLD");
    const media::RunResult result = media::run_titlar(dir, {});
    EXPECT_EQ(result.status, 1) << result.output;
    const std::string line = "Can not read folder [" + media::dos_folder_of(dir).substr(2) + "\\SONG]: not a folder";
    EXPECT_NE(result.output.find("Scanning MIDI files........\n --> MIDI OK\n" + line + "\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"),
              std::string::npos);
    EXPECT_EQ(result.errors, "titlar: " + line + "\n");
    EXPECT_EQ(media::read_file(dir + "/LIST.ZU2"), "OLD");
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), "OLD");
}

// Something other than an ordinary file at each of the program's names:
// a folder, a link to a file outside the installation, a link to a file
// that is not there (yet), a pipe, a socket and a device.  The run names
// it in colour 12 and writes nothing: status 1, the earlier lists as they
// were, no working file made, the files the links lead to untouched and
// not made, colour 7 at the end.
TEST_F(CatalogueFailures, WhatIsNotAnOrdinaryFileAtAnOwnNameIsRefused) {
    const std::vector<std::string> names = {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$", "LIST.ZU~",
                                            "LIST.TX~", "LIST.ZU2", "LIST.TXT", "LIST.LO$", "LIST.LOG"};
    const std::string outside = media::make_temp_folder();
    struct Kind {
        const char* what;  // as the message says it
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Kind> kinds = {
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
        {"a link", [&outside](const std::string& p) { return symlink((outside + "/KEEP").c_str(), p.c_str()) == 0; }},
        {"a link", [&outside](const std::string& p) { return symlink((outside + "/NEW").c_str(), p.c_str()) == 0; }},
        {"a pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"a socket", [](const std::string& p) { return mknod(p.c_str(), S_IFSOCK | 0600, 0) == 0; }},
        {"a device", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    for (const Kind& kind : kinds) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name + " " + kind.what);
            media::write_library(dir, small_library());
            media::write_file(outside + "/KEEP", "a file of the user's");
            for (const char* earlier : {"LIST.TXT", "LIST.ZU2"}) {
                if (earlier != name) media::write_file(dir + "/" + earlier, "OLD");
            }
            if (!kind.make(dir + "/" + name)) {
                // Devices need root; the tests may run without it.
                media::remove_tree(dir);
                ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
                continue;
            }
            const media::ScreenDump screen = media::run_in_process(dir, {});
            EXPECT_EQ(screen.status, 1) << screen.output;
            EXPECT_EQ(screen.end_colour, 7);
            const std::string message = name + " is " + kind.what + ", not a file: remove it and run TITLAR again\n";
            EXPECT_EQ(count_of(screen.output, message), 1u) << screen.output;
            EXPECT_NE(screen.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"),
                      std::string::npos)
                << screen.output;
            for (int r = 0; r < 25; ++r) {
                const size_t at = screen.text[r].find(name + " is ");
                if (at != std::string::npos) {
                    EXPECT_EQ(screen.colour[r][at], 12);
                }
            }
            EXPECT_EQ(screen.output.find("Scanning"), std::string::npos) << screen.output;
            for (const char* earlier : {"LIST.TXT", "LIST.ZU2"}) {
                if (earlier != name) {
                    EXPECT_EQ(media::read_file(dir + "/" + earlier), "OLD") << earlier;
                }
            }
            for (const std::string& other : names) {
                if (other != name && other != "LIST.ZU2" && other != "LIST.TXT" && other != "LIST.LOG") {
                    EXPECT_FALSE(has(other.c_str())) << other;
                }
            }
            EXPECT_EQ(media::read_file(outside + "/KEEP"), "a file of the user's");
            EXPECT_FALSE(media::exists(outside + "/NEW"));
            media::remove_tree(dir);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
    }
    media::remove_tree(outside);
}

// A working file or a list that shares its bytes with a file outside the
// installation (a hard link): the run makes its own file anew and the
// other name keeps its bytes.
TEST_F(CatalogueFailures, HardLinkAtAnOwnNameLeavesTheOtherNameAlone) {
    const std::string outside = media::make_temp_folder();
    const Library library = small_library();
    const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
    for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$", "LIST.ZU2", "LIST.TXT"}) {
        SCOPED_TRACE(name);
        media::write_library(dir, library);
        media::write_file(outside + "/KEEP", "a file of the user's");
        ASSERT_EQ(link((outside + "/KEEP").c_str(), (dir + "/" + name).c_str()), 0);
        const media::RunResult result = media::run_titlar(dir, {});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(media::read_file(outside + "/KEEP"), "a file of the user's");
        EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), expected.txt);
        EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
        media::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    media::remove_tree(outside);
}

// A working folder whose DOS path would pass 127 characters is refused
// before anything is made, with status 2.
TEST_F(CatalogueFailures, WorkingFolderPathOverTheDosLimitIsRefused) {
    std::string deep = dir;
    while (media::dos_folder_of(deep).size() <= 127) deep += "/FOLDER12";
    media::write_library(deep, small_library());
    const media::ScreenDump screen = media::run_in_process(deep, {});
    EXPECT_EQ(screen.status, 2) << screen.output;
    EXPECT_EQ(screen.end_colour, 7);
    EXPECT_NE(screen.output.find("127 characters"), std::string::npos) << screen.output;
    EXPECT_EQ(screen.output.find("Scanning"), std::string::npos);
    for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TXT", "LIST.ZU2"}) {
        EXPECT_FALSE(media::exists(deep + "/" + name)) << name;
    }
    // One character less is a working folder like any other.
    std::string near = dir + "/N";
    while (media::dos_folder_of(near).size() < 127) near += "N";
    while (media::dos_folder_of(near).size() > 127) near.pop_back();
    if (media::dos_folder_of(near).size() == 127 && near.substr(near.rfind('/') + 1).size() <= 8) {
        media::write_library(near, Library{});
        EXPECT_EQ(media::run_titlar(near, {}).status, 0);
    }
}

TEST_F(CatalogueFailures, RunsWithStandardInputClosed) {
    const Library library = small_library();
    media::write_library(dir, library);
    const media::RunResult result = media::run_titlar(dir, {}, true);
    EXPECT_EQ(result.status, 0) << result.output;
    const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), expected.txt);
    EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
}

// A full disk at every point of the run: never a failure passed off as
// success, each file's "Can not write" at most once, in colour 12, and
// colour 7 at the end.  Past the last write the run is whole again.
TEST_F(CatalogueFailures, FullDiskAnywhereIsReportedOnceAndEndsWithStatusOne) {
    Library library = small_library();
    for (int i = 0; i < 20; ++i) {
        library.add("SONG\\MORE", "M" + std::to_string(i) + ".MID");
        library.add("LYRICS\\MORE", "M" + std::to_string(i) + ".LYR", "MORE " + std::to_string(i) + "\r\n");
    }
    media::write_library(dir, library);
    const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
    std::set<std::string> seen;
    bool whole = false;
    for (int32_t n = 0; n < 100000 && !whole; ++n) {
        SCOPED_TRACE("writes allowed: " + std::to_string(n));
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TX$", "LIST.ZU$"}) {
            media::remove_tree(dir + "/" + name);
        }
        // An earlier run's lists, which a full disk must never cost.
        media::write_file(dir + "/LIST.ZU2", "OLD");
        media::write_file(dir + "/LIST.TXT", "OLD");
        const media::ScreenDump screen = media::run_in_process(dir, {}, n);
        EXPECT_EQ(screen.end_colour, 7);
        if (screen.status == 0) {
            whole = true;
            EXPECT_EQ(screen.output.find("Can not"), std::string::npos) << screen.output;
            EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), expected.txt);
            EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
            break;
        }
        EXPECT_EQ(screen.status, 1) << screen.output;
        EXPECT_GE(count_of(screen.output, "Can not write ") + count_of(screen.output, "Can not create "), 1u)
            << screen.output;
        const std::string zu2 = media::read_file(dir + "/LIST.ZU2");
        const std::string txt = media::read_file(dir + "/LIST.TXT");
        EXPECT_TRUE(zu2 == "OLD" || zu2 == expected.zu2) << "LIST.ZU2 lost";
        EXPECT_TRUE(txt == "OLD" || txt == expected.txt) << "LIST.TXT lost";
        // A failed run keeps the earlier lists and says so; only the report,
        // finished after the lists, may fail once the new ones are in place.
        if (screen.output.find("(the new lists are in place)") == std::string::npos) {
            EXPECT_TRUE(zu2 == "OLD" && txt == "OLD") << screen.output;
            EXPECT_EQ(count_of(screen.output, "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"), 1u)
                << screen.output;
        }
        EXPECT_FALSE(media::exists(dir + "/LIST.ZU$") || media::exists(dir + "/LIST.TX$") ||
                     media::exists(dir + "/LIST.LO$"))
            << screen.output;
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TX$", "LIST.ZU$"}) {
            const std::string message = std::string("Can not write ") + name + "\n";
            EXPECT_LE(count_of(screen.output, message), 1u) << screen.output;
            if (count_of(screen.output, message) == 1) seen.insert(name);
        }
        for (int r = 0; r < 25; ++r) {
            const size_t at = screen.text[r].find("Can not write ");
            if (at != std::string::npos) {
                EXPECT_EQ(screen.colour[r][at], 12) << screen.text[r];
            }
        }
    }
    EXPECT_TRUE(whole);
    // The sweep passed through the writing of both lists.
    EXPECT_EQ(seen.count("LIST.ZU$"), 1u);
    EXPECT_EQ(seen.count("LIST.TX$"), 1u);
    EXPECT_EQ(seen.count("LIST.TMP"), 1u);
    EXPECT_EQ(seen.count("LIST1.INX"), 1u);
    EXPECT_EQ(seen.count("LIST2.INX"), 1u);
}

// The DOS layer holds writes back and writes whole blocks later: a disk
// that fills at any of those later writes is still named, and the run ends
// with status 1; the lists are whole exactly when the run says so.
TEST_F(CatalogueFailures, FullDiskAtAHeldWriteIsReportedAndEndsWithStatusOne) {
    Library library = small_library();
    for (int i = 0; i < 20; ++i) {
        library.add("SONG\\MORE", "M" + std::to_string(i) + ".MID");
        library.add("LYRICS\\MORE", "M" + std::to_string(i) + ".LYR", "MORE " + std::to_string(i) + "\r\n");
    }
    media::write_library(dir, library);
    const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
    bool whole = false;
    int32_t failed_runs = 0;
    for (int32_t n = 0; n < 10000 && !whole; ++n) {
        SCOPED_TRACE("host writes allowed: " + std::to_string(n));
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TX$", "LIST.ZU$"}) {
            media::remove_tree(dir + "/" + name);
        }
        media::write_file(dir + "/LIST.ZU2", "OLD");
        media::write_file(dir + "/LIST.TXT", "OLD");
        const media::ScreenDump screen = media::run_in_process(dir, {}, -1, "", n);
        if (screen.status == 0) {
            whole = true;
            EXPECT_EQ(screen.output.find("Can not"), std::string::npos) << screen.output;
            EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), expected.txt);
            EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
            break;
        }
        ++failed_runs;
        EXPECT_EQ(screen.status, 1) << screen.output;
        const std::string zu2 = media::read_file(dir + "/LIST.ZU2");
        const std::string txt = media::read_file(dir + "/LIST.TXT");
        EXPECT_TRUE(zu2 == "OLD" || zu2 == expected.zu2) << "LIST.ZU2 lost";
        EXPECT_TRUE(txt == "OLD" || txt == expected.txt) << "LIST.TXT lost";
        EXPECT_GE(count_of(screen.output, "Can not write ") + count_of(screen.output, "Can not create "), 1u)
            << screen.output;
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.TX$", "LIST.ZU$"}) {
            EXPECT_LE(count_of(screen.output, std::string("Can not write ") + name + "\n"), 1u) << screen.output;
        }
    }
    EXPECT_TRUE(whole);
    EXPECT_GE(failed_runs, 5);  // the sweep met the held writes of several files
}

// ---- Ctrl-C and SIGTERM ------------------------------------------------------

// A library large enough that the run is still scanning when the signal comes.
Library large_library(int songs) {
    Library library;
    for (int i = 0; i < songs; ++i) {
        const std::string folder = "\\F" + std::to_string(i % 50);
        const std::string code = std::to_string(10000 + i);
        library.add("SONG" + folder, code + ".MID");
        library.add("LYRICS" + folder, code + ".LYR", "TITLE " + code + "\r\nSECOND\r\n");
    }
    return library;
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 20000; ++i) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

TEST_F(CatalogueFailures, TerminationRemovesTheWorkingFilesAndEndsByTheSignal) {
    media::write_library(dir, large_library(20000));
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(122);
            execl(TITLAR_BINARY, TITLAR_BINARY, static_cast<char*>(nullptr));
            _exit(121);
        }
        ASSERT_TRUE(wait_for_file(dir + "/LIST.TMP"));
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal came: make the library larger";
        EXPECT_EQ(WTERMSIG(status), signal_number);
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX"}) EXPECT_FALSE(has(name)) << name;
    }
}

}  // namespace
