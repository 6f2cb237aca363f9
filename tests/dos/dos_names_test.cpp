// The DOS view of names as pure functions: each table of cases goes through
// one assertion helper.
#include "dos/dos.h"
#include "dos/mount.h"
#include "dos/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct NameCase {
    const char* input;
    const char* expected;  // the form written, or "1"/"0" for yes-no results
    int result;
};

void expect_case(const char* what, const NameCase& c, const std::string& got_text, int got_result) {
    EXPECT_EQ(got_text, c.expected) << what << " of " << ::testing::PrintToString(std::string(c.input));
    EXPECT_EQ(got_result, c.result) << what << " of " << ::testing::PrintToString(std::string(c.input));
}

TEST(DosNames, Tis620FromUtf8) {
    const NameCase cases[] = {
        {"song.mid", "song.mid", 1},
        {"\xE0\xB8\x81", "\xA1", 1},                  // U+0E01, the first Thai letter
        {"\xE0\xB9\x9B", "\xFB", 1},                  // U+0E5B, the last
        {"\xE0\xB8\xBF", "\xDF", 1},                  // U+0E3F baht sign
        {"\xE0\xB8\xBA", "\xDA", 1},                  // U+0E3A
        {"\xE0\xB8\xBB", "?", 0},                     // U+0E3B unassigned
        {"\xE0\xB9\x9C", "?", 0},                     // U+0E5C, past the block
        {"caf\xC3\xA9.mid", "caf?.mid", 0},           // e acute has no TIS-620 form
        {"\xF0\x9F\x8E\xA4x", "?x", 0},               // a four-byte character is one '?'
        {"a\xFF" "b", "a?b", 0},                      // a byte that starts nothing
        {"a\xE0\xB8", "a??", 0},                      // a character cut short
        {"\xC0\xAF", "??", 0},                        // an overlong '/'
        {"\xED\xA0\x80", "???", 0},                   // a surrogate
        {"", "", 1},
    };
    for (const NameCase& c : cases) {
        char out[64];
        const int r = dos_tis620_from_utf8(c.input, out, sizeof out);
        expect_case("tis620_from_utf8", c, out, r);
    }
    // A form that does not fit is cut and reported as not mapped.
    char small[4];
    EXPECT_EQ(dos_tis620_from_utf8("abcdef", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
}

TEST(DosNames, Tis620ToUtf8) {
    const NameCase cases[] = {
        {"ABC", "ABC", 3},
        {"\xA1", "\xE0\xB8\x81", 3},
        {"\xFB", "\xE0\xB9\x9B", 3},
        {"\xDF", "\xE0\xB8\xBF", 3},
        {"\x80", "\xEF\xBF\xBD", 3},                  // undefined bytes never pass through
        {"\x9B", "\xEF\xBF\xBD", 3},
        {"\xA0", "\xEF\xBF\xBD", 3},
        {"\xDB", "\xEF\xBF\xBD", 3},
        {"\xDE", "\xEF\xBF\xBD", 3},
        {"\xFC", "\xEF\xBF\xBD", 3},
        {"\xFF", "\xEF\xBF\xBD", 3},
        {"a\xA1z", "a\xE0\xB8\x81z", 5},
    };
    for (const NameCase& c : cases) {
        char out[64];
        const size_t n = dos_tis620_to_utf8(c.input, out, sizeof out);
        expect_case("tis620_to_utf8", c, out, static_cast<int>(n));
    }
    // Never a character cut in half at the end of the buffer.
    char small[5];
    EXPECT_EQ(dos_tis620_to_utf8("a\xA1\xA1", small, sizeof small), 4u);
    EXPECT_STREQ(small, "a\xE0\xB8\x81");
}

TEST(DosNames, EightThree) {
    const NameCase cases[] = {
        {"A", "", 1},
        {"00042.MID", "", 1},
        {"ABCDEFGH.MID", "", 1},
        {"abcdefgh.m", "", 1},
        {"!#$%&'()", "", 1},
        {"-@^_`{}~.A1", "", 1},
        {"\xA1\xB2\xFF.\x80", "", 1},
        {"ABCDEFGHI", "", 0},          // base of 9
        {"A.MIDI", "", 0},             // extension of 4
        {".MID", "", 0},               // no base
        {"A.", "", 0},                 // a dot needs an extension
        {"A.B.C", "", 0},              // a second dot
        {"MY SONG", "", 0},
        {"A+B", "", 0},
        {"A,B", "", 0},
        {"A[1]", "", 0},
        {"A\tB", "", 0},
        {"", "", 0},
        {".", "", 0},
        {"..", "", 0},
    };
    for (const NameCase& c : cases) expect_case("is_83", c, "", dos_name_is_83(c.input));
}

TEST(DosNames, Shown) {
    const NameCase cases[] = {
        {"song.mid", "SONG.MID", 1},
        {"Abc", "ABC", 1},
        {"\xE0\xB8\x81\xE0\xB8\x82.lyr", "\xA1\xA2.LYR", 1},
        {"My Song.mid", "MY SONG.MID", 0},        // upper-cased as it stands
        {"caf\xC3\xA9", "CAF?", 0},
        {"verylongname.mid", "VERYLONGNAME.MID", 0},
        // Not UTF-8 but TIS-620 letters, as a card mounted without
        // character translation names them: taken as they stand.
        {"\xE0\xBE\xC5\xA7.mid", "\xE0\xBE\xC5\xA7.MID", 1},
        {"\xA1.lyr", "\xA1.LYR", 1},
        {"\xFB\xA1z", "\xFB\xA1Z", 1},
        {"\xE0\xBE\xC5\xA7\xE0\xBE\xC5\xA7\xA1.mid", "\xE0\xBE\xC5\xA7\xE0\xBE\xC5\xA7\xA1.MID", 0},  // nine: too long
        {"\xDB.mid", "?.MID", 0},       // a byte TIS-620 leaves undefined: no TIS-620 name
        {"\xA1\xFF.mid", "??.MID", 0},
        {"\xA0.mid", "?.MID", 0},
        {"\xC3\xA1.mid", "?.MID", 0},  // valid UTF-8 (a-acute) is read as UTF-8
    };
    for (const NameCase& c : cases) {
        char out[64];
        const int r = dos_name_shown(c.input, out, sizeof out);
        expect_case("shown", c, out, r);
    }
}

TEST(DosNames, WildcardMatch) {
    struct MatchCase {
        const char* pattern;
        const char* name;
        int matches;
    };
    const MatchCase cases[] = {
        {"*.*", "SONG.MID", 1},
        {"*.*", "README", 1},
        {"*.*", ".", 1},
        {"*.*", "..", 1},
        {"*.MID", "00042.MID", 1},
        {"*.MID", "00042.mid", 1},               // letter case aside
        {"*.mid", "00042.MID", 1},
        {"*.MID", "00042.MI", 0},
        {"*.MID", "00042.MIDI", 0},
        {"*.MID", "MID", 0},
        {"*.MID", ".", 0},
        {"*.MID", "..", 0},
        {"SONG", "SONG", 1},                     // no wildcard: one exact name
        {"SONG", "song", 1},
        {"SONG", "SONGS", 0},
        {"SONG", "SONG.TXT", 0},
        {"SONG", "SON", 0},
        {"*", "README", 1},                      // DOS: "*" finds names without extension
        {"*", "A.MID", 0},
        {"*.", "README", 1},
        {"*.", "A.MID", 0},
        {"*.", ".", 1},
        {"*.MID", "00042.", 0},
        {"A?.MID", "AB.MID", 1},
        {"A?.MID", "A.MID", 1},                  // '?' takes the blank after a short name
        {"A?C.MID", "AC.MID", 0},
        {"???.*", "AB.X", 1},
        {"???.*", "ABCD.X", 0},
        {"0004?.*", "00042.LYR", 1},
        {"*2.MID", "00042.MID", 1},
        {"*2.MID", "00043.MID", 0},
        {"\xA1*.LYR", "\xA1\xB2.LYR", 1},
        {"\xA1*.LYR", "\xA2\xB2.LYR", 0},
        {"*.MID", "MY SONG.MID", 1},             // the forms of names DOS cannot show
        {"*.MID", "MY.SONG.MID", 1},
        {".", ".", 1},
        {"..", "..", 1},
        {".", "..", 0},
        {"", "A", 0},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches)
            << "pattern " << ::testing::PrintToString(std::string(c.pattern)) << " name "
            << ::testing::PrintToString(std::string(c.name));
    }
}

TEST(DosNames, Order) {
    // Shown names in byte order, bytes taken as unsigned: TIS-620 letters
    // come after every ASCII name, and a shorter name before its extensions.
    const char* in_order[] = {"!A", "00042.MID", "0004A", "A", "A.MID", "AB", "_Z", "~", "\xA1", "\xA1\xA1", "\xFB"};
    const size_t n = sizeof in_order / sizeof in_order[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const int c = dos_name_compare(in_order[i], in_order[j]);
            EXPECT_EQ(c < 0, i < j) << in_order[i] << " vs " << in_order[j];
            EXPECT_EQ(c == 0, i == j) << in_order[i] << " vs " << in_order[j];
        }
    }
}

TEST(DosNames, MountTable) {
    // Lines as the kernel writes them; 0:50 is a card, 0:60 a card mounted
    // at a path with a space and a backslash in it.
    const char* table =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 28 0:40 / /home rw,relatime shared:5 - ext4 /dev/vdb rw\n"
        "50 40 8:17 / /media/ann/CARD rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
        "60 40 8:33 / /media/ann/MY\\040CARD\\134X rw - exfat /dev/sdc1 rw\n"
        "61 40 8:49 / /media/ann/OLD rw - msdos /dev/sdd1 rw\n"
        "62 40 8:50 / /media/ann/OLD rw - ext4 /dev/sdd2 rw\n"   // mounted over the msdos one
        "63 40 0:70 / /media/ann/FUSE rw - fuse.fusefat /tmp/card.img rw,user_id=0\n"
        "64 40 0:71 / /media/ann/EXF rw - fuse.exfat /dev/sdf1 rw\n"
        "65 40 0:72 / /media/ann/FAT rw - fuse.fat card.img rw\n"
        "66 40 8:81 / /media/ann/BLK rw - fuseblk /dev/sdg1 rw,user_id=0\n"
        "67 40 0:73 / /media/ann/SSH rw - fuse.sshfs ann@host: rw\n"
        "70 28 8:65 / /mnt/usb rw - vfat /dev/sde1 rw";          // no line break at the end
    struct MountCase {
        const char* path;
        const char* root;
    };
    const MountCase cases[] = {
        {"/home/ann/karaoke", "/"},
        {"/media/ann/CARD/KARAOKE", "/media/ann/CARD"},
        {"/media/ann/CARD", "/media/ann/CARD"},
        {"/media/ann/CARDS/KARAOKE", "/"},                 // a longer name is not below it
        {"/media/ann/MY CARD\\X/SONGS", "/media/ann/MY CARD\\X"},
        {"/media/ann/OLD/x", "/"},
        {"/mnt/usb/a/b", "/mnt/usb"},
        {"/media/ann/FUSE/KARAOKE", "/media/ann/FUSE"},
        {"/media/ann/EXF/KARAOKE", "/media/ann/EXF"},
        {"/media/ann/FAT/KARAOKE", "/media/ann/FAT"},
        {"/media/ann/BLK/KARAOKE", "/"},  // fuseblk: NTFS as often as FAT; the device says
        {"/media/ann/SSH/KARAOKE", "/"},
        {"/", "/"},
    };
    for (const MountCase& c : cases) {
        char root[256];
        ASSERT_EQ(dos_mount_drive_root(table, c.path, root, sizeof root), 0) << c.path;
        EXPECT_STREQ(root, c.root) << c.path;
    }
    // A fuseblk mount is a card when its device holds FAT or exFAT.
    for (const char* device_fs : {"vfat", "exfat", "fat32"}) {
        char root[256];
        ASSERT_EQ(dos_mount_drive_root(table, "/media/ann/BLK/K", root, sizeof root, device_fs), 0);
        EXPECT_STREQ(root, "/media/ann/BLK") << device_fs;
    }
    for (const char* device_fs : {"ntfs", ""}) {
        char root[256];
        ASSERT_EQ(dos_mount_drive_root(table, "/media/ann/BLK/K", root, sizeof root, device_fs), 0);
        EXPECT_STREQ(root, "/") << device_fs;
    }
    DosMount m;
    ASSERT_EQ(dos_mount_of(table, "/media/ann/BLK/K", &m), 0);
    EXPECT_EQ(m.source, "/dev/sdg1");
    EXPECT_EQ(m.major_number, 8u);
    EXPECT_EQ(m.minor_number, 81u);
    char root[256];
    EXPECT_EQ(dos_mount_drive_root("", "/x", root, sizeof root), 0);   // no table: the whole tree
    EXPECT_STREQ(root, "/");
    EXPECT_EQ(dos_mount_drive_root("garbage\n\n1 2 3\n", "/x", root, sizeof root), 0);
    EXPECT_STREQ(root, "/");
    char tiny[4];
    EXPECT_EQ(dos_mount_drive_root(table, "/mnt/usb/a", tiny, sizeof tiny), -1);
}

// The first sector of a device says which file system it holds.
TEST(DosNames, BootSectorNamesItsFileSystem) {
    const auto sector = [](size_t at, const char* text, bool signature) {
        std::string s(512, '\0');
        s.replace(at, std::strlen(text), text);
        if (signature) {
            s[510] = '\x55';
            s[511] = '\xAA';
        }
        return s;
    };
    struct Case {
        std::string bytes;
        const char* fs;
    };
    const Case cases[] = {
        {sector(3, "EXFAT   ", true), "exfat"},
        {sector(82, "FAT32   ", true), "vfat"},
        {sector(54, "FAT16   ", true), "vfat"},
        {sector(54, "FAT12   ", true), "vfat"},
        {sector(82, "FAT32   ", false), ""},  // no boot signature
        {sector(3, "NTFS    ", true), ""},
        {std::string(512, '\0'), ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(dos_boot_sector_fs(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.fs);
    }
    EXPECT_STREQ(dos_boot_sector_fs(reinterpret_cast<const uint8_t*>(cases[0].bytes.data()), 100), "");
}

}  // namespace
