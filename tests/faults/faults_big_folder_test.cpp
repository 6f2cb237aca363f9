// 200,000 songs in one folder: every one listed, in order, with the count
// shown in full.  Slow (a ctest label of its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

TEST(FaultsBigFolder, TwoHundredThousandSongsInOneFolderAreAllListed) {
    constexpr int SONGS = 200000;
    const std::string dir = media::make_temp_folder();
    for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) ::mkdir((dir + "/" + kind).c_str(), 0755);
    // Every 100th song has a lyrics file; the titles run backwards, so the
    // titled songs come out in the reverse of their codes, then the
    // untitled ones in the order of their files.
    for (int i = 0; i < SONGS; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "S%07d", i);
        const int fd = ::open((dir + "/SONG/" + code + ".MID").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (i % 100 == 0) {
            char title[32];
            std::snprintf(title, sizeof title, "T%07d\r\n", SONGS - i);
            media::write_file(dir + "/LYRICS/" + code + ".LYR", title);
        }
    }
    std::string expected;
    for (int i = SONGS - 100; i >= 0; i -= 100) {
        char line[64];
        std::snprintf(line, sizeof line, "S%07d:T%07d->\r\n", i, SONGS - i);
        expected += line;
    }
    for (int i = 0; i < SONGS; ++i) {
        if (i % 100 == 0) continue;
        char line[32];
        std::snprintf(line, sizeof line, "S%07d:\r\n", i);
        expected += line;
    }

    faults::Run run = faults::start_binary(dir, {});
    const faults::Ended e = faults::finish(run, 1500000);
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.shell_status(), 0) << e.output;
    EXPECT_NE(e.output.find("200000 --> MIDI OK"), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("02000 --> LYRICS OK"), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("200000 --> Write OK"), std::string::npos) << e.output;
    EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected), "");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/LIST.ZU2").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(SONGS) * 256);
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    std::printf("peak resident set of the run: %ld KB\n", e.max_rss_kb);
    media::remove_tree(dir);
}

}  // namespace
