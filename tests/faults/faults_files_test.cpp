// Files that change or misbehave under a run: index files left by a killed
// run (and hand-made ones marked open), a lyrics file that vanishes or cannot be read between the
// directory search and its reading, media folders removed during the scan,
// and lyrics files of 100 MB.
//
// "Between the search and the open" is made exact with the host call
// hooks: the search has listed the folder; the hook on open() then removes
// the file (or the folder) just before the program opens it, or fails the
// reads of the opened file with EIO as a bad disk block would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "dos/dos.h"
#include "index/index_internal.h"
#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

namespace fs = std::filesystem;
using media::Library;

Library songs(int n, int base = 50000) {
    Library library;
    for (int i = 0; i < n; ++i) {
        const std::string code = std::to_string(base + i);
        const std::string folder = "\\F" + std::to_string(i % 4);
        library.add("SONG" + folder, code + ".MID");
        library.add("LYRICS" + folder, code + ".LYR", "TITLE OF " + code + "\r\nSECOND\r\n");
        library.add("CURSOR" + folder, code + ".CUR");
    }
    return library;
}

bool ends_with(const char* s, const std::string& tail) {
    const size_t n = std::strlen(s);
    return n >= tail.size() && tail == s + (n - tail.size());
}

class FaultsFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }

    // A whole run of the real binary, checked against the model of library.
    void expect_run_matches(const Library& library) {
        faults::Run run = faults::start_binary(dir, {});
        const faults::Ended e = faults::finish(run, 120000);
        ASSERT_FALSE(e.hung);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }

    uint16_t open_flag_of(const std::string& name) {
        const std::string bytes = media::read_file(dir + "/" + name);
        if (bytes.size() < IDX_HEADER_SIZE) return 0xFFFF;
        return idx_header_decode(reinterpret_cast<const uint8_t*>(bytes.data())).open_flag;
    }

    std::string dir;
};

// ---- index files left open by a killed run ------------------------------------

int g_kill_after = 0;
bool g_list_open = false;

TEST_F(FaultsFiles, IndexFilesLeftOpenByAKilledRunDoNotStopTheNext) {
    const Library library = songs(400);
    media::write_library(dir, library);
    // Killed in the lyrics scan: LIST1.INX is open (open_flag 1 on disk).
    faults::Run first = faults::start_in_process(dir, {}, [] {
        faults::after_dos_open = [](const char* path, int16_t) {
            if (ends_with(path, ".LYR") && ++g_kill_after == 30) kill(getpid(), SIGKILL);
        };
    });
    faults::Ended e = faults::finish(first, 60000);
    ASSERT_TRUE(e.signalled && e.signal == SIGKILL) << e.output;
    EXPECT_TRUE(media::exists(dir + "/LIST1.INX"));
    EXPECT_TRUE(media::exists(dir + "/LIST.TMP"));
    expect_run_matches(library);

    // Killed while the titles are ordered: LIST2.INX is open.
    faults::Run second = faults::start_in_process(dir, {}, [] {
        faults::after_dos_open = [](const char* path, int16_t handle) {
            if (std::strcmp(path, "LIST.ZU$") == 0 && handle >= 0) g_list_open = true;
        };
        faults::before_idx_insert = [](int16_t) {
            if (g_list_open && ++g_kill_after == 40) kill(getpid(), SIGKILL);
        };
    });
    e = faults::finish(second, 60000);
    ASSERT_TRUE(e.signalled && e.signal == SIGKILL) << e.output;
    EXPECT_TRUE(media::exists(dir + "/LIST2.INX"));
    expect_run_matches(library);

    // Both at once, as hand-made leftovers: open flags set, the files
    // otherwise sound, and a LIST.TMP of rubbish.
    for (const char* name : {"LIST1.INX", "LIST2.INX"}) {
        ASSERT_EQ(idx_create((dir + "/" + name).c_str(), std::strcmp(name, "LIST1.INX") == 0 ? 8 : 60), 1);
        std::string bytes = media::read_file(dir + "/" + name);
        IndexHeader h = idx_header_decode(reinterpret_cast<const uint8_t*>(bytes.data()));
        h.open_flag = 1;
        idx_header_encode(h, reinterpret_cast<uint8_t*>(bytes.data()));
        media::write_file(dir + "/" + name, bytes);
    }
    media::write_file(dir + "/LIST.TMP", std::string(1000, 'x'));
    expect_run_matches(library);
}

// ---- lyrics files that vanish or cannot be read --------------------------------

// A run that could not read a listed song's lyrics file names it and
// fails: its lists would hold the song untitled, so the earlier ones stay.
void expect_failed_run_kept_the_lists(const std::string& dir, const faults::Ended& e) {
    EXPECT_EQ(e.shell_status(), 1) << e.output;
    EXPECT_NE(e.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"), std::string::npos)
        << e.output;
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), "EARLIER");
    EXPECT_EQ(media::read_file(dir + "/LIST.ZU2"), "EARLIER");
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
}

void write_earlier_lists(const std::string& dir) {
    media::write_file(dir + "/LIST.TXT", "EARLIER");
    media::write_file(dir + "/LIST.ZU2", "EARLIER");
}

TEST_F(FaultsFiles, LyricsFileThatVanishesAfterTheSearchIsNamedAndTheListsKept) {
    const Library library = songs(40);
    media::write_library(dir, library);
    write_earlier_lists(dir);
    faults::Run run = faults::start_in_process(dir, {}, [] {
        faults::before_open = [](const char* path, int) {
            if (ends_with(path, "/50005.LYR")) ::unlink(path);
        };
    });
    const faults::Ended e = faults::finish(run, 60000);
    ASSERT_FALSE(e.hung);
    EXPECT_NE(e.output.find("F1\\50005.LYR]: can not be read"), std::string::npos)
        << e.output;
    expect_failed_run_kept_the_lists(dir, e);
}

// A descriptor of the unreadable file, whoever opened it: a worker of the
// read-ahead or the scan itself.
bool is_unreadable(int fd) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return ends_with(path, "/50006.LYR");
}

// The failing read is made ahead of the scan wherever there are cores for
// it (here from the first file on, as on a slow device), by workers; with
// one core the scan reads every file itself.  The scan must meet the failure in the same way
// each time.
TEST_F(FaultsFiles, LyricsFileThatCannotBeReadIsNamedAndTheListsKept) {
    const Library library = songs(40);
    media::write_library(dir, library);
    enum Mode { THREADS, ONE_CORE };
    std::string outputs[2];
    for (const Mode mode : {THREADS, ONE_CORE}) {
        SCOPED_TRACE(mode == THREADS ? "threads" : "one core");
        write_earlier_lists(dir);
        faults::Run run = faults::start_in_process(dir, {}, [mode] {
            if (mode == ONE_CORE) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &set);
                ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
            } else {
                dos_fault_read_ahead_at_once(true);
            }
            faults::fail_pread = [](int fd, size_t, off_t) { return is_unreadable(fd) ? EIO : 0; };
        });
        const faults::Ended e = faults::finish(run, 60000);
        ASSERT_FALSE(e.hung);
        EXPECT_NE(e.output.find("F2\\50006.LYR]: can not be read"), std::string::npos)
            << e.output;
        expect_failed_run_kept_the_lists(dir, e);
        outputs[mode] = e.output;
    }
    EXPECT_EQ(outputs[THREADS], outputs[ONE_CORE]);
}

// ---- media folders removed during the scan -------------------------------------

TEST_F(FaultsFiles, MediaFoldersRemovedDuringTheScanAreNamedAndTheListsKept) {
    const Library library = songs(80);
    media::write_library(dir, library);
    write_earlier_lists(dir);
    faults::Run run = faults::start_in_process(dir, {}, [] {
        faults::before_open = [](const char* path, int flags) {
            std::error_code ignored;
            // SONG\F3 goes after its folder was listed in SONG, before its
            // own search; LYRICS\F2 goes after its own search listed its
            // files, as its first file is opened.
            // The layer may open by the path from the working folder.
            // Folders read ahead on other threads are not the search.
            const std::string p = std::string("/") + path;
            if ((flags & O_DIRECTORY) != 0 && ends_with(p.c_str(), "/SONG/F3") && gettid() == getpid()) {
                fs::remove_all(path, ignored);
            }
            if (p.find("/LYRICS/F2/") != std::string::npos && ends_with(path, ".LYR")) {
                fs::remove_all(fs::path(path).parent_path(), ignored);
            }
        };
    });
    const faults::Ended e = faults::finish(run, 60000);
    ASSERT_FALSE(e.hung);
    // The folder whose songs went before its search is named; so are the
    // lyrics files that went with theirs.
    EXPECT_NE(e.output.find("Can not read folder [" + media::dos_folder_of(dir).substr(2) +
                            "\\SONG\\F3]: no such file or directory\n"),
              std::string::npos)
        << e.output;
    EXPECT_NE(e.output.find("can not be read"), std::string::npos) << e.output;
    expect_failed_run_kept_the_lists(dir, e);
}

// ---- lyrics files of 100 MB ------------------------------------------------------

TEST_F(FaultsFiles, HundredMegabyteLyricsAreReadInBoundedMemory) {
    constexpr size_t SIZE = 100u << 20;
    const uint32_t seed = media::test_seed();
    std::mt19937 random(seed);
    // One line of 100 MB (no byte below 32), and 100 MB of any bytes.
    std::string one_line(SIZE, ' ');
    for (char& c : one_line) c = static_cast<char>(32 + random() % 224);
    std::string any(SIZE, ' ');
    for (char& c : any) c = static_cast<char>(random() & 0xFF);

    Library big;
    big.add("SONG", "00001.MID");
    big.add("SONG", "00002.MID");
    big.add("LYRICS", "00001.LYR", one_line);
    big.add("LYRICS", "00002.LYR", any);
    media::write_library(dir, big);
    const std::string title_one = media::model_title(one_line);
    const std::string title_any = media::model_title(any);
    // The runs are forked from this process: its 200 MB must be gone first,
    // or they would count in the children's peak.
    big = Library{};
    std::string().swap(one_line);
    std::string().swap(any);

    const std::string short_dir = media::make_temp_folder();
    Library small;
    small.add("SONG", "00001.MID");
    small.add("SONG", "00002.MID");
    small.add("LYRICS", "00001.LYR", "SHORT\r\n");
    small.add("LYRICS", "00002.LYR", "SHORT TOO\r\n");
    media::write_library(short_dir, small);
    faults::Run base_run = faults::start_binary(short_dir, {});
    const faults::Ended base = faults::finish(base_run, 120000);
    media::remove_tree(short_dir);
    ASSERT_EQ(base.shell_status(), 0) << base.output;

    faults::Run run = faults::start_binary(dir, {});
    const faults::Ended e = faults::finish(run, 600000);
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.shell_status(), 0) << e.output;
    const std::string txt = media::read_file(dir + "/LIST.TXT");
    EXPECT_NE(txt.find("00001   :" + title_one + "\r\n"), std::string::npos) << txt;
    EXPECT_NE(txt.find("00002   :" + title_any + "\r\n"), std::string::npos) << txt;
    // Bounded: the 200 MB of lyrics add next to nothing to the peak.
    std::cout << "peak resident set: " << base.max_rss_kb << " KB with short lyrics, " << e.max_rss_kb
              << " KB with 2 x 100 MB\n";
    EXPECT_LT(e.max_rss_kb, base.max_rss_kb + 4096);
}

}  // namespace
