// Directory searches in real temporary folders: masks, order, links, what
// is never found, and the names DOS cannot show.
#include "dos/dos.h"
#include "dos/find_internal.h"
#include "dos/listing.h"
#include "dos/names.h"
#include "dos/threads.h"
#include "tests/dos/dos_test_folder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

struct Found {
    std::string name;
    uint8_t attrib;
    uint32_t size;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << f.name << "/0x" << std::hex << int{f.attrib} << std::dec << "/" << f.size;
}

std::vector<Found> find_all(const std::string& pattern, uint8_t mask) {
    std::vector<Found> out;
    DosFind f;
    for (int16_t r = dos_find_first(pattern.c_str(), mask, &f); r == 0; r = dos_find_next(&f)) {
        out.push_back(Found{f.name, f.attrib, f.size});
        EXPECT_GE(f.search, 0);
        if (out.size() > 1000) break;
    }
    EXPECT_EQ(f.search, -1) << "a search that ran out has ended";
    return out;
}

std::vector<std::string> names_of(const std::vector<Found>& found) {
    std::vector<std::string> out;
    for (const Found& f : found) out.push_back(f.name);
    return out;
}

std::vector<std::string> take_skipped() {
    std::vector<std::string> out;
    char line[256];
    while (dos_take_skipped(line, sizeof line) != 0) out.push_back(line);
    return out;
}

struct DosFindTest : DosTestFolder {
    std::string dos_here;  // the working folder without drive letter and colon
    void SetUp() override {
        DosTestFolder::SetUp();
        take_skipped();
        char buf[DOS_PATH_SIZE];
        ASSERT_EQ(dos_getcwd(buf, sizeof buf), 0);
        dos_here = std::string(buf).substr(2);
        if (dos_here == "\\") dos_here.clear();
    }
};

// One folder with one of everything a Linux folder can hold.
TEST_F(DosFindTest, MasksAndWhatIsNeverFound) {
    folder("SONG");
    put("SONG/b.mid", "12345");
    put("SONG/A.MID", "1");
    put("SONG/ro.mid", "123");
    ASSERT_EQ(::chmod((root + "/SONG/ro.mid").c_str(), 0444), 0);
    folder("SONG/pop");
    put("SONG/.hidden.mid", "x");
    folder("SONG/.hiddir");
    ASSERT_EQ(::symlink("b.mid", (root + "/SONG/link.mid").c_str()), 0);
    ASSERT_EQ(::symlink("pop", (root + "/SONG/ldir").c_str()), 0);
    ASSERT_EQ(::symlink("gone.mid", (root + "/SONG/dead.mid").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/SONG/fifo.mid").c_str(), 0666), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = root + "/SONG/sock.mid";
    if (sock_path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ::close(sock);

    const std::vector<Found> files = {
        {"A.MID", 0x20, 1}, {"B.MID", 0x20, 5}, {"LINK.MID", 0x20, 5}, {"RO.MID", 0x21, 3}};
    EXPECT_EQ(find_all("SONG\\*.MID", 0x21), files);
    // Names only: the same entries in the same order, without the details
    // that need a look at each file.
    const std::vector<Found> names = {
        {"A.MID", 0x20, 0}, {"B.MID", 0x20, 0}, {"LINK.MID", 0x20, 0}, {"RO.MID", 0x20, 0}};
    EXPECT_EQ(find_all("SONG\\*.MID", 0x21 | DOS_FIND_NAMES_ONLY), names);
    EXPECT_EQ(names_of(find_all("SONG\\*.*", 0x10 | DOS_FIND_NAMES_ONLY)),
              (std::vector<std::string>{".", "..", "A.MID", "B.MID", "LDIR", "LINK.MID", "POP", "RO.MID"}));
    EXPECT_EQ(find_all("SONG\\*.*", 0x21), files);
    const std::vector<Found> all = {{".", 0x10, 0},        {"..", 0x10, 0},    {"A.MID", 0x20, 1},
                                    {"B.MID", 0x20, 5},    {"LDIR", 0x10, 0},  {"LINK.MID", 0x20, 5},
                                    {"POP", 0x10, 0},      {"RO.MID", 0x21, 3}};
    EXPECT_EQ(find_all("SONG\\*.*", 0x10), all);
    EXPECT_EQ(names_of(find_all("SONG\\*.MID", 0x10)),
              (std::vector<std::string>{"A.MID", "B.MID", "LINK.MID", "RO.MID"}));
    EXPECT_EQ(names_of(find_all("SONG\\*", 0x10)), (std::vector<std::string>{".", "..", "LDIR", "POP"}));
    // What the searches passed over is named once while they stay in this
    // folder: the link to nowhere, the pipe and the socket by the searches
    // for files, the hidden file by those too, the hidden folder by the
    // searches for folders.
    const std::string at = "Skipped [" + dos_here + "\\SONG\\";
    std::vector<std::string> passed_over = {at + ".hidden.mid]: hidden name",
                                            at + "dead.mid]: link to a file that is not there",
                                            at + "fifo.mid]: not a regular file"};
    if (sock_path.size() < sizeof addr.sun_path) passed_over.push_back(at + "sock.mid]: not a regular file");
    passed_over.push_back(at + ".hiddir]: hidden name");
    EXPECT_EQ(take_skipped(), passed_over);
    // The exact path of a media folder finds the folder itself, and an
    // ordinary file of that name, as DOS's search does.
    EXPECT_EQ(find_all("SONG", 0x10), (std::vector<Found>{{"SONG", 0x10, 0}}));
    EXPECT_EQ(find_all(dos_here.empty() ? "C:\\SONG" : "C:" + dos_here + "\\song", 0x10),
              (std::vector<Found>{{"SONG", 0x10, 0}}));
    put("LYRICS", "not a folder");
    EXPECT_EQ(find_all("LYRICS", 0x10), (std::vector<Found>{{"LYRICS", 0x20, 12}}));
    EXPECT_EQ(find_all("CURSOR", 0x10), std::vector<Found>{});
    EXPECT_EQ(find_all("SONG\\DEAD.MID", 0x21), std::vector<Found>{});
    EXPECT_EQ(find_all("SONG\\FIFO.MID", 0x10), std::vector<Found>{});
    EXPECT_EQ(find_all("SONG\\.HIDDEN.MID", 0x21), std::vector<Found>{});
    EXPECT_EQ(find_all("NOWHERE\\*.*", 0x10), std::vector<Found>{});
    EXPECT_EQ(find_all("SONG\\", 0x10), std::vector<Found>{});
    // Through the linked folder and in an empty one.
    EXPECT_EQ(names_of(find_all("SONG\\LDIR\\*.*", 0x10)), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(find_all("SONG\\POP\\*.MID", 0x21), std::vector<Found>{});
    // Named already; the folders-only search finds the folders alone and
    // reports nothing.
    EXPECT_EQ(take_skipped(), std::vector<std::string>{});
    EXPECT_EQ(names_of(find_all("SONG\\*.*", 0x10 | DOS_FIND_FOLDERS_ONLY)),
              (std::vector<std::string>{"LDIR", "POP"}));
    // A folder with no folder in it, just read for its files, is not read
    // again; one that has gained a folder since is.
    EXPECT_EQ(find_all("SONG\\POP\\*.MID", 0x21), std::vector<Found>{});
    EXPECT_EQ(find_all("SONG\\POP\\*.*", 0x10 | DOS_FIND_FOLDERS_ONLY), std::vector<Found>{});
    folder("SONG/pop/deep");
    EXPECT_EQ(names_of(find_all("SONG\\POP\\*.*", 0x10 | DOS_FIND_FOLDERS_ONLY)), std::vector<std::string>{"DEEP"});
    ::rmdir((root + "/SONG/pop/deep").c_str());
    put("SONG/Long Name.txt", "");
    put("SONG/dead2.mid", "");
    ::unlink((root + "/SONG/dead2.mid").c_str());
    ASSERT_EQ(::symlink("gone.mid", (root + "/SONG/dead2.mid").c_str()), 0);
    EXPECT_EQ(find_all("SONG\\*.*", 0x10 | DOS_FIND_FOLDERS_ONLY).size(), 2u);
    EXPECT_EQ(take_skipped(), std::vector<std::string>{});
}

TEST_F(DosFindTest, ByteOrderOfShownNames) {
    folder("S");
    const char* made[] = {"zz.mid", "\xE0\xB8\x81.mid", "B.MID", "a.mid", "_x.mid", "00042.mid", "0004.mid",
                          "~.mid", "\xE0\xB9\x9B.mid"};
    for (const char* m : made) put(std::string("S/") + m, "");
    EXPECT_EQ(names_of(find_all("S\\*.MID", 0x21)),
              (std::vector<std::string>{"0004.MID", "00042.MID", "A.MID", "B.MID", "ZZ.MID", "_X.MID", "~.MID",
                                        "\xA1.MID", "\xFB.MID"}));
}

TEST_F(DosFindTest, NamesDosCannotShowAreReportedOnce) {
    folder("SONG");
    put("SONG/A.MID", "1");
    put("SONG/a.mid", "2");
    put("SONG/A.mid", "3");
    put("SONG/My Song.mid", "");
    put("SONG/caf\xC3\xA9.mid", "");
    put("SONG/\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87 1.mid", "");  // Thai with a space
    put("SONG/my notes.txt", "");
    put("SONG/longername.mid", "");
    folder("SONG/Pop Songs");
    const std::vector<Found> found = find_all("SONG\\*.MID", 0x21);
    EXPECT_EQ(found, (std::vector<Found>{{"A.MID", 0x20, 1}}));  // the first in Linux byte order
    const std::string at = "Skipped [" + dos_here + "\\SONG\\";
    EXPECT_EQ(take_skipped(), (std::vector<std::string>{
                                  at + "A.mid]: same DOS name as A.MID",
                                  at + "My Song.mid]: not a DOS 8.3 name",
                                  at + "a.mid]: same DOS name as A.MID",
                                  at + "caf?.mid]: not a DOS 8.3 name",
                                  at + "longername.mid]: not a DOS 8.3 name",
                                  at + "\xE0\xBE\xC5\xA7 1.mid]: not a DOS 8.3 name",
                              }));
    // Once per run: a second search over the same folder reports nothing new,
    // while the folder search names the two it has not reported yet.
    find_all("SONG\\*.MID", 0x21);
    EXPECT_EQ(take_skipped(), std::vector<std::string>{});
    find_all("SONG\\*.*", 0x10);
    EXPECT_EQ(take_skipped(), (std::vector<std::string>{at + "Pop Songs]: not a DOS 8.3 name",
                                                        at + "my notes.txt]: not a DOS 8.3 name"}));
}

// A folder that cannot be read finds nothing, as an empty one does, but
// is named, once, with the system's reason; a file in a folder's place is
// named too; a folder that is not there is not (DOS's "path not found").
TEST_F(DosFindTest, FoldersThatCannotBeReadAreNamed) {
    folder("SONG");
    folder("SONG/pop");
    put("SONG/pop/00001.MID", "");
    put("LYRICS", "not a folder");
    const std::string here = dos_here + "\\";
    struct Row {
        const char* pattern;
        uint8_t mask;
        const char* line;  // after the working folder's path
    };
    dos_fault_fail_listings("SONG/pop", EIO);
    char line[256];
    const Row rows[] = {
        {"SONG\\POP\\*.MID", 0x21, "SONG\\POP]: input/output error"},
        {"SONG\\POP\\*.*", 0x10 | DOS_FIND_FOLDERS_ONLY, nullptr},  // named already
        {"LYRICS\\*.LYR", 0x21, "LYRICS]: not a folder"},
        {"CURSOR\\*.CUR", 0x21, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(find_all(row.pattern, row.mask), std::vector<Found>{});
        if (row.line == nullptr) {
            EXPECT_EQ(dos_take_skipped(line, sizeof line), 0);
            continue;
        }
        ASSERT_EQ(dos_take_skipped(line, sizeof line), DOS_SKIPPED_FOLDER);
        EXPECT_EQ(std::string(line), "Can not read folder [" + here + row.line);
        EXPECT_EQ(dos_take_skipped(line, sizeof line), 0);
    }
    dos_fault_reset();
    EXPECT_EQ(names_of(find_all("SONG\\POP\\*.MID", 0x21)), std::vector<std::string>{"00001.MID"});
    // Refused by the system: seen only where permissions bind.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod((root + "/SONG/pop").c_str(), 0), 0);
        EXPECT_EQ(find_all("SONG\\POP\\*.MID", 0x21), std::vector<Found>{});
        EXPECT_EQ(take_skipped(), std::vector<std::string>{"Can not read folder [" + here + "SONG\\POP]: permission denied"});
        ::chmod((root + "/SONG/pop").c_str(), 0755);
    }
}

TEST_F(DosFindTest, SkippedLinesAreCutToTheBuffer) {
    put("Too Long Name.mid", "");
    find_all("*.MID", 0x21);
    char small[10];
    EXPECT_EQ(dos_take_skipped(small, sizeof small), 1);
    EXPECT_STREQ(small, "Skipped [");
    EXPECT_EQ(dos_take_skipped(small, sizeof small), 0);
}

TEST_F(DosFindTest, ManySearchesAtOnce) {
    folder("D");
    put("D/A.MID", "");
    put("D/B.MID", "");
    put("D/C.MID", "");
    DosFind f[16];
    for (DosFind& one : f) ASSERT_EQ(dos_find_first("D\\*.MID", 0x21, &one), 0);
    for (DosFind& one : f) {
        ASSERT_EQ(dos_find_next(&one), 0);
        EXPECT_STREQ(one.name, "B.MID");
    }
    for (int i = 0; i < 16; i += 2) dos_find_close(&f[i]);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f[i].search == -1, i % 2 == 0);
        EXPECT_EQ(dos_find_next(&f[i]), i % 2 == 0 ? -1 : 0);
    }
    for (int i = 1; i < 16; i += 2) {
        EXPECT_EQ(dos_find_next(&f[i]), -1);
        EXPECT_EQ(dos_find_next(&f[i]), -1);  // harmless once ended
        dos_find_close(&f[i]);
    }
    // Searches dropped without an end give way to new ones, and a dropped
    // one never hands out another search's entries.
    DosFind dropped[100];
    for (DosFind& one : dropped) ASSERT_EQ(dos_find_first("D\\*.MID", 0x21, &one), 0);
    put("E.TXT", "");
    DosFind other;
    ASSERT_EQ(dos_find_first("*.TXT", 0x21, &other), 0);
    EXPECT_EQ(dos_find_next(&dropped[0]), -1);
    EXPECT_EQ(dos_find_next(&dropped[99]), 0);
    EXPECT_STREQ(dropped[99].name, "B.MID");
    EXPECT_EQ(dos_find_next(&other), -1);
}

TEST_F(DosFindTest, EntryGoneBeforeItIsHandedOut) {
    put("A.MID", "");
    put("B.MID", "");
    put("C.MID", "");
    DosFind f;
    ASSERT_EQ(dos_find_first("*.MID", 0x21, &f), 0);
    ASSERT_EQ(::unlink((root + "/B.MID").c_str()), 0);
    ASSERT_EQ(dos_find_next(&f), 0);
    EXPECT_STREQ(f.name, "C.MID");
    EXPECT_EQ(dos_find_next(&f), -1);
}

TEST_F(DosFindTest, DriveRootHasNoDotEntries) {
    char buf[DOS_PATH_SIZE];
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_EQ(dos_getcwd(buf, sizeof buf), 0);
    ASSERT_STREQ(buf, "C:\\");
    const std::vector<std::string> names = names_of(find_all("C:\\*.*", 0x10));
    ASSERT_FALSE(names.empty());
    EXPECT_NE(names[0], ".");
    EXPECT_NE(names[0], "..");
    take_skipped();
    ASSERT_EQ(::chdir(root.c_str()), 0);
}

// Read ahead on other cores: whatever the caller opens, skips or leaves
// open, it reads each file's bytes as a plain open would give them, in
// text mode across the end of what was read ahead (a CR LF split there
// too), and no descriptor is left behind once the search has ended.
int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return n;
}

std::string read_text(const std::string& path) {
    const int16_t h = dos_open(path.c_str(), DOS_OPEN_READ_ONLY);
    if (h < 0) return "<no file>";
    std::string out;
    char buf[777];
    for (int32_t n; (n = dos_read(h, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(dos_close(h), 0);
    return out;
}

TEST_F(DosFindTest, FilesReadAheadReadAsOpenedOnTheirOwn) {
    folder("L");
    std::vector<std::string> want;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.LYR", i);
        // Sizes around the 4 KB read ahead, a CR LF across it, and 0x1A.
        std::string bytes(static_cast<size_t>(i % 7 == 0 ? 4095 + i % 3 : 40 + i), 'a' + static_cast<char>(i % 26));
        if (i % 7 == 0) bytes += "\r\nsecond\r\n";
        if (i % 11 == 0) bytes += "\x1Arest";
        put("L/" + std::string(name), bytes);
        std::string text;
        for (size_t at = 0; at < bytes.size() && bytes[at] != '\x1A'; ++at) {
            if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') continue;
            text += bytes[at];
        }
        want.push_back(text);
    }
    const std::string folder_path = "C:" + dos_here + "\\L";
    const int before = open_descriptors();
    // Read ahead from the first file, as on a slow device; opened by the
    // caller itself, timed, as on a fast one; and by the caller until the
    // files come slowly, then ahead of it.
    struct Mode {
        const char* name;
        bool at_once;
        bool slow;
    };
    for (const Mode mode : {Mode{"read ahead at once", true, false}, Mode{"opened here, then by a worker", false, false},
                            Mode{"turning slow", false, true}}) {
    SCOPED_TRACE(mode.name);
    dos_fault_read_ahead_at_once(mode.at_once);
    dos_fault_files_come_slowly(mode.slow);
    for (int round = 0; round < 3; ++round) {
        DosFind f;
        ASSERT_EQ(dos_find_first((folder_path + "\\*.LYR").c_str(), 0x21 | DOS_FIND_NAMES_ONLY, &f), 0);
        dos_find_read_ahead(&f);
        int i = 0;
        std::vector<int16_t> kept;
        do {
            const std::string path = folder_path + "\\" + f.name;
            // Round 1 skips some files and opens one twice; round 2 keeps
            // some open past the end of the search; round 3 stops halfway.
            if (round == 0 && i % 5 == 3) continue;
            if (round == 2 && i == 150) break;
            ASSERT_EQ(read_text(path), want[static_cast<size_t>(i)]) << path;
            if (round == 0 && i % 9 == 0) {
                ASSERT_EQ(read_text(path), want[static_cast<size_t>(i)]) << path;
            }
            if (round == 1 && i % 50 == 0) kept.push_back(dos_open(path.c_str(), DOS_OPEN_READ_ONLY));
        } while (++i, dos_find_next(&f) == 0);
        dos_find_close(&f);
        for (const int16_t h : kept) {
            char c = 0;
            ASSERT_EQ(dos_read(h, &c, 1), 1);
            EXPECT_EQ(dos_close(h), 0);
        }
        EXPECT_EQ(open_descriptors(), before) << "round " << round;
    }
    }
    dos_fault_reset();
}

// The media scans search folder after folder of one parent: the next
// folders are listed ahead on other cores, and the files of the next
// folder are read ahead before its search begins.  Whatever happens to
// that folder in between (a file added or removed by another program, one
// made through the layer within the folder's clock tick, the folder passed
// over, the scan stopped), every search finds what a read of its folder
// then finds, every file reads as a plain open gives it, a listing read
// before is taken only while it still stands, the guess is handed over
// only when the search finds what it found, and no descriptor is left
// behind.
TEST_F(DosFindTest, NextFolderReadAheadIsHandedOverOrDropped) {
    const char* subs[] = {"A", "B", "C", "D"};
    const auto content = [](const std::string& sub, int i) { return sub + " file " + std::to_string(i) + "\r\n"; };
    const auto text = [](std::string bytes) {
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
        return bytes;
    };
    struct Case {
        const char* name;
        const char* skipped;  // a folder the scan passes over
        bool add_to_b;        // a file put into B once A's search has ended
        bool remove_from_b;   // a file of B removed then
        bool stop_after_a;    // the scan ends after A
        bool made_in_b;       // a file made in B through the layer, B's time then put back
        uint32_t handed;
        uint32_t dropped;
        DosListedBeforeCounts listed;  // searches that took a listing read before theirs
    };
    const Case cases[] = {
        {"unchanged", nullptr, false, false, false, false, 3, 0, {1, 3}},
        {"a file added to the next folder", nullptr, true, false, false, false, 2, 1, {1, 2}},
        {"a file removed from the next folder", nullptr, false, true, false, false, 2, 1, {1, 2}},
        {"a file made in the next folder through the layer", nullptr, false, false, false, true, 2, 1, {1, 2}},
        {"the next folder passed over", "B", false, false, false, false, 1, 1, {2, 1}},
        {"the scan stopped after the first folder", nullptr, false, false, true, false, 0, 1, {1, 0}},
    };
    // Unchanged for an hour: what was listed of them may stand for a read.
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    // Searches left open by earlier tests hold their folders: ended here,
    // so that the descriptors counted are this test's.
    folder("E");
    put("E/X.LYR", "x");
    std::vector<DosFind> left(DOS_SEARCH_SLOTS);
    for (DosFind& f : left) ASSERT_EQ(dos_find_first(("C:" + dos_here + "\\E\\*.LYR").c_str(), 0x21, &f), 0);
    for (DosFind& f : left) dos_find_close(&f);
    dos_fault_read_ahead_at_once(true);
    dos_fault_list_ahead_at_once(true);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string parent = "M" + std::to_string(round++);
        folder(parent);
        for (const char* sub : subs) {
            folder(parent + "/" + sub);
            for (int i = 0; i < 150; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "/%05d.LYR", i);
                put(parent + "/" + sub + name, content(sub, i));
            }
            ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + parent + "/" + sub).c_str(), old, 0), 0);
        }
        const int before = open_descriptors();
        const DosGuessCounts was = dos_ahead_guess_counts();
        const DosListedBeforeCounts listed_was = dos_find_listed_before_counts();
        const std::string dos_parent = "C:" + dos_here + "\\" + parent;
        DosFind media;
        ASSERT_EQ(dos_find_first((dos_parent + "\\*.*").c_str(), 0x10 | DOS_FIND_NAMES_ONLY, &media), 0);
        dos_find_read_ahead_folders(&media);
        size_t files = 0;
        do {
            const std::string sub = media.name;
            if (sub == "." || sub == "..") continue;
            if (c.skipped != nullptr && sub == c.skipped) continue;
            if (sub == "B" && c.add_to_b) put(parent + "/B/00150.LYR", content("B", 150));
            if (sub == "B" && c.remove_from_b) {
                ASSERT_EQ(::unlink((root + "/" + parent + "/B/00007.LYR").c_str()), 0);
            }
            const std::string dos_sub = dos_parent + "\\" + sub;
            if (sub == "B" && c.made_in_b) {
                const std::string bytes = content("B", 150);
                const int16_t h = dos_create((dos_sub + "\\00150.LYR").c_str(), DOS_MODE_READ_WRITE);
                ASSERT_GE(h, 0);
                ASSERT_EQ(dos_write(h, bytes.data(), static_cast<uint16_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
                ASSERT_EQ(dos_close(h), 0);
                ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + parent + "/B").c_str(), old, 0), 0);
            }
            DosFind f;
            ASSERT_EQ(dos_find_first((dos_sub + "\\*.LYR").c_str(), 0x21 | DOS_FIND_NAMES_ONLY, &f), 0);
            dos_find_read_ahead(&f);
            do {
                ASSERT_EQ(read_text(dos_sub + "\\" + f.name), text(get(parent + "/" + sub + "/" + f.name))) << f.name;
                ++files;
            } while (dos_find_next(&f) == 0);
            if (c.stop_after_a) break;
        } while (dos_find_next(&media) == 0);
        dos_find_close(&media);
        if (c.stop_after_a) {
            EXPECT_EQ(files, 150u);
            dos_find_forget_kept();  // as the program does once the scans are over
        } else {
            EXPECT_EQ(files, (c.skipped != nullptr ? 450u : 600u) + (c.add_to_b || c.made_in_b ? 1 : 0) - (c.remove_from_b ? 1 : 0));
        }
        const DosGuessCounts now = dos_ahead_guess_counts();
        if (dos_usable_cores() >= 2) {
            EXPECT_EQ(now.handed - was.handed, c.handed);
            EXPECT_EQ(now.dropped - was.dropped, c.dropped);
            const DosListedBeforeCounts listed = dos_find_listed_before_counts();
            EXPECT_EQ(listed.ahead - listed_was.ahead, c.listed.ahead);
            EXPECT_EQ(listed.guessed - listed_was.guessed, c.listed.guessed);
        }
        EXPECT_EQ(open_descriptors(), before);
    }
    dos_fault_reset();
}

// Files from the kernel's cache keep a few workers busy, not all of them:
// past a few, each worker's open and close waits on the others' for the
// process's table of descriptors.  Run in a child, whose pool starts empty,
// so that the threads counted are this search's.
TEST_F(DosFindTest, FilesInTheCacheKeepFewWorkers) {
    folder("W");
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.LYR", i);
        put("W/" + std::string(name), "title");  // and so in the kernel's cache
    }
    const std::string pattern = "C:" + dos_here + "\\W\\*.LYR";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dos_fault_read_ahead_at_once(true);
        size_t most = 0;
        for (int round = 0; round < 3; ++round) {
            DosFind f;
            if (dos_find_first(pattern.c_str(), 0x21 | DOS_FIND_NAMES_ONLY, &f) != 0) ::_exit(100);
            dos_find_read_ahead(&f);
            do {
                const int16_t h = dos_open(("W\\" + std::string(f.name)).c_str(), DOS_OPEN_READ_ONLY);
                char c = 0;
                if (h < 0 || dos_read(h, &c, 1) != 1 || dos_close(h) != 0) ::_exit(101);
            } while (dos_find_next(&f) == 0);
            size_t threads = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) threads += entry.exists() ? 1 : 0;
            most = std::max(most, threads);
            dos_find_close(&f);
        }
        ::_exit(static_cast<int>(most));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The program's own thread and one to three workers.
    EXPECT_GE(WEXITSTATUS(status), 2);
    EXPECT_LE(WEXITSTATUS(status), 4);
}

// The end of a search does not wait for the workers asleep in it, so one
// may wake after the next search has begun in its lane: it leaves without
// reading that search.  Searches of falling sizes one after another, each
// read ahead from its first file, every other one in a second search slot,
// the workers woken late; every file reads as written and no descriptor is
// left open.
TEST_F(DosFindTest, WorkersAsleepAtTheEndOfASearchLeaveTheNextAlone) {
    constexpr int FOLDERS = 16;
    const auto files_in = [](int d) { return 160 - 9 * d; };
    for (int d = 0; d < FOLDERS; ++d) {
        folder("S" + std::to_string(d));
        for (int i = 0; i < files_in(d); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%05d.LYR", i);
            put("S" + std::to_string(d) + "/" + name, "S" + std::to_string(d) + " " + std::to_string(i));
        }
    }
    const auto pattern = [this](int d) { return "C:" + dos_here + "\\S" + std::to_string(d) + "\\*.LYR"; };
    const int before = open_descriptors();
    dos_fault_read_ahead_at_once(true);
    dos_fault_wake_read_ahead_late(true);
    for (int round = 0; round < 2; ++round) {
        for (int d = 0; d < FOLDERS; ++d) {
            SCOPED_TRACE("round " + std::to_string(round) + ", folder S" + std::to_string(d));
            DosFind other;
            const bool holding = d % 2 == 1 && dos_find_first(pattern(0).c_str(), 0x21 | DOS_FIND_NAMES_ONLY, &other) == 0;
            DosFind f;
            ASSERT_EQ(dos_find_first(pattern(d).c_str(), 0x21 | DOS_FIND_NAMES_ONLY, &f), 0);
            dos_find_read_ahead(&f);
            int i = 0;
            do {
                ASSERT_EQ(read_text("C:" + dos_here + "\\S" + std::to_string(d) + "\\" + f.name),
                          "S" + std::to_string(d) + " " + std::to_string(i));
                ++i;
            } while (dos_find_next(&f) == 0);
            EXPECT_EQ(i, files_in(d));
            dos_find_close(&f);
            if (holding) dos_find_close(&other);
        }
    }
    dos_fault_reset();
    EXPECT_EQ(open_descriptors(), before);
}

// A folder searched again right after a search ended is not read again
// while it is unchanged, and is whenever anything changed it: a file made
// by another program, one made through the layer, or one removed, even
// within the clock tick of the last read.
TEST_F(DosFindTest, FolderSearchedAgainSeesEveryChange) {
    folder("S");
    for (const char* name : {"B.MID", "A.MID", "C.TXT"}) put("S/" + std::string(name), "x");
    const auto age = [this] {
        // Unchanged for an hour: a listing of it may be kept.
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/S").c_str(), old, 0), 0);
    };
    const std::string s = "C:" + dos_here + "\\S\\";
    age();
    EXPECT_EQ(names_of(find_all(s + "*.MID", 0x21 | DOS_FIND_NAMES_ONLY)), (std::vector<std::string>{"A.MID", "B.MID"}));
    EXPECT_EQ(names_of(find_all(s + "*.*", 0x10 | DOS_FIND_NAMES_ONLY)),
              (std::vector<std::string>{".", "..", "A.MID", "B.MID", "C.TXT"}));
    put("S/D.MID", "x");  // by another program
    EXPECT_EQ(names_of(find_all(s + "*.MID", 0x21)), (std::vector<std::string>{"A.MID", "B.MID", "D.MID"}));
    age();
    EXPECT_EQ(names_of(find_all(s + "*.MID", 0x21)), (std::vector<std::string>{"A.MID", "B.MID", "D.MID"}));
    age();
    const int16_t h = dos_create((s + "E.MID").c_str(), DOS_MODE_READ_WRITE);  // through the layer
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_close(h), 0);
    age();
    EXPECT_EQ(names_of(find_all(s + "*.MID", 0x21)), (std::vector<std::string>{"A.MID", "B.MID", "D.MID", "E.MID"}));
    ASSERT_EQ(::unlink((root + "/S/A.MID").c_str()), 0);  // within the same tick
    EXPECT_EQ(names_of(find_all(s + "*.MID", 0x21)), (std::vector<std::string>{"B.MID", "D.MID", "E.MID"}));
}

// A folder larger than the runs its names are sorted in: names of every
// length up to 12 shown bytes, Thai ones, and names that differ in letter
// case only, whose partners land anywhere in the folder's read order.  The
// listing must hold exactly what ordering every name at once gives.
TEST_F(DosFindTest, LargeFolderListsAsOneSortWould) {
    folder("BIG");
    std::mt19937 rng(22);
    std::vector<std::string> names;
    const char* thai[] = {"\xE0\xB8\x81", "\xE0\xB9\x80", "\xE0\xB8\xA5"};
    for (int i = 0; i < 90000; ++i) {
        char n[64];
        const unsigned v = static_cast<unsigned>(rng());
        switch (v % 5) {
            case 0: {  // eight bytes the same, the rest not
                const char* ext[] = {"mid", "m", "mi", "lyr", "\xE0\xB8\x81"};
                std::snprintf(n, sizeof n, "%08u.%s", v % 20000u, ext[rng() % 5]);
                break;
            }
            case 1: std::snprintf(n, sizeof n, "%u.m", v % 100000u); break;
            case 2: std::snprintf(n, sizeof n, "%s%05u.lyr", thai[v % 3], v % 100000u); break;
            case 3: {  // the same letters in either case: a clash when both are made
                const unsigned c = static_cast<unsigned>(rng());
                std::snprintf(n, sizeof n, "%c%c%05u.%s", (c & 1) ? 'a' : 'A', (c & 2) ? 'b' : 'B', v % 20000u,
                              (c & 4) ? "cur" : "CUR");
                break;
            }
            default: std::snprintf(n, sizeof n, "x%u.toolong", v % 5000u); break;
        }
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) {
        const int fd = ::open((root + "/BIG/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << n;
        ::close(fd);
    }
    struct Expect {
        std::string shown;
        std::string linux_name;
    };
    std::vector<Expect> all;
    std::vector<std::string> unshown;
    for (const std::string& n : names) {
        char shown[DOS_NAME_SIZE];
        if (dos_name_shown(n.c_str(), shown, sizeof shown) == 1) {
            all.push_back(Expect{shown, n});
        } else {
            unshown.push_back(n);
        }
    }
    std::sort(all.begin(), all.end(), [](const Expect& a, const Expect& b) {
        const int c = std::strcmp(a.shown.c_str(), b.shown.c_str());
        return c != 0 ? c < 0 : std::strcmp(a.linux_name.c_str(), b.linux_name.c_str()) < 0;
    });
    std::vector<std::string> want_shown, want_linux, want_clashed;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0 && all[i].shown == all[i - 1].shown) {
            want_clashed.push_back(all[i].linux_name);
        } else {
            want_shown.push_back(all[i].shown);
            want_linux.push_back(all[i].linux_name);
        }
    }
    ASSERT_GT(want_shown.size(), 40000u);  // more than one run
    ASSERT_GT(want_clashed.size(), 1000u);

    DosListing l;
    ASSERT_EQ(dos_listing_read((root + "/BIG").c_str(), &l), 0);
    std::vector<std::string> got_shown, got_linux, got_clashed, got_unshown;
    for (const uint32_t ref : l.shown) {
        got_shown.push_back(dos_listing_shown(l, ref));
        got_linux.push_back(dos_listing_linux_name(l, ref));
    }
    for (const uint32_t ref : l.clashed) got_clashed.push_back(dos_listing_linux_name(l, ref));
    for (const uint32_t ref : l.unshown) got_unshown.push_back(dos_listing_linux_name(l, ref));
    EXPECT_TRUE(got_shown == want_shown);
    EXPECT_TRUE(got_linux == want_linux);
    EXPECT_TRUE(got_clashed == want_clashed);
    EXPECT_TRUE(got_unshown == unshown);
    EXPECT_EQ(dos_listing_find_shown(l, want_shown[want_shown.size() / 2].c_str()),
              static_cast<int64_t>(want_shown.size() / 2));
}

}  // namespace
