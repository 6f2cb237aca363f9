// A folder listing that fails (an I/O error) at each media folder and
// subfolder, and below them: the folder is named with the system's
// reason, the run ends with status 1, the earlier lists stay, and no
// working file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "dos/dos.h"
#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

// Runs the program in a child process once for each folder whose listing is made to fail, and
// checks that the failure is told once and costs nothing already on disk. The fixture gives the
// test its own temporary folder, removed afterwards even when an assertion ends the test early.
// One library serves all the passes, while the two lists are written afresh before each, so no
// pass depends on what the one before left.
class FaultsFolders : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }
    std::string dir;
};

// The folder whose listing fails, for the child's set-up.
std::string g_failing;

TEST_F(FaultsFolders, FailingListingAtEachFolderIsNamedAndKeepsTheLists) {
    Library library;
    for (const char* folder : {"", "\\F1", "\\F2"}) {
        for (int i = 1; i <= 3; ++i) {
            // Codes differ between folders but keep five characters: file 2 is 00002 at the top
            // and F1002 in \F1.
            const std::string code = std::string(folder).empty() ? "0000" + std::to_string(i)
                                                                 : std::string(folder).substr(1) + "00" + std::to_string(i);
            library.add(std::string("SONG") + folder, code + ".MID");
            library.add(std::string("LYRICS") + folder, code + ".LYR", "TITLE " + code + "\r\n");
            library.add(std::string("CURSOR") + folder, code + ".CUR");
        }
    }
    // Makes the folder that the last failing case below needs.
    library.add_hidden("SONG/F1/DEEP/00009.MID");
    media::write_library(dir, library);
    const std::string root = media::dos_folder_of(dir).substr(2);
    std::printf("| listing that fails | status | console line | lists afterwards |\n|---|---|---|---|\n");
    for (const char* failing : {"SONG", "SONG/F1", "LYRICS", "LYRICS/F2", "CURSOR", "CURSOR/F1", "SONG/F1/DEEP"}) {
        SCOPED_TRACE(failing);
        media::write_file(dir + "/LIST.ZU2", "EARLIER");
        media::write_file(dir + "/LIST.TXT", "EARLIER");
        // Set before the run starts, because the set-up lambda captures nothing and reads this
        // global.
        g_failing = failing;
        faults::Run run = faults::start_in_process(dir, {}, [] { dos_fault_fail_listings(g_failing.c_str(), EIO); });
        const faults::Ended e = faults::finish(run, 60000);
        ASSERT_FALSE(e.hung);
        std::string shown = failing;
        // The fault switch takes SONG/F1, while the message shows SONG\F1.
        std::replace(shown.begin(), shown.end(), '/', '\\');
        const std::string line = "Can not read folder [" + root + "\\" + shown + "]: input/output error";
        EXPECT_EQ(e.shell_status(), 1) << e.output;
        size_t named = 0;
        // Counts every occurrence, so a message printed twice fails as well as a missing one.
        for (size_t at = e.output.find(line + "\n"); at != std::string::npos; at = e.output.find(line + "\n", at + 1)) {
            ++named;
        }
        EXPECT_EQ(named, 1u) << e.output;
        EXPECT_NE(e.output.find("LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n"),
                  std::string::npos)
            << e.output;
        EXPECT_EQ(media::read_file(dir + "/LIST.ZU2"), "EARLIER");
        EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), "EARLIER");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"})) << e.output;
        const std::vector<std::string> report = media::report_lines(dir);
        EXPECT_EQ(std::count(report.begin(), report.end(), line), 1);
        // One even when SONG itself fails: the subfolders below it, never reached, are not
        // counted.
        EXPECT_EQ(std::count(report.begin(), report.end(), std::string("Folders not read: 1")), 1);
        std::printf("| %s | %d | %s | earlier lists kept |\n", failing, e.shell_status(), line.c_str());
    }
}

}  // namespace
