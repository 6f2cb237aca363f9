// Randomized model test: long runs of insertions, finds and (where the
// configuration asks) deletions against a model kept in test code, with the
// integrity checker, full walks both ways and a close and reopen after
// every batch.  The seed is printed; TITLAR_INDEX_SEED=<n> runs one again.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "tests/index/support.h"

namespace {

// Ascending and descending sweep once over the alphabet in the course of a run, while random draws
// each value afresh.
enum class Order { random, ascending, descending };
// With mixed, each insertion tosses for itself whether duplicates are refused.
enum class Duplicates { refused, accepted, mixed };

struct Config {
    const char* name;
    uint16_t key_length;
    // Set against operations, this decides how long the runs of equal keys get: 20 values over
    // tens of thousands of insertions give runs that span many leaves.
    uint32_t alphabet;  // distinct key values drawn from
    Order order;
    Duplicates duplicates;
    uint32_t operations;
    // verify() runs after each batch and once more after the last operation, even if the last
    // batch is short.
    uint32_t batch;
    int delete_percent;  // share of operations that delete
    int min_depth;       // the run must grow the tree to this many levels
    bool shrink = false; // the last 40% of the run deletes three times in four
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

uint64_t seed_for(const Config& c) {
    // The value is read as decimal and used unchanged by every configuration that runs, so a rerun
    // is best filtered to the one that printed it.
    if (const char* s = std::getenv("TITLAR_INDEX_SEED")) return std::strtoull(s, nullptr, 10);
    // The random device gives 32 bits on common platforms, and the key length is mixed in above
    // them.
    return std::random_device{}() ^ (uint64_t{c.key_length} << 32);
}

// The model maps each key to the set of its RecordRefs and leaves their order open; that order is
// checked against the tree itself in verify(). The map's order of Bytes has to match the index's
// key order, since find() and verify() compare by it.
class IndexRandom : public IndexTest, public ::testing::WithParamInterface<Config> {
public:
    using Model = std::map<Bytes, std::multiset<RecordRef>>;

    void run() {
        const Config& c = GetParam();
        const uint64_t seed = seed_for(c);
        std::cout << "[ seed     ] " << c.name << ": TITLAR_INDEX_SEED=" << seed << "\n";
        SCOPED_TRACE("TITLAR_INDEX_SEED=" + std::to_string(seed));
        rng.seed(seed);
        kl = c.key_length;
        handle = make("R.INX", static_cast<int16_t>(kl));
        ASSERT_GE(handle, 0);
        for (uint32_t op = 0; op < c.operations; ++op) {
            step(c, op);
            // A failed ASSERT returns only from the function it stands in, so run() has to ask for
            // it here. The failures count stops a run that has gone wrong before it floods the
            // log.
            if (HasFatalFailure() || failures > 5) return;
            if ((op + 1) % c.batch == 0 || op + 1 == c.operations) {
                verify();
                if (HasFatalFailure() || failures > 5) return;
            }
        }
    }

    // One operation.  Cheap checks here; the expensive ones in verify().
    void step(const Config& c, uint32_t op) {
        // One roll picks the operation. With 30 percent deletions, 0 to 29 deletes, 30 to 37
        // finds, 38 and 39 make a run of finds, and 40 to 99 insert.
        const int roll = static_cast<int>(rng() % 100);
        // In a run of 40000 operations the shrinking phase starts at operation 24000. From there
        // 75 percent delete and only 15 percent insert, so the tree loses pages.
        const int deletes = c.shrink && op >= c.operations / 10 * 6 ? 75 : c.delete_percent;
        if (roll < deletes) {
            erase();
            return;
        }
        if (roll < deletes + 8) {
            find(pick_value(c, op));
            return;
        }
        if (roll < deletes + 10) {
            // A run of ascending finds, as a folder's codes are looked up:
            // most are answered from the leaf of the one before, or the
            // leaf after it.
            const uint64_t from = pick_value(c, op);
            const uint64_t stride = 1 + rng() % 7;
            // The modulo keeps the values inside the alphabet; where it wraps, the run jumps back
            // to low keys. All 24 finds count as one operation.
            for (uint64_t k = 0; k < 24; ++k) find((from + k * stride) % c.alphabet);
            return;
        }
        const uint64_t v = pick_value(c, op);
        const Bytes key = make_key(v, kl);
        const int16_t refuse = c.duplicates == Duplicates::refused   ? 1
                               : c.duplicates == Duplicates::accepted ? 0
                                                                      : static_cast<int16_t>(rng() % 2);
        // The number is used up even if the insertion is refused, so no two insertions share a
        // RecordRef. Equal RecordRefs before and after therefore mean the same entry.
        const RecordRef ref = next_ref++;
        // This has to be asked before the model takes the new pair, or every key would count as
        // present.
        const bool present = model.count(key) != 0;
        const RecordRef cursor_before = idx_current_ref(handle);
        const int16_t got = idx_insert(handle, key.data(), ref, refuse);
        if (refuse && present) {
            expect(got == -1, "insertion of a present key with duplicates refused was not refused");
            expect(idx_current_ref(handle) == cursor_before, "a refused insertion moved the cursor");
            return;
        }
        expect(got == 0, "insertion failed");
        // model, stored and entries describe the same contents and must change together, here and
        // in erase().
        model[key].insert(ref);
        stored.emplace_back(key, ref);
        ++entries;
        expect(idx_current_ref(handle) == ref, "cursor not on the new entry");
        Bytes at(kl);
        idx_current_key(handle, at.data());
        expect(at == key, "cursor key is not the new key");
    }

    uint64_t pick_value(const Config& c, uint32_t op) {
        const uint64_t span = c.alphabet;
        switch (c.order) {
            // With an alphabet of 700 over 30000 operations, operation 15000 gives 350, and each
            // value lasts for about 43 operations in a row. Since op stays below operations, the
            // result stays below span.
            case Order::ascending: return uint64_t{op} * span / c.operations;
            case Order::descending: return span - 1 - uint64_t{op} * span / c.operations;
            case Order::random: break;
        }
        return rng() % span;
    }

    void find(uint64_t v) {
        const Bytes key = make_key(v, kl);
        const RecordRef got = idx_find(handle, key.data());
        const auto it = model.lower_bound(key);
        if (it != model.end() && it->first == key) {
            // Any RecordRef of the key will do here; that it is the first of its run is checked in
            // verify().
            expect(it->second.count(got) == 1, "idx_find returned a RecordRef not stored with the key");
            return;
        }
        expect(got == 0, "idx_find found an absent key");
        // lower_bound has already given the next greater key, which is where a failed find has to
        // leave the cursor.
        const RecordRef at = idx_current_ref(handle);
        if (it == model.end()) {
            expect(at == 0 && idx_table[handle].cursor.page == 0, "cursor has a position after a find above every key");
        } else {
            expect(it->second.count(at) == 1, "cursor not on the next greater key after a failed find");
        }
    }

    // Deletes a stored pair, a present key with a RecordRef it does not
    // have, or an absent key.
    void erase() {
        const int kind = static_cast<int>(rng() % 10);
        // One deletion in ten aims at an absent key and one at a wrong RecordRef. An empty model
        // must come this way too, because the modulo below would otherwise divide by zero.
        if (model.empty() || kind == 0) {
            // These values lie far above the largest alphabet, 60000.
            const Bytes key = make_key(rng() % 1000000 + 5000000, kl);  // rarely present
            const bool present = model.count(key) != 0;
            if (!present) {
                const IndexCursor before = idx_table[handle].cursor;
                expect(idx_delete(handle, key.data(), 1) == 0, "deleting an absent key failed");
                expect(idx_table[handle].cursor.page == before.page && idx_table[handle].cursor.slot == before.slot,
                       "deleting an absent key moved the cursor");
            }
            return;
        }
        const size_t pick = rng() % stored.size();
        // Copies of key and RecordRef are needed, as the slot is overwritten before the model is
        // updated.
        const Bytes key = stored[pick].first;
        if (kind == 1) {
            const uint64_t before = idx_counters.page_writes;
            // next_ref never gets near this number, since a run makes at most 60000 insertions.
            // The key is found but no pair matches, and that must return 0 without writing.
            expect(idx_delete(handle, key.data(), 0x7FFFFFFF) == 0, "deleting an unmatched RecordRef failed");
            expect(idx_counters.page_writes == before, "deleting an unmatched RecordRef wrote a page");
            return;
        }
        const RecordRef ref = stored[pick].second;
        expect(idx_delete(handle, key.data(), ref) == 0, "deletion failed");
        // Moving the last pair into the gap removes one in constant time; the order of stored
        // doesn't matter.
        stored[pick] = stored.back();
        stored.pop_back();
        auto it = model.find(key);
        it->second.erase(it->second.find(ref));
        // A key left with an empty set would still count as present in step() and find().
        if (it->second.empty()) model.erase(it);
        --entries;
    }

    void verify() {
        const std::filesystem::path path = folder.host("R.INX");
        const CheckResult r = check_open(handle, path);
        ASSERT_TRUE(r.faults.empty()) << r.report();
        // The totals must agree first, so that the indexing by i below stays within r.entries.
        ASSERT_EQ(r.entries.size(), entries);
        // Key order and, per key, the multiset of RecordRefs.
        size_t i = 0;
        for (const auto& [key, refs] : model) {
            std::multiset<RecordRef> seen;
            for (size_t j = 0; j < refs.size(); ++j, ++i) {
                ASSERT_EQ(r.entries[i].key, key) << "entry " << i;
                seen.insert(r.entries[i].ref);
            }
            ASSERT_EQ(seen, refs) << "entry " << i;
        }
        // Walks both ways deliver exactly the tree's sequence.
        size_t n = 0;
        Bytes at(kl);
        for (RecordRef ref = idx_first(handle); ref != 0; ref = idx_next(handle), ++n) {
            // This also ends a walk that runs in a circle.
            ASSERT_LT(n, r.entries.size());
            ASSERT_EQ(ref, r.entries[n].ref) << "forward walk, entry " << n;
            idx_current_key(handle, at.data());
            ASSERT_EQ(at, r.entries[n].key) << "forward walk, entry " << n;
        }
        ASSERT_EQ(n, r.entries.size());
        n = r.entries.size();
        for (RecordRef ref = idx_last(handle); ref != 0; ref = idx_prev(handle)) {
            ASSERT_GT(n, 0u);
            --n;
            ASSERT_EQ(ref, r.entries[n].ref) << "backward walk, entry " << n;
        }
        ASSERT_EQ(n, 0u);
        // idx_find gives the first of each run of equal keys.
        for (size_t j = 0; j < r.entries.size(); ++j) {
            if (j > 0 && r.entries[j].key == r.entries[j - 1].key) continue;
            // The draw comes before the size test, so each run of equal keys uses one random
            // number whatever the size, and about a quarter are searched in large indexes.
            if (rng() % 4 != 0 && r.entries.size() > 2000) continue;  // a sample of large indexes
            ASSERT_EQ(idx_find(handle, r.entries[j].key.data()), r.entries[j].ref) << "find, entry " << j;
        }
        ASSERT_EQ(idx_failed(handle), 0);
        ASSERT_EQ(idx_close(handle), 0);
        // The next batch works on what was read back from the file, and the handle may have
        // another number.
        handle = idx_open("R.INX");
        ASSERT_GE(handle, 0);
        // Depth is seen only at the ends of batches; a higher tree in between would go unnoticed.
        max_depth = std::max(max_depth, r.depth);
        if (entries == 0) {
            EXPECT_EQ(r.tree_pages, 0u);
            // Page 0, the header, is the one page that is never on the free list, hence the 1.
            EXPECT_EQ(r.free_pages + 1, idx_table[handle].header.next_unused) << "an emptied index keeps every page on the free list";
        }
    }

    // Used in place of EXPECT because it also counts, which lets run() stop after the sixth
    // failure.
    void expect(bool ok, const char* what) {
        if (ok) return;
        ++failures;
        ADD_FAILURE() << what;
    }

    std::mt19937_64 rng;
    uint16_t kl = 0;
    IndexHandle handle = -1;
    Model model;
    std::vector<std::pair<Bytes, RecordRef>> stored;  // for picking entries to delete
    size_t entries = 0;
    // Starts at 1 because 0 means "no entry".
    RecordRef next_ref = 1;
    int failures = 0;
    int max_depth = 0;
};

TEST_P(IndexRandom, AgreesWithTheModel) {
    run();
    std::cout << "[ depth    ] " << max_depth << " levels\n";
    EXPECT_GE(max_depth, GetParam().min_depth) << "the run did not reach the boundaries it is meant to test";
}

// The values follow the field order of Config. Long keys make small nodes, 127 entries at 60 bytes
// and 102 at 76, so those runs can reach three levels.
const Config configs[] = {
    // Insertions and finds only.
    {"k8_random_mixed", 8, 3000, Order::random, Duplicates::mixed, 20000, 2000, 0, 2},
    {"k8_ascending_accepted", 8, 700, Order::ascending, Duplicates::accepted, 30000, 3000, 0, 2},
    {"k8_descending_refused", 8, 40000, Order::descending, Duplicates::refused, 30000, 3000, 0, 2},
    {"k60_random_accepted", 60, 150, Order::random, Duplicates::accepted, 25000, 2500, 0, 3},
    {"k60_ascending_refused", 60, 20000, Order::ascending, Duplicates::refused, 20000, 2000, 0, 3},
    {"k60_descending_accepted", 60, 40, Order::descending, Duplicates::accepted, 20000, 2000, 0, 3},
    {"k1_random_accepted", 1, 5, Order::random, Duplicates::accepted, 6000, 1000, 0, 2},
    {"k13_random_mixed", 13, 400, Order::random, Duplicates::mixed, 10000, 1000, 0, 2},
    {"k76_random_accepted", 76, 2000, Order::random, Duplicates::accepted, 12000, 1500, 0, 3},
    // With deletions: by key and RecordRef among many equal keys, of absent
    // keys and of present keys with other RecordRefs.
    {"k8_delete_random_mixed", 8, 3000, Order::random, Duplicates::mixed, 40000, 2000, 30, 2, true},
    {"k8_delete_few_keys", 8, 20, Order::random, Duplicates::accepted, 30000, 2000, 35, 2, true},
    {"k60_delete_random_accepted", 60, 300, Order::random, Duplicates::accepted, 60000, 3000, 20, 3, true},
    {"k60_delete_ascending_refused", 60, 60000, Order::ascending, Duplicates::refused, 50000, 2500, 25, 3, true},
    {"k76_delete_descending_accepted", 76, 3000, Order::descending, Duplicates::accepted, 30000, 2000, 20, 3, true},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, IndexRandom, ::testing::ValuesIn(configs),
                         [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

}  // namespace
