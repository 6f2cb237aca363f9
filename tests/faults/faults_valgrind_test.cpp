// The whole program once under valgrind's memcheck, over a library of a
// few hundred songs with every kind of file, subfolders, Thai titles,
// duplicate codes and names the DOS view cannot show: no error, no leak,
// and the lists of the model.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

TEST(FaultsValgrind, WholeRunHasNoMemoryErrorsOrLeaks) {
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind here";
    const std::string dir = media::make_temp_folder();
    media::Library library;
    for (int i = 0; i < 300; ++i) {
        const std::string code = std::to_string(60000 + i);
        const std::string folder = i % 3 == 0 ? "" : "\\V" + std::to_string(i % 5);
        library.add("SONG" + folder, code + ".MID");
        // Thai titles with a leading vowel, ASCII ones, and long ones.
        const std::string title = i % 4 == 0 ? std::string("\xe0\xa1\xd2\xc3 ") + std::to_string(i)
                                : i % 4 == 1 ? "SONG " + std::to_string(300 - i)
                                : i % 4 == 2 ? std::to_string(i) + std::string(70, static_cast<char>('A' + i % 26))
                                             : "";
        if (i % 7 != 0) library.add("LYRICS" + folder, code + ".LYR", title + "\r\nLINE TWO\r\n");
        if (i % 2 == 0) library.add("CURSOR" + folder, code + ".CUR");
    }
    library.add("SONG\\V2", "60001.MID");  // a duplicate code in another folder
    library.add_hidden("SONG/My Song.mid");
    media::write_library(dir, library);
    const media::ExpectedLists expected = media::model_lists(library, media::dos_folder_of(dir));

    const std::string log = dir + ".valgrind";
    const std::string command = "cd '" + dir + "' && valgrind --error-exitcode=99 --leak-check=full --quiet --log-file='" +
                                log + "' '" + TITLAR_BINARY + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << media::read_file(log);  // "My Song.mid" is left out
    EXPECT_EQ(media::read_file(log), "");
    EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
    EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
    std::remove(log.c_str());
    media::remove_tree(dir);
}

}  // namespace
