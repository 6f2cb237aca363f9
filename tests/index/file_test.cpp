// Index files and the open-index table.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dos/dos.h"
#include "tests/index/support.h"

namespace {

using IndexFile = IndexTest;

// An entry is a key and a 4-byte value, and a node has 8192 - 20 = 8172 bytes for them, so
// max_entries is 8172 / (key length + 4) rounded down: 681 for 8, 127 for 60, 1634 for 1 and 102
// for 76. Comparing the whole page also shows that root_page, free_head, the leaf fields and the
// open flag start at 0.
TEST_F(IndexFile, NewFileIsOneHeaderPage) {
    struct Case {
        int16_t key_length;
        uint16_t max_entries;
    };
    for (const Case c : {Case{8, 681}, Case{60, 127}, Case{1, 1634}, Case{76, 102}}) {
        ASSERT_EQ(idx_create("NEW.INX", c.key_length), 1);
        const Bytes f = read_file(folder.host("NEW.INX"));
        ASSERT_EQ(f.size(), 8192u);
        Bytes want(8192, 0);
        put16(want, 4, static_cast<uint16_t>(c.key_length));
        put16(want, 6, c.max_entries);
        put32(want, 12, 1);  // next_unused
        EXPECT_EQ(f, want) << "key length " << c.key_length;
    }
}

// The old file is longer than a header page and filled with 0xAB. The size shows that it was cut
// down, and byte 100, past the header fields, that its old contents are gone.
TEST_F(IndexFile, CreateReplacesAnExistingFile) {
    write_file(folder.host("OLD.INX"), Bytes(3 * 8192 + 5, 0xAB));
    ASSERT_EQ(idx_create("OLD.INX", 8), 1);
    const Bytes f = read_file(folder.host("OLD.INX"));
    ASSERT_EQ(f.size(), 8192u);
    EXPECT_EQ(get16(f, 6), 681);
    EXPECT_EQ(f[100], 0);
}

// idx_create returns 1 for success and 0 for failure, unlike idx_open and idx_insert. A refused
// length must not leave a file behind.
TEST_F(IndexFile, CreateRefusesKeyLengthsOutsideOneTo76) {
    for (const int16_t bad : {int16_t{0}, int16_t{77}, int16_t{-1}, int16_t{1000}}) {
        EXPECT_EQ(idx_create("BAD.INX", bad), 0) << bad;
        EXPECT_FALSE(std::filesystem::exists(folder.host("BAD.INX"))) << bad;
    }
}

TEST_F(IndexFile, OpenAndCloseSetAndClearTheOpenFlag) {
    const IndexHandle h = make("A.INX", 8);
    ASSERT_EQ(h, 0);
    // The flag has to be on disk while the index is still open, or a run that stops early would
    // leave no trace.
    EXPECT_EQ(get16(read_file(folder.host("A.INX")), 16), 1);
    EXPECT_EQ(idx_insert(h, make_key(7, 8).data(), 70, 1), 0);
    EXPECT_EQ(idx_close(h), 0);
    const Bytes f = read_file(folder.host("A.INX"));
    EXPECT_EQ(get16(f, 16), 0);
    // One entry makes a single leaf on page 1, which is root, first leaf and last leaf at once.
    EXPECT_EQ(get32(f, 0), 1u);   // root_page
    EXPECT_EQ(get32(f, 12), 2u);  // next_unused
    EXPECT_EQ(get32(f, 18), 1u);  // first_leaf
    EXPECT_EQ(get32(f, 22), 1u);  // last_leaf
    EXPECT_EQ(idx_close(h), -1);  // already closed
    // Valid handles run from 0 to 7, so 8 is the first one past the table.
    EXPECT_EQ(idx_close(8), -1);
    EXPECT_EQ(idx_close(-1), -1);
}

// A run killed while its index is open must leave the file marked open on
// the disk, whatever the file services still held in memory, so that the
// next idx_open refuses a tree that may be half written.
TEST_F(IndexFile, KilledRunLeavesItsIndexMarkedOpenOnDisk) {
    ASSERT_EQ(idx_create("K.INX", 8), 1);
    // The parent has not opened K.INX, so its own table cannot be what refuses the file at the
    // end; the flag on disk must be.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const IndexHandle h = idx_open("K.INX");
        if (h < 0) _exit(1);
        // 2000 entries are far more than the 681 a leaf holds, so the child also goes through
        // splits before it stops.
        for (uint32_t n = 1; n <= 2000; ++n) {
            if (idx_insert(h, make_key(n, 8).data(), n, 1) != 0) _exit(2);
        }
        _exit(0);  // killed: nothing closed, nothing flushed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The first 26 bytes reach to the end of last_leaf and so cover the flag at 16.
    EXPECT_EQ(get16(read_file_prefix(folder.host("K.INX"), 26), 16), 1);
    EXPECT_EQ(idx_open("K.INX"), -1);
}

TEST_F(IndexFile, TableHoldsEightAndHandsFreedSlotsOutAgain) {
    IndexHandle handles[8];
    for (int i = 0; i < 8; ++i) {
        const std::string name = "F" + std::to_string(i) + ".INX";
        handles[i] = make(name.c_str(), 8);
        EXPECT_EQ(handles[i], i);
    }
    ASSERT_EQ(idx_create("NINTH.INX", 8), 1);
    EXPECT_EQ(idx_open("NINTH.INX"), -1);
    // The refused file was not left marked open.
    EXPECT_EQ(get16(read_file(folder.host("NINTH.INX")), 16), 0);
    EXPECT_EQ(idx_close(handles[3]), 0);
    // Slot 3 is the only free one, so the new handle must be 3.
    EXPECT_EQ(idx_open("NINTH.INX"), 3);
}

TEST_F(IndexFile, RefusesAFileAlreadyOpenOrLeftOpen) {
    const IndexHandle h = make("A.INX", 8);
    EXPECT_EQ(idx_open("A.INX"), -1);
    EXPECT_EQ(idx_failed(h), 0);
    // A program that stopped without idx_close leaves open_flag 1 behind.
    Bytes f = read_file(folder.host("A.INX"));
    // Closing clears the flag on disk, so the copy taken while the index was open is put back
    // afterwards.
    ASSERT_EQ(idx_close(h), 0);
    write_file(folder.host("A.INX"), f);
    EXPECT_EQ(idx_open("A.INX"), -1);
    // The second try shows that a refused open does not clear the flag.
    EXPECT_EQ(idx_open("A.INX"), -1);
    ASSERT_EQ(idx_create("A.INX", 8), 1);
    EXPECT_EQ(idx_open("A.INX"), 0);
}

TEST_F(IndexFile, FailedOpensTakeNoSlot) {
    // Nine failures are more than the eight slots, so if each kept one, the openings below would
    // fail.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(idx_open("NONE.INX"), -1);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "F" + std::to_string(i) + ".INX";
        EXPECT_EQ(make(name.c_str(), 8), i);
    }
}

TEST_F(IndexFile, OpenRefusesHeadersThatDoNotDescribeAnIndex) {
    struct Case {
        const char* what;
        size_t size;
        size_t at;
        uint16_t value;
    };
    // A new index has 1 in next_unused, so writing 0 to its low half makes it 0. In the first case
    // the 0 written changes nothing, and only the size is wrong.
    const Case cases[] = {
        {"shorter than a header", 20, 0, 0},
        {"key length 0", 8192, 4, 0},
        {"key length 77", 8192, 4, 77},
        {"max_entries beyond the node", 8192, 6, 682},
        {"next_unused 0", 8192, 12, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(idx_create("D.INX", 8), 1);
        Bytes f = read_file(folder.host("D.INX"));
        put16(f, c.at, c.value);
        f.resize(c.size);
        write_file(folder.host("D.INX"), f);
        EXPECT_EQ(idx_open("D.INX"), -1) << c.what;
    }
}

TEST_F(IndexFile, CompareKeysIsUnsignedByteOrderOverKeyLength) {
    const IndexHandle h = make("A.INX", 4);
    // idx_compare_keys takes no handle; idx_use chooses the index whose key length it goes by.
    ASSERT_TRUE(idx_use(h));
    const uint8_t thai[] = {0xA1, 0, 0, 0, 1};
    const uint8_t z[] = {0x7A, 0, 0, 0, 2};
    const uint8_t z2[] = {0x7A, 0, 0, 0, 3};  // differs only past key_length
    // As a signed byte 0xA1 would be negative and sort before 0x7A.
    EXPECT_GT(idx_compare_keys(thai, z), 0);
    EXPECT_LT(idx_compare_keys(z, thai), 0);
    EXPECT_EQ(idx_compare_keys(z, z2), 0);
}

TEST_F(IndexFile, PagesAreHandedOutFreedFirstThenFromTheCounter) {
    const IndexHandle h = make("A.INX", 8);
    ASSERT_TRUE(idx_use(h));
    uint8_t scratch[IDX_PAGE_SIZE];
    for (PageNumber want = 1; want <= 10; ++want) {
        const PageNumber p = idx_alloc_page(scratch);
        EXPECT_EQ(p, want);
        std::memset(scratch, 0, sizeof scratch);
        ASSERT_TRUE(idx_write_node(p, scratch));
    }
    // Free 5, then 9, as deletion does: the link in parent, head in front.
    IndexHeader& hdr = idx_table[h].header;
    // Page 5 gets link 0 and page 9 gets link 5, so the list runs 9, 5. The page is written before
    // the head names it, since idx_alloc_page has to find the next link there.
    for (PageNumber p : {PageNumber{5}, PageNumber{9}}) {
        std::memset(scratch, 0, sizeof scratch);
        idx_node_set_parent(scratch, hdr.free_head);
        ASSERT_TRUE(idx_write_node(p, scratch));
        hdr.free_head = p;
    }
    EXPECT_EQ(idx_alloc_page(scratch), 9u);
    EXPECT_EQ(idx_alloc_page(scratch), 5u);
    EXPECT_EQ(hdr.free_head, 0u);
    // Pages 1 to 10 came from the counter, and with the list empty it carries on at 11.
    EXPECT_EQ(idx_alloc_page(scratch), 11u);
}

TEST_F(IndexFile, PageOffsetsAreComputedIn64Bits) {
    // Page 524288 starts at 4 GB; in 32 bits it would land on page 0.
    const IndexHandle h = make("A.INX", 8);
    ASSERT_TRUE(idx_use(h));
    IndexHeader& hdr = idx_table[h].header;
    // Raised so that page 524288 counts as a page of the index.
    hdr.next_unused = 524290;
    uint8_t node[IDX_PAGE_SIZE] = {};
    idx_node_set_count(node, 0);
    idx_node_set_value(idx_table[h], node, 0, 0x5A5A5A5A);
    ASSERT_TRUE(idx_write_node(524288, node));
    Bytes head = read_file_prefix(folder.host("A.INX"), 8192);
    // Value 0 sits at offset 16 of a node, so a write that wrapped round to page 0 would show up
    // here.
    EXPECT_NE(get32(head, 16), 0x5A5A5A5Au) << "page 0 was overwritten";
    EXPECT_EQ(std::filesystem::file_size(folder.host("A.INX")), 524289ull * 8192);
    uint8_t back[IDX_PAGE_SIZE] = {};
    ASSERT_TRUE(idx_read_node(524288, back));
    EXPECT_EQ(idx_node_value(idx_table[h], back, 0), 0x5A5A5A5Au);
    hdr.next_unused = 1;  // leave a sound header behind
    std::filesystem::resize_file(folder.host("A.INX"), 8192);
}

}  // namespace
