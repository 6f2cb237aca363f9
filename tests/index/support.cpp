/*
 * Builds index files byte by byte and reads them back to check their structure without going
 * through the engine's own node code. A plan from build_tree can go through write_index and
 * encode_node to the disk; check_open takes the way back through read_file and check_index, then
 * looks at the handle's cursor and finger. The node layout is spelled out in encode_node,
 * view_node and check_index, so a change to it must be made in all three. Tests share the
 * process's working folder and the global idx_table, which TempFolder and IndexTest put back in
 * order after each test.
 */
#include "tests/index/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "dos/dos.h"
#include "dos/cache_internal.h"
#include <iterator>

namespace fs = std::filesystem;

// Changes the working folder of the whole process, so nested instances must be destroyed in
// reverse order for each to restore the right one.
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "titlar-index-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    dir = buf.data();
    previous = fs::current_path();
    fs::current_path(dir);
}

TempFolder::~TempFolder() {
    // The error_code overloads report failure without throwing; an exception leaving a destructor
    // would end the process. The folder is left before it is removed.
    std::error_code ec;
    fs::current_path(previous, ec);
    fs::remove_all(dir, ec);
}

Bytes make_key(uint64_t n, uint16_t length) {
    Bytes k(length);
    const uint16_t lead = length < 8 ? length : 8;
    // Takes the low `lead` bytes of n, highest first: n = 258 with length 2 gives 01 02. Keys
    // shorter than 8 bytes follow the order of n only while n fits in them; with length 1, 256
    // gives the same key as 0.
    for (uint16_t i = 0; i < lead; ++i) k[i] = static_cast<uint8_t>(n >> (8 * (lead - 1 - i)));
    // For n = 10 the byte at i = 8 is 'a' + 18, an 's'. The fill cannot disturb the order, since
    // different n already differ in the 8 bytes before it.
    for (uint16_t i = lead; i < length; ++i) k[i] = static_cast<uint8_t>('a' + (n + i) % 26);
    return k;
}

// The DOS layer holds writes back: what it holds goes into the files before
// a test looks at them, or writes them, from outside.
Bytes read_file(const fs::path& path) {
    dos_cache_flush_all();
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which check_index then reports as a page
    // count that does not match.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_file_prefix(const fs::path& path, size_t n) {
    dos_cache_flush_all();
    std::ifstream in(path, std::ios::binary);
    Bytes b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    // Cuts the buffer to what was read, so a file shorter than n gives a shorter result rather
    // than trailing zeros.
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    dos_cache_flush_all();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: bytes 34 12 read as 0x1234. None of these four helpers checks bounds, so the
// caller must know that the whole field lies inside b.
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t get32(const Bytes& b, size_t at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The caller must keep the entries within the page and give every key at least key_length bytes;
// neither is checked here.
Bytes encode_node(const NodePlan& n, uint16_t key_length) {
    Bytes b(IDX_PAGE_SIZE, 0);
    put16(b, 0, n.kind);
    put32(b, 2, n.parent);
    put32(b, 6, n.prev);
    put32(b, 10, n.next);
    put16(b, 14, static_cast<uint16_t>(n.entries.size()));
    // value0 sits in the 4 bytes before the first entry, so value i is at 16 + i * (key_length +
    // 4) for every i from 0. With 10-byte keys, value 1 is at 30, right after the key at 20 to 29.
    // check_index relies on this.
    put32(b, 16, n.value0);
    size_t at = 20;
    for (const auto& [key, value] : n.entries) {
        std::memcpy(&b[at], key.data(), key_length);
        put32(b, at + key_length, value);
        at += key_length + 4u;
    }
    return b;
}

void write_index(const fs::path& path, IndexHeader h, const std::map<uint32_t, NodePlan>& pages) {
    // With pages 1 and 3 in the map, top is 3, next_unused becomes 4 and page 2 stays zero. An
    // empty map gives the header page alone. h is a copy, so the caller's header keeps its own
    // next_unused.
    const uint32_t top = pages.empty() ? 0 : pages.rbegin()->first;
    h.next_unused = top + 1;
    Bytes file((top + 1) * size_t{IDX_PAGE_SIZE}, 0);
    put32(file, 0, h.root_page);
    put16(file, 4, h.key_length);
    put16(file, 6, h.max_entries);
    put32(file, 8, h.free_head);
    put32(file, 12, h.next_unused);
    put16(file, 16, h.open_flag);
    put32(file, 18, h.first_leaf);
    put32(file, 22, h.last_leaf);
    for (const auto& [page, plan] : pages) {
        const Bytes b = encode_node(plan, h.key_length);
        // Plans must be numbered from 1: a plan for page 0 would be copied over the header written
        // above.
        std::memcpy(&file[page * size_t{IDX_PAGE_SIZE}], b.data(), b.size());
    }
    write_file(path, file);
}

NodeView view_node(const Bytes& file, uint32_t page, uint16_t key_length) {
    const size_t base = page * size_t{IDX_PAGE_SIZE};
    NodeView v{};
    v.kind = get16(file, base);
    v.parent = get32(file, base + 2);
    v.prev = get32(file, base + 6);
    v.next = get32(file, base + 10);
    v.count = get16(file, base + 14);
    v.value0 = get32(file, base + 16);
    const size_t esz = key_length + 4u;
    // Stops at the page's end even when count is damaged, so entries may hold fewer items than
    // v.count, which keeps the raw value. The page itself must lie inside the file.
    for (size_t i = 0; i < v.count && 20 + (i + 1) * esz <= IDX_PAGE_SIZE; ++i) {
        const size_t at = base + 20 + i * esz;
        v.entries.emplace_back(Bytes(file.begin() + static_cast<long>(at),
                                     file.begin() + static_cast<long>(at + key_length)),
                               get32(file, at + key_length));
    }
    return v;
}

std::string CheckResult::report() const {
    std::string s;
    for (const auto& f : faults) s += f + "\n";
    return s;
}

namespace {

std::string page_text(uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

// Gathers faults and goes on where it can, returning early only when later reads would have no
// sound basis. The tree walk comes first, because the chain checks need its levels and the free
// list and final sweep need its marks in `seen`.
CheckResult check_index(const Bytes& file, const IndexHeader& h, bool check_fill) {
    CheckResult r;
    auto fault = [&r](const std::string& text) {
        // The cap keeps one broken page from flooding the report with follow-on faults.
        if (r.faults.size() < 40) r.faults.push_back(text);
    };
    const uint16_t kl = h.key_length;
    if (kl < 1 || kl > 76) {
        fault("header: key_length " + std::to_string(kl) + " outside 1 to 76");
        return r;
    }
    const uint32_t esz = kl + 4u;
    // Rounds down: 10-byte keys make 14-byte entries, so max is 583 and the lower bound for nodes
    // other than the root is 291.
    const uint32_t max = 8172 / esz;
    if (h.max_entries != max) fault("header: max_entries " + std::to_string(h.max_entries) + ", expected " + std::to_string(max));
    if (file.size() % IDX_PAGE_SIZE != 0) fault("file: size " + std::to_string(file.size()) + " is not whole pages");
    const uint64_t pages = file.size() / IDX_PAGE_SIZE;
    if (h.next_unused < 1 || h.next_unused != pages) {
        fault("header: next_unused " + std::to_string(h.next_unused) + " but the file holds " + std::to_string(pages) + " pages");
        // A next_unused beyond the file would let the walk read past its end. One that is too
        // small is reported, but the pages below it can still be checked.
        if (h.next_unused > pages || h.next_unused < 1) return r;
    }
    for (size_t i = IDX_HEADER_SIZE; i < IDX_PAGE_SIZE; ++i) {
        if (file[i] != 0) {
            fault("page 0: byte " + std::to_string(i) + " after the header is not zero");
            break;
        }
    }
    const uint32_t n_pages = h.next_unused;
    std::vector<uint8_t> seen(n_pages, 0);  // 1 = tree, 2 = free list
    if (h.root_page == 0) {
        if (h.first_leaf != 0 || h.last_leaf != 0) fault("header: empty index with first_leaf/last_leaf not 0");
    }

    // Pages of each depth in the order visited, which is left to right, so neighbours here are the
    // prev and next each page should name.
    std::vector<std::vector<uint32_t>> levels;
    int leaf_depth = -1;
    bool have_leaf = false;
    // An inner entry's value is a child page, so a separator's RecordRef is kept elsewhere: in
    // value0 of the leftmost leaf to its right. The key waits here until the walk reaches that
    // leaf and the two can be joined.
    bool have_pending = false;
    Bytes pending_key;
    uint32_t pending_page = 0, pending_entry = 0;

    auto emit = [&](const uint8_t* key, uint32_t ref, bool separator, uint32_t page, uint32_t entry) {
        CheckedEntry e{Bytes(key, key + kl), ref, separator};
        const std::string where = page_text(page) + (entry ? " entry " + std::to_string(entry) : " value0");
        // Equal keys pass; only a descending step is a fault.
        if (!r.entries.empty() && std::memcmp(r.entries.back().key.data(), key, kl) > 0) {
            fault(where + ": key below its left neighbour");
        }
        if (ref == 0) fault(where + ": RecordRef 0");
        r.entries.push_back(std::move(e));
    };

    // A std::function, since the lambda calls itself. The root is visited with parent 0 and every
    // other page with the page that names it.
    std::function<void(uint32_t, uint32_t, uint32_t, int)> visit = [&](uint32_t page, uint32_t parent, uint32_t named_by, int depth) {
        if (page == 0 || page >= n_pages) {
            fault(page_text(named_by) + ": names child page " + std::to_string(page) + ", outside the file");
            return;
        }
        // Also ends the recursion when a child pointer leads back to an ancestor.
        if (seen[page]) {
            fault(page_text(page) + ": referenced more than once");
            return;
        }
        seen[page] = 1;
        ++r.tree_pages;
        const size_t base = page * size_t{IDX_PAGE_SIZE};
        const uint8_t* node = &file[base];
        const uint16_t kind = get16(file, base);
        const uint32_t par = get32(file, base + 2);
        const uint16_t count = get16(file, base + 14);
        const uint32_t value0 = get32(file, base + 16);
        if (par != parent) fault(page_text(page) + ": parent " + std::to_string(par) + ", expected " + std::to_string(parent));
        // Returns before the page joins its level, so its neighbours' links and the pages below it
        // may be reported as well.
        if (count > max) {
            fault(page_text(page) + ": count " + std::to_string(count) + " above max_entries");
            return;
        }
        if (check_fill && page != h.root_page && count < max / 2) {
            fault(page_text(page) + ": count " + std::to_string(count) + " below the minimum " + std::to_string(max / 2));
        }
        // An empty index is written as root_page 0, not as a root without entries.
        if (page == h.root_page && count == 0) fault(page_text(page) + ": empty root");
        if (static_cast<int>(levels.size()) <= depth) levels.resize(depth + 1);
        levels[depth].push_back(page);
        auto key_at = [&](uint32_t i) { return node + 20 + (i - 1) * esz; };
        auto value_at = [&](uint32_t i) { return get32(file, base + 16 + i * esz); };
        if (kind == 0) {
            if (leaf_depth < 0) leaf_depth = depth;
            if (depth != leaf_depth) {
                fault(page_text(page) + ": leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leaf_depth));
            }
            // Nothing precedes the leftmost leaf, so it has no separator whose RecordRef it could
            // carry.
            if (!have_leaf) {
                have_leaf = true;
                if (value0 != 0) fault(page_text(page) + ": first leaf has value0 " + std::to_string(value0) + ", not 0");
            } else if (!have_pending) {
                fault(page_text(page) + ": leaf without a separator in front of it");
            } else {
                emit(pending_key.data(), value0, true, pending_page, pending_entry);
            }
            // Each separator serves one leaf; a second leaf arriving without a new one is
            // reported.
            have_pending = false;
            for (uint32_t i = 1; i <= count; ++i) emit(key_at(i), value_at(i), false, page, i);
            return;
        }
        // Bounds the recursion on a long chain of inner nodes. Leaves have returned by now, so a
        // leaf at depth 40 still passes.
        if (depth >= 40) {
            fault(page_text(page) + ": tree deeper than 40 levels");
            return;
        }
        // The leftmost child goes first, without touching the pending key: a separator set higher
        // up must last down to the first leaf below it.
        visit(value0, page, page, depth + 1);
        for (uint32_t i = 1; i <= count; ++i) {
            pending_key.assign(key_at(i), key_at(i) + kl);
            pending_page = page;
            pending_entry = i;
            have_pending = true;
            visit(value_at(i), page, page, depth + 1);
        }
    };
    if (h.root_page != 0) visit(h.root_page, 0, 0, 0);
    r.depth = static_cast<int>(levels.size());

    for (size_t d = 0; d < levels.size(); ++d) {
        const auto& level = levels[d];
        for (size_t j = 0; j < level.size(); ++j) {
            const size_t base = level[j] * size_t{IDX_PAGE_SIZE};
            const uint32_t prev = get32(file, base + 6), next = get32(file, base + 10);
            const uint32_t want_prev = j ? level[j - 1] : 0, want_next = j + 1 < level.size() ? level[j + 1] : 0;
            if (prev != want_prev) fault(page_text(level[j]) + ": prev " + std::to_string(prev) + ", expected " + std::to_string(want_prev));
            if (next != want_next) fault(page_text(level[j]) + ": next " + std::to_string(next) + ", expected " + std::to_string(want_next));
        }
    }
    if (leaf_depth >= 0) {
        const auto& leaves = levels[leaf_depth];
        if (h.first_leaf != leaves.front()) fault("header: first_leaf " + std::to_string(h.first_leaf) + ", expected " + std::to_string(leaves.front()));
        if (h.last_leaf != leaves.back()) fault("header: last_leaf " + std::to_string(h.last_leaf) + ", expected " + std::to_string(leaves.back()));
    }

    // Free pages are linked through the field at offset 2, which holds the parent in a tree node;
    // that is why the zero test below skips bytes 2 to 5.
    uint32_t free_page = h.free_head;
    while (free_page != 0) {
        if (free_page >= n_pages) {
            fault("free list: page " + std::to_string(free_page) + " outside the file");
            break;
        }
        if (seen[free_page] == 1) {
            fault(page_text(free_page) + ": on the free list and in the tree");
            break;
        }
        if (seen[free_page] == 2) {
            fault(page_text(free_page) + ": the free list runs in a circle");
            break;
        }
        seen[free_page] = 2;
        ++r.free_pages;
        r.free_list.push_back(free_page);
        const size_t base = free_page * size_t{IDX_PAGE_SIZE};
        bool zero = get16(file, base) == 0;
        for (size_t i = 6; i < 20; ++i) zero = zero && file[base + i] == 0;
        if (!zero) fault(page_text(free_page) + ": free page with node fields other than its link set");
        free_page = get32(file, base + 2);
    }
    // Starts at 1 because page 0 is the header. Must run after both walks, when a 0 can only mean
    // a page that neither reached.
    for (uint32_t p = 1; p < n_pages; ++p) {
        if (seen[p] == 0) fault(page_text(p) + ": neither in the tree nor on the free list");
    }
    return r;
}

// Checks the file against the header in memory, not the one in page 0. The handle must be a valid
// index into idx_table.
CheckResult check_open(IndexHandle handle, const fs::path& path, bool check_fill) {
    const IndexSlot& s = idx_table[handle];
    const Bytes file = read_file(path);
    CheckResult r = check_index(file, s.header, check_fill);
    const IndexCursor c = s.cursor;
    if (c.page != 0) {
        // Computed in 64 bits so that the highest page number plus one does not wrap to 0 and
        // pass.
        if (c.page >= s.header.next_unused || (uint64_t{c.page} + 1) * IDX_PAGE_SIZE > file.size()) {
            r.faults.push_back("cursor: page " + std::to_string(c.page) + " outside the file");
        } else {
            const NodeView v = view_node(file, c.page, s.header.key_length);
            if (v.kind != 0) r.faults.push_back("cursor: page " + std::to_string(c.page) + " is not a leaf");
            // A slot equal to count is accepted, so slots run from 0 to count.
            if (c.slot > v.count) r.faults.push_back("cursor: slot " + std::to_string(c.slot) + " beyond page " + std::to_string(c.page) + "'s count");
        }
    }
    // The finger names a leaf that the tree holds now, or nothing: a stale
    // one would send a search into a page that left the tree.
    if (s.finger != 0) {
        bool live = false;
        uint32_t steps = 0;
        // Follows the leaf chain from first_leaf; the step limit ends the loop when damaged links
        // form a circle.
        for (uint32_t page = s.header.first_leaf; page != 0 && steps <= s.header.next_unused; ++steps) {
            if (page == s.finger) live = true;
            if ((uint64_t{page} + 1) * IDX_PAGE_SIZE > file.size()) break;
            page = view_node(file, page, s.header.key_length).next;
        }
        if (!live) r.faults.push_back("finger: page " + std::to_string(s.finger) + " is not a leaf of the tree");
    }
    return r;
}

// Runs before the folder member is destroyed, so the files are closed while their folder still
// exists.
void IndexTest::TearDown() {
    for (IndexHandle h = 0; h < IDX_MAX_OPEN; ++h) {
        if (idx_table[h].file != 0) idx_close(h);
    }
    idx_fault_fail_buffers_after(-1);
    dos_fault_reset();
}

// Uses EXPECT because ASSERT cannot return a value; after a failure the caller still goes on,
// possibly with a negative handle.
IndexHandle IndexTest::make(const char* name, int16_t key_length) {
    EXPECT_EQ(idx_create(name, key_length), 1);
    const IndexHandle h = idx_open(name);
    EXPECT_GE(h, 0);
    return h;
}

// The step of 10 leaves nine unused numbers between neighbours for keys inserted later.
uint64_t key_number(uint32_t n) { return 10ull * n; }

// Works in two passes, since filling an inner node needs the page numbers of its children. Shapes
// are not checked against max_entries, so the caller must keep them small enough.
BuiltTree build_tree(const Shape& root, uint16_t kl) {
    BuiltTree t;
    t.header.key_length = kl;
    t.header.max_entries = static_cast<uint16_t>(8172 / (kl + 4u));
    t.header.root_page = 1;
    // Number the pages level by level.
    std::map<const Shape*, uint32_t> page_of;
    // Shapes are identified by address, so the tree under root must not change while this runs.
    std::vector<const Shape*> level{&root};
    uint32_t next_page = 1;
    while (!level.empty()) {
        std::vector<const Shape*> below;
        for (size_t i = 0; i < level.size(); ++i) {
            const uint32_t p = next_page++;
            page_of[level[i]] = p;
            NodePlan& n = t.pages[p];
            n.kind = level[i]->children.empty() ? 0 : 1;
            // A level's pages are numbered in one run, so siblings are p - 1 and p + 1: a root
            // over three leaves gives pages 2, 3 and 4, and page 3 links to 2 and 4. The outer
            // ends keep 0.
            if (i > 0) n.prev = p - 1;
            if (i + 1 < level.size()) n.next = p + 1;
            for (const Shape& c : level[i]->children) below.push_back(&c);
        }
        level = std::move(below);
    }
    // Fill the entries in key order.
    uint32_t n = 0;
    // RecordRef of the last separator, waiting for the leftmost leaf to its right; 0 until the
    // first separator, as the first leaf needs.
    uint32_t pending_ref = 0;
    std::function<void(const Shape&, uint32_t)> fill = [&](const Shape& s, uint32_t parent) {
        const uint32_t p = page_of[&s];
        NodePlan& node = t.pages[p];
        node.parent = parent;
        if (s.children.empty()) {
            node.value0 = pending_ref;
            t.leaf_pages.push_back(p);
            // n counts through the whole recursion. For inner({leaf(2), leaf(2)}), page 2 gets
            // keys 0 and 10 with refs 1 and 2, the separator is key 20 and leads to page 3, and
            // page 3 gets value0 3, then keys 30 and 40 with refs 4 and 5.
            for (uint16_t i = 0; i < s.leaf_count; ++i, ++n) node.entries.emplace_back(make_key(key_number(n), kl), n + 1);
            return;
        }
        node.value0 = page_of[&s.children[0]];
        fill(s.children[0], p);
        for (size_t i = 1; i < s.children.size(); ++i) {
            const uint32_t child = page_of[&s.children[i]];
            t.pages[p].entries.emplace_back(make_key(key_number(n), kl), child);
            // Must be set before the child is filled, because the first leaf reached below it
            // takes this as its value0.
            pending_ref = n + 1;
            ++n;
            fill(s.children[i], p);
        }
    };
    fill(root, 0);
    t.entries = n;
    // A shape without children counts as a leaf, so there is at least one leaf page to take.
    t.header.first_leaf = t.leaf_pages.front();
    t.header.last_leaf = t.leaf_pages.back();
    t.header.next_unused = next_page;
    return t;
}
