// Fuzz target: the index engine driven by an arbitrary stream of operations.
//
// Each input byte stream is read as a program: a key length, then
// operations (create, open, insert, bulk insert, delete, bulk delete, find,
// walks both ways, close, reopen, a stale file left open by a killed run,
// damaged bytes, full disks, failed reads and out-of-memory) with their
// arguments taken from the following bytes.  While the index is trusted,
// every step is followed by the integrity checker of the index tests and a
// comparison with a std::multimap model, and each result is held to its
// contract (the found entry, where the cursor rests, what a walk returns).
// After a damaged file or a failed write the model no longer binds; then
// only the sanitizers and the ranges of the results are checked, until the
// index is made anew.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "index/index.h"
#include "index/index_internal.h"
#include "tests/index/support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* INDEX_NAME = "F.INX";
constexpr size_t MAX_ENTRIES = 6000;  // keeps one input to a fraction of a second
constexpr size_t MAX_STEPS = 400;

std::string g_sandbox;

using Key = std::string;
using Entry = std::pair<Key, RecordRef>;

struct Program {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    bool done() const { return at >= size; }
};

struct State {
    uint16_t key_length = 8;
    IndexHandle handle = -1;
    bool exists = false;   // the file is an index made by idx_create
    bool trusted = false;  // the file holds exactly the model
    std::multimap<Key, RecordRef> model;
    std::vector<Entry> order;  // the tree's entries in key order, from the last check
    std::vector<bool> separator;
    RecordRef next_ref = 1;
    size_t inserted = 0;  // every insertion tried, trusted or not, for the bound
    bool armed = false;   // a fault switch is set: a failure may be the answer
    size_t step = 0;
    std::string trace;
};

State g;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_index: step %zu: %s\n  key length %u, %zu entries in the model\n  steps: %s\n",
                 g.step, what.c_str(), g.key_length, g.model.size(), g.trace.c_str());
    std::abort();
}

#define CHECK(cond)                               \
    do {                                          \
        if (!(cond)) fail(std::string(#cond));    \
    } while (0)

const uint8_t* bytes_of(const Key& k) { return reinterpret_cast<const uint8_t*>(k.data()); }

// Keys drawn from few byte values meet equal keys and long runs of them.
Key key_from(Program& p) {
    const uint8_t style = p.byte();
    Key k(g.key_length, '\0');
    if (style % 3 == 0) {
        for (char& c : k) c = static_cast<char>('a' + p.byte() % 3);
    } else if (style % 3 == 1) {
        for (char& c : k) c = static_cast<char>(p.byte());
    } else {
        const Bytes b = make_key(p.word() % 512, g.key_length);
        k.assign(b.begin(), b.end());
    }
    return k;
}

Key key_number(uint64_t n) {
    const Bytes b = make_key(n, g.key_length);
    return Key(b.begin(), b.end());
}

// The checker over the file and the handle, and the model against it.
void check() {
    if (g.handle < 0 || !g.trusted) return;
    const CheckResult r = check_open(g.handle, fs::path(g_sandbox) / INDEX_NAME);
    if (!r.faults.empty()) fail("integrity: " + r.report());
    CHECK(idx_failed(g.handle) == 0);
    g.order.clear();
    g.separator.clear();
    for (const CheckedEntry& e : r.entries) {
        g.order.emplace_back(Key(e.key.begin(), e.key.end()), e.ref);
        g.separator.push_back(e.separator);
    }
    std::vector<Entry> tree = g.order;
    std::vector<Entry> model(g.model.begin(), g.model.end());
    std::sort(tree.begin(), tree.end());
    std::sort(model.begin(), model.end());
    CHECK(tree == model);
}

void distrust() {
    g.trusted = false;
    g.order.clear();
    g.separator.clear();
}

void close_index() {
    if (g.handle < 0) return;
    const int16_t r = idx_close(g.handle);
    if (g.trusted) CHECK(r == 0);
    CHECK(r == 0 || r == -1);
    g.handle = -1;
}

void create_index(uint16_t key_length) {
    close_index();
    g.key_length = key_length;
    CHECK(idx_create(INDEX_NAME, static_cast<int16_t>(key_length)) == 1);
    g.exists = true;
    g.model.clear();
    g.handle = idx_open(INDEX_NAME);
    CHECK(g.handle >= 0);
    g.trusted = true;
    CHECK(idx_first(g.handle) == 0);
    CHECK(idx_current_ref(g.handle) == 0);
}

void open_index() {
    if (g.handle >= 0 || !g.exists) return;
    g.handle = idx_open(INDEX_NAME);
    if (g.trusted) CHECK(g.handle >= 0);
    // Opened once, the file is marked: a second opening is refused.
    if (g.handle >= 0) CHECK(idx_open(INDEX_NAME) == -1);
}

// A failure that the engine owns up to (idx_failed) while a fault switch is
// set is the right answer; the index is then no longer trusted.
bool failed_under_fault() { return g.armed && g.handle >= 0 && idx_failed(g.handle) != 0; }

void insert(const Key& k, int16_t refuse) {
    if (g.model.size() >= MAX_ENTRIES || g.inserted >= 4 * MAX_ENTRIES) return;
    ++g.inserted;
    const RecordRef ref = g.next_ref++;
    const int16_t r = idx_insert(g.handle, bytes_of(k), ref, refuse);
    CHECK(r == 0 || r == -1);
    if (g.handle < 0) {
        CHECK(r == -1);
        return;
    }
    if (!g.trusted || failed_under_fault()) return;
    const bool there = g.model.count(k) != 0;
    if (refuse != 0 && there) {
        CHECK(r == -1);
        return;
    }
    CHECK(r == 0);
    g.model.emplace(k, ref);
    const RecordRef current = idx_current_ref(g.handle);
    Key at(g.key_length, '\0');
    idx_current_key(g.handle, reinterpret_cast<uint8_t*>(at.data()));
    if (failed_under_fault()) return;  // the cursor's page could not be read
    CHECK(current == ref);
    CHECK(at == k);
}

// Deletes (key, ref) and checks where the cursor rests: in front of the
// removed entry, or, for a separator, on the successor that took its place.
void remove(const Key& k, RecordRef ref) {
    const int16_t r = idx_delete(g.handle, bytes_of(k), ref);
    CHECK(r == 0 || r == -1);
    if (g.handle < 0) {
        CHECK(r == -1);
        return;
    }
    if (!g.trusted || failed_under_fault()) return;
    CHECK(r == 0);
    size_t i = 0;
    while (i < g.order.size() && g.order[i] != Entry(k, ref)) ++i;
    const bool was_there = i < g.order.size();
    auto range = g.model.equal_range(k);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == ref) {
            CHECK(was_there);
            g.model.erase(it);
            break;
        }
    }
    if (!was_there || g.model.empty() || g.armed) return;
    if (g.separator[i]) {
        CHECK(i + 1 < g.order.size());
        CHECK(idx_current_ref(g.handle) == g.order[i + 1].second);
    } else {
        const RecordRef following = i + 1 < g.order.size() ? g.order[i + 1].second : 0;
        CHECK(idx_next(g.handle) == following);
    }
}

void find(const Key& k, size_t walk) {
    const RecordRef r = idx_find(g.handle, bytes_of(k));
    if (g.handle < 0) {
        CHECK(r == 0);
        return;
    }
    const RecordRef current = idx_current_ref(g.handle);
    if (!g.trusted || failed_under_fault()) return;
    size_t i = 0;
    while (i < g.order.size() && g.order[i].first < k) ++i;
    const bool found = i < g.order.size() && g.order[i].first == k;
    if (r != (found ? g.order[i].second : 0)) {
        fail("idx_find gave " + std::to_string(r) + ", the tree holds " +
             (found ? std::to_string(g.order[i].second) : std::string("no such key")) +
             "; idx_failed " + std::to_string(idx_failed(g.handle)));
    }
    CHECK(current == (i < g.order.size() ? g.order[i].second : 0));
    if (i >= g.order.size()) return;
    for (size_t n = 0; n < walk; ++n) {
        ++i;
        const RecordRef next = idx_next(g.handle);
        if (failed_under_fault()) return;
        CHECK(next == (i < g.order.size() ? g.order[i].second : 0));
        if (i >= g.order.size()) break;
    }
}

void walk_all(bool forward) {
    std::vector<RecordRef> seen;
    RecordRef r = forward ? idx_first(g.handle) : idx_last(g.handle);
    while (r != 0 && seen.size() <= MAX_ENTRIES + 1) {
        seen.push_back(r);
        r = forward ? idx_next(g.handle) : idx_prev(g.handle);
    }
    if (g.handle < 0) {
        CHECK(seen.empty());
        return;
    }
    if (!g.trusted) return;
    std::vector<RecordRef> want;
    for (const Entry& e : g.order) want.push_back(e.second);
    if (!forward) std::reverse(want.begin(), want.end());
    CHECK(seen == want);
    // Past the end the walk stays there.
    CHECK((forward ? idx_next(g.handle) : idx_prev(g.handle)) == 0 || want.empty());
}

void bulk_insert(Program& p) {
    const size_t count = 1 + p.byte() * 4u;
    const uint8_t pattern = p.byte();
    const uint32_t seed = p.word();
    for (size_t n = 0; n < count && g.model.size() < MAX_ENTRIES && g.inserted < 4 * MAX_ENTRIES; ++n) {
        ++g.inserted;
        uint64_t v = 0;
        switch (pattern % 4) {
            case 0: v = seed + n; break;                    // ascending
            case 1: v = 100000 + seed - n; break;           // descending
            case 2: v = (seed * 2654435761u + n * 40503u) % 100003; break;  // scattered
            default: v = seed % 5; break;                   // one key again and again
        }
        const RecordRef ref = g.next_ref++;
        const Key k = key_number(v);
        const int16_t r = idx_insert(g.handle, bytes_of(k), ref, 0);
        if (g.handle < 0) {
            CHECK(r == -1);
            return;
        }
        if (!g.trusted) continue;
        CHECK(r == 0);
        g.model.emplace(k, ref);
    }
}

void bulk_delete(Program& p) {
    if (!g.trusted || g.order.empty()) return;
    const size_t count = 1 + p.byte() * 4u;
    const uint8_t pattern = p.byte();
    std::vector<Entry> victims = g.order;
    if (pattern % 3 == 1) std::reverse(victims.begin(), victims.end());
    if (pattern % 3 == 2) {
        uint32_t s = p.word() + 1u;
        for (size_t i = victims.size(); i > 1; --i) {
            s = s * 1103515245u + 12345u;
            std::swap(victims[i - 1], victims[(s >> 8) % i]);
        }
    }
    if (victims.size() > count) victims.resize(count);
    for (const Entry& e : victims) {
        const int16_t r = idx_delete(g.handle, bytes_of(e.first), e.second);
        if (g.handle < 0) {
            CHECK(r == -1);
            return;
        }
        CHECK(r == 0);
        auto range = g.model.equal_range(e.first);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == e.second) {
                g.model.erase(it);
                break;
            }
        }
    }
}

// What a killed run leaves: the file as it stood while open, open_flag 1.
void leave_stale() {
    if (g.handle < 0 || !g.exists) return;
    const fs::path file = fs::path(g_sandbox) / INDEX_NAME;
    const Bytes stale = read_file(file);
    close_index();
    write_file(file, stale);
    CHECK(idx_open(INDEX_NAME) == -1);
    // The next run makes it anew.
    create_index(g.key_length);
}

void damage(Program& p) {
    if (!g.exists) return;
    close_index();
    const fs::path file = fs::path(g_sandbox) / INDEX_NAME;
    Bytes bytes = read_file(file);
    const uint8_t how = p.byte();
    if (how % 4 == 0 && !bytes.empty()) {
        bytes.resize(p.word() % bytes.size());  // cut short
    } else {
        for (int n = 0; n < 1 + how % 8 && !bytes.empty(); ++n) {
            const uint32_t at = (static_cast<uint32_t>(p.word()) << 8 | p.byte()) % bytes.size();
            bytes[at] = p.byte();
        }
    }
    write_file(file, bytes);
    distrust();
    open_index();
}

// An operation that changes the index, for the fault steps.
void change(Program& p) {
    if (p.byte() % 2 == 0 || !g.trusted || g.order.empty()) {
        insert(key_from(p), p.byte() % 2);
    } else {
        const Entry e = g.order[p.word() % g.order.size()];
        remove(e.first, e.second);
    }
}

void out_of_memory(Program& p) {
    // Out of memory fails before anything is written: the index stays
    // whole, and the model is kept by the results the calls give.
    idx_fault_fail_buffers_after(p.byte() % 4);
    const size_t before = g.model.size();
    const std::vector<Entry> order = g.order;
    const RecordRef ref = g.next_ref++;
    const Key k = key_from(p);
    const bool del = p.byte() % 2 == 1 && !order.empty();
    Entry victim;
    if (del) victim = order[p.word() % order.size()];
    const int16_t r = del ? idx_delete(g.handle, bytes_of(victim.first), victim.second)
                          : idx_insert(g.handle, bytes_of(k), ref, 0);
    idx_fault_fail_buffers_after(-1);
    CHECK(r == 0 || r == -1);
    if (g.handle < 0 || !g.trusted) return;
    if (r == 0) {
        if (del) {
            auto range = g.model.equal_range(victim.first);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == victim.second) {
                    g.model.erase(it);
                    break;
                }
            }
        } else {
            g.model.emplace(k, ref);
        }
    } else {
        CHECK(g.model.size() == before);
    }
    // Whole, but the handle remembers the failure: check without the
    // failure flag, then start the handle afresh as the program would.
    const CheckResult c = check_open(g.handle, fs::path(g_sandbox) / INDEX_NAME);
    if (!c.faults.empty()) fail("integrity after out of memory: " + c.report());
    std::vector<Entry> tree;
    for (const CheckedEntry& e : c.entries) tree.emplace_back(Key(e.key.begin(), e.key.end()), e.ref);
    std::vector<Entry> model(g.model.begin(), g.model.end());
    std::sort(tree.begin(), tree.end());
    std::sort(model.begin(), model.end());
    CHECK(tree == model);
    if (idx_failed(g.handle) != 0) {
        const int16_t closed = idx_close(g.handle);
        CHECK(closed == -1);
        g.handle = -1;
        // A failure that wrote nothing left the file whole; whether it may
        // be opened again is the engine's call, but it must not be damaged.
        g.handle = idx_open(INDEX_NAME);
        if (g.handle < 0) create_index(g.key_length);
    }
}

void io_fault(Program& p) {
    const uint8_t kind = p.byte();
    const int32_t n = p.byte() % 6;
    if (kind % 2 == 0) dos_fault_fail_writes_after(n);
    else dos_fault_fail_reads_after(n);
    g.armed = true;
    // One call under the switch: the model of a second would be stale.
    if (p.byte() % 2 == 0) change(p);
    else find(key_from(p), p.byte() % 4);
    g.armed = false;
    dos_fault_reset();
    if (g.handle >= 0 && idx_failed(g.handle) != 0) {
        distrust();
        CHECK(idx_close(g.handle) == -1);
        g.handle = -1;
        // Kept marked open rather than trusted half changed.
        CHECK(idx_open(INDEX_NAME) == -1);
        g.exists = true;
    }
}

void bad_handles() {
    for (IndexHandle h : {IndexHandle{-1}, IndexHandle{8}, IndexHandle{-32768}, IndexHandle{32767}}) {
        const uint8_t key[IDX_MAX_KEY_LENGTH] = {};
        CHECK(idx_insert(h, key, 1, 0) == -1);
        CHECK(idx_delete(h, key, 1) == -1);
        CHECK(idx_find(h, key) == 0);
        CHECK(idx_first(h) == 0);
        CHECK(idx_next(h) == 0);
        CHECK(idx_current_ref(h) == 0);
        CHECK(idx_close(h) == -1);
        CHECK(idx_failed(h) == 0);
    }
}

constexpr uint16_t KEY_LENGTHS[] = {1, 2, 3, 8, 13, 60, 76};

void run(Program& p) {
    g = State{};
    const fs::path file = fs::path(g_sandbox) / INDEX_NAME;
    std::error_code ignored;
    fs::remove(file, ignored);
    create_index(KEY_LENGTHS[p.byte() % 7]);
    check();
    while (!p.done() && g.step < MAX_STEPS) {
        ++g.step;
        const uint8_t op = p.byte() % 17;
        g.trace += std::to_string(op) + " ";
        switch (op) {
            case 0: case 1: insert(key_from(p), p.byte() % 2); break;
            case 2: bulk_insert(p); break;
            case 3:
                if (g.trusted && !g.order.empty()) {
                    const Entry e = g.order[p.word() % g.order.size()];
                    remove(e.first, e.second);
                } else {
                    remove(key_from(p), p.word());
                }
                break;
            case 4: remove(key_from(p), g.next_ref + 7); break;  // nothing matches
            case 5: bulk_delete(p); break;
            case 6: find(key_from(p), p.byte() % 8); break;
            case 7:
                if (g.trusted && !g.order.empty()) find(g.order[p.word() % g.order.size()].first, p.byte() % 4);
                break;
            case 8: walk_all(true); break;
            case 9: walk_all(false); break;
            case 10: close_index(); open_index(); break;
            case 11: close_index(); break;
            case 12: leave_stale(); break;
            case 13: damage(p); break;
            case 14: out_of_memory(p); break;
            case 15: io_fault(p); break;
            default:
                if (p.byte() % 4 == 0) bad_handles();
                else create_index(KEY_LENGTHS[p.byte() % 7]);
                break;
        }
        if (g.handle < 0 && g.trusted && g.exists && op != 11) open_index();
        check();
    }
    close_index();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "FZXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_sandbox = pattern;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_sandbox, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return -1;
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(g_sandbox.c_str()) != 0) std::abort();
    Program p{data, size};
    run(p);
    if (::fchdir(home) != 0) std::abort();
    ::close(home);
    return 0;
}
