// titlar on a slow card: the same library on the local disk and seen
// through the slow card (bench/card/slow_card, a FUSE file system that
// answers each open, read and folder read after a delay) must give the
// same lists, byte for byte, whether the card serves many requests at once
// or one at a time.  Where FUSE cannot be used (no /dev/fuse, no
// fusermount3, no right to mount) the program says why and ends with 77,
// which CTest counts as skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/catalogue/media_library.h"

namespace {

constexpr int DELAY_US = 20;

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Mounts the slow card over source at mountpoint; the file system has
// taken over the mount point when the program returns.
bool mount_card(const std::string& source, const std::string& mountpoint, bool serial) {
    mkdir(mountpoint.c_str(), 0755);
    std::vector<std::string> args{SLOW_CARD_BINARY, "--delay=" + std::to_string(DELAY_US), source, mountpoint};
    if (serial) args.push_back("-s");
    return run(args) == 0;
}

void unmount_card(const std::string& mountpoint) { run({"fusermount3", "-u", mountpoint}); }

// Why the slow card cannot be used here, or "".
std::string why_no_card() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
    if (run({"fusermount3", "--version"}) != 0) return "no fusermount3";
    const std::string dir = media::make_temp_folder();
    mkdir((dir + "/source").c_str(), 0755);
    std::string why;
    if (mount_card(dir + "/source", dir + "/card", false)) {
        unmount_card(dir + "/card");
    } else {
        why = "the slow card cannot be mounted here";
    }
    media::remove_tree(dir);
    return why;
}

// A library of a few hundred songs in SONG, LYRICS and CURSOR and some of
// their subfolders, one of them Thai, one holding enough files that the
// kernel asks for its entries page by page; some songs without lyrics or
// cursor files, a code found twice, and a lyrics file with no song.
media::Library card_library(uint32_t seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> subfolders = {"", "\\POP", "\\\xe0\xb8\xa5\xe0\xb8\xb9\xe0\xb8\x81", "\\OLD"};
    media::Library library;
    for (int i = 0; i < 400; ++i) {
        char code[16];
        snprintf(code, sizeof code, "%05d", i * 7919 % 100000);
        // Most files in one folder, so that it spans several pages.
        const auto folder = [&] { return random() % 3 == 0 ? subfolders[random() % subfolders.size()] : "\\POP"; };
        library.add("SONG" + folder(), std::string(code) + ".MID", "MThd");
        std::string title;
        for (size_t n = 4 + random() % 50; title.size() < n;) title += static_cast<char>(0xA1 + random() % 46);
        if (random() % 8 != 0) {
            library.add("LYRICS" + folder(), std::string(code) + ".LYR", title + "\r\nsinger " + code + "\r\nla la\r\n");
        }
        if (random() % 5 != 0) library.add("CURSOR" + folder(), std::string(code) + ".CUR", std::string(32, '\x01'));
    }
    library.add("SONG\\NEW", "00000.MID", "MThd");  // the code of the first song again
    library.add("LYRICS", "99999X.LYR", "no song\r\n");
    return library;
}

size_t songs_of(const media::Library& library) {
    size_t n = 0;
    for (const media::MediaFile& f : library.files) n += f.name.size() > 4 && f.name.ends_with(".MID");
    return n;
}

struct CardCase {
    const char* name;
    bool serial;
};
void PrintTo(const CardCase& c, std::ostream* out) { *out << c.name; }

class CardLists : public ::testing::TestWithParam<CardCase> {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override {
        if (mounted) unmount_card(dir + "/CARD");
        media::remove_tree(dir);
    }
    std::string dir;
    bool mounted = false;
};

TEST_P(CardLists, SameAsOnTheLocalDisk) {
    const uint32_t seed = media::test_seed();
    const media::Library library = card_library(seed);
    media::write_library(dir + "/LOCAL", library);
    media::write_library(dir + "/SOURCE", library);

    const media::RunResult local = media::run_titlar(dir + "/LOCAL", {"--root=."});
    // 3: the code found twice is named, the lists are whole.
    ASSERT_EQ(local.status, 3) << local.output << local.errors;
    const std::string zu2 = media::read_file(dir + "/LOCAL/LIST.ZU2");
    const std::string txt = media::read_file(dir + "/LOCAL/LIST.TXT");
    ASSERT_EQ(zu2.size(), 256 * songs_of(library));

    ASSERT_TRUE(mount_card(dir + "/SOURCE", dir + "/CARD", GetParam().serial));
    mounted = true;
    const media::RunResult card = media::run_titlar(dir + "/CARD", {"--root=."});
    EXPECT_EQ(card.status, local.status) << card.output << card.errors;
    EXPECT_EQ(media::read_file(dir + "/CARD/LIST.ZU2"), zu2);
    EXPECT_EQ(media::read_file(dir + "/CARD/LIST.TXT"), txt);
    unmount_card(dir + "/CARD");
    mounted = false;

    // What was written through the card is on the disk under it.
    EXPECT_EQ(media::read_file(dir + "/SOURCE/LIST.ZU2"), zu2);
    EXPECT_EQ(media::read_file(dir + "/SOURCE/LIST.TXT"), txt);
}

INSTANTIATE_TEST_SUITE_P(Card, CardLists,
                         ::testing::Values(CardCase{"ManyRequestsAtOnce", false}, CardCase{"OneRequestAtATime", true}),
                         [](const ::testing::TestParamInfo<CardCase>& c) { return std::string(c.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string why = why_no_card();
    if (!why.empty()) {
        printf("skipped: %s\n", why.c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
