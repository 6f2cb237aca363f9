// Two runs in one folder: the second refuses at once, before it touches
// any file, and the first completes untouched; a run that was killed holds
// nothing back from the next.  The first run is held still with SIGSTOP
// while the second runs, so the folder can be compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

class FaultsTwoRuns : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        // Enough songs that the run is still scanning when its first
        // output reaches the pipe (the console writes at most every 33 ms).
        for (int i = 0; i < 30000; ++i) {
            const std::string code = std::to_string(100000 + i);
            library.add("SONG\\F" + std::to_string(i % 10), code + ".MID");
            library.add("LYRICS\\F" + std::to_string(i % 10), code + ".LYR", "TITLE " + code + "\r\n");
        }
        media::write_library(dir, library);
        expected = media::model_lists(library, media::dos_folder_of(dir));
    }
    void TearDown() override { media::remove_tree(dir); }

    // Starts a run and holds it still once it has made its working files.
    faults::Run started_and_stopped() {
        faults::Run run = faults::start_binary(dir, {});
        EXPECT_TRUE(faults::wait_for_output(run, "Scanning MIDI files", 60000)) << run.output;
        kill(run.pid, SIGSTOP);
        return run;
    }

    void expect_whole(const faults::Ended& e) {
        EXPECT_FALSE(e.hung);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        EXPECT_EQ(e.output.find("Another TITLAR run"), std::string::npos);
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }

    std::string dir;
    Library library;
    media::ExpectedLists expected;
};

TEST_F(FaultsTwoRuns, SecondRunRefusesBeforeTouchingAFileAndTheFirstCompletes) {
    faults::Run first = started_and_stopped();
    const std::string before = faults::snapshot(dir);
    ASSERT_NE(before.find("LIST.TMP"), std::string::npos);

    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"/g"}}) {
        faults::Run second = faults::start_binary(dir, args);
        const faults::Ended refused = faults::finish(second, 60000);
        ASSERT_FALSE(refused.hung);
        EXPECT_EQ(refused.shell_status(), 1) << refused.output;
        EXPECT_NE(refused.output.find("Another TITLAR run is using this folder"), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("Scanning"), std::string::npos) << refused.output;
        EXPECT_EQ(faults::snapshot(dir), before) << "the refused run changed the folder";
    }

    kill(first.pid, SIGCONT);
    expect_whole(faults::finish(first, 120000));
}

TEST_F(FaultsTwoRuns, KilledRunHoldsNothingBackFromTheNext) {
    faults::Run first = started_and_stopped();
    kill(first.pid, SIGKILL);
    const faults::Ended killed = faults::finish(first, 60000);
    ASSERT_TRUE(killed.signalled);
    EXPECT_TRUE(media::exists(dir + "/LIST.TMP"));  // what a killed run leaves

    faults::Run next = faults::start_binary(dir, {});
    expect_whole(faults::finish(next, 120000));
    // And a run that ended as it should leaves no lock behind either.
    faults::Run after = faults::start_binary(dir, {});
    expect_whole(faults::finish(after, 120000));
}

}  // namespace
