// Failures: the heap refusing node buffers, page reads and writes that
// fail, and damaged files.  Each must fail the operation and be reported,
// never pass silently or crash.
#include <cstring>

#include "dos/dos.h"
#include "tests/index/support.h"

namespace {

using IndexFault = IndexTest;

// A two-level tree of 8-byte keys 0..681 (RecordRef key + 1000): leaf 1
// with 0..340, separator 341 in root 3, leaf 2 with 342..681.
void make_two_levels(IndexTest& t, const char* name) {
    const IndexHandle h = t.make(name, 8);
    for (uint32_t k = 0; k < 682; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1000, 1), 0);
    ASSERT_EQ(idx_close(h), 0);
}

TEST_F(IndexFault, OutOfMemoryFailsAnInsertionCleanly) {
    for (const int32_t allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        const IndexHandle h = make("A.INX", 8);
        for (uint32_t k = 0; k < 681; ++k) ASSERT_EQ(idx_insert(h, make_key(2 * k, 8).data(), k + 1, 1), 0);
        ASSERT_EQ(idx_find(h, make_key(10, 8).data()), 6u);
        const Bytes before = read_file(folder.host("A.INX"));
        const IndexHeader hdr = idx_table[h].header;

        idx_fault_fail_buffers_after(allowed);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(idx_insert(h, make_key(7, 8).data(), 9999, 1), -1);  // the leaf overflows
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nOut of memory!!!\n\n");
        idx_fault_fail_buffers_after(-1);

        EXPECT_EQ(idx_failed(h), 1);
        EXPECT_EQ(read_file(folder.host("A.INX")), before);
        EXPECT_EQ(idx_table[h].header.next_unused, hdr.next_unused);
        EXPECT_EQ(idx_current_ref(h), 6u) << "the cursor moved";
        // The tree is sound and takes the entry once memory is back.
        EXPECT_EQ(idx_insert(h, make_key(7, 8).data(), 9999, 1), 0);
        const CheckResult c = check_open(h, folder.host("A.INX"));
        EXPECT_TRUE(c.faults.empty()) << c.report();
        EXPECT_EQ(idx_close(h), -1) << "the failure is reported at close";
        // The header did reach the file: it opens again, whole.
        const IndexHandle again = idx_open("A.INX");
        ASSERT_GE(again, 0);
        EXPECT_EQ(idx_failed(again), 0);
        EXPECT_EQ(idx_find(again, make_key(7, 8).data()), 9999u);
        EXPECT_EQ(idx_close(again), 0);
    }
}

TEST_F(IndexFault, OutOfMemoryFailsCreate) {
    idx_fault_fail_buffers_after(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(idx_create("A.INX", 8), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nOut of memory!!!\n\n");
    EXPECT_FALSE(std::filesystem::exists(folder.host("A.INX")));
}

TEST_F(IndexFault, AFailedPageWriteIsReportedAndTheFileStaysMarkedOpen) {
    make_two_levels(*this, "A.INX");
    for (const int32_t writes : {0, 1, 2}) {  // the first, second or third page write of a split fails
        SCOPED_TRACE(writes);
        ASSERT_EQ(idx_create("B.INX", 8), 1);
        const IndexHandle h = idx_open("B.INX");
        for (uint32_t k = 0; k < 681; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1, 1), 0);
        dos_fault_fail_writes_after(writes);
        EXPECT_EQ(idx_insert(h, make_key(900, 8).data(), 900, 1), -1);
        dos_fault_reset();
        EXPECT_EQ(idx_failed(h), 1);
        // No further change goes into a file that may be half written.
        EXPECT_EQ(idx_insert(h, make_key(901, 8).data(), 901, 1), -1);
        EXPECT_EQ(idx_close(h), -1);
        EXPECT_EQ(idx_open("B.INX"), -1) << "a half-written index was trusted again";
    }
}

TEST_F(IndexFault, AFailedPageReadFailsTheSearch) {
    make_two_levels(*this, "A.INX");
    const IndexHandle h = idx_open("A.INX");
    dos_fault_fail_reads_after(1);  // the root reads, the leaf does not
    EXPECT_EQ(idx_find(h, make_key(5, 8).data()), 0u);
    dos_fault_reset();
    EXPECT_EQ(idx_failed(h), 1);
    EXPECT_EQ(idx_find(h, make_key(5, 8).data()), 1005u);
    EXPECT_EQ(idx_close(h), -1);
}

TEST_F(IndexFault, FailedWritesMakeCreateAndOpenFail) {
    dos_fault_fail_writes_after(0);
    EXPECT_EQ(idx_create("A.INX", 8), 0);
    dos_fault_reset();
    ASSERT_EQ(idx_create("A.INX", 8), 1);
    dos_fault_fail_writes_after(0);
    EXPECT_EQ(idx_open("A.INX"), -1);
    dos_fault_reset();
    EXPECT_EQ(idx_open("A.INX"), 0);
}

TEST_F(IndexFault, DamagedFilesFailInsteadOfCrashing) {
    // Each case patches one field of the two-level tree, then runs a search
    // and an insertion that reach the damage.
    struct Case {
        const char* what;
        uint32_t page;
        size_t offset;
        uint32_t value;
        int width;
        uint64_t key;  // the key searched for and entered
    };
    const Case cases[] = {
        {"root's value0 beyond next_unused", 3, 16, 99, 4, 5},
        {"root's value0 is page 0", 3, 16, 0, 4, 5},
        {"root's child is the header page", 3, 20 + 8, 0, 4, 600},
        {"root's value0 names the root", 3, 16, 3, 4, 5},
        {"leaf count above max_entries", 1, 14, 700, 2, 5},
        {"root count above max_entries", 3, 14, 682, 2, 5},
        {"root_page beyond the file", 0, 0, 77, 4, 5},
        {"first_leaf beyond the file", 0, 18, 77, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_two_levels(*this, "A.INX");
        Bytes f = read_file(folder.host("A.INX"));
        const size_t at = c.page * size_t{8192} + c.offset;
        if (c.width == 2) put16(f, at, static_cast<uint16_t>(c.value));
        else put32(f, at, c.value);
        write_file(folder.host("A.INX"), f);
        const IndexHandle h = idx_open("A.INX");
        ASSERT_GE(h, 0);
        const RecordRef found = idx_find(h, make_key(c.key, 8).data());
        const RecordRef first = idx_first(h);
        const int16_t entered = idx_insert(h, make_key(c.key, 8).data(), 5555, 0);
        const int16_t deleted = idx_delete(h, make_key(c.key, 8).data(), static_cast<RecordRef>(c.key + 1000));
        EXPECT_EQ(idx_failed(h), 1) << "found " << found << " first " << first << " entered " << entered
                                    << " deleted " << deleted;
        EXPECT_EQ(idx_close(h), -1);
    }
}

TEST_F(IndexFault, ATruncatedFileFailsInsteadOfCrashing) {
    // Cut the three-page tree at each page boundary and inside a page.
    make_two_levels(*this, "A.INX");
    const Bytes whole = read_file(folder.host("A.INX"));
    for (const size_t cut : {size_t{8192}, size_t{2 * 8192}, size_t{3 * 8192}, size_t{3 * 8192 + 100}, size_t{2 * 8192 + 4000}}) {
        SCOPED_TRACE(cut);
        write_file(folder.host("A.INX"), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        const IndexHandle h = idx_open("A.INX");
        ASSERT_GE(h, 0);
        // The walk follows the leaf chain alone and may well get through.
        uint32_t walked = 0;
        for (RecordRef r = idx_first(h); r != 0 && walked < 1000; r = idx_next(h)) ++walked;
        EXPECT_LE(walked, 682u);
        idx_find(h, make_key(600, 8).data());
        idx_insert(h, make_key(600, 8).data(), 1, 0);
        idx_delete(h, make_key(5, 8).data(), 1005);
        EXPECT_EQ(idx_failed(h), 1);
        EXPECT_EQ(idx_close(h), -1);
    }
}

TEST_F(IndexFault, AParentThatDoesNotNameItsChildStopsTheSplit) {
    // Leaf 2 is full and claims leaf 1 as its parent, so it may not balance
    // with leaf 1: the split that its next entry causes looks for leaf 2
    // among leaf 1's values and fails.
    const IndexHandle h = make("A.INX", 8);
    for (uint32_t k = 0; k < 682; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1000, 1), 0);
    for (uint32_t k = 682; k < 682 + 341; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1000, 1), 0);
    const CheckResult c = check_open(h, folder.host("A.INX"));
    ASSERT_TRUE(c.faults.empty()) << c.report();
    ASSERT_EQ(idx_close(h), 0);
    Bytes f = read_file(folder.host("A.INX"));
    const uint32_t last = get32(f, 22);
    ASSERT_EQ(view_node(f, last, 8).count, 681);
    put32(f, last * size_t{8192} + 2, 1);
    write_file(folder.host("A.INX"), f);
    const IndexHandle d = idx_open("A.INX");
    ASSERT_GE(d, 0);
    EXPECT_EQ(idx_insert(d, make_key(5000, 8).data(), 5000, 1), -1);
    EXPECT_EQ(idx_failed(d), 1);
    EXPECT_EQ(idx_close(d), -1);
}

}  // namespace
