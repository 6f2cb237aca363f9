// Key insertion: a node that overflows first passes entries to a neighbour
// under the same parent, and only when neither has room is it split, its
// middle entry moving up; a split of the root grows the tree by a level.
//
// The entry run of two neighbours L and R under one parent, with the
// separator S between them, is L's entries, then (key of S, value0 of R),
// then R's entries.  Balancing moves the boundary inside that run; the pair
// at the boundary is always the separator.  In a leaf, slot s >= 1 of L is
// run pair s, slot 0 of R pair n(L) + 1, slot s of R pair n(L) + 1 + ix.
#include <cstring>

#include "dos/dos.h"
#include "index/index_internal.h"

namespace {

// Copies count entries from entry `from` of src to entry `to` of dst
// (overlapping ranges allowed).
void move_entries(const IndexSlot& ix, uint8_t* dst, uint32_t to, const uint8_t* src, uint32_t from, uint32_t count) {
    if (count == 0) return;
    std::memmove(idx_node_key(ix, dst, to), idx_node_key(ix, src, from), count * idx_entry_size(ix));
}

void zero_entries(const IndexSlot& ix, uint8_t* n, uint32_t from, uint32_t count) {
    if (count == 0) return;
    std::memset(idx_node_key(ix, n, from), 0, count * idx_entry_size(ix));
}

// Splits the node of the current node buffer (page p, max_entries + 1
// entries).  The separator moving up goes into key; *right receives the new
// page and *root the new root's page when p was the root (else 0).
bool split(IndexSlot& ix, PageNumber p, uint8_t* key, PageNumber* right, PageNumber* root, IdxTemps* t) {
    IndexHeader& h = ix.header;
    const uint32_t max = h.max_entries;
    const uint32_t half = (max + 1) / 2;
    uint8_t* n = idx_node;
    uint8_t* r = t->neighbour;

    const PageNumber q = idx_alloc_page(t->parent);
    if (q == 0) return false;
    std::memset(r, 0, IDX_PAGE_SIZE);
    idx_node_set_kind(r, idx_node_kind(n));
    std::memcpy(key, idx_node_key(ix, n, half + 1), h.key_length);
    idx_node_set_value(ix, r, 0, idx_node_value(ix, n, half + 1));
    move_entries(ix, r, 1, n, half + 2, max - half);
    idx_node_set_count(r, static_cast<uint16_t>(max - half));
    zero_entries(ix, n, half + 1, max + 1 - half);
    idx_node_set_count(n, static_cast<uint16_t>(half));

    idx_node_set_next(r, idx_node_next(n));
    idx_node_set_next(n, q);
    idx_node_set_prev(r, p);
    if (h.last_leaf == p) h.last_leaf = q;
    if (ix.cursor.page == p && ix.cursor.slot > half) {
        ix.cursor = IndexCursor{q, static_cast<uint16_t>(ix.cursor.slot - half - 1)};
    }
    *root = 0;
    if (idx_node_parent(n) != 0) {
        idx_node_set_parent(r, idx_node_parent(n));
    } else {
        *root = idx_alloc_page(t->parent);
        if (*root == 0) return false;
        idx_node_set_parent(n, *root);
        idx_node_set_parent(r, *root);
    }

    if (!idx_write_node(q, r)) return false;
    const PageNumber after = idx_node_next(r);
    if (after != 0) {
        if (!idx_read_node(after, t->parent)) return false;
        idx_node_set_prev(t->parent, q);
        if (!idx_write_node(after, t->parent)) return false;
    }
    if (!idx_node_is_leaf(r) &&
        !idx_set_parent(ix, idx_node_value_place(ix, r, 0), idx_node_count(r) + 1u, q, t->child)) {
        return false;
    }
    if (!idx_write_node(p, n)) return false;
    *right = q;
    return true;
}

// The leaf at pos.page has room: the entry goes in where the block cache
// holds the page, with the bytes the node buffer and a page write would
// have given it.  False when the page cannot be changed there (nothing is
// changed then).
bool insert_in_place(IndexSlot& ix, IdxPosition pos, const uint8_t* key, RecordRef ref) {
    uint8_t* n = dos_view_for_change(ix.file, static_cast<uint64_t>(pos.page) * IDX_PAGE_SIZE, IDX_PAGE_SIZE);
    if (n == nullptr) return false;
    const uint32_t count = idx_node_count(n);
    ++idx_counters.page_writes;
    move_entries(ix, n, pos.entry + 1u, n, pos.entry, count + 1u - pos.entry);
    std::memcpy(idx_node_key(ix, n, pos.entry), key, ix.header.key_length);
    idx_node_set_value(ix, n, pos.entry, ref);
    idx_node_set_count(n, static_cast<uint16_t>(count + 1));
    ix.cursor = IndexCursor{pos.page, pos.entry};
    return true;
}

}  // namespace

uint16_t idx_find_parent_entry(IndexSlot& ix, PageNumber child, PageNumber parent, uint8_t* buffer) {
    if (!idx_read_node(parent, buffer)) return 0;
    const int32_t v = idx_node_find_value(ix, buffer, child);
    if (v < 0 || idx_node_is_leaf(buffer)) {
        idx_fail(ix, true);
        return 0;
    }
    return static_cast<uint16_t>(v + 1);
}

bool idx_set_parent(const IndexSlot& ix, const uint8_t* place, uint32_t n, PageNumber parent, uint8_t* scratch) {
    const uint32_t step = idx_entry_size(ix);
    for (uint32_t i = 0; i < n; ++i, place += step) {
        const PageNumber child = idx_get32(place);
        if (!idx_read_node(child, scratch)) return false;
        idx_node_set_parent(scratch, parent);
        if (!idx_write_node(child, scratch)) return false;
    }
    return true;
}

uint16_t idx_find_separator(IndexSlot& ix, const uint8_t* left, const uint8_t* right, uint8_t* buffer) {
    const uint16_t sep = idx_find_parent_entry(ix, idx_node_prev(right), idx_node_parent(left), buffer);
    if (sep == 0) return 0;
    if (sep > idx_node_count(buffer) || idx_node_value(ix, buffer, sep) != idx_node_next(left)) {
        idx_fail(ix, true);
        return 0;
    }
    return sep;
}

bool idx_balance(IndexSlot& ix, uint8_t* left, uint8_t* right, IdxTemps* t) {
    const uint32_t nl = idx_node_count(left);
    const uint32_t nr = idx_node_count(right);
    const uint32_t ml = (nl + nr) / 2;
    const uint32_t mr = nl + nr - ml;
    if (ml == nl) return true;

    const PageNumber left_page = idx_node_prev(right);
    const PageNumber right_page = idx_node_next(left);
    const PageNumber parent_page = idx_node_parent(left);
    uint8_t* parent = t->parent;
    const uint16_t sep = idx_find_separator(ix, left, right, parent);
    if (sep == 0) return false;
    const uint32_t kl = ix.header.key_length;
    uint8_t* sep_key = idx_node_key(ix, parent, sep);
    const bool leaf = idx_node_is_leaf(left);
    IndexCursor& c = ix.cursor;

    if (ml > nl) {
        // The left node gains k pairs: S comes down, R's first k - 1 entries
        // follow it, and R's entry k becomes the new separator.
        const uint32_t k = ml - nl;
        std::memcpy(idx_node_key(ix, left, nl + 1), sep_key, kl);
        idx_node_set_value(ix, left, nl + 1, idx_node_value(ix, right, 0));
        move_entries(ix, left, nl + 2, right, 1, k - 1);
        std::memcpy(sep_key, idx_node_key(ix, right, k), kl);
        idx_node_set_value(ix, right, 0, idx_node_value(ix, right, k));
        move_entries(ix, right, 1, right, k + 1, nr - k);
        zero_entries(ix, right, mr + 1, k);
        if (!leaf && !idx_set_parent(ix, idx_node_value_place(ix, left, nl + 1), k, left_page, t->child)) {
            return false;
        }
        if (leaf && c.page == right_page) {
            if (c.slot < k) {
                c = IndexCursor{left_page, static_cast<uint16_t>(nl + 1 + c.slot)};
            } else {
                c.slot = static_cast<uint16_t>(c.slot - k);
            }
        }
    } else {
        // The right node gains k pairs: its entries move up by k, S comes
        // down as its entry k after L's last k - 1 entries, and L's entry
        // ml + 1 becomes the new separator.
        const uint32_t k = nl - ml;
        move_entries(ix, right, k + 1, right, 1, nr);
        std::memcpy(idx_node_key(ix, right, k), sep_key, kl);
        idx_node_set_value(ix, right, k, idx_node_value(ix, right, 0));
        move_entries(ix, right, 1, left, ml + 2, k - 1);
        std::memcpy(sep_key, idx_node_key(ix, left, ml + 1), kl);
        idx_node_set_value(ix, right, 0, idx_node_value(ix, left, ml + 1));
        zero_entries(ix, left, ml + 1, k);
        if (!leaf && !idx_set_parent(ix, idx_node_value_place(ix, right, 0), k, right_page, t->child)) {
            return false;
        }
        if (leaf) {
            if (c.page == left_page && c.slot > ml) {
                c = IndexCursor{right_page, static_cast<uint16_t>(c.slot - ml - 1)};
            } else if (c.page == right_page) {
                c.slot = static_cast<uint16_t>(c.slot + k);
            }
        }
    }
    idx_node_set_count(left, static_cast<uint16_t>(ml));
    idx_node_set_count(right, static_cast<uint16_t>(mr));
    return idx_write_node(parent_page, parent);
}

int16_t idx_insert(IndexHandle handle, const uint8_t* key, RecordRef ref, int16_t refuse_duplicates) {
    if (!idx_use(handle)) return -1;
    IndexSlot& ix = idx_slot();
    // A RecordRef of 0 would read back as "no entry" and end walks early.
    if (ref == 0 || ix.unsound) return -1;
    IndexHeader& h = ix.header;
    uint8_t key_buffer[IDX_MAX_KEY_LENGTH];
    std::memcpy(key_buffer, key, h.key_length);

    if (h.root_page == 0) {
        // The first entry makes a root leaf.  The node buffer is free, so
        // it takes the new page and serves as the free page's scratch.
        const PageNumber page = idx_alloc_page(idx_node);
        if (page == 0) return -1;
        std::memset(idx_node, 0, IDX_PAGE_SIZE);
        idx_node_set_count(idx_node, 1);
        std::memcpy(idx_node_key(ix, idx_node, 1), key_buffer, h.key_length);
        idx_node_set_value(ix, idx_node, 1, ref);
        if (!idx_write_node(page, idx_node)) return -1;
        h.root_page = page;
        h.first_leaf = page;
        h.last_leaf = page;
        ix.cursor = IndexCursor{page, 1};
        return 0;
    }

    IdxPosition pos{h.root_page, 0};
    const uint8_t* located = nullptr;
    const int16_t found = idx_locate_view(ix, &pos, key_buffer, &located);
    if (found < 0) return -1;
    if (found != 0 && refuse_duplicates != 0) return -1;
    if (idx_node_is_leaf(located) && idx_node_count(located) < h.max_entries &&
        insert_in_place(ix, pos, key_buffer, ref)) {
        return 0;
    }
    if (located != idx_node) std::memcpy(idx_node, located, IDX_PAGE_SIZE);
    if (found) {
        if (!idx_node_is_leaf(idx_node)) {
            // The first equal key is a separator: the new entry follows it,
            // as entry 1 of the leftmost leaf of its right subtree.
            uint16_t slot = 0;
            RecordRef unused = 0;
            if (!idx_descend_leftmost(ix, &pos, &slot, &unused)) return -1;
        }
    }

    const IndexCursor cursor_before = ix.cursor;
    IdxTemps t{};
    bool have_temps = false;
    int16_t result = -1;
    uint32_t value = ref;
    const uint32_t max = h.max_entries;
    for (;;) {
        uint8_t* n = idx_node;
        const uint32_t count = idx_node_count(n);
        move_entries(ix, n, pos.entry + 1u, n, pos.entry, count + 1u - pos.entry);
        std::memcpy(idx_node_key(ix, n, pos.entry), key_buffer, h.key_length);
        idx_node_set_value(ix, n, pos.entry, value);
        if (idx_node_is_leaf(n)) ix.cursor = IndexCursor{pos.page, pos.entry};
        idx_node_set_count(n, static_cast<uint16_t>(count + 1));
        if (count + 1 <= max) {
            result = idx_write_node(pos.page, n) ? 0 : -1;
            break;
        }
        // Overfull.  Everything the rest needs is taken before anything is
        // written, so that a refusal of the heap leaves the file unchanged.
        if (!have_temps) {
            if (!idx_temps_take(ix, &t)) {
                ix.cursor = cursor_before;
                break;
            }
            have_temps = true;
        }
        uint8_t* other = t.neighbour;
        const PageNumber parent = idx_node_parent(n);
        const PageNumber prev = idx_node_prev(n);
        const PageNumber next = idx_node_next(n);
        if (prev != 0) {
            if (!idx_read_node(prev, other)) break;
            if (idx_node_count(other) < max && idx_node_parent(other) == parent) {
                result = idx_balance(ix, other, n, &t) && idx_write_node(prev, other) &&
                                 idx_write_node(pos.page, n)
                             ? 0
                             : -1;
                break;
            }
        }
        if (next != 0) {
            if (!idx_read_node(next, other)) break;
            if (idx_node_count(other) < max && idx_node_parent(other) == parent) {
                result = idx_balance(ix, n, other, &t) && idx_write_node(next, other) &&
                                 idx_write_node(pos.page, n)
                             ? 0
                             : -1;
                break;
            }
        }
        PageNumber right = 0;
        PageNumber root = 0;
        if (!split(ix, pos.page, key_buffer, &right, &root, &t)) break;
        if (root != 0) {
            // A new root above the two halves.
            std::memset(n, 0, IDX_PAGE_SIZE);
            idx_node_set_kind(n, 1);
            idx_node_set_count(n, 1);
            idx_node_set_value(ix, n, 0, pos.page);
            std::memcpy(idx_node_key(ix, n, 1), key_buffer, h.key_length);
            idx_node_set_value(ix, n, 1, right);
            if (!idx_write_node(root, n)) break;
            h.root_page = root;
            result = 0;
            break;
        }
        const PageNumber child = pos.page;
        pos.page = parent;
        if (!idx_read_node(parent, n)) break;
        const int32_t v = idx_node_find_value(ix, n, child);
        if (v < 0 || idx_node_is_leaf(n)) {
            idx_fail(ix, true);
            break;
        }
        pos.entry = static_cast<uint16_t>(v + 1);
        value = right;
    }
    if (have_temps) idx_temps_give(&t);
    return result;
}
