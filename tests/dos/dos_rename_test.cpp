// Renames and flushes to the disk: a rename onto an existing file replaces
// it, held writes are in the file under its new name, a folder is never
// replaced, and the fault switches fail each service as documented.
#include "dos/dos.h"
#include "tests/dos/dos_test_folder.h"

#include <cerrno>
#include <string>

namespace {

using DosRename = DosTestFolder;

TEST_F(DosRename, RenameGivesANewNameOrReplacesAnExistingFile) {
    put("new.zu$", "NEW");
    put("LIST.ZU2", "OLD");
    // Names are matched as DOS matches them, letter case aside.
    EXPECT_EQ(dos_rename("NEW.ZU$", "list.zu2"), 0);
    EXPECT_EQ(get("LIST.ZU2"), "NEW");
    EXPECT_FALSE(present("new.zu$"));
    EXPECT_FALSE(present("list.zu2"));  // the existing name is kept as it was spelt
    // A new name is made as the program spells it, and is found at once.
    EXPECT_EQ(dos_rename("LIST.ZU2", "LIST.ZU~"), 0);
    EXPECT_EQ(get("LIST.ZU~"), "NEW");
    DosFind f;
    EXPECT_EQ(dos_find_first("LIST.ZU~", 0x21, &f), 0);
    dos_find_close(&f);
    EXPECT_EQ(dos_find_first("LIST.ZU2", 0x21, &f), -1);
    // Nothing to rename.
    EXPECT_EQ(dos_rename("LIST.ZU2", "LIST.ZU$"), -1);
}

TEST_F(DosRename, HeldWritesAreInTheFileUnderItsNewName) {
    const int16_t h = dos_create("LIST.TX$", DOS_MODE_READ_WRITE);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos_write(h, "held", 4), 4);
    EXPECT_EQ(dos_rename("LIST.TX$", "LIST.TXT"), 0);
    EXPECT_EQ(get("LIST.TXT"), "held");
    // The handle goes on with the file under its new name.
    ASSERT_EQ(dos_write(h, " on", 3), 3);
    EXPECT_EQ(dos_flush(h), 0);
    EXPECT_EQ(get("LIST.TXT"), "held on");
    EXPECT_EQ(dos_close(h), 0);
}

TEST_F(DosRename, AFolderIsNeverReplacedOrRenamed) {
    put("LIST.TX$", "NEW");
    folder("LIST.TXT");
    put("LIST.TXT/KEEP", "k");
    errno = 0;
    EXPECT_EQ(dos_rename("LIST.TX$", "LIST.TXT"), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(get("LIST.TXT/KEEP"), "k");
    EXPECT_EQ(get("LIST.TX$"), "NEW");
    EXPECT_EQ(dos_rename("LIST.TXT", "OTHER"), -1);
    EXPECT_TRUE(present("LIST.TXT/KEEP"));
}

TEST_F(DosRename, FlushesReachTheDiskAndFailOnABadHandle) {
    const int16_t h = dos_create("LIST.ZU$", DOS_MODE_READ_WRITE);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos_write(h, "abc", 3), 3);
    EXPECT_EQ(dos_flush_begin(h), 0);  // a start only: the flush still writes what is held
    EXPECT_EQ(dos_flush(h), 0);
    EXPECT_EQ(get("LIST.ZU$"), "abc");
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_flush(h), -1);
    EXPECT_EQ(dos_flush(0), -1);
    EXPECT_EQ(dos_flush_begin(h), -1);
    EXPECT_EQ(dos_flush_folder("LIST.ZU$"), 0);
    EXPECT_EQ(dos_flush_folder("NOWHERE\\LIST.ZU$"), -1);
}

TEST_F(DosRename, FaultSwitchesFailRenamesAndFlushesFromTheNth) {
    put("A", "a");
    put("B", "b");
    put("C", "c");
    dos_fault_refuse_replace(true);
    errno = 0;
    EXPECT_EQ(dos_rename("A", "B"), -1);  // onto an existing name: refused
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(get("B"), "b");
    EXPECT_EQ(dos_rename("A", "D"), 0);  // a new name is still given
    dos_fault_reset();

    dos_fault_fail_renames_after(1);
    EXPECT_EQ(dos_rename("D", "E"), 0);
    errno = 0;
    EXPECT_EQ(dos_rename("E", "F"), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(get("E"), "a");
    EXPECT_FALSE(present("F"));
    dos_fault_reset();
    EXPECT_EQ(dos_rename("E", "F"), 0);

    const int16_t h = dos_open("C", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    ASSERT_GE(h, 5);
    dos_fault_fail_flushes_after(1);
    EXPECT_EQ(dos_flush(h), 0);
    ASSERT_EQ(dos_write(h, "C", 1), 1);
    errno = 0;
    EXPECT_EQ(dos_flush(h), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(get("C"), "C");  // the held write went in all the same
    EXPECT_EQ(dos_flush_folder("C"), -1);
    dos_fault_reset();
    EXPECT_EQ(dos_flush(h), 0);
    EXPECT_EQ(dos_flush_folder("C"), 0);
    EXPECT_EQ(dos_close(h), 0);
}

}  // namespace
