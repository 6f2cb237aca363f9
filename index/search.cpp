// Key search and cursor traversal.
//
// A cursor is (leaf page, slot): slot s >= 1 is entry s of the leaf, slot 0
// the separator in front of it, whose RecordRef is the leaf's value0.
// Walking slot 0 (but in the first leaf) and slots 1 to count of each leaf
// from first to last visits every entry once, in key order.  Every public
// call reads the nodes it needs afresh: the engine keeps no cache.  It
// keeps one page number per index, the finger (IndexSlot): a search first
// looks whether the leaf it names, or the next, holds the key's place, and
// descends from the root only when neither does.
#include <bit>
#include <cstring>

#include "dos/dos.h"
#include "index/index_internal.h"

namespace {

// Eight key bytes as a number that orders as the bytes do.
inline uint64_t leading_word(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// The cursor's leaf, looked at (idx_view_node); nullptr when the page is
// not a leaf holding the slot (a damaged file).
const uint8_t* view_cursor_leaf(IndexSlot& ix, const IndexCursor& c) {
    const uint8_t* leaf = idx_view_node(c.page, idx_node);
    if (leaf == nullptr) return nullptr;
    if (!idx_node_is_leaf(leaf) || c.slot > idx_node_count(leaf)) {
        idx_fail(ix, true);
        return nullptr;
    }
    return leaf;
}

// The cursor's leaf in the current node buffer.
bool read_cursor_leaf(IndexSlot& ix, const IndexCursor& c) {
    const uint8_t* leaf = view_cursor_leaf(ix, c);
    if (leaf == nullptr) return false;
    if (leaf != idx_node) std::memcpy(idx_node, leaf, IDX_PAGE_SIZE);
    return true;
}

// A node looked at, copied into the current node buffer.
void hold(const uint8_t* node) {
    if (node != idx_node) std::memcpy(idx_node, node, IDX_PAGE_SIZE);
}

// From the node in the current node buffer at page, climbs one level:
// reads the parent and returns the entry just after the value naming page
// (count + 1 when page is the last child), or 0 on a failure.
uint16_t climb(IndexSlot& ix, PageNumber* page) {
    const PageNumber child = *page;
    const PageNumber parent = idx_node_parent(idx_node);
    if (!idx_read_node(parent, idx_node)) return 0;
    const int32_t v = idx_node_find_value(ix, idx_node, child);
    if (v < 0 || idx_node_is_leaf(idx_node)) {
        idx_fail(ix, true);
        return 0;
    }
    *page = parent;
    return static_cast<uint16_t>(v + 1);
}

// Reads page into buffer and follows value0 (leftmost) or the last value
// (rightmost) down to a leaf.  Returns the leaf's page, or 0 on a failure.
PageNumber descend(IndexSlot& ix, PageNumber page, uint8_t* buffer, bool rightmost) {
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        if (!idx_read_node(page, buffer)) return 0;
        if (idx_node_is_leaf(buffer)) {
            if (idx_node_count(buffer) == 0) break;  // only an empty root is empty
            return page;
        }
        page = idx_node_value(ix, buffer, rightmost ? idx_node_count(buffer) : 0);
    }
    idx_fail(ix, true);
    return 0;
}

}  // namespace

// ---- machinery -------------------------------------------------------------

// The binary search of a node is the engine's inner loop: a node's keys are
// in order, so the first entry not below the key is found by halving (7
// steps for the 127 entries of a title node, 10 for the 681 of a code node,
// where a scan from the start compared half of them).  The key's first
// eight bytes are taken once as a number, most significant byte first, and
// each entry's first eight bytes compared with it; only entries that agree
// there are compared further.  The result is that of comparing with
// idx_compare_keys.
int16_t idx_search_node(const IndexSlot& ix, const uint8_t* node, const uint8_t* key, uint16_t* entry) {
    const uint16_t count = idx_node_count(node);
    const uint16_t length = ix.header.key_length;
    const uint32_t stride = idx_entry_size(ix);
    const uint8_t* first = idx_node_key(ix, node, 1);
    const uint64_t lead = length >= 8 ? leading_word(key) : 0;
    // <0, 0, >0 as key is below, equal to or above entry i.
    const auto compare = [&](uint32_t i) {
        const uint8_t* at = first + (i - 1) * stride;
        if (length < 8) return std::memcmp(key, at, length);
        const uint64_t other = leading_word(at);
        if (lead != other) return lead < other ? -1 : 1;
        return length == 8 ? 0 : std::memcmp(key + 8, at + 8, length - 8u);
    };
    uint32_t low = 1;  // the answer lies in [low, high]; count + 1 is the end
    uint32_t high = count + 1u;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (compare(middle) > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *entry = static_cast<uint16_t>(low);
    return low <= count && compare(low) == 0 ? 1 : 0;
}

namespace {

// Where the finger's leaf, or the leaf after it, holds the first entry not
// below key in key order: key above the leaf's first key and not above its
// last.  Entries before the leaf's first key are all below key then, and
// the descent from the root would end in the same place.  Returns 1 or 0 as
// idx_locate with *node and pos set, or -1 when neither leaf holds it
// (nothing is recorded: the descent follows).
int16_t locate_at_finger(IndexSlot& ix, IdxPosition* pos, const uint8_t* key, const uint8_t** node) {
    PageNumber page = ix.finger;
    for (int tries = 0; tries < 2 && page != 0 && page < ix.header.next_unused; ++tries) {
        // Looked at only where the block cache holds it: random keys (the
        // titles) would otherwise cost a read of a leaf they do not need.
        // Anything else is left to the descent, which reads, checks and
        // records what it meets.
        const uint8_t* leaf = dos_view_if_held(ix.file, static_cast<uint64_t>(page) * IDX_PAGE_SIZE, IDX_PAGE_SIZE);
        if (leaf == nullptr || !idx_node_is_leaf(leaf)) return -1;
        ++idx_counters.page_reads;
        const uint16_t count = idx_node_count(leaf);
        if (count < 2 || count > ix.header.max_entries) return -1;
        if (idx_compare_keys(key, idx_node_key(ix, leaf, 1)) <= 0) return -1;
        if (idx_compare_keys(key, idx_node_key(ix, leaf, count)) <= 0) {
            uint16_t entry = 0;
            const int16_t equal = idx_search_node(ix, leaf, key, &entry);
            *pos = IdxPosition{page, entry};
            *node = leaf;
            ix.finger = page;
            return equal;
        }
        page = idx_node_next(leaf);  // above this leaf: perhaps in the next
    }
    return -1;
}

}  // namespace

int16_t idx_locate(IndexSlot& ix, IdxPosition* pos, const uint8_t* key) {
    const uint8_t* node = nullptr;
    const int16_t found = idx_locate_view(ix, pos, key, &node);
    if (found >= 0) hold(node);
    return found;
}

int16_t idx_locate_view(IndexSlot& ix, IdxPosition* pos, const uint8_t* key, const uint8_t** node_out) {
    const int16_t at_finger = locate_at_finger(ix, pos, key, node_out);
    if (at_finger >= 0) return at_finger;
    // A descent that always takes the child left of the first entry not
    // below the key reaches the first equal entry in key order directly:
    // it is in the leaf reached, or else it is the lowest separator passed
    // on the way down whose key is not below the key.  This finds the same
    // entry as scanning to the first equal key and stepping back over its
    // equals, without walking long runs of equal keys.
    // The nodes on the way down are only looked at.
    IdxPosition separator{0, 0};
    bool separator_equal = false;
    const uint8_t* node = idx_view_node(pos->page, idx_node);
    if (node == nullptr) return -1;
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        uint16_t entry = 0;
        const int16_t equal = idx_search_node(ix, node, key, &entry);
        if (idx_node_is_leaf(node)) {
            ix.finger = pos->page;
            pos->entry = entry;
            if (equal) {
                *node_out = node;
                return 1;
            }
            if (entry > idx_node_count(node) && separator_equal) {
                *pos = separator;
                *node_out = idx_node;
                return idx_read_node(pos->page, idx_node) ? 1 : -1;
            }
            *node_out = node;
            return 0;
        }
        if (entry <= idx_node_count(node)) {
            separator = IdxPosition{pos->page, entry};
            separator_equal = equal != 0;
        }
        const PageNumber child = idx_node_value(ix, node, entry - 1u);
        node = idx_view_node(child, idx_node);
        if (node == nullptr) return -1;
        pos->page = child;
    }
    idx_fail(ix, true);
    return -1;
}

bool idx_descend_leftmost(IndexSlot& ix, IdxPosition* pos, uint16_t* slot, RecordRef* ref) {
    if (idx_node_is_leaf(idx_node)) {
        *slot = pos->entry;
        *ref = pos->entry <= idx_node_count(idx_node) ? idx_node_value(ix, idx_node, pos->entry) : 0;
        return true;
    }
    const PageNumber leaf = descend(ix, idx_node_value(ix, idx_node, pos->entry), idx_node, false);
    if (leaf == 0) return false;
    *pos = IdxPosition{leaf, 1};
    *slot = 0;
    *ref = idx_node_value(ix, idx_node, 0);
    return true;
}

bool idx_position_ref(IndexSlot& ix, IdxPosition pos, RecordRef* ref) {
    if (idx_node_is_leaf(idx_node)) {  // nothing to read: the node stays
        *ref = idx_node_value(ix, idx_node, pos.entry);
        return true;
    }
    IdxPosition copy = pos;
    uint16_t slot = 0;
    if (!idx_descend_leftmost(ix, &copy, &slot, ref)) return false;
    return idx_read_node(pos.page, idx_node);
}

int16_t idx_step_forward(IndexSlot& ix, IdxPosition* pos, RecordRef* ref) {
    if (!idx_node_is_leaf(idx_node)) {
        const PageNumber leaf = descend(ix, idx_node_value(ix, idx_node, pos->entry), idx_node, false);
        if (leaf == 0) return -1;
        *pos = IdxPosition{leaf, 1};
        *ref = idx_node_value(ix, idx_node, 1);
        return 1;
    }
    ++pos->entry;
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        if (pos->entry <= idx_node_count(idx_node)) return idx_position_ref(ix, *pos, ref) ? 1 : -1;
        if (idx_node_parent(idx_node) == 0 || idx_node_next(idx_node) == 0) return 0;
        const uint16_t entry = climb(ix, &pos->page);
        if (entry == 0) return -1;
        pos->entry = entry;
    }
    idx_fail(ix, true);
    return -1;
}

int16_t idx_step_back(IndexSlot& ix, IdxPosition* pos, RecordRef* ref) {
    if (!idx_node_is_leaf(idx_node)) {
        const PageNumber leaf = descend(ix, idx_node_value(ix, idx_node, pos->entry - 1u), idx_node, true);
        if (leaf == 0) return -1;
        *pos = IdxPosition{leaf, idx_node_count(idx_node)};
        *ref = idx_node_value(ix, idx_node, pos->entry);
        return 1;
    }
    const IdxPosition start = *pos;
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        if (pos->entry > 1) {
            --pos->entry;
            return idx_position_ref(ix, *pos, ref) ? 1 : -1;
        }
        if (idx_node_parent(idx_node) == 0 || idx_node_prev(idx_node) == 0) {
            // No previous entry: the position stays where it was.
            if (pos->page != start.page) {
                *pos = start;
                if (!idx_read_node(pos->page, idx_node)) return -1;
            }
            return 0;
        }
        const uint16_t entry = climb(ix, &pos->page);
        if (entry == 0) return -1;
        pos->entry = entry;
    }
    idx_fail(ix, true);
    return -1;
}

// ---- public ----------------------------------------------------------------

RecordRef idx_find(IndexHandle handle, const uint8_t* key) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    if (ix.header.root_page == 0) return 0;
    IdxPosition pos{ix.header.root_page, 0};
    const uint8_t* node = nullptr;
    const int16_t found = idx_locate_view(ix, &pos, key, &node);
    if (found < 0) return 0;
    uint16_t slot = pos.entry;
    RecordRef ref = 0;
    if (idx_node_is_leaf(node)) {
        // Most finds end in a leaf: it is only looked at, not copied.
        if (slot <= idx_node_count(node)) ref = idx_node_value(ix, node, slot);
    } else {
        hold(node);
        if (!idx_descend_leftmost(ix, &pos, &slot, &ref)) return 0;
        node = idx_node;
    }
    if (slot > idx_node_count(node)) {
        // Above every entry of this leaf: the separator after it, if any.
        const PageNumber next = idx_node_next(node);
        ix.cursor = IndexCursor{next, 0};
    } else {
        ix.cursor = IndexCursor{pos.page, slot};
    }
    return found ? ref : 0;
}

RecordRef idx_first(IndexHandle handle) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    const PageNumber page = ix.header.first_leaf;
    if (page == 0) return 0;
    const uint8_t* leaf = view_cursor_leaf(ix, IndexCursor{page, 0});
    if (leaf == nullptr) return 0;
    if (idx_node_count(leaf) == 0) {
        idx_fail(ix, true);
        return 0;
    }
    ix.cursor = IndexCursor{page, 1};
    return idx_node_value(ix, leaf, 1);
}

RecordRef idx_last(IndexHandle handle) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    const PageNumber page = ix.header.last_leaf;
    if (page == 0) return 0;
    const uint8_t* leaf = view_cursor_leaf(ix, IndexCursor{page, 0});
    if (leaf == nullptr) return 0;
    const uint16_t count = idx_node_count(leaf);
    if (count == 0) {
        idx_fail(ix, true);
        return 0;
    }
    ix.cursor = IndexCursor{page, count};
    return idx_node_value(ix, leaf, count);
}

RecordRef idx_next(IndexHandle handle) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    if (ix.cursor.page == 0) return idx_first(handle);
    // The walk that writes the lists comes here once an entry: the leaf is
    // looked at where the cache holds it, not copied each time.
    const uint8_t* leaf = view_cursor_leaf(ix, ix.cursor);
    if (leaf == nullptr) return 0;
    if (ix.cursor.slot == idx_node_count(leaf)) {
        const PageNumber next = idx_node_next(leaf);
        if (next == 0) return 0;
        leaf = view_cursor_leaf(ix, IndexCursor{next, 0});
        if (leaf == nullptr) return 0;
        ix.cursor = IndexCursor{next, 0};
    } else {
        ++ix.cursor.slot;
    }
    return idx_node_value(ix, leaf, ix.cursor.slot);
}

RecordRef idx_prev(IndexHandle handle) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    if (ix.cursor.page == 0) return idx_last(handle);
    const uint8_t* leaf = view_cursor_leaf(ix, ix.cursor);
    if (leaf == nullptr) return 0;
    if (ix.cursor.slot == 0) {
        const PageNumber prev = idx_node_prev(leaf);
        if (prev == 0) return 0;
        leaf = view_cursor_leaf(ix, IndexCursor{prev, 0});
        if (leaf == nullptr) return 0;
        ix.cursor = IndexCursor{prev, idx_node_count(leaf)};
    } else {
        --ix.cursor.slot;
    }
    return idx_node_value(ix, leaf, ix.cursor.slot);
}

RecordRef idx_current_ref(IndexHandle handle) {
    if (!idx_use(handle)) return 0;
    IndexSlot& ix = idx_slot();
    const IndexCursor c = ix.cursor;
    if (c.page == 0) return 0;
    const uint8_t* leaf = view_cursor_leaf(ix, c);
    return leaf == nullptr ? 0 : idx_node_value(ix, leaf, c.slot);
}

void idx_current_key(IndexHandle handle, uint8_t* dest) {
    if (!idx_use(handle)) return;
    IndexSlot& ix = idx_slot();
    const IndexCursor c = ix.cursor;
    if (c.page == 0 || !read_cursor_leaf(ix, c)) return;
    if (c.slot >= 1) {
        std::memcpy(dest, idx_node_key(ix, idx_node, c.slot), ix.header.key_length);
        return;
    }
    // Slot 0: the separator is in the nearest ancestor that the climb
    // reaches through a value other than value0.  From the first leaf the
    // climb ends at the root without one, and nothing is copied.
    PageNumber page = c.page;
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        if (idx_node_parent(idx_node) == 0) return;
        const uint16_t entry = climb(ix, &page);
        if (entry == 0) return;
        if (entry >= 2) {
            std::memcpy(dest, idx_node_key(ix, idx_node, entry - 1u), ix.header.key_length);
            return;
        }
    }
    idx_fail(ix, true);
}
