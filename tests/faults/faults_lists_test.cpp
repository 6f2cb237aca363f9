// The player's lists are never lost.  A library of 20,000 songs gets its
// lists from a first run; then lyrics files are removed and retitled, so
// that the next run's lists differ.  That run is stopped at dozens of
// moments spread over all of it, every phase and every step of putting the
// lists in place: by SIGKILL (nothing is cleaned up; the next run must
// clear what is left), by SIGINT and by SIGTERM (the working names must be
// gone, also those a killed run had left), and by the real binary being killed from outside at times spread
// over a run.  After each stop LIST.ZU2 and LIST.TXT are each byte for byte
// the earlier list or the new one; a last plain run writes the new ones.
//
// The in-process moments are exact: the k-th call of the DOS services (a
// search, an opening, a read, a write, an index insertion, a flush, a
// rename, a removal) sends the signal from a hook, before the call runs.
// A traced run first counts the calls and notes each phase's first call,
// and the moments are picked from that count.
//
// The renames on a file system that refuses to rename onto an existing
// name, and failures of a write, a flush and a rename while the lists are
// written, are tried with the DOS layer's fault switches in
// faults_lists_switch_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

constexpr int SONGS = 20000;

// Songs in 20 subfolders of each media folder; every third has a cursor.
Library earlier_library() {
    Library library;
    for (int i = 0; i < SONGS; ++i) {
        const std::string code = std::to_string(50000 + i);
        const std::string folder = "\\F" + std::to_string(i % 20);
        library.add("SONG" + folder, code + ".MID");
        library.add("LYRICS" + folder, code + ".LYR", "SONG " + std::to_string(i * 7919 % SONGS) + "\r\n");
        if (i % 3 == 0) library.add("CURSOR" + folder, code + ".CUR");
    }
    return library;
}

// The same library after the operator's changes: every 7th lyrics file
// gone, every 5th retitled.
Library changed_library(const Library& earlier) {
    Library library;
    int lyrics = 0;
    for (const media::MediaFile& f : earlier.files) {
        if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".LYR") == 0) {
            const int n = lyrics++;
            if (n % 7 == 0) continue;
            if (n % 5 == 0) {
                library.add(f.folder, f.name, "RETITLED " + std::to_string(n) + "\r\n");
                continue;
            }
        }
        library.add(f.folder, f.name, f.bytes);
    }
    return library;
}

const char* const WORKING_NAMES[] = {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$", "LIST.ZU~", "LIST.TX~"};

// ---- in the child: the moment counter ----------------------------------------------
// Counting starts at the check of the media folders, the first search of
// SONG: the clearing of a killed run's leftovers before it makes a number
// of calls that depends on what was left.
bool g_counting = false;
int64_t g_calls = 0;     // DOS service calls so far
int64_t g_stop_at = -1;  // the call before which the signal is sent
int g_signal = 0;
std::string g_phase;
std::string g_phases;  // the traced run's "call phase" lines
bool g_lists_open = false;
int16_t g_list_handle = -1;

void enter(const std::string& phase) {
    if (phase == g_phase) return;
    g_phase = phase;
    g_phases += std::to_string(g_calls) + " " + phase + "\n";
}

void tick() {
    if (!g_counting) return;
    if (g_calls++ == g_stop_at && g_signal != 0) kill(getpid(), g_signal);
}

void count_calls() {
    faults::before_find_first = [](const char* pattern) {
        const size_t n = std::strlen(pattern);
        const auto ends = [pattern, n](const char* tail) {
            const size_t t = std::strlen(tail);
            return n >= t && std::strcmp(pattern + n - t, tail) == 0;
        };
        if (ends("\\SONG")) g_counting = true;
        if (ends("\\SONG") || ends("\\LYRICS") || ends("\\CURSOR")) {
            enter("media folder check");
        } else if (std::strstr(pattern, "\\SONG") != nullptr) {
            enter("MIDI scan");
        } else if (std::strstr(pattern, "\\LYRICS") != nullptr) {
            enter("lyrics scan");
        } else if (std::strstr(pattern, "\\CURSOR") != nullptr) {
            enter("cursor scan");
        }
        tick();
    };
    faults::after_dos_open = [](const char* path, int16_t handle) {
        if (std::strcmp(path, "LIST.ZU$") == 0) {
            g_lists_open = true;
            g_list_handle = handle;
        }
        tick();
    };
    faults::fail_dos_read = [](int16_t, uint32_t) {
        tick();
        return 0;
    };
    faults::fail_dos_write = [](int16_t handle, uint32_t) {
        if (g_lists_open && handle == g_list_handle) enter("writing pass");
        tick();
        return 0;
    };
    faults::before_idx_insert = [](int16_t) {
        if (g_lists_open) enter("ordering pass");
        tick();
    };
    faults::before_dos_service = [](const char* service, const char* path) {
        if (g_lists_open) {
            // Each step of putting the lists in place is a phase of its own.
            enter(std::string(service) + (*path != '\0' ? std::string(" ") + path : std::string(" (list)")));
        }
        tick();
    };
}

enum class Kind { OLD, NEW, ABSENT, OTHER };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::OLD: return "earlier";
        case Kind::NEW: return "new";
        case Kind::ABSENT: return "absent";
        case Kind::OTHER: return "OTHER";
    }
    return "";
}

struct Moment {
    int64_t call;
    std::string phase;
};

struct Row {
    std::string moment;
    std::string stop;
    std::string ended;
    Kind zu2;
    Kind txt;
    std::string left;
};

class FaultsLists : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        const Library earlier = earlier_library();
        media::write_library(dir, earlier);
        const media::RunResult first = media::run_titlar(dir, {});
        ASSERT_EQ(first.status, 0) << first.output;
        old_zu2 = media::read_file(dir + "/LIST.ZU2");
        old_txt = media::read_file(dir + "/LIST.TXT");
        ASSERT_EQ(old_zu2.size(), static_cast<size_t>(SONGS) * 256);
        // The operator's changes.
        media::remove_tree(dir + "/LYRICS");
        ASSERT_EQ(::mkdir((dir + "/LYRICS").c_str(), 0755), 0);
        const Library changed = changed_library(earlier);
        Library lyrics;
        for (const media::MediaFile& f : changed.files) {
            if (f.folder.rfind("LYRICS", 0) == 0) lyrics.files.push_back(f);
        }
        media::write_library(dir, lyrics, true);
        expected = media::model_lists(changed, media::dos_folder_of(dir));
        ASSERT_FALSE(expected.zu2 == old_zu2);
        ASSERT_NE(expected.txt, old_txt);
    }
    void TearDown() override {
        media::remove_tree(dir);
        std::remove((dir + ".phases").c_str());
    }

    Kind kind_of(const std::string& name, const std::string& old_bytes, const std::string& new_bytes) const {
        const std::string path = dir + "/" + name;
        if (!media::exists(path)) return Kind::ABSENT;
        const std::string bytes = media::read_file(path);
        if (bytes == old_bytes) return Kind::OLD;
        if (bytes == new_bytes) return Kind::NEW;
        return Kind::OTHER;
    }

    std::string leftovers() const {
        std::string left;
        for (const char* name : WORKING_NAMES) {
            if (media::exists(dir + "/" + name)) left += std::string(left.empty() ? "" : " ") + name;
        }
        return left.empty() ? "-" : left;
    }

    void put_old_lists_back() {
        media::write_file(dir + "/LIST.ZU2", old_zu2);
        media::write_file(dir + "/LIST.TXT", old_txt);
    }

    // A whole run, counted: the number of calls and each phase's first.
    std::vector<Moment> traced_phases(int64_t* calls) {
        put_old_lists_back();
        const std::string file = dir + ".phases";
        faults::Run run = faults::start_in_process(dir, {}, count_calls, "", [file] {
            std::ofstream(file) << g_phases << g_calls << " end\n";
        });
        const faults::Ended e = faults::finish(run, 120000);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        std::vector<Moment> phases;
        std::ifstream in(file);
        int64_t at = 0;
        std::string name;
        while (in >> at && std::getline(in, name)) phases.push_back({at, name.substr(1)});
        *calls = phases.empty() ? 0 : phases.back().call;
        if (!phases.empty()) phases.pop_back();
        EXPECT_EQ(kind_of("LIST.ZU2", old_zu2, expected.zu2), Kind::NEW);
        return phases;
    }

    // The moments of a kind of stop: evenly spread over the whole run, the
    // first call of each phase, and the call after it.
    std::vector<Moment> moments(int spread) {
        int64_t calls = 0;
        const std::vector<Moment> phases = traced_phases(&calls);
        EXPECT_GT(calls, 1000);
        std::map<int64_t, std::string> picked;
        auto phase_at = [&phases](int64_t call) {
            std::string name;
            for (const Moment& m : phases) {
                if (m.call <= call) name = m.phase;
            }
            return name;
        };
        for (int i = 0; i < spread; ++i) {
            const int64_t call = calls * i / spread;
            picked[call] = phase_at(call);
        }
        for (const Moment& m : phases) {
            picked[m.call] = m.phase;
            picked[m.call + 1] = phase_at(m.call + 1);
        }
        std::vector<Moment> out;
        for (const auto& [call, phase] : picked) {
            if (call < calls) out.push_back({call, phase});
        }
        // Every phase of the run is among them.
        std::set<std::string> seen;
        for (const Moment& m : out) seen.insert(m.phase);
        for (const char* phase : {"media folder check", "MIDI scan", "lyrics scan", "cursor scan", "ordering pass", "writing pass",
                                  "rename LIST.ZU$", "rename LIST.TX$", "flush_folder LIST.ZU2"}) {
            EXPECT_EQ(seen.count(phase), 1u) << phase << " not reached";
        }
        return out;
    }

    Row stop_at(const Moment& m, int signal_number) {
        put_old_lists_back();
        if (signal_number != SIGKILL) {
            // What a killed run leaves: gone after Ctrl-C or SIGTERM too,
            // even one that comes before this run makes its own.
            for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$"}) {
                media::write_file(dir + "/" + name, "left by a killed run");
            }
        }
        const int64_t call = m.call;
        faults::Run run = faults::start_in_process(dir, {}, [call, signal_number] {
            count_calls();
            g_stop_at = call;
            g_signal = signal_number;
        });
        const faults::Ended e = faults::finish(run, 120000);
        EXPECT_FALSE(e.hung);
        Row row{std::to_string(m.call) + " " + m.phase, strsignal(signal_number),
                e.signalled ? std::string("by ") + strsignal(e.signal) : "status " + std::to_string(e.status),
                kind_of("LIST.ZU2", old_zu2, expected.zu2), kind_of("LIST.TXT", old_txt, expected.txt), leftovers()};
        check(row, e);
        if (signal_number != SIGKILL) {
            // A run that went on to its end by itself has done its clean-up
            // too; either way no working name is left.
            EXPECT_EQ(row.left, "-") << row.moment << "\n" << e.output;
            if (e.signalled) {
                EXPECT_EQ(e.signal, signal_number);
            }
        }
        return row;
    }

    void check(const Row& row, const faults::Ended& e) {
        SCOPED_TRACE(row.moment + ", " + row.stop);
        EXPECT_TRUE(row.zu2 == Kind::OLD || row.zu2 == Kind::NEW) << "LIST.ZU2 " << kind_name(row.zu2) << "\n"
                                                                  << e.output;
        EXPECT_TRUE(row.txt == Kind::OLD || row.txt == Kind::NEW) << "LIST.TXT " << kind_name(row.txt) << "\n"
                                                                  << e.output;
        if (e.exited && e.status == 0) {
            EXPECT_EQ(row.zu2, Kind::NEW);
            EXPECT_EQ(row.txt, Kind::NEW);
        }
        rows.push_back(row);
    }

    void expect_last_run_writes_the_new_lists() {
        put_old_lists_back();
        const media::RunResult last = media::run_titlar(dir, {});
        EXPECT_EQ(last.status, 0) << last.output;
        EXPECT_EQ(kind_of("LIST.ZU2", old_zu2, expected.zu2), Kind::NEW);
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_EQ(leftovers(), "-");
    }

    // The table of what each stop left, for the record of the run.
    void print_rows() const {
        std::printf("| moment (DOS call, phase) | stop | run ended | LIST.ZU2 | LIST.TXT | left behind |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const Row& r : rows) {
            std::printf("| %s | %s | %s | %s | %s | %s |\n", r.moment.c_str(), r.stop.c_str(), r.ended.c_str(),
                        kind_name(r.zu2), kind_name(r.txt), r.left.c_str());
        }
    }

    std::string dir;
    std::string old_zu2;
    std::string old_txt;
    media::ExpectedLists expected;
    std::vector<Row> rows;
};

TEST_F(FaultsLists, SigkillAtEveryPhaseLeavesEachListEarlierOrNewAndTheNextRunClearsTheRest) {
    for (const Moment& m : moments(40)) stop_at(m, SIGKILL);
    print_rows();
    expect_last_run_writes_the_new_lists();
}

TEST_F(FaultsLists, SigintAndSigtermAtEveryPhaseLeaveEachListEarlierOrNewAndNoWorkingName) {
    const std::vector<Moment> at = moments(16);
    for (int signal_number : {SIGINT, SIGTERM}) {
        for (const Moment& m : at) stop_at(m, signal_number);
    }
    print_rows();
    expect_last_run_writes_the_new_lists();
}

// The real binary, killed from outside at times spread over a run: the
// signal lands wherever the run is, inside a write or a rename too.
TEST_F(FaultsLists, RealBinaryKilledFromOutsideAtSpreadTimes) {
    put_old_lists_back();
    // A run's time, the shorter of two: the first meets a colder cache.
    auto whole = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 2; ++i) {
        faults::Run timed = faults::start_binary(dir, {});
        ASSERT_TRUE(faults::wait_for_output(timed, "Vocarino", 60000)) << timed.output;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(faults::finish(timed, 120000).shell_status(), 0);
        whole = std::min(whole, std::chrono::steady_clock::now() - start);
    }
    constexpr int TIMES = 12;
    for (int i = 1; i <= TIMES; ++i) {
        for (int signal_number : {SIGKILL, SIGTERM}) {
            put_old_lists_back();
            faults::Run run = faults::start_binary(dir, {});
            // Timed from the banner: a SIGTERM before the program has set
            // up its handlers (a loaded machine, a sanitizer's start-up)
            // ends it as any signal ends a process that has not begun.
            ASSERT_TRUE(faults::wait_for_output(run, "Vocarino", 60000)) << run.output;
            std::this_thread::sleep_for(whole * i / (TIMES + 1));
            kill(run.pid, signal_number);
            const faults::Ended e = faults::finish(run, 120000);
            ASSERT_FALSE(e.hung);
            const Row row{std::to_string(i) + "/" + std::to_string(TIMES + 1) + " of a run's time",
                          strsignal(signal_number),
                          e.signalled ? std::string("by ") + strsignal(e.signal) : "status " + std::to_string(e.status),
                          kind_of("LIST.ZU2", old_zu2, expected.zu2), kind_of("LIST.TXT", old_txt, expected.txt),
                          leftovers()};
            check(row, e);
            if (signal_number == SIGTERM) {
                EXPECT_EQ(row.left, "-") << row.moment;
            }
        }
    }
    print_rows();
    expect_last_run_writes_the_new_lists();
}

}  // namespace
