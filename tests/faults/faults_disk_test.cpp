// A full disk, and reads that fail, at chosen writes and reads of every
// file the program writes: LIST.TMP, LIST1.INX, LIST2.INX, and the new
// lists under their working names LIST.ZU$ and LIST.TX$.  A clean run first records which file each dos_write and
// dos_read goes to (the hooks on the DOS services); then for each file its
// first, a middle and its last write is made to fail, for that file alone
// and, with the DOS layer's fault switch, for every write from there on.  Each such run must name that file, end by
// itself with status 1 (no crash, no hang), leave the working files as the
// program's failure rules say and each earlier list as it was (or, where
// the failure came after the lists were put in place, the new whole one);
// the next run in the folder must be whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/cache_internal.h"
#include "dos/threads.h"
#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

// The new lists are written under their working names.
const std::string OLD_ZU2 = std::string(256, 'z');
const std::string OLD_TXT = "00001   :AN EARLIER LIST\r\n";

const std::vector<std::string> WRITTEN = {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$"};

// Enough songs that both indexes split pages (a title leaf holds 127 keys),
// in the media folders and their subfolders.
Library library_with_splits() {
    Library library;
    for (int i = 0; i < 300; ++i) {
        const std::string code = std::to_string(20000 + i);
        const std::string folder = i % 3 == 0 ? "" : "\\S" + std::to_string(i % 4);
        library.add("SONG" + folder, code + ".MID");
        if (i % 5 != 0) library.add("LYRICS" + folder, code + ".LYR", "SONG NUMBER " + std::to_string(i % 37) + "\r\n");
        if (i % 2 == 0) library.add("CURSOR", code + ".CUR");
    }
    return library;
}

// In the child: the file behind each handle (and host descriptor), the
// writes and reads in order ("W NAME", "R NAME"), and the file whose writes
// or reads fail from its nth on.
std::map<int, std::string> g_handle_names;
std::map<int, std::string> g_fd_names;
std::string g_trace;
std::string g_target;
int32_t g_target_from = -1;
int32_t g_target_seen = 0;

std::string last_part(const char* path, char separator) {
    const char* at = std::strrchr(path, separator);
    return at != nullptr ? at + 1 : path;
}

void name_handles() {
    faults::after_dos_open = [](const char* path, int16_t handle) {
        if (handle >= 0) g_handle_names[handle] = last_part(path, '\\');
    };
    faults::after_open = [](const char* path, int, int fd) {
        if (fd >= 0) g_fd_names[fd] = last_part(path, '/');
    };
}

int target_hit(const std::string& name) {
    if (name != g_target) return 0;
    return g_target_seen++ >= g_target_from ? 1 : 0;
}

struct Trace {
    std::vector<std::string> writes;  // the file of each host write, in order
    std::vector<std::string> reads;
};

class FaultsDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        library = library_with_splits();
        media::write_library(dir, library);
        expected = media::model_lists(library, media::dos_folder_of(dir));
    }
    void TearDown() override {
        media::remove_tree(dir);
        std::remove(trace_file().c_str());
    }
    std::string trace_file() const { return dir + ".trace"; }
    void remove_outputs() {
        for (const std::string& name : WRITTEN) media::remove_tree(dir + "/" + name);
        for (const char* name : {"LIST.ZU2", "LIST.TXT"}) media::remove_tree(dir + "/" + name);
    }

    Trace traced_run() {
        remove_outputs();
        const std::string file = trace_file();
        faults::Run run = faults::start_in_process(
            dir, {},
            [] {
                name_handles();
                faults::fail_dos_write = [](int16_t handle, uint32_t) {
                    g_trace += "W " + g_handle_names[handle] + "\n";
                    return 0;
                };
                faults::fail_dos_read = [](int16_t handle, uint32_t) {
                    g_trace += "R " + g_handle_names[handle] + "\n";
                    return 0;
                };
            },
            "", [file] { std::ofstream(file) << g_trace; });
        const faults::Ended e = faults::finish(run, 60000);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        Trace t;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() < 3) continue;
            (line[0] == 'W' ? t.writes : t.reads).push_back(line.substr(2));
        }
        return t;
    }

    // Every write from the nth host write on fails, as on a full disk.
    faults::Ended disk_full_from(int32_t n) {
        remove_outputs();
        write_old_lists();
        faults::Run run = faults::start_in_process(dir, {}, [n] { dos_fault_fail_writes_after(n); });
        return faults::finish(run, 60000);
    }
    // The writes (or reads) of one file fail from its nth on, ENOSPC (EIO):
    // as the program calls them (host false), or as the layer passes them
    // to the disk, whenever that is (host true).
    faults::Ended file_fails_from(const std::string& name, int32_t n, bool reads, bool host = false) {
        remove_outputs();
        write_old_lists();
        faults::Run run = faults::start_in_process(dir, {}, [name, n, reads, host] {
            g_target = name;
            g_target_from = n;
            name_handles();
            if (host) {
                faults::fail_pwrite = [](int fd, size_t) { return target_hit(g_fd_names[fd]) != 0 ? ENOSPC : 0; };
            } else if (reads) {
                faults::fail_dos_read = [](int16_t h, uint32_t) { return target_hit(g_handle_names[h]) != 0 ? EIO : 0; };
            } else {
                faults::fail_dos_write = [](int16_t h, uint32_t) { return target_hit(g_handle_names[h]) != 0 ? ENOSPC : 0; };
            }
        });
        return faults::finish(run, 60000);
    }

    // Lists of an earlier run, which no failure may cost.
    void write_old_lists() {
        media::write_file(dir + "/LIST.ZU2", OLD_ZU2);
        media::write_file(dir + "/LIST.TXT", OLD_TXT);
    }

    void expect_whole_run() {
        remove_outputs();
        faults::Run run = faults::start_in_process(dir, {}, nullptr);
        const faults::Ended e = faults::finish(run, 60000);
        EXPECT_FALSE(e.hung);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }

    std::string dir;
    Library library;
    media::ExpectedLists expected;
};

// The working files that may stay after a failed run, by the failure rules:
// a run that could not open LIST1.INX leaves LIST2.INX (and LIST1.INX when
// it is there); one that could not open LIST2.INX leaves that file; every
// other failure removes all three.
std::set<std::string> allowed_to_stay(const std::string& output) {
    std::set<std::string> allowed = {"LIST.ZU2", "LIST.TXT"};
    if (output.find("Can not create LIST1.INX") != std::string::npos) {
        allowed.insert("LIST1.INX");
        allowed.insert("LIST2.INX");
    }
    if (output.find("Can not create LIST2.INX") != std::string::npos) allowed.insert("LIST2.INX");
    return allowed;
}

// A failed run: ended by itself with status 1, its message in the output,
// no working file left that the rules do not keep.
void expect_failed_run(const faults::Ended& e, const std::string& dir, const std::string& name,
                       const media::ExpectedLists& expected) {
    ASSERT_FALSE(e.hung) << e.output;
    EXPECT_TRUE(e.exited) << "ended by signal " << e.signal << "\n" << e.output;
    EXPECT_EQ(e.status, 1) << e.output;
    if (!name.empty()) {
        // "Can not write LIST1.INX", "Can not create LIST2.INX", "Can not read LIST.TMP".
        bool named = false;
        for (size_t at = e.output.find("Can not "); at != std::string::npos; at = e.output.find("Can not ", at + 1)) {
            const size_t end = e.output.find('\n', at);
            if (e.output.substr(at, end - at).find(name) != std::string::npos) named = true;
        }
        EXPECT_TRUE(named) << "no message names " << name << "\n" << e.output;
    } else {
        EXPECT_NE(e.output.find("Can not "), std::string::npos) << e.output;
    }
    const std::set<std::string> allowed = allowed_to_stay(e.output);
    for (const std::string& left : faults::files_of_the_run(dir)) {
        EXPECT_EQ(allowed.count(left), 1u) << left << " was left behind\n" << e.output;
    }
    const std::string zu2 = media::read_file(dir + "/LIST.ZU2");
    const std::string txt = media::read_file(dir + "/LIST.TXT");
    if (e.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n") != std::string::npos) {
        EXPECT_TRUE(zu2 == OLD_ZU2) << "LIST.ZU2 lost\n" << e.output;
        EXPECT_EQ(txt, OLD_TXT) << e.output;
    } else {
        // Failures before the ordering leave the lists alone; those after
        // they were put in place (the title index's closing) leave the new.
        EXPECT_TRUE(zu2 == OLD_ZU2 || zu2 == expected.zu2) << "LIST.ZU2 neither the earlier list nor the new one\n"
                                                           << e.output;
        EXPECT_TRUE(txt == OLD_TXT || txt == expected.txt) << "LIST.TXT neither the earlier list nor the new one\n"
                                                           << e.output;
    }
}

// The file's own first, middle and last access in a trace (0-based among
// that file's accesses), and the same three as positions in the whole trace.
struct Picks {
    std::vector<int32_t> own;
    std::vector<int32_t> overall;
};

Picks picks_for(const std::vector<std::string>& trace, const std::string& name) {
    std::vector<int32_t> at;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == name) at.push_back(static_cast<int32_t>(i));
    }
    if (at.empty()) return {};
    const int32_t last = static_cast<int32_t>(at.size()) - 1;
    return {{0, last / 2, last}, {at.front(), at[at.size() / 2], at.back()}};
}

TEST_F(FaultsDisk, FullDiskAtEachFileIsNamedEndsWithStatusOneAndCleansUp) {
    const Trace trace = traced_run();
    ASSERT_FALSE(trace.writes.empty());
    for (const std::string& name : WRITTEN) {
        const Picks picks = picks_for(trace.writes, name);
        ASSERT_FALSE(picks.own.empty()) << "no write to " << name << " in a whole run";
        for (size_t i = 0; i < picks.own.size(); ++i) {
            {
                SCOPED_TRACE(name + ": its writes fail from its write " + std::to_string(picks.own[i]));
                expect_failed_run(file_fails_from(name, picks.own[i], false), dir, name, expected);
            }
            {
                // From here on every write fails: the first file the
                // program finds it cannot write is named.
                SCOPED_TRACE("disk full from write " + std::to_string(picks.overall[i]) + " of " +
                             std::to_string(trace.writes.size()) + " (" + name + ")");
                expect_failed_run(disk_full_from(picks.overall[i]), dir, "", expected);
            }
        }
    }
    // The disk has room again: the next run is whole.
    expect_whole_run();
}

// The disk fills while the layer writes what it held for a file, which may
// be long after the program's own write of it, up to the file's closing.
TEST_F(FaultsDisk, FullDiskWhenHeldWritesReachTheDiskIsNamedToo) {
    for (const std::string& name : WRITTEN) {
        SCOPED_TRACE(name + ": every write of it to the disk fails");
        expect_failed_run(file_fails_from(name, 0, false, true), dir, name, expected);
    }
    expect_whole_run();
}

TEST_F(FaultsDisk, FailedReadOfAWorkingFileIsNamedAndEndsWithStatusOne) {
    const Trace trace = traced_run();
    for (const std::string& name : {std::string("LIST.TMP"), std::string("LIST1.INX"), std::string("LIST2.INX")}) {
        const Picks picks = picks_for(trace.reads, name);
        ASSERT_FALSE(picks.own.empty()) << "no read of " << name << " in a whole run";
        for (int32_t n : picks.own) {
            SCOPED_TRACE(name + ": its reads fail from its read " + std::to_string(n));
            expect_failed_run(file_fails_from(name, n, true), dir, name, expected);
        }
    }
    expect_whole_run();
}

// With a cache of a few blocks, the title index and the lists are many
// times its size, as in a catalogue of a million songs, and the pages they
// push out are written behind by a worker.  The lists are the same bytes;
// a disk that fills while the worker writes is named as ever.
class FaultsDiskBehind : public FaultsDisk {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        for (int i = 0; i < 3000; ++i) {
            const std::string code = std::to_string(30000 + i);
            const std::string folder = "\\S" + std::to_string(i % 7);
            library.add("SONG" + folder, code + ".MID");
            library.add("LYRICS" + folder, code + ".LYR", "TITLE " + std::to_string((i * 7919) % 3001) + "\r\n");
            if (i % 3 == 0) library.add("CURSOR" + folder, code + ".CUR");
        }
        media::write_library(dir, library);
        expected = media::model_lists(library, media::dos_folder_of(dir));
    }
    // A run with a table of CACHE_BLOCKS blocks; its output ends with the
    // count of blocks written behind.
    faults::Ended run_small(const std::function<void()>& more) {
        remove_outputs();
        write_old_lists();
        faults::Run run = faults::start_in_process(
            dir, {},
            [more] {
                dos_cache_limit(CACHE_BLOCKS);
                if (more) more();
            },
            "", [] {
                std::printf("\nbehind %llu\n", static_cast<unsigned long long>(dos_cache_counts().behind));
                std::fflush(stdout);
            });
        return faults::finish(run, 60000);
    }
    static uint64_t behind_of(const faults::Ended& e) {
        const size_t at = e.output.rfind("\nbehind ");
        return at == std::string::npos ? 0 : std::strtoull(e.output.c_str() + at + 8, nullptr, 10);
    }
    static constexpr int CACHE_BLOCKS = 16;
};

TEST_F(FaultsDiskBehind, ListsAreTheSameWithPagesWrittenBehind) {
    const faults::Ended e = run_small(nullptr);
    ASSERT_FALSE(e.hung) << e.output;
    EXPECT_EQ(e.shell_status(), 0) << e.output;
    EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
    EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    if (dos_usable_cores() > 1) {
        EXPECT_GT(behind_of(e), 0u) << e.output;
    }
}

// The writes of the file that a worker makes behind fail (the program's
// own thread's go through): only what the worker found can name it.
TEST_F(FaultsDiskBehind, DiskFullWhileWritingBehindIsNamed) {
    if (dos_usable_cores() < 2) GTEST_SKIP() << "one core: no worker writes behind";
    for (const std::string& name : {std::string("LIST2.INX"), std::string("LIST.ZU$"), std::string("LIST.TX$")}) {
        SCOPED_TRACE(name + ": its writes behind fail");
        const faults::Ended e = run_small([name] {
            g_target = name;
            name_handles();
            faults::fail_pwrite = [](int fd, size_t) {
                if (gettid() == getpid()) return 0;
                const auto it = g_fd_names.find(fd);
                return it != g_fd_names.end() && it->second == g_target ? ENOSPC : 0;
            };
        });
        expect_failed_run(e, dir, name, expected);
        EXPECT_NE(e.output.find("Can not write " + name), std::string::npos) << e.output;
        EXPECT_GT(behind_of(e), 0u) << e.output;
    }
}

}  // namespace
