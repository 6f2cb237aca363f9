// A real FAT32 card: an image made with mkfs.vfat and mounted through FUSE
// with fusefat; and a real exFAT card, made with mkfs.exfat on a loop
// device and mounted with exfat-fuse, which shows as "fuseblk" like NTFS
// and is told apart by its device.  The card's mount point is the drive root, so the stored
// paths start at the card's top folder, byte for byte as for the same
// library on the local disk with --root naming its top folder.  Skipped
// where the tools or FUSE are not there (a container without /dev/fuse).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/catalogue/media_library.h"

namespace {

using media::Library;

// Runs a command line through the shell, its output thrown away; true on status 0.
bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool mounted_at(const std::string& folder) {
    const std::string table = media::read_file("/proc/self/mountinfo");
    return table.find(" " + folder + " ") != std::string::npos;
}

class CatalogueCard : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        card = dir + "/CARD";
        ASSERT_EQ(::mkdir(card.c_str(), 0700), 0);
        if (!shell("command -v mkfs.vfat") || !shell("command -v fusefat") || !shell("command -v fusermount") ||
            ::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no mkfs.vfat, fusefat or FUSE here";
        }
        const std::string image = dir + "/card.img";
        ASSERT_TRUE(shell("truncate -s 64M " + image + " && mkfs.vfat -F 32 -n CARD " + image));
        if (!shell("fusefat -o rw+ " + image + " " + card) || !mounted_at(card)) {
            GTEST_SKIP() << "fusefat could not mount the card here";
        }
    }
    void TearDown() override {
        if (mounted_at(card)) shell("fusermount -u " + card);
        media::remove_tree(dir);
    }
    std::string dir;
    std::string card;
};

Library card_library() {
    Library library;
    for (int i = 0; i < 40; ++i) {
        const std::string code = std::to_string(10000 + i);
        const std::string folder = i % 2 == 0 ? "" : "\\POP";
        library.add("SONG" + folder, code + ".MID");
        library.add("LYRICS" + folder, code + ".LYR", "TITLE " + std::to_string(i * 7 % 40) + "\r\n");
        if (i % 3 == 0) library.add("CURSOR" + folder, code + ".CUR");
    }
    return library;
}

TEST_F(CatalogueCard, StoredPathsStartAtTheCardsRoot) {
    const Library library = card_library();
    const std::string on_card = card + "/KARAOKE";
    media::write_library(on_card, library);
    const media::RunResult run = media::run_titlar(on_card, {});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    const std::string zu2 = media::read_file(on_card + "/LIST.ZU2");
    const media::ExpectedLists expected = media::model_lists(library, "C:\\KARAOKE");
    EXPECT_TRUE(zu2 == expected.zu2) << "the stored paths do not start at the card's root";
    EXPECT_EQ(media::read_file(on_card + "/LIST.TXT"), expected.txt);
    ASSERT_GE(zu2.size(), 256u);
    EXPECT_EQ(zu2.substr(69, 14), "\\KARAOKE\\SONG\\");

    // The same library on the local disk, its top folder named with --root.
    const std::string local = dir + "/LOCAL/KARAOKE";
    media::write_library(local, library);
    const media::RunResult rooted = media::run_titlar(local, {"--root=" + dir + "/LOCAL"});
    EXPECT_EQ(rooted.status, 0) << rooted.output;
    EXPECT_TRUE(media::read_file(local + "/LIST.ZU2") == zu2);
    EXPECT_EQ(media::read_file(local + "/LIST.TXT"), media::read_file(on_card + "/LIST.TXT"));

    // A second run on the card replaces the lists there: FAT has no hard
    // links, so the earlier list steps aside while the new one takes its
    // name, and nothing of that is left.
    // (fusefat does not truncate a file opened with O_TRUNC: made anew.)
    std::remove((on_card + "/LYRICS/10000.LYR").c_str());
    media::write_file(on_card + "/LYRICS/10000.LYR", "RETITLED\r\n");
    const media::RunResult again = media::run_titlar(on_card, {});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(media::read_file(on_card + "/LIST.TXT").rfind("10000   :RETITLED", 0), 0u) << again.output;
    for (const char* name : {"LIST.ZU~", "LIST.TX~", "LIST.ZU$", "LIST.TX$", "LIST.TMP", "LIST1.INX", "LIST2.INX"}) {
        EXPECT_FALSE(media::exists(on_card + "/" + name)) << name;
    }
}

// A folder on the card whose name has no 8.3 form: the player could not
// open a path through it, so the run is refused, naming it.
TEST_F(CatalogueCard, FolderWithoutAnEightThreeNameOnTheCardIsRefused) {
    const std::string work = card + "/My Karaoke/KARAOKE";
    media::write_library(work, card_library());
    const media::RunResult run = media::run_titlar(work, {});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.errors, "titlar: The folder [" + card + "/My Karaoke] has no DOS 8.3 name\n");
    EXPECT_FALSE(media::exists(work + "/LIST.ZU2"));
}

// exFAT through exfat-fuse: a "fuseblk" mount whose device holds exFAT.
class CatalogueExfatCard : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        card = dir + "/CARD";
        ASSERT_EQ(::mkdir(card.c_str(), 0700), 0);
        if (!shell("command -v mkfs.exfat") || !shell("command -v mount.exfat-fuse") || !shell("command -v losetup") ||
            ::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no mkfs.exfat, exfat-fuse, losetup or FUSE here";
        }
        const std::string image = dir + "/card.img";
        ASSERT_TRUE(shell("truncate -s 64M " + image + " && mkfs.exfat " + image));
        FILE* p = ::popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
        char line[256] = {};
        if (p != nullptr) {
            if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
            ::pclose(p);
        }
        loop = line;
        while (!loop.empty() && loop.back() == '\n') loop.pop_back();
        if (loop.empty()) GTEST_SKIP() << "no loop device here";
        if (!shell("mount.exfat-fuse " + loop + " " + card) || !mounted_at(card)) {
            GTEST_SKIP() << "exfat-fuse could not mount the card here";
        }
    }
    void TearDown() override {
        if (mounted_at(card)) shell("umount " + card + " || fusermount -u " + card);
        if (!loop.empty()) shell("losetup -d " + loop);
        media::remove_tree(dir);
    }
    std::string dir;
    std::string card;
    std::string loop;
};

TEST_F(CatalogueExfatCard, StoredPathsStartAtTheCardsRoot) {
    ASSERT_NE(media::read_file("/proc/self/mountinfo").find(" " + card + " rw"), std::string::npos);
    const Library library = card_library();
    const std::string on_card = card + "/KARAOKE";
    media::write_library(on_card, library);
    const media::RunResult run = media::run_titlar(on_card, {});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(media::read_file(on_card + "/LIST.ZU2") == media::model_lists(library, "C:\\KARAOKE").zu2)
        << "the stored paths do not start at the card's root";
}

}  // namespace
