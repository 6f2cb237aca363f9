// The working folder as a DOS path and the way DOS paths find Linux files,
// in real temporary folders.
#include "dos/dos.h"
#include "dos/mount.h"
#include "dos/names.h"
#include "tests/dos/dos_test_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using DosFolder = DosTestFolder;

std::string cwd_text() {
    char buf[DOS_PATH_SIZE];
    EXPECT_EQ(dos_getcwd(buf, sizeof buf), 0);
    return buf;
}

// What the working folder should read as, from the Linux path and the
// machine's own mount table.
std::string expected_dos(const std::string& linux_path) {
    std::string table;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) table.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    char root[4096];
    EXPECT_EQ(dos_mount_drive_root(table.c_str(), linux_path.c_str(), root, sizeof root), 0);
    std::string rest = std::string(root) == "/" ? linux_path : linux_path.substr(std::string(root).size());
    std::string out = "C:";
    size_t at = 0;
    while (at < rest.size()) {
        const size_t end = std::min(rest.find('/', at + 1), rest.size());
        std::string part = rest.substr(at + 1, end - at - 1);
        char shown[1024];
        dos_name_shown(part.c_str(), shown, sizeof shown);
        if (!part.empty()) out += std::string("\\") + shown;
        at = end;
    }
    return out == "C:" ? "C:\\" : out;
}

TEST_F(DosFolder, WorkingFolderAsDosPath) {
    EXPECT_EQ(cwd_text(), expected_dos(root));
    // A Thai part in TIS-620.
    folder("SONGS");
    folder("SONGS/\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87");  // Thai "song"
    ASSERT_EQ(::chdir("SONGS/\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87"), 0);
    const std::string here = cwd_text();
    EXPECT_EQ(here, expected_dos(root) + "\\SONGS\\\xE0\xBE\xC5\xA7");
    // Paths built from the answer lead back to the same folder.
    put("SONGS/\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87/a.lyr", "title");
    const int16_t h = dos_open((here + "\\A.LYR").c_str(), DOS_OPEN_READ_ONLY);
    ASSERT_GE(h, 5);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, 5), 5);
    EXPECT_STREQ(buf, "title");
    dos_close(h);

    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(cwd_text(), expected_dos("/"));
}

// A folder on the way from the drive root with no 8.3 form: no DOS path
// leads to the working folder, and the first such folder is named.  Below
// a drive root named beneath it, the path is a plain one again.
TEST_F(DosFolder, FolderWithoutAnEightThreeNameOnTheWayHasNoDosPath) {
    folder("My Karaoke");
    folder("My Karaoke/.hidden");
    folder("My Karaoke/.hidden/KARAOKE");
    folder("NINECHARS");
    ASSERT_EQ(::chdir("My Karaoke/.hidden/KARAOKE"), 0);
    char buf[DOS_PATH_SIZE] = "x";
    EXPECT_EQ(dos_getcwd(buf, sizeof buf), -3);
    EXPECT_STREQ(buf, "");
    char unnamed[1024];
    ASSERT_EQ(dos_cwd_unnamed_folder(unnamed, sizeof unnamed), 0);
    EXPECT_EQ(std::string(unnamed), root + "/My Karaoke");
    char tiny[4];
    EXPECT_EQ(dos_cwd_unnamed_folder(tiny, sizeof tiny), -1);
    ASSERT_EQ(dos_set_drive_root((root + "/My Karaoke").c_str()), 0);
    EXPECT_EQ(dos_getcwd(buf, sizeof buf), -3);  // ".hidden" has none either
    EXPECT_EQ(dos_cwd_unnamed_folder(unnamed, sizeof unnamed), 0);
    EXPECT_EQ(std::string(unnamed), root + "/My Karaoke/.hidden");
    ASSERT_EQ(dos_set_drive_root("."), 0);
    EXPECT_EQ(cwd_text(), "C:\\");
    ASSERT_EQ(dos_set_drive_root(".."), 0);
    EXPECT_EQ(cwd_text(), "C:\\KARAOKE");
    EXPECT_EQ(dos_cwd_unnamed_folder(unnamed, sizeof unnamed), -1);
    ASSERT_EQ(dos_set_drive_root(nullptr), 0);
    ASSERT_EQ(::chdir((root + "/NINECHARS").c_str()), 0);
    EXPECT_EQ(dos_getcwd(buf, sizeof buf), -3);
}

// A named drive root: the working folder's answer starts there, paths
// from the root lead below it, and a folder that is not above the working
// folder is refused.
TEST_F(DosFolder, NamedDriveRoot) {
    folder("card");
    folder("card/karaoke");
    folder("other");
    put("card/karaoke/a.lyr", "title");
    put("card/file", "");
    ASSERT_EQ(::chdir("card/karaoke"), 0);
    const std::string usual = cwd_text();
    EXPECT_EQ(dos_set_drive_root((root + "/card").c_str()), 0);
    EXPECT_EQ(cwd_text(), "C:\\KARAOKE");
    const int16_t h = dos_open("C:\\KARAOKE\\A.LYR", DOS_OPEN_READ_ONLY);
    EXPECT_GE(h, 5);
    dos_close(h);
    EXPECT_EQ(dos_open("\\CARD\\KARAOKE\\A.LYR", DOS_OPEN_READ_ONLY), -1);  // nothing above the root
    EXPECT_EQ(dos_set_drive_root("."), 0);
    EXPECT_EQ(cwd_text(), "C:\\");
    EXPECT_EQ(dos_set_drive_root(".."), 0);
    EXPECT_EQ(cwd_text(), "C:\\KARAOKE");
    EXPECT_EQ(dos_set_drive_root((root + "/nowhere").c_str()), -1);
    EXPECT_EQ(dos_set_drive_root((root + "/card/file").c_str()), -1);
    EXPECT_EQ(dos_set_drive_root((root + "/other").c_str()), -2);
    EXPECT_EQ(dos_set_drive_root((root + "/card/karaoke/..//karaoke/../../other/..").c_str()), 0);
    EXPECT_EQ(cwd_text(), "C:\\CARD\\KARAOKE");
    EXPECT_EQ(dos_set_drive_root(nullptr), 0);
    EXPECT_EQ(cwd_text(), usual);
}

TEST_F(DosFolder, WorkingFolderLimit) {
    std::string dos = cwd_text();
    if (dos.size() > 110) GTEST_SKIP() << "temporary folder too deep: " << dos;
    // Folders until the answer is exactly 127 characters.
    size_t left = 127 - dos.size();
    while (left >= 14) {
        folder("ABCDEFGH");
        ASSERT_EQ(::chdir("ABCDEFGH"), 0);
        root += "/ABCDEFGH";
        left -= 9;
    }
    std::string last;
    const size_t len = left - 1;  // 4 to 12 characters
    last = len <= 8 ? std::string(len, 'B') : std::string(8, 'B') + "." + std::string(len - 9, 'X');
    ASSERT_EQ(::mkdir(last.c_str(), 0777), 0);
    ASSERT_EQ(::chdir(last.c_str()), 0);
    char buf[DOS_PATH_SIZE];
    ASSERT_EQ(dos_getcwd(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).size(), 127u);
    char small[64];
    EXPECT_EQ(dos_getcwd(small, sizeof small), -2);  // the caller's buffer is too small
    ASSERT_EQ(::mkdir("C", 0777), 0);
    ASSERT_EQ(::chdir("C"), 0);
    EXPECT_EQ(dos_getcwd(buf, sizeof buf), -2);       // 129 characters
    char big[512];
    EXPECT_EQ(dos_getcwd(big, sizeof big), -2);       // DOS's limit, not the buffer's
    ASSERT_EQ(::chdir(root.c_str()), 0);
}

TEST_F(DosFolder, OpeningFindsNamesLetterCaseAside) {
    folder("lyrics");
    put("lyrics/00042.lyr", "low");
    put("both.txt", "lower");
    put("BOTH.TXT", "upper");
    put("Both.Txt", "mixed");
    struct OpenCase {
        const char* path;
        const char* content;  // nullptr: the open fails
    };
    const OpenCase cases[] = {
        {"LYRICS\\00042.LYR", "low"},
        {"lyrics\\00042.lyr", "low"},
        {"Lyrics/00042.Lyr", "low"},           // DOS takes either slash
        {"LYRICS\\\\00042.LYR", "low"},        // a doubled backslash, as after the root
        {"both.txt", "lower"},                 // an exact match comes first
        {"Both.Txt", "mixed"},
        {"BOTH.TXT", "upper"},
        {"boTH.txt", "upper"},                 // else the name shown for BOTH.TXT
        {".\\LYRICS\\.\\00042.LYR", "low"},
        {"LYRICS\\..\\BOTH.TXT", "upper"},
        {"LYRICS\\NONE.LYR", nullptr},
        {"LYRICS\\...\\00042.LYR", nullptr},
        {"BOTH.TXT\\X", nullptr},              // a file is no folder
        {"LYRICS\\", nullptr},
    };
    for (const OpenCase& c : cases) {
        const int16_t h = dos_open(c.path, DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
        if (c.content == nullptr) {
            EXPECT_EQ(h, -1) << c.path;
            if (h >= 0) dos_close(h);
            continue;
        }
        ASSERT_GE(h, 5) << c.path;
        char buf[16] = {};
        dos_read(h, buf, sizeof buf - 1);
        EXPECT_STREQ(buf, c.content) << c.path;
        dos_close(h);
    }
    // The same through the absolute path of the working folder.
    const std::string abs = cwd_text() + "\\LYRICS\\00042.LYR";
    const int16_t h = dos_open(abs.c_str(), DOS_OPEN_READ_ONLY);
    EXPECT_GE(h, 5) << abs;
    dos_close(h);
    const std::string no_drive = abs.substr(2);
    const int16_t h2 = dos_open(no_drive.c_str(), DOS_OPEN_READ_ONLY);
    EXPECT_GE(h2, 5) << no_drive;
    dos_close(h2);
}

// The layer remembers the folders of the last path; a folder renamed since
// is looked up afresh.
TEST_F(DosFolder, RenamedFolderIsFoundAgain) {
    folder("lyrics");
    folder("lyrics/pop");
    put("lyrics/pop/a.lyr", "a");
    put("lyrics/pop/b.lyr", "b");
    const int16_t a = dos_open("LYRICS\\POP\\A.LYR", DOS_OPEN_READ_ONLY);
    ASSERT_GE(a, 5);
    dos_close(a);
    ASSERT_EQ(::rename((root + "/lyrics/pop").c_str(), (root + "/lyrics/Pop").c_str()), 0);
    const int16_t b = dos_open("LYRICS\\POP\\B.LYR", DOS_OPEN_READ_ONLY);
    EXPECT_GE(b, 5);
    dos_close(b);
    ASSERT_EQ(::rename((root + "/lyrics/Pop").c_str(), (root + "/lyrics/pop2").c_str()), 0);
    EXPECT_EQ(dos_open("LYRICS\\POP\\B.LYR", DOS_OPEN_READ_ONLY), -1);
    DosFind f;
    EXPECT_EQ(dos_find_first("LYRICS\\POP\\*.LYR", 0x21, &f), -1);
    EXPECT_EQ(dos_create("LYRICS\\POP\\C.LYR", DOS_MODE_READ_WRITE), -1);
    folder("lyrics/POP");  // made again: found, and a file made there
    const int16_t c = dos_create("LYRICS\\POP\\C.LYR", DOS_MODE_READ_WRITE);
    EXPECT_GE(c, 5);
    dos_close(c);
    EXPECT_TRUE(present("lyrics/POP/C.LYR"));
    EXPECT_EQ(dos_find_first("LYRICS\\POP\\*.LYR", 0x21, &f), 0);
    EXPECT_STREQ(f.name, "C.LYR");
    dos_find_close(&f);
}

// The folders remembered from a path that failed half-way are those of its
// own base: a relative path's folders never stand in for the drive root's.
TEST_F(DosFolder, FailedPathLeavesNoFoldersOfAnotherBase) {
    folder("card");
    folder("card/SONG");
    folder("card/song");
    folder("card/k");
    folder("card/k/song");
    put("card/SONG/A.MID", "upper");
    put("card/song/A.MID", "lower");
    ASSERT_EQ(::chdir("card/k"), 0);
    ASSERT_EQ(dos_set_drive_root((root + "/card").c_str()), 0);
    const auto read_all = [](const char* path) {
        const int16_t h = dos_open(path, DOS_OPEN_READ_ONLY);
        if (h < 0) return std::string("<none>");
        char buf[16] = {};
        const int32_t n = dos_read(h, buf, sizeof buf - 1);
        dos_close(h);
        return std::string(buf, n < 0 ? 0 : static_cast<size_t>(n));
    };
    EXPECT_EQ(read_all("\\SONG\\A.MID"), "upper");
    // SONG below the working folder is its "song"; NOPE is not there.
    EXPECT_EQ(read_all("SONG\\NOPE\\B.MID"), "<none>");
    EXPECT_EQ(read_all("\\SONG\\A.MID"), "upper");
    EXPECT_EQ(read_all("C:\\SONG\\A.MID"), "upper");
    EXPECT_EQ(dos_set_drive_root(nullptr), 0);
}

TEST_F(DosFolder, DotDotStopsAtTheDriveRoot) {
    EXPECT_EQ(dos_open("C:\\..\\etc\\passwd", DOS_OPEN_READ_ONLY), -1);
    std::string up;
    for (int i = 0; i < 64; ++i) up += "..\\";
    EXPECT_EQ(dos_open((up + "etc\\passwd").c_str(), DOS_OPEN_READ_ONLY), -1);
    EXPECT_EQ(dos_create((up + "X.TXT").c_str(), DOS_MODE_READ_WRITE), -1);
    // Up and down again within the drive is fine.
    put("A.TXT", "a");
    const std::string dos = cwd_text();
    const std::string last = dos.substr(dos.rfind('\\') + 1);
    const int16_t h = dos_open(("..\\" + last + "\\A.TXT").c_str(), DOS_OPEN_READ_ONLY);
    EXPECT_GE(h, 5);
    dos_close(h);
}

TEST_F(DosFolder, CreatingUsesTheSpelledNameOrTheOneThere) {
    put("list.tmp", "old");
    const int16_t a = dos_create("LIST.TMP", DOS_MODE_READ_WRITE);  // truncates list.tmp
    ASSERT_GE(a, 5);
    dos_close(a);
    EXPECT_EQ(get("list.tmp"), "");
    EXPECT_FALSE(present("LIST.TMP"));
    const int16_t b = dos_create("New.Txt", DOS_MODE_READ_WRITE);
    ASSERT_GE(b, 5);
    dos_close(b);
    EXPECT_TRUE(present("New.Txt"));
    const int16_t t = dos_create("\xA1\xA2.TXT", DOS_MODE_READ_WRITE);  // TIS-620 spelling
    ASSERT_GE(t, 5);
    dos_close(t);
    EXPECT_TRUE(present("\xE0\xB8\x81\xE0\xB8\x82.TXT"));
    EXPECT_EQ(dos_create("..", DOS_MODE_READ_WRITE), -1);
    EXPECT_EQ(dos_create(".", DOS_MODE_READ_WRITE), -1);

    // A name made behind the layer's back after it looked at the folder is
    // still found.
    const int16_t n = dos_open("NEW.TXT", DOS_OPEN_READ_ONLY);
    ASSERT_GE(n, 5);
    dos_close(n);
    put("later.txt", "x");
    const int16_t l = dos_open("LATER.TXT", DOS_OPEN_READ_ONLY);
    EXPECT_GE(l, 5);
    dos_close(l);
    // And one removed is not found through what the layer remembered.
    ASSERT_EQ(::unlink((root + "/later.txt").c_str()), 0);
    EXPECT_EQ(dos_open("LATER.TXT", DOS_OPEN_READ_ONLY), -1);
    EXPECT_EQ(dos_delete("new.txt"), 0);
    EXPECT_FALSE(present("New.Txt"));
}

}  // namespace
