// The player's lists while they take their names, tried with the DOS
// layer's fault switches on a library of 300 songs: a write, a flush, a
// rename or a removal that fails; a file system that refuses to rename
// onto an existing name, or has no hard links; a working file that cannot
// be made or removed; and a run killed at each step of putting the lists
// in place.  After each, LIST.ZU2 and LIST.TXT are each the earlier or the
// new list, and once the next run has started they are a pair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

const char* const WORKING_NAMES[] = {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$", "LIST.ZU~", "LIST.TX~"};

// In the child: the number of renames so far, and the one before which the
// run is killed.
int64_t g_calls = 0;
int64_t g_stop_at = -1;

// ---- failures while the lists are written, by the fault switches ----------------

// In the child: the file behind each handle, and the write of one file
// from which its writes fail; with disk_full, every write of every file
// fails from then on.
std::map<int16_t, std::string> g_names;
std::string g_failing;
int32_t g_failing_from = -1;
bool g_disk_full = false;
bool g_full = false;

void fail_writes_of(const std::string& name, int32_t from, bool disk_full = false) {
    g_failing = name;
    g_failing_from = from;
    g_disk_full = disk_full;
    faults::after_dos_open = [](const char* path, int16_t handle) {
        if (handle >= 0) g_names[handle] = path;
    };
    faults::fail_dos_write = [](int16_t handle, uint32_t) {
        if (g_full) return ENOSPC;
        if (g_names[handle] != g_failing || g_failing_from-- > 0) return 0;
        g_full = g_disk_full;
        return ENOSPC;
    };
}

class FaultsListsSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        Library library;
        for (int i = 0; i < 300; ++i) {
            const std::string code = std::to_string(60000 + i);
            library.add("SONG\\S" + std::to_string(i % 3), code + ".MID");
            library.add("LYRICS", code + ".LYR", "TITLE " + std::to_string(i * 13 % 300) + "\r\n");
        }
        media::write_library(dir, library);
        expected = media::model_lists(library, media::dos_folder_of(dir));
    }
    void TearDown() override { media::remove_tree(dir); }

    void put_old_lists_back() {
        for (const char* name : WORKING_NAMES) media::remove_tree(dir + "/" + name);
        media::write_file(dir + "/LIST.ZU2", OLD_ZU2);
        media::write_file(dir + "/LIST.TXT", OLD_TXT);
    }
    faults::Ended run(const std::function<void()>& setup) {
        faults::Run r = faults::start_in_process(dir, {}, setup);
        const faults::Ended e = faults::finish(r, 60000);
        EXPECT_FALSE(e.hung);
        return e;
    }
    // "earlier", "new", "absent" or "OTHER".
    std::string state_of(const char* name) const {
        const std::string path = dir + "/" + name;
        if (!media::exists(path)) return "absent";
        const std::string bytes = media::read_file(path);
        const bool zu2 = std::strstr(name, ".ZU") != nullptr;
        if (bytes == (zu2 ? OLD_ZU2 : OLD_TXT)) return "earlier";
        if (bytes == (zu2 ? expected.zu2 : expected.txt)) return "new";
        return "OTHER";
    }
    void expect_plain_run_writes_the_new_lists() {
        const faults::Ended e = run(nullptr);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), "new");
        EXPECT_EQ(state_of("LIST.TXT"), "new");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }

    const std::string OLD_ZU2 = std::string(512, 'e');
    const std::string OLD_TXT = "00001   :EARLIER\r\n00002   :LIST\r\n";
    std::string dir;
    media::ExpectedLists expected;
};

// A write, a flush, a rename and the folder's flush that fail while the
// lists are written: status 1, the file named, and the lists as the
// message says.
TEST_F(FaultsListsSwitch, FailedWriteFlushOrRenameKeepsTheEarlierListsAndSaysSo) {
    const std::string kept = "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n";
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* message;
        const char* zu2;
        const char* txt;
        bool kept_line;
    };
    const std::vector<Case> cases = {
        {"a write of LIST.ZU$", [] { fail_writes_of("LIST.ZU$", 100); }, "Can not write LIST.ZU$\n", "earlier",
         "earlier", true},
        {"the first write of LIST.TX$", [] { fail_writes_of("LIST.TX$", 0); }, "Can not write LIST.TX$\n", "earlier",
         "earlier", true},
        {"a full disk in the writing pass", [] { fail_writes_of("LIST.TX$", 150, true); },
         "Can not write LIST.", "earlier", "earlier", true},
        {"the flush of LIST.ZU$", [] { dos_fault_fail_flushes_after(0); }, "Can not write LIST.ZU$\n", "earlier",
         "earlier", true},
        {"the flush of LIST.TX$", [] { dos_fault_fail_flushes_after(1); }, "Can not write LIST.TX$\n", "earlier",
         "earlier", true},
        {"the rename of LIST.ZU$", [] { dos_fault_fail_renames_after(0); }, "Can not rename LIST.ZU$ to LIST.ZU2\n",
         "earlier", "earlier", true},
        {"the rename of LIST.TX$ (LIST.ZU2 is put back)", [] { dos_fault_fail_rename_of("LIST.TX$"); },
         "Can not rename LIST.TX$ to LIST.TXT\n", "earlier", "earlier", true},
        {"the same where the file system has no hard links",
         [] {
             dos_fault_fail_rename_of("LIST.TX$");
             dos_fault_refuse_links(true);
         },
         "Can not rename LIST.TX$ to LIST.TXT\n", "earlier", "earlier", true},
        {"the flush of the folder", [] { dos_fault_fail_flushes_after(2); },
         "Can not flush the working folder: the new lists may not be on the disk\n", "new", "new", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        put_old_lists_back();
        const faults::Ended e = run(row.setup);
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        EXPECT_NE(e.output.find(row.message), std::string::npos) << e.output;
        EXPECT_EQ(e.output.find(kept) != std::string::npos, row.kept_line) << e.output;
        EXPECT_NE(e.output.find("Finished!!!!"), std::string::npos) << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), row.zu2) << e.output;
        EXPECT_EQ(state_of("LIST.TXT"), row.txt) << e.output;
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"})) << e.output;
    }
    expect_plain_run_writes_the_new_lists();
}

// A file system that cannot rename onto an existing name: the earlier list
// steps aside under its backup name.  Whole, the run is as on any other;
// with its renames failing from each one on, neither list is ever lost:
// each is the earlier or the new one, or gone with the earlier one under
// the backup name, which the next run puts back before anything else.
TEST_F(FaultsListsSwitch, FileSystemThatRefusesToRenameOntoANameNeverLosesAList) {
    put_old_lists_back();
    faults::Ended e = run([] { dos_fault_refuse_replace(true); });
    EXPECT_EQ(e.shell_status(), 0) << e.output;
    EXPECT_EQ(e.output.find("Can not"), std::string::npos) << e.output;
    EXPECT_EQ(state_of("LIST.ZU2"), "new");
    EXPECT_EQ(state_of("LIST.TXT"), "new");
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));

    // Renames in a whole run there: for each list, onto the name (refused),
    // the list to its backup, the new one onto the name.  Each is made to
    // fail, or the run is killed before it.
    bool kept_as_backup = false;
    for (const bool killed : {false, true}) {
        // Then the report's: onto its name (refused), and again once the
        // earlier report is gone.
        for (int32_t k = 0; k <= 8; ++k) {
            SCOPED_TRACE(std::string(killed ? "killed before" : "renames fail from") + " rename " + std::to_string(k));
            put_old_lists_back();
            e = run([k, killed] {
                dos_fault_refuse_replace(true);
                if (!killed) {
                    dos_fault_fail_renames_after(k);
                    return;
                }
                g_stop_at = k;
                faults::before_dos_service = [](const char* service, const char*) {
                    if (std::strcmp(service, "rename") == 0 && g_calls++ == g_stop_at) kill(getpid(), SIGKILL);
                };
            });
            if (killed) {
                EXPECT_EQ(e.shell_status(), k >= 8 ? 0 : 128 + SIGKILL) << e.output;
            } else {
                EXPECT_EQ(e.shell_status(), k >= 8 ? 0 : 1) << e.output;
            }
            // A failed run that could not put LIST.ZU2 back leaves the new
            // LIST.TX$ for the next run, and says so.
            const bool rolled_later =
                e.output.find("The next run puts the new LIST.TX$ in place of LIST.TXT first\n") != std::string::npos;
            for (const char* list : {"LIST.ZU2", "LIST.TXT"}) {
                const std::string backup = std::string(list).substr(0, 7) + "~";
                const std::string state = state_of(list);
                if (state == "absent") {
                    kept_as_backup = true;
                    EXPECT_EQ(state_of(backup.c_str()), "earlier") << list << " lost\n" << e.output;
                    if (!killed) {
                        EXPECT_NE(e.output.find("The earlier " + std::string(list) + " is kept as " + backup +
                                                " until the next run puts it back\n"),
                                  std::string::npos)
                            << e.output;
                    }
                } else {
                    EXPECT_TRUE(state == "earlier" || state == "new") << list << " " << state << "\n" << e.output;
                    if (!killed && !rolled_later) {
                        EXPECT_FALSE(media::exists(dir + "/" + backup)) << backup << "\n" << e.output;
                    }
                }
                if (!killed && !rolled_later) {
                    EXPECT_FALSE(media::exists(dir + "/" + std::string(list).substr(0, 7) + "$")) << e.output;
                }
            }
            if (!killed && !rolled_later && state_of("LIST.ZU2") != "absent" && state_of("LIST.TXT") != "absent") {
                EXPECT_EQ(state_of("LIST.ZU2"), state_of("LIST.TXT")) << "the failed run left no pair\n" << e.output;
            }
            std::printf("| %s rename %d | %s | %s | %s | %s |\n", killed ? "SIGKILL before" : "renames fail from",
                        static_cast<int>(k), e.exited ? ("status " + std::to_string(e.status)).c_str() : "killed",
                        state_of("LIST.ZU2").c_str(), state_of("LIST.TXT").c_str(),
                        (state_of("LIST.ZU~") + " / " + state_of("LIST.TX~")).c_str());
            // The next run puts a backup back first, and gives a LIST.TX$
            // left between the renames its name, even one that then fails
            // to write its own lists: the two lists are a pair again, the
            // new one where the new LIST.ZU2 was in place.
            const bool zu2_new = state_of("LIST.ZU2") == "new";
            e = run([] { fail_writes_of("LIST.ZU$", 0); });
            EXPECT_EQ(e.shell_status(), 1) << e.output;
            EXPECT_EQ(state_of("LIST.ZU2"), zu2_new ? "new" : "earlier") << e.output;
            EXPECT_EQ(state_of("LIST.TXT"), zu2_new ? "new" : "earlier") << e.output;
            EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"})) << e.output;
        }
    }
    EXPECT_TRUE(kept_as_backup) << "no run stopped with an earlier list under its backup name";
    expect_plain_run_writes_the_new_lists();
}

// In the child: a SIGKILL before the k-th call of the DOS services (a
// rename, a flush, a removal) from the rename of LIST.ZU$ on, while the
// lists take their names; or, for a next run, at its check of the media
// folders, which comes after it has cleared what the stopped run left.
int32_t g_kill_at = -1;
int32_t g_services = -1;

void kill_while_lists_take_their_names(int32_t k) {
    g_kill_at = k;
    faults::before_dos_service = [](const char* service, const char* path) {
        if (g_services < 0 && std::strcmp(service, "rename") == 0 && std::strcmp(path, "LIST.ZU$") == 0) g_services = 0;
        if (g_services >= 0 && g_services++ == g_kill_at) kill(getpid(), SIGKILL);
    };
}

void kill_at_the_media_folder_check() {
    faults::before_find_first = [](const char* pattern) {
        const size_t n = std::strlen(pattern);
        if (n >= 5 && std::strcmp(pattern + n - 5, "\\SONG") == 0) kill(getpid(), SIGKILL);
    };
}

// A run killed at each step of putting the lists in place, on a file
// system with hard links, on one without (FAT), and on one that will not
// rename onto an existing name: once the next run has started, LIST.ZU2
// and LIST.TXT are a pair again, the new one where the new LIST.ZU2 was in
// place (the kill between the two renames is rolled forward).
TEST_F(FaultsListsSwitch, RunKilledWhileTheListsTakeTheirNamesLeavesAPairOnceTheNextRunStarts) {
    struct FileSystem {
        const char* name;
        bool no_links;
        bool refuse_replace;
    };
    const FileSystem systems[] = {{"hard links", false, false}, {"no hard links", true, false},
                                  {"no rename onto a name", false, true}};
    bool rolled_forward = false;
    std::printf("| file system | killed before call | after the kill: LIST.ZU2 / LIST.TXT | once the next run started |\n");
    std::printf("|---|---|---|---|\n");
    for (const FileSystem& fs : systems) {
        const auto switches = [fs] {
            dos_fault_refuse_links(fs.no_links);
            dos_fault_refuse_replace(fs.refuse_replace);
        };
        for (int32_t k = 0; k < 40; ++k) {
            SCOPED_TRACE(std::string(fs.name) + ", killed before call " + std::to_string(k));
            put_old_lists_back();
            faults::Ended e = run([switches, k] {
                switches();
                kill_while_lists_take_their_names(k);
            });
            if (e.exited) {
                // Past the last step: the run went to its end.
                EXPECT_EQ(e.status, 0) << e.output;
                EXPECT_EQ(state_of("LIST.ZU2"), "new");
                EXPECT_EQ(state_of("LIST.TXT"), "new");
                EXPECT_GT(k, 3);
                break;
            }
            ASSERT_TRUE(e.signalled && e.signal == SIGKILL) << e.output;
            const std::string zu2 = state_of("LIST.ZU2");
            const std::string txt = state_of("LIST.TXT");
            for (const char* list : {"LIST.ZU2", "LIST.TXT"}) {
                const std::string state = state_of(list);
                const std::string backup = std::string(list).substr(0, 7) + "~";
                EXPECT_TRUE(state == "earlier" || state == "new" || (state == "absent" && state_of(backup.c_str()) == "earlier"))
                    << list << " " << state;
            }
            if (zu2 == "new" && txt == "earlier") rolled_forward = true;
            e = run([switches] {
                switches();
                kill_at_the_media_folder_check();
            });
            EXPECT_TRUE(e.signalled) << e.output;
            const std::string zu2_next = state_of("LIST.ZU2");
            const std::string txt_next = state_of("LIST.TXT");
            EXPECT_EQ(zu2_next, txt_next) << "not a pair";
            EXPECT_EQ(zu2_next, zu2 == "new" ? "new" : "earlier");
            // The lists' working and backup names are clear; the other
            // working files are the next run's to make anew.
            for (const char* name : {"LIST.ZU$", "LIST.TX$", "LIST.ZU~", "LIST.TX~"}) {
                EXPECT_FALSE(media::exists(dir + "/" + name)) << name;
            }
            std::printf("| %s | %d | %s / %s | %s / %s |\n", fs.name, static_cast<int>(k), zu2.c_str(), txt.c_str(),
                        zu2_next.c_str(), txt_next.c_str());
        }
    }
    EXPECT_TRUE(rolled_forward) << "no kill came between the two renames";
    expect_plain_run_writes_the_new_lists();
}

// The second rename fails, and so does every rename after it, so that the
// earlier LIST.ZU2 cannot be put back: the run says so and leaves the new
// LIST.TX$, which the next run gives its name before anything else.
TEST_F(FaultsListsSwitch, SecondRenameThatCannotBeUndoneIsFinishedByTheNextRun) {
    for (const bool no_links : {false, true}) {
        SCOPED_TRACE(no_links ? "no hard links" : "hard links");
        put_old_lists_back();
        faults::Ended e = run([no_links] {
            dos_fault_refuse_links(no_links);
            dos_fault_fail_renames_after(no_links ? 2 : 1);  // without links LIST.ZU2 first steps aside
        });
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        EXPECT_NE(e.output.find("Can not rename LIST.TX$ to LIST.TXT\n"
                                "LIST.ZU2 was replaced by the new list, LIST.TXT was not\n"
                                "The next run puts the new LIST.TX$ in place of LIST.TXT first\n"),
                  std::string::npos)
            << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), "new");
        EXPECT_EQ(state_of("LIST.TXT"), "earlier");
        EXPECT_EQ(state_of("LIST.TX$"), "new");
        e = run(kill_at_the_media_folder_check);
        EXPECT_EQ(state_of("LIST.ZU2"), "new");
        EXPECT_EQ(state_of("LIST.TXT"), "new");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }
    expect_plain_run_writes_the_new_lists();
}

// A working file that cannot be made: the run says which, ends with
// status 1, keeps the earlier lists and leaves none of its working files,
// those it made before the failure included.
TEST_F(FaultsListsSwitch, WorkingFileThatCannotBeMadeFailsTheRunAndLeavesNoWorkingFile) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"LIST.TMP", "Can not create LIST.TMP"},   {"LIST1.INX", "Can not create LIST1.INX"},
        {"LIST2.INX", "Can not create LIST2.INX\n"}, {"LIST.ZU$", "Can not create LIST.ZU$\n"},
        {"LIST.TX$", "Can not create LIST.TX$\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_old_lists_back();
        const std::string name = c.name;
        const faults::Ended e = run([name] { dos_fault_fail_create_of(name.c_str()); });
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        EXPECT_NE(e.output.find(c.message), std::string::npos) << e.output;
        EXPECT_EQ(e.output.find("Can not create", e.output.find("Can not create") + 1), std::string::npos) << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), "earlier");
        EXPECT_EQ(state_of("LIST.TXT"), "earlier");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"})) << e.output;
    }
    expect_plain_run_writes_the_new_lists();
}

// A working file that cannot be removed at the end is said, and the run
// does not end with status 0 as if all were clean.  The lists are a pair.
TEST_F(FaultsListsSwitch, WorkingFileThatCannotBeRemovedIsSaidAndFailsTheRun) {
    for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX"}) {
        SCOPED_TRACE(name);
        put_old_lists_back();
        const std::string n = name;
        const faults::Ended e = run([n] { dos_fault_fail_delete_of(n.c_str()); });
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        EXPECT_EQ(e.output.find("Can not remove " + n + "\n"), e.output.rfind("Can not remove " + n + "\n"));
        EXPECT_NE(e.output.find("Can not remove " + n + "\n"), std::string::npos) << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), state_of("LIST.TXT"));
        EXPECT_TRUE(media::exists(dir + "/" + n));
        media::remove_tree(dir + "/" + n);
    }
    expect_plain_run_writes_the_new_lists();
}

// A LIST.TX$ left between the renames that cannot be given its name: the
// run says so and writes nothing, so that its own LIST.TX$ never takes the
// place of the whole one; the next run that can rename puts it in place.
TEST_F(FaultsListsSwitch, ListLeftBetweenTheRenamesThatCannotTakeItsNameStopsTheRun) {
    put_old_lists_back();
    media::write_file(dir + "/LIST.ZU2", expected.zu2);
    media::write_file(dir + "/LIST.TX$", expected.txt);
    faults::Ended e = run([] { dos_fault_fail_rename_of("LIST.TX$"); });
    EXPECT_EQ(e.shell_status(), 1) << e.output;
    EXPECT_NE(e.output.find("Can not rename LIST.TX$ to LIST.TXT: LIST.ZU2 is new, LIST.TXT is not\n"),
              std::string::npos)
        << e.output;
    EXPECT_EQ(e.output.find("Scanning"), std::string::npos) << e.output;
    EXPECT_EQ(state_of("LIST.TX$"), "new");
    EXPECT_EQ(state_of("LIST.TXT"), "earlier");
    e = run(kill_at_the_media_folder_check);
    EXPECT_EQ(state_of("LIST.ZU2"), "new");
    EXPECT_EQ(state_of("LIST.TXT"), "new");
    // A LIST.TX$ alone that cannot be the text of the LIST.ZU2 there (too
    // short for its records) is no whole list: removed, not put in place.
    put_old_lists_back();
    media::write_file(dir + "/LIST.TX$", "00001   :HALF");
    e = run(kill_at_the_media_folder_check);
    EXPECT_EQ(state_of("LIST.TXT"), "earlier");
    EXPECT_FALSE(media::exists(dir + "/LIST.TX$"));
    expect_plain_run_writes_the_new_lists();
}

// A list the operator made read-only is not written over, as on DOS; the
// other list is not replaced either, so the two stay a pair.
TEST_F(FaultsListsSwitch, ReadOnlyListIsKeptAndSoIsTheOther) {
    for (const char* read_only : {"LIST.ZU2", "LIST.TXT"}) {
        SCOPED_TRACE(read_only);
        put_old_lists_back();
        ASSERT_EQ(::chmod((dir + "/" + read_only).c_str(), 0444), 0);
        const faults::Ended e = run(nullptr);
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        EXPECT_NE(e.output.find(std::string(read_only) + " is read-only\n"), std::string::npos) << e.output;
        EXPECT_NE(e.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"),
                  std::string::npos)
            << e.output;
        EXPECT_EQ(state_of("LIST.ZU2"), "earlier");
        EXPECT_EQ(state_of("LIST.TXT"), "earlier");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
        // A logged run says why on standard error too.
        const media::RunResult logged = media::run_titlar(dir, {});
        EXPECT_EQ(logged.status, 1);
        EXPECT_EQ(logged.errors, "titlar: " + std::string(read_only) + " is read-only\n");
        ASSERT_EQ(::chmod((dir + "/" + read_only).c_str(), 0644), 0);
    }
    expect_plain_run_writes_the_new_lists();
}

// What a killed run can leave of the lists' names, made by hand: a
// working file of rubbish, a backup beside its list (the new list was in
// place), and a backup alone (the earlier list, moved aside).
TEST_F(FaultsListsSwitch, NextRunClearsWhatAKilledRunLeftOfTheLists) {
    put_old_lists_back();
    media::remove_tree(dir + "/LIST.TXT");
    media::write_file(dir + "/LIST.TX~", OLD_TXT);               // alone: put back
    media::write_file(dir + "/LIST.ZU~", "a stale backup");      // beside LIST.ZU2: removed
    media::write_file(dir + "/LIST.ZU$", "half a new list");     // removed
    media::write_file(dir + "/LIST.TX$", "half a new list too");  // removed
    // The run fails while writing, so what stays is the clearing's work.
    const faults::Ended e = run([] { fail_writes_of("LIST.TX$", 0); });
    EXPECT_EQ(e.shell_status(), 1) << e.output;
    EXPECT_EQ(state_of("LIST.ZU2"), "earlier");
    EXPECT_EQ(state_of("LIST.TXT"), "earlier");
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    expect_plain_run_writes_the_new_lists();
}

}  // namespace
