// Path forming at its limits.  A drive root cannot be reached end to end
// without a FAT mount, so the joins are checked here.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/song_record.h"

namespace {

TEST(CataloguePaths, JoinAddsOneBackslashAndRefusesWhatWouldNotFit) {
    struct Case {
        std::string folder;
        std::string name;
        const char* joined;  // nullptr: does not fit
    };
    const std::string folder_122 = "C:\\" + std::string(119, 'A');
    const Case cases[] = {
        {"C:\\KARAOKE", "SONG", "C:\\KARAOKE\\SONG"},
        {"C:\\", "SONG", "C:\\SONG"},  // at the drive root no "C:\\\\SONG"
        {folder_122, "X.MID", nullptr},
    };
    for (const Case& c : cases) {
        char out[128];
        const int16_t fits = song_path_join(out, sizeof out, c.folder.c_str(), c.name.c_str());
        if (c.joined == nullptr) {
            EXPECT_EQ(fits, 0) << c.folder.size() + 1 + c.name.size();
            EXPECT_STREQ(out, "");
        } else {
            EXPECT_EQ(fits, 1);
            EXPECT_STREQ(out, c.joined);
        }
    }
    // 127 characters fit, 128 do not.
    char out[128];
    EXPECT_EQ(song_path_join(out, sizeof out, folder_122.c_str(), "X.M"), 1);
    EXPECT_EQ(std::string(out).size(), 126u);
    EXPECT_EQ(song_path_join(out, sizeof out, folder_122.c_str(), "XX.M"), 1);
    EXPECT_EQ(song_path_join(out, sizeof out, folder_122.c_str(), "XXX.M"), 0);
}

TEST(CataloguePaths, StoredPathDropsTheDriveAlsoAtTheRoot) {
    char out[128];
    EXPECT_EQ(song_stored_path(out, sizeof out, "C:\\SONG", "00042.MID", 2), 15);
    EXPECT_STREQ(out, "\\SONG\\00042.MID");
    EXPECT_EQ(song_stored_path(out, sizeof out, "C:\\KARAOKE\\SONG\\POP", "00042.MID", 2), 27);
    EXPECT_STREQ(out, "\\KARAOKE\\SONG\\POP\\00042.MID");
}

}  // namespace
