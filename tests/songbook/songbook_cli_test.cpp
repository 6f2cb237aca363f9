// The songbook program end to end: the real binary in temporary folders,
// its files, its messages and exit status.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Each test starts the real songbook program as a child process in a fresh temporary folder and
// judges it only from outside: exit status, both output streams and the files it leaves. A test
// builds lists out of 256-byte records, writes them into the folder, runs the program and compares
// the result with exact text. The captured streams are kept beside the folder, not in it, so a
// listing of the folder shows just the test's own files and the program's. The child gets this
// process's environment through the variable declared here.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// status holds the exit code, or 128 plus the signal number when the child was killed.
struct RunResult {
    int status;
    std::string out, err;
};

// A file that can not be opened reads as an empty string, so a missing page shows up as a failed
// comparison, not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a program started next can read it. Older content is replaced.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs songbook in folder with the arguments; standard output and error
// go to files there and are read back.
RunResult run_songbook(const fs::path& folder, const std::vector<std::string>& args,
                const char* stdout_path = nullptr) {
    // For /tmp/songbook-cli-Ab12Cd the output goes to /tmp/songbook-cli-Ab12Cd.out, a sibling of
    // the folder. Inside it, the capture files would be in the way of the checks on what the
    // program left.
    const fs::path out = stdout_path ? fs::path(stdout_path) : folder.parent_path() / (folder.filename().string() + ".out");
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, and all of them before the program is loaded.
    // Relative arguments such as in/MY.ZU2 therefore resolve in the test's folder, while
    // SONGBOOK_BINARY has to be an absolute path to be found after the change of folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // argv borrows the characters of args and copies nothing, so args must stay unchanged until
    // the spawn. The casts only satisfy the char* signature.
    std::vector<char*> argv{const_cast<char*>(SONGBOOK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success. EXPECT is used because the
    // ASSERT macros can not stand in a function that returns a value.
    EXPECT_EQ(posix_spawn(&pid, SONGBOOK_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The capture files are complete only once the child has ended, so the wait comes before they
    // are read.
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives 139, which can not be taken for the statuses 0, 1 and 2
    // the tests expect.
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          stdout_path ? "" : read_file(out), read_file(err)};
    // A path given by the caller, such as /dev/full, is not ours to delete.
    if (!stdout_path) fs::remove(out);
    fs::remove(err);
    return r;
}

// Builds one list record: the code padded with spaces to 8 bytes, ':' at offset 8, the title from
// offset 9, zero bytes, then CR LF at 254 and 255. record("1", "One") has '1' and seven spaces,
// the colon, and "One" at 9 to 11. Codes must fit in 8 bytes and titles in 245, or the fixed
// fields overlap.
std::string record(const std::string& code, const std::string& title) {
    std::string r(256, '\0');
    r.replace(0, 8, 8, ' ');
    r.replace(0, code.size(), code);
    r[8] = ':';
    r.replace(9, title.size(), title);
    r[254] = '\r';
    r[255] = '\n';
    return r;
}

// The set makes the comparison independent of the order in which the directory is read. Subfolders
// are named but not entered.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class SongbookCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/songbook-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // Removing entries needs write and search permission on the folder, so the owner's rights
        // are restored first. remove_all deletes a link itself and does not follow it.
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }
    fs::path folder;
};

TEST_F(SongbookCli, DefaultsReadListZu2AndWriteSongbookHtml) {
    write_file(folder / "LIST.ZU2", record("00042", "\xc5\xc1->\xa1") + record("00043", ""));
    const RunResult r = run_songbook(folder, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"LIST.ZU2", "songbook.html"}));
    const std::string page = read_file(folder / "songbook.html");
    // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<h1>Songbook</h1>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"c\">00042</span>\t<span class=\"n\">ลม</span>\t<span class=\"s\">ก</span>"),
              std::string::npos);
    // A song without a title keeps both tabs, with nothing between or after them.
    EXPECT_NE(page.find("<span class=\"c\">00043</span>\t\t</li>"), std::string::npos);
    // Self-contained: nothing is fetched.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat((folder / "songbook.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0444, 0444u);  // readable like any page, not private
}

TEST_F(SongbookCli, TitleListAndOutputFromTheCommandLine) {
    fs::create_directory(folder / "in");
    write_file(folder / "in" / "MY.ZU2", record("1", "One"));
    RunResult r = run_songbook(folder, {"--title", "Bar <One>", "-o", "book.html", "in/MY.ZU2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(folder / "book.html").find("<h1>Bar &lt;One&gt;</h1>"), std::string::npos);
    r = run_songbook(folder, {"--title=Two", "-o", "-", "in/MY.ZU2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<h1>Two</h1>"), std::string::npos);
    // The lambda runs the program again with the same title and list but into a file, so the page
    // on standard output must equal the page in a file byte for byte. It also creates the
    // again.html expected below.
    EXPECT_EQ(r.out, [&] {
        run_songbook(folder, {"--title=Two", "-o", "again.html", "in/MY.ZU2"});
        return read_file(folder / "again.html");
    }());
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"in", "book.html", "again.html"}));
}

TEST_F(SongbookCli, EmptyListGivesAPageSayingSo) {
    write_file(folder / "LIST.ZU2", "");
    const RunResult r = run_songbook(folder, {"-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("There are no songs in this list."), std::string::npos);
}

// A refused list names the file and the record, ends with status 1, and
// leaves no page (an older page stays as it was) and no temporary file.
TEST_F(SongbookCli, BadListsAreRefusedLeavingNothingBehind) {
    std::string no_colon = record("3", "C");
    no_colon[8] = '!';
    // Records are counted from 1 and bytes from 0. One record and three more bytes make 259, which
    // cuts record 2 short; a bad third record starts at 2 * 256 = 512.
    const struct {
        std::string data;
        std::string message;
    } cases[] = {
        {record("1", "A") + "xyz", "songbook: LIST.ZU2: 259 bytes is not a whole number of 256-byte song records (record 2 is cut short)\n"},
        {record("1", "A") + record("2", "B") + no_colon, "songbook: LIST.ZU2: record 3 (at byte 512) is not a song record: no ':' after its code\n"},
        {std::string(256, 'x'), "songbook: LIST.ZU2: record 1 (at byte 0) is not a song record: no ':' after its code\n"},
    };
    write_file(folder / "old.html", "the page of yesterday");
    for (const auto& c : cases) {
        write_file(folder / "LIST.ZU2", c.data);
        // The three outputs are a page that does not exist yet, one that does, and standard
        // output.
        for (const char* output : {"new.html", "old.html", "-"}) {
            const RunResult r = run_songbook(folder, {"-o", output});
            EXPECT_EQ(r.status, 1) << output;
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(names_in(folder), (std::set<std::string>{"LIST.ZU2", "old.html"}));
            EXPECT_EQ(read_file(folder / "old.html"), "the page of yesterday");
        }
    }
}

TEST_F(SongbookCli, ListsThatCanNotBeReadAndPagesThatCanNotBeWritten) {
    RunResult r = run_songbook(folder, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not open LIST.ZU2: No such file or directory\n");
    write_file(folder / "LIST.ZU2", record("1", "A"));
    r = run_songbook(folder, {"-o", "no/such/folder/page.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not create no/such/folder/page.html: No such file or directory\n");
    // /dev/full opens normally but fails each write with "No space left on device", so this
    // reaches the error path of writing, not that of opening.
    r = run_songbook(folder, {"-o", "-"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not write the page to standard output: No space left on device\n");
    // Without -o a page would get the default name songbook.html; the listing below shows that
    // none was made.
    r = run_songbook(folder, {"--new-since", "OLD.ZU2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not open OLD.ZU2: No such file or directory\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"LIST.ZU2"}));
}

// A list is a regular file of a size a list can have: a FIFO (which would
// wait for a writer for ever), a device (/dev/zero grows without end) or
// a folder is refused, as the earlier list is.  The page is a regular
// file: a device node, a folder or a link in its place is left as it is.
// Each refusal says why, ends with status 1 and leaves nothing behind.
TEST_F(SongbookCli, ListsAndPagesThatAreNoRegularFilesAreRefused) {
    write_file(folder / "LIST.ZU2", record("1", "A"));
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    fs::create_directory(folder / "shelf");
    write_file(folder / "target.html", "someone else's page");
    fs::create_symlink("target.html", folder / "link.html");
    // A list one record longer than the bound, as a sparse file.
    const size_t limit = size_t{1} << 30;
    {
        const int fd = open((folder / "HUGE.ZU2").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data, so the file takes almost no disk space.
        // 1073741824 + 256 = 1073742080 bytes, the figure in the message.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(limit + 256)), 0);
        close(fd);
    }
    // A device node of its own (as root): a null device that no other test
    // or program uses.
    const bool device = mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"fifo"}, "songbook: can not read fifo: it is a FIFO, not a song list file\n"},
        {{"/dev/zero"}, "songbook: can not read /dev/zero: it is a device, not a song list file\n"},
        {{"shelf"}, "songbook: can not read shelf: it is a folder, not a song list file\n"},
        {{"HUGE.ZU2"}, "songbook: HUGE.ZU2: 1073742080 bytes or more is too long for a song list "
                       "(at most 1073741824 bytes, 4194304 songs)\n"},
        {{"--new-since", "fifo", "LIST.ZU2"}, "songbook: can not read fifo: it is a FIFO, not a song list file\n"},
        {{"--new-since=shelf"}, "songbook: can not read shelf: it is a folder, not a song list file\n"},
        {{"-o", "shelf"}, "songbook: can not write shelf: it is a folder, not a regular file\n"},
        {{"-o", "fifo"}, "songbook: can not write fifo: it is a FIFO, not a regular file\n"},
        {{"-o", "link.html"}, "songbook: can not write link.html: it is a link, not a regular file\n"},
        {{"-o", "null"}, device ? "songbook: can not write null: it is a device, not a regular file\n" : ""},
    };
    // Taken after all the files are in place, so that any name added or lost by a run shows as a
    // difference.
    const std::set<std::string> before = names_in(folder);
    for (const auto& c : cases) {
        if (c.message.empty()) continue;  // no device node without root
        const RunResult r = run_songbook(folder, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(folder), before);
    }
    // Names alone would not reveal a link, device or FIFO replaced by a regular file of the same
    // name, so their kinds are checked too.
    EXPECT_TRUE(fs::is_symlink(folder / "link.html"));
    EXPECT_EQ(read_file(folder / "target.html"), "someone else's page");
    if (device) {
        EXPECT_TRUE(fs::is_character_file(folder / "null"));
    }
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    // The bound itself is a list it takes: four million songs fit.
    EXPECT_GE(limit / 256, 4000000u);
}

TEST_F(SongbookCli, NewSinceMarksTheSongsTheEarlierListLacks) {
    // Song 00002 is only in the earlier list and 00003 only in the current one, so the page counts
    // 2 songs with 1 new; the one that is gone is not counted.
    write_file(folder / "OLD.ZU2", record("00001", "One->A") + record("00002", "Two->B"));
    write_file(folder / "LIST.ZU2", record("00001", "One->A") + record("00003", "Three->C"));
    const RunResult r = run_songbook(folder, {"--new-since", "OLD.ZU2", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(">2 songs, 1 new</p>"), std::string::npos);
    EXPECT_NE(r.out.find("<li class=\"new\"><span class=\"c\">00003</span>"), std::string::npos);
    EXPECT_EQ(r.out.find("<li class=\"new\"><span class=\"c\">00001</span>"), std::string::npos);
    // An earlier list that is no song list is refused like the list.
    write_file(folder / "OLD.ZU2", "not a list");
    const RunResult bad = run_songbook(folder, {"--new-since", "OLD.ZU2"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "songbook: OLD.ZU2: 10 bytes is not a whole number of 256-byte song records "
                       "(record 1 is cut short)\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"LIST.ZU2", "OLD.ZU2"}));
}

TEST_F(SongbookCli, CommandLineMistakesAndHelp) {
    // Status 2 is for mistakes on the command line, apart from the 1 for lists and pages that
    // fail.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    } cases[] = {
        {{"--help"}, 0, "Usage: songbook [--title TEXT] [--new-since EARLIER] [-o OUTPUT] [LIST]"},
        {{"-h"}, 0, "Usage: songbook [--title TEXT] [--new-since EARLIER] [-o OUTPUT] [LIST]"},
        {{"--colour"}, 2, "songbook: unknown option --colour"},
        {{"-o"}, 2, "songbook: -o needs a value"},
        {{"--title"}, 2, "songbook: --title needs a value"},
        {{"A.ZU2", "B.ZU2"}, 2, "songbook: one list only (A.ZU2 and B.ZU2 given)"},
        {{"-o", ""}, 2, "songbook: -o needs a file name or -"},
        {{"--new-since"}, 2, "songbook: --new-since needs a value"},
        {{"--version"}, 0, "songbook (TITLAR) " TITLAR_VERSION},
    };
    for (const auto& c : cases) {
        const RunResult r = run_songbook(folder, c.args);
        EXPECT_EQ(r.status, c.status) << c.first_line;
        // Help and version text is expected on standard output, complaints on standard error.
        const std::string& text = c.status == 0 ? r.out : r.err;
        // Only the first line is compared. Without a newline find gives npos and substr takes the
        // whole text.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    }
    // The folder never held a list, so these answers also show that the arguments are judged
    // before LIST.ZU2 is missed.
    EXPECT_TRUE(names_in(folder).empty());
}

}  // namespace
