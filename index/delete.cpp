// Key deletion: an entry is matched by its key and its RecordRef, a
// separator gives way to its successor, and a node other than the root that
// falls to max_entries / 2 or below merges with a neighbour under the same
// parent when the two fit into one node, else takes entries from one.
// Merges climb towards the root; a root left without entries gives way to
// its only child.  Freed pages go to the front of the free list.
#include <cstring>

#include "index/index_internal.h"

namespace {

void move_entries(const IndexSlot& ix, uint8_t* dst, uint32_t to, const uint8_t* src, uint32_t from, uint32_t count) {
    if (count == 0) return;
    std::memmove(idx_node_key(ix, dst, to), idx_node_key(ix, src, from), count * idx_entry_size(ix));
}

// The rebalancing after a removal, from the node in the current node buffer
// (page) upwards.  Writes every node it changes, the last one included.
bool rebalance(IndexSlot& ix, PageNumber page, IdxTemps* t) {
    IndexHeader& h = ix.header;
    const uint32_t max = h.max_entries;
    uint8_t* n = idx_node;
    uint8_t* other = t->neighbour;
    for (int depth = 0;; ++depth) {
        if (depth >= IDX_MAX_DEPTH) {
            idx_fail(ix, true);
            return false;
        }
        const uint32_t count = idx_node_count(n);
        if (count > max / 2 || page == h.root_page) break;
        const PageNumber parent = idx_node_parent(n);
        const PageNumber next = idx_node_next(n);
        const PageNumber prev = idx_node_prev(n);
        bool merged = false;
        if (next != 0) {
            if (!idx_read_node(next, other)) return false;
            if (idx_node_count(other) + count < max && idx_node_parent(other) == parent) {
                if (!idx_merge(ix, n, other, t)) return false;
                merged = true;
            }
        }
        if (!merged && prev != 0) {
            if (!idx_read_node(prev, other)) return false;
            if (idx_node_parent(other) == parent) {
                if (idx_node_count(other) + count < max) {
                    if (!idx_merge(ix, other, n, t)) return false;
                    merged = true;
                } else {
                    return idx_balance(ix, other, n, t) && idx_write_node(page, n) && idx_write_node(prev, other);
                }
            }
        }
        if (!merged) {
            // A node but the root always has a neighbour under its parent;
            // the previous one is ruled out, so the next one is it.
            if (next == 0 || !idx_read_node(next, other) || idx_node_parent(other) != parent) {
                idx_fail(ix, true);
                return false;
            }
            return idx_balance(ix, n, other, t) && idx_write_node(next, other) && idx_write_node(page, n);
        }
        page = parent;
        if (!idx_read_node(page, n)) return false;
    }
    if (idx_node_count(n) == 0) {
        // Only the root ends empty: its only child (or nothing) takes over.
        h.root_page = idx_node_is_leaf(n) ? 0 : idx_node_value(ix, n, 0);
        idx_node_set_kind(n, 0);
        idx_node_set_value(ix, n, 0, 0);
        idx_node_set_parent(n, h.free_head);
        h.free_head = page;
    }
    if (h.root_page == 0) {
        h.first_leaf = 0;
        h.last_leaf = 0;
        ix.cursor = IndexCursor{0, 0};  // the page it named is free now
    }
    return idx_write_node(page, n);
}

}  // namespace

bool idx_merge(IndexSlot& ix, uint8_t* left, uint8_t* right, IdxTemps* t) {
    IndexHeader& h = ix.header;
    const uint32_t nl = idx_node_count(left);
    const uint32_t nr = idx_node_count(right);
    const PageNumber left_page = idx_node_prev(right);
    const PageNumber right_page = idx_node_next(left);
    const PageNumber parent_page = idx_node_parent(left);
    uint8_t* parent = t->parent;
    const uint16_t sep = idx_find_separator(ix, left, right, parent);
    if (sep == 0) return false;
    if (nl + nr + 1 > h.max_entries) {
        idx_fail(ix, true);
        return false;
    }
    std::memcpy(idx_node_key(ix, left, nl + 1), idx_node_key(ix, parent, sep), h.key_length);
    idx_node_set_value(ix, left, nl + 1, idx_node_value(ix, right, 0));
    move_entries(ix, left, nl + 2, right, 1, nr);
    std::memset(idx_node_key(ix, parent, sep), 0, idx_entry_size(ix));
    if (!idx_node_is_leaf(left) &&
        !idx_set_parent(ix, idx_node_value_place(ix, left, nl + 1), nr + 1, left_page, t->child)) {
        return false;
    }
    if (ix.cursor.page == right_page) {
        ix.cursor = IndexCursor{left_page, static_cast<uint16_t>(ix.cursor.slot + nl + 1)};
    }
    idx_node_set_count(left, static_cast<uint16_t>(nl + nr + 1));
    const PageNumber old_free = h.free_head;
    h.free_head = right_page;
    if (h.last_leaf == right_page) h.last_leaf = left_page;
    const PageNumber after = idx_node_next(right);
    idx_node_set_next(left, after);
    if (after != 0) {
        if (!idx_read_node(after, right)) return false;
        idx_node_set_prev(right, left_page);
        if (!idx_write_node(after, right)) return false;
    }
    std::memset(right, 0, IDX_PAGE_SIZE);
    idx_node_set_parent(right, old_free);
    const uint16_t parent_count = static_cast<uint16_t>(idx_node_count(parent) - 1);
    idx_node_set_count(parent, parent_count);
    if (parent_count == 0) {
        idx_node_set_parent(left, 0);  // the root goes; the left node takes its place
    } else {
        move_entries(ix, parent, sep, parent, sep + 1u, parent_count + 1u - sep);
    }
    return idx_write_node(left_page, left) && idx_write_node(right_page, right) &&
           idx_write_node(parent_page, parent);
}

int16_t idx_delete(IndexHandle handle, const uint8_t* key, RecordRef ref) {
    if (!idx_use(handle)) return -1;
    IndexSlot& ix = idx_slot();
    if (ix.unsound) return -1;
    IndexHeader& h = ix.header;
    if (h.root_page == 0) return 0;
    uint8_t key_buffer[IDX_MAX_KEY_LENGTH];
    std::memcpy(key_buffer, key, h.key_length);

    IdxPosition pos{h.root_page, 0};
    const int16_t found = idx_locate(ix, &pos, key_buffer);
    // A merge may free the leaf the search ended in.
    ix.finger = 0;
    if (found <= 0) return found < 0 ? -1 : 0;
    RecordRef at = 0;
    if (!idx_position_ref(ix, pos, &at)) return -1;
    // Among equal keys, the entry with this RecordRef.  A damaged file may
    // not end its runs; no index holds more entries than pages allow.
    uint64_t steps = 0;
    const uint64_t most = uint64_t{h.next_unused} * (h.max_entries + 1u);
    while (at != ref) {
        const int16_t stepped = idx_step_forward(ix, &pos, &at);
        if (stepped < 0) return -1;
        if (stepped == 0 || idx_compare_keys(idx_node_key(ix, idx_node, pos.entry), key_buffer) != 0) return 0;
        if (++steps > most) {
            idx_fail(ix, true);
            return -1;
        }
    }

    // Everything below may need the temporary buffers; they are taken
    // before the first write, so running out of memory changes nothing.
    const bool separator = !idx_node_is_leaf(idx_node);
    const bool leaf_short = idx_node_count(idx_node) - 1u <= h.max_entries / 2u && pos.page != h.root_page;
    IdxTemps t{};
    const bool need_temps = separator || leaf_short;
    if (need_temps && !idx_temps_take(ix, &t)) return -1;
    bool ok = true;
    if (separator) {
        // The successor, entry 1 of the leftmost leaf of the right subtree,
        // moves up into the separator's place; its RecordRef stays in that
        // leaf's value0, where a separator's RecordRef lives.
        PageNumber leaf = idx_node_value(ix, idx_node, pos.entry);
        for (int depth = 0;; ++depth) {
            if (depth >= IDX_MAX_DEPTH || !idx_read_node(leaf, t.neighbour)) {
                idx_fail(ix, true);
                ok = false;
                break;
            }
            if (idx_node_is_leaf(t.neighbour)) break;
            leaf = idx_node_value(ix, t.neighbour, 0);
        }
        if (ok && idx_node_count(t.neighbour) == 0) {
            idx_fail(ix, true);
            ok = false;
        }
        if (ok) {
            std::memcpy(idx_node_key(ix, idx_node, pos.entry), idx_node_key(ix, t.neighbour, 1), h.key_length);
            ok = idx_write_node(pos.page, idx_node);
        }
        if (ok) {
            std::memcpy(idx_node, t.neighbour, IDX_PAGE_SIZE);
            idx_node_set_value(ix, idx_node, 0, idx_node_value(ix, idx_node, 1));
            pos = IdxPosition{leaf, 1};
        }
    }
    if (ok) {
        uint8_t* n = idx_node;
        const uint32_t count = idx_node_count(n);
        move_entries(ix, n, pos.entry, n, pos.entry + 1u, count - pos.entry);
        idx_node_set_count(n, static_cast<uint16_t>(count - 1));
        ix.cursor = IndexCursor{pos.page, static_cast<uint16_t>(pos.entry - 1)};
        // Without the temporary buffers the leaf is the root or stays above
        // the threshold: rebalance then only writes it.
        ok = rebalance(ix, pos.page, &t);
    }
    if (need_temps) idx_temps_give(&t);
    return ok ? 0 : -1;
}
