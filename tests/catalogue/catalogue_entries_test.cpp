// Every file accounted for: each kind of entry a scan cannot take, over a
// library with lists of an earlier run.  Each row checks the line the
// console gives, the same line in the report, the status, and the lists
// afterwards: the earlier ones kept when the run failed, the new ones, as
// the model has them without the odd entry, when it only left files out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/catalogue/media_library.h"

namespace {

namespace fs = std::filesystem;
using media::Library;

constexpr unsigned NOBODY = 65534;

Library base_library() {
    Library library;
    library.add("SONG", "00001.MID");
    library.add("SONG\\F1", "00002.MID");
    library.add("SONG\\F1", "00003.MID");
    library.add("LYRICS", "00001.LYR", "ONE\r\n");
    library.add("LYRICS\\F1", "00002.LYR", "TWO\r\n");
    library.add("LYRICS\\F1", "00003.LYR", "THREE\r\nSINGER\r\n");
    library.add("CURSOR\\F1", "00002.CUR");
    return library;
}

bool make_socket(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool made = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(sock);
    return made;
}

void chown_tree(const std::string& root, unsigned user) {
    ::chown(root.c_str(), user, user);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ::lchown(entry.path().c_str(), user, user);
    }
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Row {
    const char* kind;
    // Makes the entry in the library's folder; false when this machine
    // cannot make it (the row is then passed over and said so).
    std::function<bool(const std::string& dir)> make;
    unsigned as_user;
    int status;
    std::string line;  // on the console and in the report; "@" is the folder's DOS path
    bool lists_kept;
    bool in_report_only = false;  // the console sums it up; line is the report's
    std::string console_sum = "";  // the console's summing line, when in_report_only
};

TEST(CatalogueEntries, EachKindOfEntryIsNamedAndTheListsAreRightAfterwards) {
    const std::vector<Row> rows = {
        {"folder without permission, run as an ordinary user",
         [](const std::string& dir) { return ::chmod((dir + "/LYRICS/F1").c_str(), 0) == 0; }, NOBODY, 1,
         "Can not read folder [@\\LYRICS\\F1]: permission denied", true},
        {"media folder that is a file",
         [](const std::string& dir) {
             media::remove_tree(dir + "/CURSOR");
             media::write_file(dir + "/CURSOR", "x");
             return true;
         },
         0, 1, "Can not read folder [@\\CURSOR]: not a folder", true},
        {"FIFO under a MIDI name",
         [](const std::string& dir) { return ::mkfifo((dir + "/SONG/F1/00009.MID").c_str(), 0644) == 0; }, 0, 3,
         "Skipped [@\\SONG\\F1\\00009.MID]: not a regular file", false},
        {"socket under a lyrics name", [](const std::string& dir) { return make_socket(dir + "/LYRICS/00009.LYR"); }, 0,
         3, "Skipped [@\\LYRICS\\00009.LYR]: not a regular file", false},
        {"device node under a cursor name",
         [](const std::string& dir) {
             return ::mknod((dir + "/CURSOR/00009.CUR").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
         },
         0, 3, "Skipped [@\\CURSOR\\00009.CUR]: not a regular file", false},
        {"folder under a lyrics name",
         [](const std::string& dir) { return ::mkdir((dir + "/LYRICS/F1/00009.LYR").c_str(), 0755) == 0; }, 0, 3,
         "Skipped [@\\LYRICS\\F1\\00009.LYR]: not a regular file", false},
        {"link to a device under a MIDI name",
         [](const std::string& dir) { return ::symlink("/dev/zero", (dir + "/SONG/00008.MID").c_str()) == 0; }, 0, 3,
         "Skipped [@\\SONG\\00008.MID]: not a regular file", false},
        {"a hidden name", [](const std::string& dir) {
             media::write_file(dir + "/SONG/._00001.MID", "");
             return true;
         },
         0, 3, "Skipped [@\\SONG\\._00001.MID]: hidden name", false},
        {"hidden names, one per song",
         [](const std::string& dir) {
             for (const char* name : {"SONG/._00001.MID", "SONG/F1/._00002.MID", "SONG/F1/._00003.MID"}) {
                 media::write_file(dir + "/" + name, "");
             }
             return ::mkdir((dir + "/SONG/.F2").c_str(), 0755) == 0;  // a hidden subfolder, never scanned
         },
         0, 3, "Skipped [@\\SONG\\F1\\._00003.MID]: hidden name", false, true,
         "Skipped 4 hidden names (beginning with \".\"): each is named in LIST.LOG"},
        {"duplicate code",
         [](const std::string& dir) {
             media::write_file(dir + "/SONG/F1/00001.MID", "");
             return true;
         },
         0, 3, "Same code as [@\\SONG\\00001.MID]: [@\\SONG\\F1\\00001.MID] is listed without a title", false},
    };
    std::printf("| entry or fault | status | console line | lists afterwards |\n|---|---|---|---|\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string dir = media::make_temp_folder();
        Library library = base_library();
        media::write_library(dir, library);
        media::write_file(dir + "/LIST.ZU2", "EARLIER");
        media::write_file(dir + "/LIST.TXT", "EARLIER");
        if (!row.make(dir)) {
            std::printf("| %s | (cannot be made here) | | |\n", row.kind);
            media::remove_tree(dir);
            continue;
        }
        if (row.as_user != 0) chown_tree(dir, row.as_user);
        const media::RunResult result = media::run_titlar(dir, {}, false, row.as_user);
        if (row.as_user != 0 && result.status == 121) {
            std::printf("| %s | (cannot run as user %u here) | | |\n", row.kind, row.as_user);
            ::chmod((dir + "/LYRICS/F1").c_str(), 0755);
            media::remove_tree(dir);
            continue;
        }
        const std::string root = media::dos_folder_of(dir).substr(2);
        std::string line = row.line;
        for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + root.size())) {
            line.replace(at, 1, root);
        }
        EXPECT_EQ(result.status, row.status) << result.output;
        const std::string console = row.in_report_only ? row.console_sum : line;
        EXPECT_EQ(count_of(result.output, console + "\n"), 1u) << result.output;
        const std::vector<std::string> report = media::report_lines(dir);
        EXPECT_EQ(std::count(report.begin(), report.end(), line), 1) << line;
        // The console's last lines: the totals and where the report is.
        const std::string where = "The report of this run is in " + root + "\\LIST.LOG\n";
        EXPECT_EQ(result.output.substr(result.output.size() - std::min(result.output.size(), where.size())), where)
            << result.output;
        const std::string zu2 = media::read_file(dir + "/LIST.ZU2");
        const std::string txt = media::read_file(dir + "/LIST.TXT");
        if (row.lists_kept) {
            EXPECT_EQ(zu2, "EARLIER");
            EXPECT_EQ(txt, "EARLIER");
            EXPECT_NE(result.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"),
                      std::string::npos);
        } else {
            if (std::string(row.kind) == "duplicate code") library.add("SONG\\F1", "00001.MID");
            const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
            EXPECT_EQ(txt, expected.txt);
            EXPECT_TRUE(zu2 == expected.zu2) << "LIST.ZU2 is not the model's";
        }
        for (const char* working : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$", "LIST.LO$"}) {
            EXPECT_FALSE(media::exists(dir + "/" + working)) << working << " left behind";
        }
        std::printf("| %s | %d | %s | %s |\n", row.kind, result.status, console.c_str(),
                    row.lists_kept ? "earlier lists kept" : "new lists, the entry left out");
        ::chmod((dir + "/LYRICS/F1").c_str(), 0755);
        media::remove_tree(dir);
    }
}

// The report is UTF-8 for any machine to read: a Thai title and a Thai
// folder name, TIS-620 in the lists, stand there as UTF-8, and every line
// ends in CR LF.
TEST(CatalogueEntries, ReportIsUtf8WithCrLfLineEnds) {
    const std::string dir = media::make_temp_folder();
    const std::string song_tis = "\xe0\xbe\xc5\xa7";  // the Thai word for song, TIS-620
    const std::string song_utf8 = "\xe0\xb9\x80\xe0\xb8\x9e\xe0\xb8\xa5\xe0\xb8\x87";
    Library library;
    library.add("SONG", "00001.MID");
    library.files.push_back({"SONG/" + song_utf8 + "/00001.MID", "SONG\\" + song_tis, "00001.MID", "", true});
    library.add("LYRICS", "00001.LYR", song_tis + "\r\n");
    media::write_library(dir, library);
    const media::RunResult result = media::run_titlar(dir, {});
    EXPECT_EQ(result.status, 3) << result.output;
    const std::string root = media::dos_folder_of(dir).substr(2);
    const std::vector<std::string> report = media::report_lines(dir);
    const std::string text = media::read_file(dir + "/LIST.LOG");
    EXPECT_EQ(std::count(report.begin(), report.end(),
                         "Code 00001 went to [" + root + "\\SONG\\00001.MID]: title \"" + song_utf8 + "->\", lyrics [" +
                             root + "\\LYRICS\\00001.LYR], cursor [none]"),
              1)
        << text;
    EXPECT_EQ(std::count(report.begin(), report.end(),
                         "Untitled [" + root + "\\SONG\\" + song_utf8 + "\\00001.MID]: the files of its code went to [" +
                             root + "\\SONG\\00001.MID]"),
              1)
        << text;
    // No TIS-620 byte is left: each byte from 0x80 up is part of a UTF-8
    // sequence, and no line feed stands without its carriage return.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line feed at byte " << i;
        }
        // Thai is U+0E01..U+0E5B: three bytes each; nothing else here is
        // beyond ASCII.
        if (c >= 0xE0 && c < 0xF0) {
            ASSERT_LT(i + 2, text.size());
            EXPECT_EQ(static_cast<unsigned char>(text[i + 1]) & 0xC0, 0x80);
            EXPECT_EQ(static_cast<unsigned char>(text[i + 2]) & 0xC0, 0x80);
            i += 2;
        } else {
            EXPECT_LT(c, 0x80) << "not UTF-8 at byte " << i;
        }
    }
    media::remove_tree(dir);
}

}  // namespace
