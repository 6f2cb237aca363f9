// Deletion: matching among equal keys, separators, merges, balances, the
// root collapse, the free list, and where the cursor rests.
#include <algorithm>
#include <cstring>
#include <random>

#include "dos/dos.h"
#include "tests/index/support.h"

namespace {

// Each test lays down a tree with chosen leaf counts, deletes through the index functions, then
// looks at the returned status, the header in idx_table, the pages in the host file and the
// cursor. With 60-byte keys a node holds 127 entries, so a leaf of 64 that loses one drops to 63
// and has to merge or balance. Pages of a built tree are numbered level by level from root 1.
// Tests bump removed after a deletion so that expect_sound can account for what has gone.
class IndexDelete : public IndexTest {
public:
    // Keeps a copy of the tree as built, so key_of and ref_of go on naming original positions
    // after entries have moved. The file is written before idx_open reads it, and a test that
    // loops must close the previous handle first, since an index already open is refused.
    IndexHandle open_built(const BuiltTree& t) {
        built = t;
        write_index(folder.host("T.INX"), t.header, t.pages);
        const IndexHandle h = idx_open("T.INX");
        EXPECT_GE(h, 0);
        return h;
    }
    // Key and RecordRef of entry j (from 0) of the built leaf on page p.
    const Bytes& key_of(uint32_t p, size_t j) { return built.pages.at(p).entries.at(j).first; }
    // A separator is not reachable this way: its key is in an inner node and its RecordRef is
    // value0 of the leaf to its right.
    RecordRef ref_of(uint32_t p, size_t j) { return built.pages.at(p).entries.at(j).second; }
    int16_t remove(IndexHandle h, uint32_t p, size_t j) { return idx_delete(h, key_of(p, j).data(), ref_of(p, j)); }
    // Reads the whole file again on each call, so the result is a snapshot. Take a new one after
    // another operation on the index.
    NodeView node(uint32_t p) { return view_node(read_file(folder.host("T.INX")), p, built.header.key_length); }
    // Separators count as entries too, so two leaves of 64 under one root make 129. The trees
    // whose inner nodes below the root hold a single entry pass false for fill.
    void expect_sound(IndexHandle h, bool fill = true) {
        const CheckResult r = check_open(h, folder.host("T.INX"), fill);
        EXPECT_TRUE(r.faults.empty()) << r.report();
        EXPECT_EQ(r.entries.size() + removed, built.entries);
    }
    // Moves the cursor to the end, so check idx_current_ref before calling it. RecordRef 0 ends
    // the loop, which is why the tests number their records from 1.
    std::vector<RecordRef> walk(IndexHandle h) {
        std::vector<RecordRef> w;
        for (RecordRef r = idx_first(h); r != 0; r = idx_next(h)) w.push_back(r);
        return w;
    }
    BuiltTree built;
    // Set back to 0 or assigned afresh whenever a test builds another tree, because built then
    // describes the new one.
    size_t removed = 0;
};

// idx_delete returns 0 both when it removed an entry and when it found none; -1 is kept for
// errors. The return value therefore cannot show that nothing happened, and the file bytes, the
// write counter and the cursor are compared as well.
TEST_F(IndexDelete, NothingMatchingLeavesFileAndCursorAlone) {
    const IndexHandle e = make("E.INX", 8);
    const Bytes empty = read_file(folder.host("E.INX"));
    EXPECT_EQ(idx_delete(e, make_key(1, 8).data(), 1), 0);
    EXPECT_EQ(read_file(folder.host("E.INX")), empty);
    EXPECT_EQ(idx_delete(-1, make_key(1, 8).data(), 1), -1);
    // Handle 6 lies inside the table of eight but no index is open there; -1 above lies outside
    // it.
    EXPECT_EQ(idx_delete(6, make_key(1, 8).data(), 1), -1);

    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(64)}), 60));
    // Puts the cursor in the leaf on page 3, away from the keys tried below, so that a search that
    // moved it would show.
    ASSERT_EQ(idx_find(h, key_of(3, 5).data()), ref_of(3, 5));
    const Bytes before = read_file(folder.host("T.INX"));
    // The counter runs on across operations, so tests take its value beforehand and look at the
    // difference.
    const uint64_t writes = idx_counters.page_writes;
    EXPECT_EQ(idx_delete(h, make_key(key_number(10) + 5, 60).data(), 1), 0);  // absent
    EXPECT_EQ(idx_delete(h, key_of(2, 7).data(), ref_of(2, 7) + 1), 0);      // other RecordRef
    // The separator's real RecordRef is value0 of page 3. A key match in the inner node must still
    // be checked against that leaf before anything is removed.
    EXPECT_EQ(idx_delete(h, built.pages.at(1).entries[0].first.data(), 1), 0);  // a separator, other RecordRef
    EXPECT_EQ(idx_counters.page_writes, writes);
    EXPECT_EQ(read_file(folder.host("T.INX")), before);
    EXPECT_EQ(idx_current_ref(h), ref_of(3, 5));
}

TEST_F(IndexDelete, AmongEqualKeysTheRecordRefChoosesTheEntry) {
    const IndexHandle h = make("T.INX", 8);
    ASSERT_EQ(idx_insert(h, make_key(1, 8).data(), 100, 0), 0);
    ASSERT_EQ(idx_insert(h, make_key(9, 8).data(), 900, 0), 0);
    // Equal keys entered with a last argument of 0 go in front of those already there, so 5, 7, 9
    // are walked as 9, 7, 5.
    for (RecordRef r : {5u, 7u, 9u}) ASSERT_EQ(idx_insert(h, make_key(4, 8).data(), r, 0), 0);
    ASSERT_EQ(walk(h), (std::vector<RecordRef>{100, 9, 7, 5, 900}));
    // No entry with key 4 has RecordRef 8, so the search must run through all three equal keys and
    // give up without taking a near one.
    EXPECT_EQ(idx_delete(h, make_key(4, 8).data(), 8), 0);
    EXPECT_EQ(walk(h), (std::vector<RecordRef>{100, 9, 7, 5, 900}));
    EXPECT_EQ(idx_delete(h, make_key(4, 8).data(), 7), 0);
    // The cursor rests on the entry in front of the removed one.
    EXPECT_EQ(idx_current_ref(h), 9u);
    EXPECT_EQ(idx_next(h), 5u);
    EXPECT_EQ(walk(h), (std::vector<RecordRef>{100, 9, 5, 900}));
    EXPECT_EQ(idx_delete(h, make_key(1, 8).data(), 100), 0);
    // Slot 0 of the first leaf stands before the first entry, as there is nothing in front to rest
    // on. idx_next then yields the new first entry, 9.
    EXPECT_EQ(idx_table[h].cursor.slot, 0) << "the first entry's removal leaves slot 0";
    EXPECT_EQ(idx_next(h), 9u);
}

// 100 - 1 = 99 is well above half of 127, so neither the neighbour, the parent nor the header
// needs writing. An extra write here would mean needless work on each plain deletion.
TEST_F(IndexDelete, ALeafThatStaysAboveHalfIsTheOnlyPageWritten) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(100)}), 60));
    const uint64_t writes = idx_counters.page_writes;
    ASSERT_EQ(remove(h, 3, 50), 0);
    ++removed;
    EXPECT_EQ(idx_counters.page_writes - writes, 1u);
    EXPECT_EQ(node(3).count, 99);
    expect_sound(h);
}

// Leaf 2 drops to 63 and has no previous neighbour. The separator comes down between the two
// leaves, so 63 + 1 + 63 = 127 just fills one node.
TEST_F(IndexDelete, ShortLeafMergesWithItsNextNeighbour63Plus1Plus63) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(63), leaf(64)}), 60));
    ASSERT_EQ(remove(h, 2, 10), 0);
    ++removed;
    const NodeView a = node(2), root = node(1);
    EXPECT_EQ(a.count, 127);
    EXPECT_EQ(a.next, 4u);
    // The chain must be mended on both sides: leaf 2 now points on to 4, and 4 has to point back
    // to 2 instead of the freed 3.
    EXPECT_EQ(node(4).prev, 2u);
    EXPECT_EQ(root.count, 1);
    // The root loses the separator along with the pointer to page 3. Its value0 still leads to
    // page 2 and its one remaining entry to page 4.
    EXPECT_EQ(root.entries[0].second, 4u);
    EXPECT_EQ(idx_table[h].header.free_head, 3u);
    const Bytes f = read_file(folder.host("T.INX"));
    // Page p starts at p * 8192, so this range is the whole of page 3. The link is 0 because the
    // free list was empty before.
    EXPECT_TRUE(std::all_of(f.begin() + 3 * 8192, f.begin() + 4 * 8192, [](uint8_t b) { return b == 0; }))
        << "a merged-away page is zero but for its link (0 here)";
    EXPECT_EQ(idx_current_ref(h), ref_of(2, 9));
    EXPECT_EQ(idx_table[h].header.last_leaf, 4u);
    expect_sound(h);
}

// A merge needs room for the separator as well: 64 + 1 + 63 = 128 is one too many for a node of
// 127.
TEST_F(IndexDelete, ShortLastLeafBalancesWithAPreviousNeighbourOf64) {
    // 64 + 63 is not below 127: one pair passes through the parent instead.
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(64)}), 60));
    const Bytes old_last_of_a = key_of(2, 63);
    const Bytes old_separator = built.pages.at(1).entries[0].first;
    ASSERT_EQ(remove(h, 3, 4), 0);
    ++removed;
    const NodeView a = node(2), b = node(3), root = node(1);
    EXPECT_EQ(a.count, 63);
    EXPECT_EQ(b.count, 64);
    // The pair is split up on its way: the key of leaf 2's last entry becomes the separator, while
    // its RecordRef becomes value0 of leaf 3. The old separator's key comes down as leaf 3's first
    // entry.
    EXPECT_EQ(root.entries[0].first, old_last_of_a);
    EXPECT_EQ(b.value0, ref_of(2, 63));
    EXPECT_EQ(b.entries[0].first, old_separator);
    EXPECT_EQ(idx_table[h].header.free_head, 0u);
    // Entry 3 of leaf 3 now stands one place further on, because the old separator was put in
    // front of it. A cursor slot left as it was would name the wrong entry.
    EXPECT_EQ(idx_current_ref(h), ref_of(3, 3)) << "the cursor follows its entry through the balance";
    expect_sound(h);
}

// Leaf 3 goes from 64 to 63 in each case, so a neighbour of 63 fits with the separator (127) and
// one of 64 does not (128). With neighbours of 70 and 64 nothing fits; the 70 + 63 = 133 entries
// of leaves 2 and 3 are shared out as 66 and 67, and leaf 4 keeps its 64.
TEST_F(IndexDelete, ALeafWithBothNeighboursTriesNextThenPrevious) {
    struct Case {
        const char* what;
        uint16_t prev_count, next_count;
        uint16_t want_a, want_b, want_c;  // 0 = page freed
        uint32_t freed;
    };
    const Case cases[] = {
        {"the next one fits: merged with it", 64, 63, 64, 127, 0, 4},
        {"only the previous one fits: merged into it", 63, 64, 127, 0, 64, 3},
        {"neither fits: entries taken from the previous one", 70, 64, 66, 67, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removed = 0;
        const IndexHandle h = open_built(build_tree(inner({leaf(c.prev_count), leaf(64), leaf(c.next_count)}), 60));
        // Taken from the tree as built, since in the second case the entry ends up on page 2 and
        // in the third at another slot of page 3.
        const RecordRef in_front = ref_of(3, 1);
        ASSERT_EQ(remove(h, 3, 2), 0);
        ++removed;
        const uint16_t want[] = {c.want_a, c.want_b, c.want_c};
        for (uint32_t i = 0; i < 3; ++i) {
            // A freed page has no count worth comparing; the free list head checked below accounts
            // for it.
            if (want[i] != 0) {
                EXPECT_EQ(node(2 + i).count, want[i]) << "page " << 2 + i;
            }
        }
        EXPECT_EQ(idx_table[h].header.free_head, c.freed);
        EXPECT_EQ(idx_current_ref(h), in_front);
        expect_sound(h);
        // The next round writes T.INX anew and opens it, which needs this handle closed.
        ASSERT_EQ(idx_close(h), 0);
    }
}

// A leaf may share entries only with a neighbour under the same parent, because the separator
// between them has to be in that parent. Here 63 and 70 entries, 133 in all, become 66 and 67.
TEST_F(IndexDelete, AFirstChildBalancesWithItsNextNeighbour) {
    {
        SCOPED_TRACE("first leaf of the index");
        const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(70)}), 60));
        ASSERT_EQ(remove(h, 2, 0), 0);
        removed = 1;
        EXPECT_EQ(node(2).count, 66);
        EXPECT_EQ(node(3).count, 67);
        expect_sound(h);
        ASSERT_EQ(idx_close(h), 0);
    }
    {
        SCOPED_TRACE("its previous neighbour has another parent");
        // Root 1 over inner nodes 2 and 3; leaves 4, 5 under 2 and 6, 7 under 3.
        const IndexHandle h = open_built(build_tree(inner({inner({leaf(64), leaf(63)}), inner({leaf(64), leaf(70)})}), 60));
        // Leaf 5 with 63 entries would be a perfect fit for a merge, 63 + 1 + 63 = 127, if the
        // parent were ignored. The separator between leaves 5 and 6 is in the root, though, not in
        // inner node 3.
        ASSERT_EQ(remove(h, 6, 0), 0);
        removed = 1;
        EXPECT_EQ(node(5).count, 63) << "the neighbour under another parent was used";
        EXPECT_EQ(node(6).count, 66);
        EXPECT_EQ(node(7).count, 67);
        expect_sound(h, false);
    }
}

TEST_F(IndexDelete, AFullLeafSkipsAPreviousNeighbourUnderAnotherParent) {
    // Insertion's side of the same rule: leaf 6 is full, its previous
    // neighbour 5 has room but another parent; the next one, 7, decides.
    struct Case {
        uint16_t next_count;
        bool splits;
    };
    // With 100 entries leaf 7 can take some from the full leaf 6. With 127 it cannot, and leaf 6
    // splits.
    for (const Case c : {Case{100, false}, Case{127, true}}) {
        SCOPED_TRACE(c.next_count);
        const IndexHandle h = open_built(build_tree(inner({inner({leaf(64), leaf(64)}), inner({leaf(127), leaf(c.next_count)})}), 60));
        // Key numbers count the separators too: leaf 4 has entries 0 to 63, its separator is 64,
        // leaf 5 has 65 to 128, the root's separator is 129. Leaf 6 starts at 130, so entry 135 is
        // its sixth, and adding 5 gives a key that lies before the next one.
        const uint64_t between = key_number(64 + 1 + 64 + 1 + 5) + 5;  // inside leaf 6
        ASSERT_EQ(idx_insert(h, make_key(between, 60).data(), 77777, 1), 0);
        EXPECT_EQ(node(5).count, 64);
        // The built tree uses pages 1 to 7, so next_unused starts at 8 and moves to 9 only if a
        // split takes page 8.
        EXPECT_EQ(idx_table[h].header.next_unused, c.splits ? 9u : 8u);
        EXPECT_EQ(idx_current_ref(h), 77777u);
        const CheckResult r = check_open(h, folder.host("T.INX"), false);
        EXPECT_TRUE(r.faults.empty()) << r.report();
        EXPECT_EQ(r.entries.size(), built.entries + 1);
        ASSERT_EQ(idx_close(h), 0);
    }
}

// A separator cannot just be taken out, since its inner node needs a key between the two leaves.
// The first entry of the leaf to the right is drawn up: its key 342 replaces 341 in the root, and
// its RecordRef 343 moves into value0 of leaf 2.
TEST_F(IndexDelete, ASeparatorGivesWayToItsSuccessor) {
    const IndexHandle h = make("T.INX", 8);
    for (uint32_t k = 0; k < 800; ++k) ASSERT_EQ(idx_insert(h, make_key(k, 8).data(), k + 1, 1), 0);
    // Leaf 1 took 681 keys and split on the next, leaving 0 to 340 in leaf 1 and 341 in the root,
    // page 3.
    ASSERT_EQ(view_node(read_file(folder.host("T.INX")), 3, 8).entries[0].first, make_key(341, 8));
    std::vector<RecordRef> before = walk(h);
    const uint64_t writes = idx_counters.page_writes;
    ASSERT_EQ(idx_delete(h, make_key(341, 8).data(), 342), 0);
    // Leaf 2 falls from 458 entries to 457, still above half of 681, so no merge adds to the two
    // writes.
    EXPECT_EQ(idx_counters.page_writes - writes, 2u) << "the inner node and the leaf";
    const Bytes f = read_file(folder.host("T.INX"));
    EXPECT_EQ(view_node(f, 3, 8).entries[0].first, make_key(342, 8));
    const NodeView leaf2 = view_node(f, 2, 8);
    EXPECT_EQ(leaf2.value0, 343u);
    EXPECT_EQ(leaf2.entries[0].first, make_key(343, 8));
    EXPECT_EQ(idx_table[h].cursor.page, 2u);
    // Slot 0 stands for value0, which now belongs to key 342 in the root.
    EXPECT_EQ(idx_table[h].cursor.slot, 0);
    EXPECT_EQ(idx_current_ref(h), 343u) << "the cursor rests on the successor";
    before.erase(std::find(before.begin(), before.end(), 342u));
    EXPECT_EQ(walk(h), before);
    const CheckResult r = check_open(h, folder.host("T.INX"));
    EXPECT_TRUE(r.faults.empty()) << r.report();
}

TEST_F(IndexDelete, TheOnlyEntryOfARootLeafEmptiesTheIndex) {
    const IndexHandle h = make("T.INX", 8);
    ASSERT_EQ(idx_insert(h, make_key(42, 8).data(), 4242, 1), 0);
    ASSERT_EQ(idx_delete(h, make_key(42, 8).data(), 4242), 0);
    // A reference to the live header, so the checks after the insertion below see the new values.
    const IndexHeader& hdr = idx_table[h].header;
    EXPECT_EQ(hdr.root_page, 0u);
    EXPECT_EQ(hdr.first_leaf, 0u);
    EXPECT_EQ(hdr.last_leaf, 0u);
    EXPECT_EQ(hdr.free_head, 1u);
    EXPECT_EQ(idx_table[h].cursor.page, 0u);
    const Bytes f = read_file(folder.host("T.INX"));
    const NodeView p = view_node(f, 1, 8);
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.count, 0);
    // In a freed page the parent field holds the link to the next free page; 0 ends the list.
    EXPECT_EQ(p.parent, 0u);
    EXPECT_EQ(p.value0, 0u);
    // Page 1 starts at 8192 and its first key follows 20 bytes of node header. A page freed by a
    // merge is cleared instead.
    EXPECT_EQ(Bytes(f.begin() + 8192 + 20, f.begin() + 8192 + 28), make_key(42, 8)) << "a freed root keeps its other bytes";
    EXPECT_EQ(idx_first(h), 0u);
    EXPECT_EQ(idx_next(h), 0u);
    ASSERT_EQ(idx_insert(h, make_key(43, 8).data(), 4343, 1), 0);
    // The insertion takes page 1 back from the free list, so next_unused stays at 2.
    EXPECT_EQ(hdr.root_page, 1u);
    EXPECT_EQ(hdr.free_head, 0u);
    EXPECT_EQ(hdr.next_unused, 2u);
    EXPECT_EQ(idx_first(h), 4343u);
}

// The merge frees page 3 and takes the root's only separator, leaving it with one child. Leaf 2
// then becomes the root, with its parent cleared, and page 1 is freed after page 3, hence in front
// of it on the list.
TEST_F(IndexDelete, ARootWhoseTwoChildrenMergeGivesWayToThem) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(63)}), 60));
    ASSERT_EQ(remove(h, 2, 0), 0);
    ++removed;
    const IndexHeader& hdr = idx_table[h].header;
    EXPECT_EQ(hdr.root_page, 2u);
    EXPECT_EQ(hdr.first_leaf, 2u);
    EXPECT_EQ(hdr.last_leaf, 2u);
    EXPECT_EQ(hdr.free_head, 1u);
    const NodeView old_root = node(1), merged = node(2);
    EXPECT_EQ(old_root.kind, 0);
    EXPECT_EQ(old_root.value0, 0u);
    EXPECT_EQ(old_root.parent, 3u) << "the free list runs 1, 3";
    EXPECT_EQ(merged.parent, 0u);
    EXPECT_EQ(merged.count, 127);
    EXPECT_EQ(merged.next, 0u);
    const CheckResult r = check_open(h, folder.host("T.INX"));
    EXPECT_TRUE(r.faults.empty()) << r.report();
    EXPECT_EQ(r.depth, 1);
    EXPECT_EQ(r.free_list, (std::vector<uint32_t>{1, 3}));
}

// With no next neighbour, leaf 4 merges into leaf 3: 63 + 1 + 63 = 127. Page 4 is freed, so
// last_leaf and the cursor must both leave it.
TEST_F(IndexDelete, TheLastLeafMergingIntoItsPreviousMakesItLastLeaf) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(63), leaf(64)}), 60));
    ASSERT_EQ(remove(h, 4, 63), 0);
    ++removed;
    EXPECT_EQ(idx_table[h].header.last_leaf, 3u);
    EXPECT_EQ(idx_table[h].header.first_leaf, 2u);
    EXPECT_EQ(node(3).count, 127);
    EXPECT_EQ(idx_table[h].cursor.page, 3u);
    EXPECT_EQ(idx_current_ref(h), ref_of(4, 62));
    expect_sound(h);
}

TEST_F(IndexDelete, FreedPagesAreHandedOutMostRecentFirst) {
    // Root 1 over leaves 2 to 31: 2 to 5 full, 12 and 30 with 63 behind
    // neighbours of 64, the rest 64.
    std::vector<Shape> leaves;
    // The full leaves 2 to 5 make both later insertions split: 2 has only 3 beside it, and 4 lies
    // between 3 and 5.
    for (uint32_t p = 2; p <= 31; ++p) leaves.push_back(leaf(p <= 5 ? 127 : p == 12 || p == 30 ? 63 : 64));
    const IndexHandle h = open_built(build_tree(inner(leaves), 60));
    ASSERT_EQ(remove(h, 11, 3), 0);  // merges 12 into 11
    ASSERT_EQ(remove(h, 29, 3), 0);  // merges 30 into 29
    removed = 2;
    EXPECT_EQ(idx_table[h].header.free_head, 30u);
    expect_sound(h);
    // Full leaves with full neighbours split: the new halves take 30, then 12.
    const Bytes in_2 = make_key(key_number(5) + 5, 60);
    ASSERT_EQ(idx_insert(h, in_2.data(), 90001, 1), 0);
    EXPECT_EQ(node(2).next, 30u);
    EXPECT_EQ(idx_table[h].header.free_head, 12u);
    // Leaves 2 and 3 take up 127 entries and a separator each, so leaf 4 starts at entry 256 and
    // this key falls after entry 261. The numbers refer to the tree as built; the first insertion
    // does not shift them.
    const uint64_t in_4 = key_number(2 * 128 + 5) + 5;
    ASSERT_EQ(idx_insert(h, make_key(in_4, 60).data(), 90002, 1), 0);
    EXPECT_EQ(node(4).next, 12u);
    EXPECT_EQ(idx_table[h].header.free_head, 0u);
    // Pages 1 to 31 were in use from the start, and both splits were served from the free list.
    EXPECT_EQ(idx_table[h].header.next_unused, 32u);
    const CheckResult r = check_open(h, folder.host("T.INX"));
    EXPECT_TRUE(r.faults.empty()) << r.report();
}

// Random keys from a small alphabet give long runs of equal keys, about 6 per key in the first
// case and 50 in the second, and the unique RecordRef picks the entry to delete. The generator is
// seeded with the entry count, so a failure repeats.
TEST_F(IndexDelete, EmptyingAnIndexFreesEveryPageAndRefillingReusesThem) {
    struct Case {
        int16_t key_length;
        uint32_t entries, alphabet;
        int depth;
    };
    for (const Case c : {Case{8, 30000, 5000, 2}, Case{60, 20000, 400, 3}}) {
        SCOPED_TRACE(c.key_length);
        const uint16_t kl = static_cast<uint16_t>(c.key_length);
        ASSERT_EQ(idx_create("T.INX", c.key_length), 1);
        const IndexHandle h = idx_open("T.INX");
        std::mt19937 rng(c.entries);
        std::vector<std::pair<Bytes, RecordRef>> stored;
        for (uint32_t i = 0; i < c.entries; ++i) {
            stored.emplace_back(make_key(rng() % c.alphabet, kl), i + 1);
            ASSERT_EQ(idx_insert(h, stored.back().first.data(), i + 1, 0), 0);
        }
        // All pages but the header page 0. Once the tree is empty, each of them must be on the
        // free list.
        const uint32_t pages = idx_table[h].header.next_unused - 1;
        ASSERT_GE(check_open(h, folder.host("T.INX")).depth, c.depth);
        std::shuffle(stored.begin(), stored.end(), rng);
        for (size_t i = 0; i < stored.size(); ++i) {
            ASSERT_EQ(idx_delete(h, stored[i].first.data(), stored[i].second), 0);
            if (i % 1000 == 0) {
                const CheckResult r = check_open(h, folder.host("T.INX"));
                ASSERT_TRUE(r.faults.empty()) << "after " << i + 1 << " deletions\n" << r.report();
            }
        }
        const IndexHeader& hdr = idx_table[h].header;
        EXPECT_EQ(hdr.root_page, 0u);
        EXPECT_EQ(hdr.first_leaf, 0u);
        EXPECT_EQ(hdr.last_leaf, 0u);
        const CheckResult emptied = check_open(h, folder.host("T.INX"));
        ASSERT_TRUE(emptied.faults.empty()) << emptied.report();
        EXPECT_EQ(emptied.free_pages, pages);
        EXPECT_EQ(walk(h), std::vector<RecordRef>{});

        // Refilling takes the freed pages, most recently freed first; the
        // file grows only once the free list is used up.
        const std::vector<uint32_t> freed = emptied.free_list;
        for (uint32_t i = 0; i < 3 * c.entries; ++i) {
            const PageNumber grown_from = hdr.next_unused;
            ASSERT_EQ(idx_insert(h, make_key(rng() % c.alphabet, kl).data(), i + 1, 0), 0);
            // If pages are still free after the insertion, it had no cause to raise next_unused.
            // An insertion that used up the list may have grown the file, so that case is let
            // through.
            if (hdr.free_head != 0) {
                ASSERT_EQ(hdr.next_unused, grown_from) << "the file grew with pages on the free list";
            }
            if (i % 500 == 0 || hdr.free_head == 0) {
                const CheckResult r = check_open(h, folder.host("T.INX"));
                ASSERT_TRUE(r.faults.empty()) << r.report();
                // Pages are taken from the front, so what is left must equal the tail of the
                // original list, as long as the present list is. With 1, 3, 7 freed and one taken,
                // 3, 7 must remain.
                const std::vector<uint32_t> rest(freed.end() - static_cast<long>(r.free_list.size()), freed.end());
                ASSERT_EQ(r.free_list, rest) << "pages were not taken from the front of the free list";
                if (hdr.free_head == 0) break;
            }
        }
        EXPECT_EQ(hdr.free_head, 0u);
        ASSERT_EQ(idx_close(h), 0);
    }
}

TEST_F(IndexDelete, OutOfMemoryFailsADeletionCleanly) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(63), leaf(64)}), 60));
    const Bytes before = read_file(folder.host("T.INX"));
    ASSERT_EQ(idx_find(h, key_of(4, 3).data()), ref_of(4, 3));
    // Both deletions need more than two buffers. Refusing the first, second or third in turn shows
    // that no page is written and the cursor is not moved until they are all in hand.
    for (const int32_t allowed : {0, 1, 2}) {
        idx_fault_fail_buffers_after(allowed);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(remove(h, 2, 10), -1);  // would merge
        // The RecordRef of root entry 0 is value0 of page 3, the leaf to its right.
        EXPECT_EQ(idx_delete(h, built.pages.at(1).entries[0].first.data(), built.pages.at(3).value0), -1);  // a separator
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nOut of memory!!!\n\n\nOut of memory!!!\n\n");
        idx_fault_fail_buffers_after(-1);
        EXPECT_EQ(read_file(folder.host("T.INX")), before);
        EXPECT_EQ(idx_current_ref(h), ref_of(4, 3));
        EXPECT_EQ(idx_failed(h), 1);
    }
    // idx_failed is still 1, yet the deletion goes through: running out of memory left the file
    // whole, so the index may still be changed.
    EXPECT_EQ(remove(h, 2, 10), 0);
    removed = 1;
    expect_sound(h);
}

TEST_F(IndexDelete, AFailedWriteDuringAMergeIsReported) {
    const IndexHandle h = open_built(build_tree(inner({leaf(64), leaf(63), leaf(64)}), 60));
    // One page write succeeds and the next fails, which leaves the merge half done on disk.
    dos_fault_fail_writes_after(1);
    EXPECT_EQ(remove(h, 2, 10), -1);
    dos_fault_reset();
    EXPECT_EQ(idx_failed(h), 1);
    // Writes work again by now, but the index refuses further changes. Closing reports the failure
    // too, and the file stays marked open so that idx_open turns it down.
    EXPECT_EQ(remove(h, 2, 11), -1);
    EXPECT_EQ(idx_close(h), -1);
    EXPECT_EQ(idx_open("T.INX"), -1);
}

}  // namespace
