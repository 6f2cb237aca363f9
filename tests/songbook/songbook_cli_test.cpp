// The songbook program end to end: the real binary in temporary folders,
// its files, its messages and exit status.
#include <fcntl.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status;
    std::string out, err;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs songbook in folder with the arguments; standard output and error
// go to files there and are read back.
RunResult run_songbook(const fs::path& folder, const std::vector<std::string>& args,
                const char* stdout_path = nullptr) {
    const fs::path out = stdout_path ? fs::path(stdout_path) : folder.parent_path() / (folder.filename().string() + ".out");
    const fs::path err = folder.parent_path() / (folder.filename().string() + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv{const_cast<char*>(SONGBOOK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, SONGBOOK_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          stdout_path ? "" : read_file(out), read_file(err)};
    if (!stdout_path) fs::remove(out);
    fs::remove(err);
    return r;
}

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

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class SongbookCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/songbook-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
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
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<h1>Songbook</h1>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"c\">00042</span>\t<span class=\"n\">ลม</span>\t<span class=\"s\">ก</span>"),
              std::string::npos);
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
    fs::create_directory(folder / "LIST.ZU2");
    r = run_songbook(folder, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not read LIST.ZU2: it is a folder\n");
    fs::remove(folder / "LIST.ZU2");
    write_file(folder / "LIST.ZU2", record("1", "A"));
    r = run_songbook(folder, {"-o", "no/such/folder/page.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not create no/such/folder/page.html: No such file or directory\n");
    r = run_songbook(folder, {"-o", "-"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songbook: can not write the page to standard output: No space left on device\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"LIST.ZU2"}));
}

TEST_F(SongbookCli, CommandLineMistakesAndHelp) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    } cases[] = {
        {{"--help"}, 0, "Usage: songbook [--title TEXT] [-o OUTPUT] [LIST]"},
        {{"-h"}, 0, "Usage: songbook [--title TEXT] [-o OUTPUT] [LIST]"},
        {{"--colour"}, 2, "songbook: unknown option --colour"},
        {{"-o"}, 2, "songbook: -o needs a value"},
        {{"--title"}, 2, "songbook: --title needs a value"},
        {{"A.ZU2", "B.ZU2"}, 2, "songbook: one list only (A.ZU2 and B.ZU2 given)"},
        {{"-o", ""}, 2, "songbook: -o needs a file name or -"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_songbook(folder, c.args);
        EXPECT_EQ(r.status, c.status) << c.first_line;
        const std::string& text = c.status == 0 ? r.out : r.err;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    }
    EXPECT_TRUE(names_in(folder).empty());
}

}  // namespace
