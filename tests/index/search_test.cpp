// Search and cursor traversal.
#include <cstring>

#include "tests/index/support.h"

namespace {

using IndexSearch = IndexTest;

// Keys 0, 2, 4, ... (n of them) with RecordRef key + 1.
void fill_even(IndexHandle h, uint32_t n, uint16_t kl) {
    // An ASSERT here leaves only this helper; the calling test goes on. The 1 added to the key
    // keeps key 0 from getting RecordRef 0.
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(idx_insert(h, make_key(2 * k, kl).data(), 2 * k + 1, 1), 0);
}

TEST_F(IndexSearch, AnEmptyIndexHasNothingToFind) {
    const IndexHandle h = make("A.INX", 8);
    EXPECT_EQ(idx_find(h, make_key(1, 8).data()), 0u);
    EXPECT_EQ(idx_first(h), 0u);
    EXPECT_EQ(idx_last(h), 0u);
    EXPECT_EQ(idx_next(h), 0u);
    EXPECT_EQ(idx_prev(h), 0u);
    EXPECT_EQ(idx_current_ref(h), 0u);
    // Finding nothing is a normal result and doesn't set the failure state.
    EXPECT_EQ(idx_failed(h), 0);
}

TEST_F(IndexSearch, OneEntryIsBothEnds) {
    const IndexHandle h = make("A.INX", 8);
    ASSERT_EQ(idx_insert(h, make_key(3, 8).data(), 30, 1), 0);
    EXPECT_EQ(idx_first(h), 30u);
    EXPECT_EQ(idx_next(h), 0u);
    // idx_next at the end returns 0 but keeps the cursor on the last entry.
    EXPECT_EQ(idx_current_ref(h), 30u);
    EXPECT_EQ(idx_last(h), 30u);
    // At the front the cursor does move, to slot 0, where there is no entry to read. That is why
    // idx_next below gives 30 again and does not run past it.
    EXPECT_EQ(idx_prev(h), 0u);  // slot 0 of the first leaf
    EXPECT_EQ(idx_prev(h), 0u);
    // The fill value shows whether idx_current_key wrote anything.
    Bytes key(8, 0xEE);
    idx_current_key(h, key.data());
    EXPECT_EQ(key, Bytes(8, 0xEE)) << "no separator before the first leaf";
    EXPECT_EQ(idx_next(h), 30u);
}

TEST_F(IndexSearch, AbsentKeysLeaveTheCursorOnTheNextGreaterEntry) {
    const IndexHandle h = make("A.INX", 8);
    fill_even(h, 100, 8);
    // Key 42 is the next greater one, and its RecordRef is 43.
    EXPECT_EQ(idx_find(h, make_key(41, 8).data()), 0u);
    EXPECT_EQ(idx_current_ref(h), 43u);
    EXPECT_EQ(idx_next(h), 45u);
    EXPECT_EQ(idx_find(h, make_key(42, 8).data()), 43u);
    // Above every entry: no position, and idx_next starts over.
    EXPECT_EQ(idx_find(h, make_key(500, 8).data()), 0u);
    EXPECT_EQ(idx_table[h].cursor.page, 0u);
    EXPECT_EQ(idx_current_ref(h), 0u);
    EXPECT_EQ(idx_next(h), 1u);
    // The find is repeated because idx_next has just given the cursor a position. Without one,
    // idx_prev starts from the last entry, key 198.
    EXPECT_EQ(idx_find(h, make_key(500, 8).data()), 0u);
    EXPECT_EQ(idx_prev(h), 199u);
}

TEST_F(IndexSearch, AKeyBetweenALeafAndItsSeparatorFindsSlot0OfTheNextLeaf) {
    const IndexHandle h = make("A.INX", 8);
    fill_even(h, 682, 8);  // leaf 1: 0..680, separator 682, leaf 2: 684..
    EXPECT_EQ(idx_find(h, make_key(681, 8).data()), 0u);
    // Key 681 is greater than all of leaf 1, whose last key is 680. The cursor doesn't rest at
    // that leaf's end but on the separator 682, seen as slot 0 of leaf 2.
    EXPECT_EQ(idx_table[h].cursor.page, 2u);
    EXPECT_EQ(idx_table[h].cursor.slot, 0);
    EXPECT_EQ(idx_current_ref(h), 683u);
    Bytes key(8);
    idx_current_key(h, key.data());
    EXPECT_EQ(key, make_key(682, 8));
    EXPECT_EQ(idx_next(h), 685u);
    EXPECT_EQ(idx_prev(h), 683u);
    // Stepping back from slot 0 enters leaf 1 at its last entry, key 680.
    EXPECT_EQ(idx_prev(h), 681u);
    // Found as a separator, the cursor rests on slot 0 as well.
    EXPECT_EQ(idx_find(h, make_key(682, 8).data()), 683u);
    EXPECT_EQ(idx_table[h].cursor.slot, 0);
}

TEST_F(IndexSearch, WalksStopAtBothEndsAndTurnBack) {
    const IndexHandle h = make("A.INX", 60);
    // At most 127 entries of this key length fit in a leaf, so the 300 are spread over several.
    fill_even(h, 300, 60);
    EXPECT_EQ(idx_last(h), 599u);
    EXPECT_EQ(idx_next(h), 0u);
    EXPECT_EQ(idx_next(h), 0u);
    EXPECT_EQ(idx_current_ref(h), 599u);
    EXPECT_EQ(idx_prev(h), 597u);
    EXPECT_EQ(idx_first(h), 1u);
    EXPECT_EQ(idx_prev(h), 0u);
    // A second step back at the front changes nothing, so a single idx_next is enough to return to
    // the first entry.
    EXPECT_EQ(idx_prev(h), 0u);
    EXPECT_EQ(idx_next(h), 1u);
    EXPECT_EQ(idx_next(h), 3u);
}

TEST_F(IndexSearch, TwoIndexesKeepTheirOwnCursors) {
    const IndexHandle a = make("A.INX", 8);
    const IndexHandle b = make("B.INX", 60);
    fill_even(a, 1000, 8);
    fill_even(b, 500, 60);
    RecordRef ra = idx_first(a), rb = idx_last(b);
    // The calls alternate between two indexes with different key lengths, one walked forward and
    // one backward, so a cursor or a loaded node mixed up between them would show at once.
    for (uint32_t i = 0; i < 499; ++i) {
        EXPECT_EQ(ra, 2 * i + 1);
        EXPECT_EQ(rb, 2 * (499 - i) + 1);
        ra = idx_next(a);
        rb = idx_prev(b);
    }
}

TEST_F(IndexSearch, HandlesThatAreNotOpenGiveNothing) {
    const IndexHandle h = make("A.INX", 8);
    fill_even(h, 10, 8);
    Bytes key(8, 0x11);
    // Handle 3 is within the table but not open; the others lie outside it.
    for (const IndexHandle bad : {IndexHandle{-1}, IndexHandle{8}, IndexHandle{3}, IndexHandle{30000}}) {
        EXPECT_EQ(idx_find(bad, make_key(2, 8).data()), 0u);
        EXPECT_EQ(idx_first(bad), 0u);
        EXPECT_EQ(idx_last(bad), 0u);
        EXPECT_EQ(idx_next(bad), 0u);
        EXPECT_EQ(idx_prev(bad), 0u);
        EXPECT_EQ(idx_current_ref(bad), 0u);
        idx_current_key(bad, key.data());
        EXPECT_EQ(key, Bytes(8, 0x11));
        EXPECT_EQ(idx_failed(bad), 0);
    }
}

TEST_F(IndexSearch, StepBackAndForwardCrossLeavesAndSeparators) {
    const IndexHandle h = make("A.INX", 76);  // 102 per node: three levels soon
    // Two levels hold at most 103 leaves of 102 entries and 102 separators, 10608 in all, so 12000
    // entries force a third.
    const uint32_t n = 12000;
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 76).data(), k + 1, 1), 0);
    const CheckResult c = check_open(h, folder.host("A.INX"));
    ASSERT_TRUE(c.faults.empty()) << c.report();
    ASSERT_EQ(c.depth, 3);
    // From the first entry, idx_step_forward visits every entry in order.
    ASSERT_TRUE(idx_use(h));
    IdxPosition pos{idx_table[h].header.root_page, 0};
    // The steps below work on the node in idx_node, so it is loaded with the page that pos names
    // before the search starts.
    ASSERT_TRUE(idx_read_node(pos.page, idx_node));
    ASSERT_EQ(idx_locate(idx_table[h], &pos, make_key(0, 76).data()), 1);
    RecordRef ref = 0;
    for (uint32_t k = 1; k < n; ++k) {
        ASSERT_EQ(idx_step_forward(idx_table[h], &pos, &ref), 1) << k;
        ASSERT_EQ(ref, k + 1);
        // Separator keys are stored in branch nodes alone, so on those steps pos and idx_node must
        // be on a branch page, not on a leaf.
        ASSERT_EQ(std::memcmp(idx_node_key(idx_table[h], idx_node, pos.entry), make_key(k, 76).data(), 76), 0);
    }
    // No further entry: the position rests at the last leaf's end.
    EXPECT_EQ(idx_step_forward(idx_table[h], &pos, &ref), 0);
    ASSERT_EQ(idx_step_back(idx_table[h], &pos, &ref), 1);
    EXPECT_EQ(ref, n);
    // k is unsigned, so it is tested before it is decreased: the body sees n - 2 down to 0 and the
    // loop ends without wrapping.
    for (uint32_t k = n - 1; k-- > 0;) {
        ASSERT_EQ(idx_step_back(idx_table[h], &pos, &ref), 1) << k;
        ASSERT_EQ(ref, k + 1);
    }
    const IdxPosition first = pos;
    // Unlike the step past the end, a failed step back leaves the position on the first entry.
    EXPECT_EQ(idx_step_back(idx_table[h], &pos, &ref), 0);
    EXPECT_EQ(pos.page, first.page);
    EXPECT_EQ(pos.entry, first.entry);
}

}  // namespace
