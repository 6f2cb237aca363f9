// Insertion: the worked layouts of splits, balances and equal keys.
#include <cstring>

#include "tests/index/support.h"

namespace {

using IndexInsert = IndexTest;

// Slots count from 1, so slot 1 of the cursor is entries[0]. Slot 0 stands for the separator in
// front of a leaf, whose RecordRef the leaf keeps in value0. The first leaf has no separator
// before it, which is why value0 is 0 here.
TEST_F(IndexInsert, FirstEntryMakesARootLeafOnPage1) {
    const IndexHandle h = make("A.INX", 8);
    // The counter runs on across calls, so the tests take its value before the insertion and
    // compare the difference.
    const uint64_t writes = idx_counters.page_writes;
    EXPECT_EQ(idx_insert(h, make_key(5, 8).data(), 50, 1), 0);
    EXPECT_EQ(idx_counters.page_writes - writes, 1u);
    const IndexHeader& hdr = idx_table[h].header;
    EXPECT_EQ(hdr.root_page, 1u);
    EXPECT_EQ(hdr.first_leaf, 1u);
    EXPECT_EQ(hdr.last_leaf, 1u);
    EXPECT_EQ(idx_table[h].cursor.page, 1u);
    EXPECT_EQ(idx_table[h].cursor.slot, 1);
    const NodeView n = view_node(read_file(folder.host("A.INX")), 1, 8);
    EXPECT_EQ(n.kind, 0);
    EXPECT_EQ(n.count, 1);
    EXPECT_EQ(n.value0, 0u);
    EXPECT_EQ(n.parent, 0u);
    EXPECT_EQ(n.entries[0].first, make_key(5, 8));
    EXPECT_EQ(n.entries[0].second, 50u);
}

TEST_F(IndexInsert, AnEntryWithRoomWritesOnePageAndARefusedOneNone) {
    const IndexHandle h = make("A.INX", 8);
    // The 700 even keys 0 to 1398 split the leaf once, at the 682nd insertion. Leaf 2 is then left
    // with plenty of room, so key 701 below needs neither a split nor a balance and costs one page
    // write.
    for (uint64_t k = 0; k < 700; ++k) ASSERT_EQ(idx_insert(h, make_key(k * 2, 8).data(), static_cast<RecordRef>(k + 1), 1), 0);
    const uint64_t writes = idx_counters.page_writes;
    ASSERT_EQ(idx_insert(h, make_key(701, 8).data(), 9999, 1), 0);
    EXPECT_EQ(idx_counters.page_writes - writes, 1u);
    const IndexCursor before = idx_table[h].cursor;
    const Bytes file_before = read_file(folder.host("A.INX"));
    // Key 400 is already stored in leaf 1, while the cursor is on key 701 in leaf 2. The refusal
    // therefore has to search another leaf and still leave the cursor where it was.
    EXPECT_EQ(idx_insert(h, make_key(400, 8).data(), 7777, 1), -1);
    EXPECT_EQ(idx_counters.page_writes - writes, 1u);
    EXPECT_EQ(read_file(folder.host("A.INX")), file_before);
    EXPECT_EQ(idx_table[h].cursor.page, before.page);
    EXPECT_EQ(idx_table[h].cursor.slot, before.slot);
    EXPECT_EQ(idx_current_ref(h), 9999u);
}

TEST_F(IndexInsert, AFullRootLeafSplitsIntoPages1And2UnderRoot3) {
    // The left and right counts are those after the split. The pair between them moves up, so it
    // is counted in neither.
    struct Case {
        int16_t key_length;
        uint16_t left, right;
    };
    // Both rounds use the name S.INX: the second calls idx_create on the file that the first one
    // closed, and expects 1 again.
    for (const Case c : {Case{8, 341, 340}, Case{60, 64, 63}}) {
        SCOPED_TRACE(c.key_length);
        ASSERT_EQ(idx_create("S.INX", c.key_length), 1);
        const IndexHandle h = idx_open("S.INX");
        const uint16_t kl = static_cast<uint16_t>(c.key_length);
        // For 8-byte keys this is 341 + 1 + 340 = 682, one more than the 681 pairs that fit in a
        // page. For 60-byte keys it is 64 + 1 + 63 = 128 against 127.
        const uint32_t n = c.left + 1u + c.right;  // max_entries + 1
        for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(idx_insert(h, make_key(k, kl).data(), k + 1, 1), 0);
        // The last entry, at the end of the full leaf, moved right with the cursor.
        EXPECT_EQ(idx_table[h].cursor.page, 2u);
        // The last key is pair 682 of the overfull leaf. The left half and the separator take 342
        // pairs, which leaves it at slot 340 of the right leaf.
        EXPECT_EQ(idx_table[h].cursor.slot, c.right);
        ASSERT_EQ(idx_close(h), 0);

        const Bytes f = read_file(folder.host("S.INX"));
        // Page 0 is the header, pages 1 and 2 are the leaves and page 3 is the new root.
        ASSERT_EQ(f.size(), 4u * 8192);
        const Bytes hd(f.begin(), f.begin() + IDX_HEADER_SIZE);
        EXPECT_EQ(get32(hd, 0), 3u);   // root_page
        EXPECT_EQ(get32(hd, 12), 4u);  // next_unused
        EXPECT_EQ(get32(hd, 18), 1u);  // first_leaf
        EXPECT_EQ(get32(hd, 22), 2u);  // last_leaf
        const NodeView left = view_node(f, 1, kl), right = view_node(f, 2, kl), root = view_node(f, 3, kl);
        EXPECT_EQ(left.count, c.left);
        EXPECT_EQ(left.parent, 3u);
        EXPECT_EQ(left.next, 2u);
        EXPECT_EQ(left.value0, 0u);
        EXPECT_EQ(right.count, c.right);
        EXPECT_EQ(right.parent, 3u);
        EXPECT_EQ(right.prev, 1u);
        EXPECT_EQ(right.next, 0u);
        // The separator is a real entry, not a copy: its key lives in the root alone, and its
        // RecordRef lives here because the root's entry needs its value for the child page. For
        // 8-byte keys that is key 341 with RecordRef 342.
        EXPECT_EQ(right.value0, c.left + 1u);  // RecordRef of the separator
        EXPECT_EQ(right.entries.front().first, make_key(c.left + 1u, kl));
        EXPECT_EQ(root.kind, 1);
        EXPECT_EQ(root.count, 1);
        EXPECT_EQ(root.parent, 0u);
        // In a branch node value0 is the leftmost child page, and each entry pairs a key with the
        // page to the right of it.
        EXPECT_EQ(root.value0, 1u);
        EXPECT_EQ(root.entries[0].first, make_key(c.left, kl));
        EXPECT_EQ(root.entries[0].second, 2u);
        // The left half gave up its entry bytes from the separator on.
        const size_t tail = 8192 + 20 + c.left * (kl + 4u);
        // With 8-byte keys the scan starts at offset 20 + 341 * 12 = 4112 of page 1, just past the
        // last pair that stayed.
        for (size_t i = tail; i < 2 * 8192; ++i) ASSERT_EQ(f[i], 0) << "byte " << i - 8192 << " of page 1";
        const CheckResult r = check_index(f, idx_header_decode(f.data()));
        EXPECT_TRUE(r.faults.empty()) << r.report();
        EXPECT_EQ(r.entries.size(), n);
    }
}

TEST_F(IndexInsert, ANewEntryAtSlotHPlus1BecomesTheSeparatorUnderTheCursor) {
    const IndexHandle h = make("A.INX", 8);
    // Keys 0 to 1360 fill the leaf exactly, so the next insertion must split it.
    for (uint64_t k = 0; k < 681; ++k) ASSERT_EQ(idx_insert(h, make_key(2 * k, 8).data(), static_cast<RecordRef>(k + 1), 1), 0);
    // 341 keys are below 681: the new entry is pair 342 of the overfull leaf.
    ASSERT_EQ(idx_insert(h, make_key(681, 8).data(), 5000, 1), 0);
    // The new entry went up into the root, yet the cursor still names a leaf: slot 0 of the leaf
    // to its right.
    EXPECT_EQ(idx_table[h].cursor.page, 2u);
    EXPECT_EQ(idx_table[h].cursor.slot, 0);
    EXPECT_EQ(idx_current_ref(h), 5000u);
    Bytes key(8);
    // Leaf 2 doesn't hold this key. For slot 0 it has to be taken from the separator in the
    // parent.
    idx_current_key(h, key.data());
    EXPECT_EQ(key, make_key(681, 8));
    const NodeView root = view_node(read_file(folder.host("A.INX")), 3, 8);
    EXPECT_EQ(root.entries[0].first, make_key(681, 8));
}

TEST_F(IndexInsert, AFullLeafBalancesWithItsPreviousNeighbour) {
    // Leaf 1 holds 600 entries, leaf 2 is full with 681, root 3 above them.
    IndexHeader hdr{};
    hdr.key_length = 8;
    hdr.max_entries = 681;
    hdr.root_page = 3;
    hdr.first_leaf = 1;
    hdr.last_leaf = 2;
    NodePlan a, b, root;
    // The nodes are written by hand to get an uneven pair of leaves directly, so parent, next and
    // prev have to agree with the page numbers given to write_index below.
    a.parent = b.parent = 3;
    a.next = 2;
    b.prev = 1;
    for (uint32_t i = 0; i < 600; ++i) a.entries.emplace_back(make_key(10 * i, 8), 1000 + i);
    b.value0 = 5000;  // the separator 6000's RecordRef
    // Keys start at 6010, which leaves a gap after the separator 6000 for the new key 6005.
    for (uint32_t i = 0; i < 681; ++i) b.entries.emplace_back(make_key(6010 + 10 * i, 8), 20000 + i);
    root.kind = 1;
    root.value0 = 1;
    root.entries.emplace_back(make_key(6000, 8), 2);
    write_index(folder.host("B.INX"), hdr, {{1, a}, {2, b}, {3, root}});
    const IndexHandle h = idx_open("B.INX");
    ASSERT_GE(h, 0);

    ASSERT_EQ(idx_insert(h, make_key(6005, 8).data(), 9999, 1), 0);  // slot 1 of leaf 2
    // Pages 1 to 3 were already in use, so 4 means that no page was taken, as a split would have
    // done.
    EXPECT_EQ(idx_table[h].header.next_unused, 4u);
    EXPECT_EQ(idx_table[h].cursor.page, 1u);
    EXPECT_EQ(idx_table[h].cursor.slot, 602);
    EXPECT_EQ(idx_current_ref(h), 9999u);
    const Bytes f = read_file(folder.host("B.INX"));
    const NodeView l = view_node(f, 1, 8), r = view_node(f, 2, 8), top = view_node(f, 3, 8);
    // There are 600 + 1 + 682 = 1283 pairs with the old separator and the new entry. One becomes
    // the new separator and the other 1282 are shared out as 641 and 641. Leaf 1 gains the old
    // separator, the new entry and 39 old entries of leaf 2.
    EXPECT_EQ(l.count, 641);
    EXPECT_EQ(r.count, 641);
    EXPECT_EQ(l.entries[600].first, make_key(6000, 8));  // the old separator came down
    EXPECT_EQ(l.entries[600].second, 5000u);
    EXPECT_EQ(l.entries[601].second, 9999u);
    EXPECT_EQ(l.entries[640].first, make_key(6010 + 10 * 38, 8));
    // The full leaf's 41st entry (its old 40th) is the new separator.
    EXPECT_EQ(top.entries[0].first, make_key(6010 + 10 * 39, 8));
    // Old entry number 39, counted from 0, went up to the root, so its RecordRef 20000 + 39 stays
    // behind in leaf 2.
    EXPECT_EQ(r.value0, 20039u);
    EXPECT_EQ(r.entries[0].first, make_key(6010 + 10 * 40, 8));
    const CheckResult c = check_open(h, folder.host("B.INX"));
    EXPECT_TRUE(c.faults.empty()) << c.report();
    EXPECT_EQ(c.entries.size(), 1283u);
}

TEST_F(IndexInsert, EqualKeysInOneLeafComeOutInReverseOrderOfEntry) {
    const IndexHandle h = make("A.INX", 8);
    ASSERT_EQ(idx_insert(h, make_key(1, 8).data(), 100, 0), 0);
    ASSERT_EQ(idx_insert(h, make_key(9, 8).data(), 900, 0), 0);
    // With duplicates accepted, a new entry goes in front of the equal keys already in the leaf.
    // The run for key 5 grows as 1, then 2 1, then 3 2 1, and idx_find, which returns the first of
    // the run, gives the newest.
    for (RecordRef r : {1u, 2u, 3u}) ASSERT_EQ(idx_insert(h, make_key(5, 8).data(), r, 0), 0);
    std::vector<RecordRef> walk;
    for (RecordRef r = idx_first(h); r != 0; r = idx_next(h)) walk.push_back(r);
    EXPECT_EQ(walk, (std::vector<RecordRef>{100, 3, 2, 1, 900}));
    EXPECT_EQ(idx_find(h, make_key(5, 8).data()), 3u);
    EXPECT_EQ(idx_next(h), 2u);
    EXPECT_EQ(idx_next(h), 1u);
}

TEST_F(IndexInsert, AnEqualKeyWhoseFirstOccurrenceIsASeparatorFollowsIt) {
    const IndexHandle h = make("A.INX", 8);
    // One insertion more than a leaf holds, so the last of them makes the split.
    for (uint32_t k = 0; k < 682; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1, 0), 0);
    // Key 341 is now the root's separator; its RecordRef 342 is leaf 2's value0.
    ASSERT_EQ(idx_insert(h, make_key(341, 8).data(), 7000, 0), 0);
    EXPECT_EQ(idx_table[h].cursor.page, 2u);
    EXPECT_EQ(idx_table[h].cursor.slot, 1);
    const NodeView leaf = view_node(read_file(folder.host("A.INX")), 2, 8);
    EXPECT_EQ(leaf.value0, 342u);
    EXPECT_EQ(leaf.entries[0].first, make_key(341, 8));
    EXPECT_EQ(leaf.entries[0].second, 7000u);
    // The older entry is found first, because nothing can be placed in front of a separator within
    // its own leaf. The order is thus 342, 7000 here, and after the next insertion 342, 7001,
    // 7000.
    EXPECT_EQ(idx_find(h, make_key(341, 8).data()), 342u);
    EXPECT_EQ(idx_table[h].cursor.slot, 0);
    EXPECT_EQ(idx_next(h), 7000u);
    EXPECT_EQ(idx_next(h), 343u);
    // A further equal key goes directly after the separator again.
    ASSERT_EQ(idx_insert(h, make_key(341, 8).data(), 7001, 0), 0);
    EXPECT_EQ(idx_find(h, make_key(341, 8).data()), 342u);
    EXPECT_EQ(idx_next(h), 7001u);
    EXPECT_EQ(idx_next(h), 7000u);
    const CheckResult c = check_open(h, folder.host("A.INX"));
    EXPECT_TRUE(c.faults.empty()) << c.report();
}

TEST_F(IndexInsert, RefusesABadHandleAndRecordRefZero) {
    const IndexHandle h = make("A.INX", 8);
    EXPECT_EQ(idx_insert(-1, make_key(1, 8).data(), 1, 0), -1);
    EXPECT_EQ(idx_insert(8, make_key(1, 8).data(), 1, 0), -1);
    EXPECT_EQ(idx_insert(5, make_key(1, 8).data(), 1, 0), -1);  // a free slot
    // RecordRef 0 can't be stored because idx_find, idx_first and idx_next return 0 for "no
    // entry".
    EXPECT_EQ(idx_insert(h, make_key(1, 8).data(), 0, 0), -1);
    EXPECT_EQ(idx_table[h].header.root_page, 0u);
    // A refused argument is not a failure of the index: the handle stays usable and its failure
    // state is not set.
    EXPECT_EQ(idx_failed(h), 0);
}

}  // namespace
