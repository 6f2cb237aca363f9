// The index engine's internals: the file format, the open-index table, the
// shared node buffer and the operations the public ones are built from.
// Tests and benchmarks include this header; the catalogue does not.
//
// ---- The index file --------------------------------------------------------
// A sequence of 8192-byte pages; page n begins at byte n * 8192 (computed in
// 64 bits).  Page 0 is the header page; pages 1 to next_unused - 1 are nodes
// or free pages.  Every integer is little-endian, encoded and decoded byte by
// byte.  There is no signature and no version number.
//
// Header page (page 0): the IndexHeader in its first 26 bytes, then zeros.
//
//   offset width field        meaning
//   0      u32   root_page    page of the root node; 0 when the index is empty
//   4      u16   key_length   bytes per key, 1 to 76, fixed at creation
//   6      u16   max_entries  8172 / (key_length + 4): 681 for 8, 127 for 60
//   8      u32   free_head    first page of the free list; 0 when it is empty
//   12     u32   next_unused  lowest page never handed out; 1 in a new file
//   16     u16   open_flag    1 from idx_open to idx_close, else 0
//   18     u32   first_leaf   leftmost leaf; 0 when the index is empty
//   22     u32   last_leaf    rightmost leaf; 0 when the index is empty
//
// Node page (IndexNode): a 20-byte node header, then the entries.
//
//   offset width field        meaning
//   0      u16   kind         0 = leaf, any other value = inner node
//   2      u32   parent       parent node, 0 at the root; free page: list link
//   6      u32   prev         previous node of the same level, 0 for the first
//   10     u32   next         next node of the same level, 0 for the last
//   14     u16   count        entries in use, 0 to max_entries
//   16     u32   value0       inner: leftmost child.  Leaf: RecordRef of the
//                             separator in front of this leaf; 0 in the first
//   20     count * (key_length + 4)   the entries, ascending, no gaps
//
// Bytes after the last entry carry no meaning, but the engine writes them
// deterministically (zeros where a node gives entries up by splitting,
// balancing or merging; the stale tail where one entry is removed).
//
// Entry (IndexEntry), key_length + 4 bytes:
//
//   offset      width       field  meaning
//   0           key_length  key    compared as unsigned bytes
//   key_length  u32         value  leaf: the RecordRef.  Inner: the child to
//                                  the key's right
//
// Read from offset 16 a node is the sequence value0, key 1, value 1, ...,
// key n, value n: value i sits at offset 16 + i * (key_length + 4) and key i
// (from 1) at offset 20 + (i - 1) * (key_length + 4).
//
// Free page: kind 0, prev 0, next 0, count 0, value0 0, parent = the next
// free page (0 at the end of the list).  A page given up by a merge is zero
// but for that link; a root page given up by deletion keeps its entry bytes.
//
// Invariants of a sound file (tests/index checks every one of them):
//   1. All leaves are at one depth; the root's parent is 0 and every other
//      node names as parent the node one of whose values names it.
//   2. Every key is stored once.  In key order the entries are: the first
//      leaf's entries, then the separator in front of the second leaf (its
//      key in an ancestor, its RecordRef in that leaf's value0), the second
//      leaf's entries, and so on.  Keys never descend along that sequence.
//   3. An inner node's value0 subtree holds no key above its key 1; the
//      subtree of value i none below key i nor above key i + 1.
//   4. prev and next chain every level in key order, across parents;
//      first_leaf and last_leaf are the two ends of the leaf level.
//   5. A node holds at most max_entries entries on disk; every node but the
//      root holds at least max_entries / 2; a non-empty root at least 1.
//   6. Every page from 1 to next_unused - 1 is either in the tree, once, or
//      on the free list, once.  root_page, first_leaf and last_leaf are all
//      0 exactly when the index is empty.
//   7. No stored RecordRef is 0, so value0 is 0 in the first leaf only.
//
// ---- In memory ---------------------------------------------------------------
// One node buffer of 8272 bytes is shared by every index: a page image and
// 80 bytes in which an insertion lets a node hold one entry more than
// max_entries before it is split or balanced (hence keys of at most 76
// bytes).  Operations that need more nodes at once take 8192-byte buffers
// from the heap (idx_buffer_take) and give them back before they return;
// they take all they need before they write anything, so running out of
// memory leaves the file as it was.
//
// Families:
//   idx_get16/32, idx_put16/32      little-endian fields
//   idx_header_*                    the 26-byte header
//   idx_node_*                      node header fields and entry places
//   idx_buffer_*, idx_fault_*       heap node buffers and their fault switch
//   idx_read_node, idx_write_node   page I/O, validated and counted
//   idx_search_node .. idx_position_ref search machinery (index/search.cpp)
//   idx_balance, idx_set_parent, idx_find_parent_entry (index/insert.cpp)
//   idx_merge                       (index/delete.cpp)
#pragma once

#include <cstdint>

#include "index/index.h"

constexpr uint32_t IDX_HEADER_SIZE = 26;
constexpr uint32_t IDX_NODE_HEADER_SIZE = 20;
constexpr uint32_t IDX_NODE_ROOM = IDX_PAGE_SIZE - IDX_NODE_HEADER_SIZE;  // 8172
constexpr uint32_t IDX_OVERFLOW_ROOM = 80;
constexpr uint32_t IDX_NODE_BUFFER_SIZE = IDX_PAGE_SIZE + IDX_OVERFLOW_ROOM;  // 8272
// A sound tree of 32-bit page numbers is far shallower than this; deeper
// descents mean a damaged file whose links run in a circle.
constexpr int IDX_MAX_DEPTH = 40;

// Offsets inside a node page.
constexpr uint32_t IDX_NODE_KIND = 0;
constexpr uint32_t IDX_NODE_PARENT = 2;
constexpr uint32_t IDX_NODE_PREV = 6;
constexpr uint32_t IDX_NODE_NEXT = 10;
constexpr uint32_t IDX_NODE_COUNT = 14;
constexpr uint32_t IDX_NODE_VALUE0 = 16;

struct IndexHeader {
    PageNumber root_page;
    uint16_t key_length;
    uint16_t max_entries;
    PageNumber free_head;
    PageNumber next_unused;
    uint16_t open_flag;
    PageNumber first_leaf;
    PageNumber last_leaf;
};

// page 0 = no position; slot 0 = the separator in front of the leaf (or the
// place before the first entry in the first leaf), slot s = entry s.
struct IndexCursor {
    PageNumber page;
    uint16_t slot;
};

struct IndexSlot {
    int16_t file;  // 0 marks the slot free
    IndexHeader header;
    IndexCursor cursor;
    bool failed;   // sticky: any failure since idx_open (idx_failed)
    bool unsound;  // a page read or write failed or a page was damaged: the
                   // file may not hold a sound tree any more
    // The leaf the last search ended in, or 0.  Codes are looked up in runs
    // that ascend (a folder's files come in name order), so the next key is
    // mostly in that leaf or the one after it, and is found there without a
    // descent from the root.  Only a live leaf of the tree may be named:
    // idx_delete, which can free pages, and every failure set it to 0.
    PageNumber finger;
};

// A place in the node held by the current node buffer: entry 1 to count, or
// count + 1 for the end position.  It may lie in an inner node.
struct IdxPosition {
    PageNumber page;
    uint16_t entry;
};

// Page I/O counters, for tests and benchmarks.
struct IdxCounters {
    uint64_t page_reads;
    uint64_t page_writes;
};

extern IndexSlot idx_table[IDX_MAX_OPEN];
extern IndexHandle idx_current;
extern uint8_t idx_node[IDX_NODE_BUFFER_SIZE];
extern IdxCounters idx_counters;

// ---- little-endian fields ----------------------------------------------------
inline uint16_t idx_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t idx_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void idx_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void idx_put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void idx_header_encode(const IndexHeader& h, uint8_t out[IDX_HEADER_SIZE]);
IndexHeader idx_header_decode(const uint8_t in[IDX_HEADER_SIZE]);
uint16_t idx_max_entries_for(uint16_t key_length);

// ---- the current index -----------------------------------------------------
// The primitives below (idx_compare_keys to idx_alloc_page) act on the index
// of the current handle, which each public call sets with idx_use.  All
// else takes the index it works on from its caller, as an IndexSlot.
inline IndexSlot& idx_slot() { return idx_table[idx_current]; }
inline IndexHeader& idx_hdr() { return idx_table[idx_current].header; }
// 1 when handle names an open slot; then it becomes the current handle.
bool idx_use(IndexHandle handle);
// Records a failure of ix.  unsound: the file may be damaged.
void idx_fail(IndexSlot& ix, bool unsound);

// ---- node fields (of any node buffer) ----------------------------------------
// The header fields are where they are in every index; the entries are
// key_length + 4 bytes apart, so their places take the index they are in.
inline uint32_t idx_entry_size(const IndexSlot& ix) { return ix.header.key_length + 4u; }
inline uint16_t idx_node_kind(const uint8_t* n) { return idx_get16(n + IDX_NODE_KIND); }
inline bool idx_node_is_leaf(const uint8_t* n) { return idx_node_kind(n) == 0; }
inline PageNumber idx_node_parent(const uint8_t* n) { return idx_get32(n + IDX_NODE_PARENT); }
inline PageNumber idx_node_prev(const uint8_t* n) { return idx_get32(n + IDX_NODE_PREV); }
inline PageNumber idx_node_next(const uint8_t* n) { return idx_get32(n + IDX_NODE_NEXT); }
inline uint16_t idx_node_count(const uint8_t* n) { return idx_get16(n + IDX_NODE_COUNT); }
inline void idx_node_set_kind(uint8_t* n, uint16_t v) { idx_put16(n + IDX_NODE_KIND, v); }
inline void idx_node_set_parent(uint8_t* n, PageNumber v) { idx_put32(n + IDX_NODE_PARENT, v); }
inline void idx_node_set_prev(uint8_t* n, PageNumber v) { idx_put32(n + IDX_NODE_PREV, v); }
inline void idx_node_set_next(uint8_t* n, PageNumber v) { idx_put32(n + IDX_NODE_NEXT, v); }
inline void idx_node_set_count(uint8_t* n, uint16_t v) { idx_put16(n + IDX_NODE_COUNT, v); }
// Key i (from 1) and the place of value i (value0 for i = 0) in a node of ix.
inline uint8_t* idx_node_key(const IndexSlot& ix, uint8_t* n, uint32_t i) {
    return n + IDX_NODE_HEADER_SIZE + (i - 1) * idx_entry_size(ix);
}
inline const uint8_t* idx_node_key(const IndexSlot& ix, const uint8_t* n, uint32_t i) {
    return n + IDX_NODE_HEADER_SIZE + (i - 1) * idx_entry_size(ix);
}
inline uint8_t* idx_node_value_place(const IndexSlot& ix, uint8_t* n, uint32_t i) {
    return n + IDX_NODE_VALUE0 + i * idx_entry_size(ix);
}
inline uint32_t idx_node_value(const IndexSlot& ix, const uint8_t* n, uint32_t i) {
    return idx_get32(n + IDX_NODE_VALUE0 + i * idx_entry_size(ix));
}
inline void idx_node_set_value(const IndexSlot& ix, uint8_t* n, uint32_t i, uint32_t v) {
    idx_put32(n + IDX_NODE_VALUE0 + i * idx_entry_size(ix), v);
}
// The index i in 0..count of the value that names child, or -1.
int32_t idx_node_find_value(const IndexSlot& ix, const uint8_t* n, PageNumber child);

// ---- heap node buffers -----------------------------------------------------
// Every temporary node buffer comes from here.  Returns nullptr when the
// heap (or the fault switch) refuses; the caller reports idx_out_of_memory.
uint8_t* idx_buffer_take();
void idx_buffer_give(uint8_t* buffer);
// Tests only: after n further successful takes every take fails, until
// idx_fault_fail_buffers_after(-1).
void idx_fault_fail_buffers_after(int32_t n);

// The temporary buffers of one changing operation, taken together before
// anything is written: a neighbour, the parent for idx_balance / idx_merge,
// and the one idx_set_parent reads children into.
struct IdxTemps {
    uint8_t* neighbour;
    uint8_t* parent;
    uint8_t* child;
};
// Takes all three; on failure gives back what it took, reports
// idx_out_of_memory, records the failure and returns false.
bool idx_temps_take(IndexSlot& ix, IdxTemps* t);
void idx_temps_give(IdxTemps* t);

// ---- primitives (index/file.cpp) -------------------------------------------
// Orders two keys of the current index as unsigned bytes: <0, 0, >0.
int16_t idx_compare_keys(const uint8_t* a, const uint8_t* b);
// Positions the file at page * 8192.  False when the seek failed.
bool idx_seek_page(PageNumber page);
// Reads a node page into buffer.  False (and the failure recorded) when the
// page number is 0 or not below next_unused, the read came short or failed,
// or the page's count is above max_entries.
bool idx_read_node(PageNumber page, uint8_t* buffer);
// A node page to look at and not change: where the block cache holds it,
// its bytes there (good until the next read or write of any file), else
// read into fallback.  nullptr on the failures of idx_read_node.
const uint8_t* idx_view_node(PageNumber page, uint8_t* fallback);
// Writes the first 8192 bytes of buffer as page.  False (recorded) when the
// write failed or came short.
bool idx_write_node(PageNumber page, const uint8_t* buffer);
// Hands out a page for a new node: the head of the free list (read into
// scratch to learn its link), else next_unused.  0 on failure (recorded).
PageNumber idx_alloc_page(uint8_t* scratch);
void idx_out_of_memory();

// ---- search machinery (index/search.cpp) -----------------------------------
// Every operation here works on the index ix, which must be the current
// one: the pages it reads and writes are those of the current handle.
// Binary search of a node of ix: sets *entry to the first entry equal to
// key (result 1) or greater than it, or to the end position (result 0).
int16_t idx_search_node(const IndexSlot& ix, const uint8_t* node, const uint8_t* key, uint16_t* entry);
// pos->page names the root.  Finds the first entry equal to key in key
// order (result 1; it may be a separator), or the place in a leaf where the
// key would stand (result 0).  -1 on a failure.  The current node buffer
// then holds pos->page; the nodes passed on the way are only looked at.
int16_t idx_locate(IndexSlot& ix, IdxPosition* pos, const uint8_t* key);
// The same, but the node reached is not copied: *node is where it was
// looked at (the block cache's bytes, good until the next call into the
// file services, or the current node buffer).
int16_t idx_locate_view(IndexSlot& ix, IdxPosition* pos, const uint8_t* key, const uint8_t** node);
// From an entry, the next (previous) entry in key order: 1 with *ref set,
// 0 when there is none, -1 on a failure.  The current node buffer then
// holds pos->page.
int16_t idx_step_forward(IndexSlot& ix, IdxPosition* pos, RecordRef* ref);
int16_t idx_step_back(IndexSlot& ix, IdxPosition* pos, RecordRef* ref);
// Turns a position into a cursor: in a leaf the slot is the entry; at a
// separator the position moves to the first entry of the leftmost leaf of
// its right subtree, whose value0 is the separator's RecordRef, and the
// slot is 0.  False on a failure.
bool idx_descend_leftmost(IndexSlot& ix, IdxPosition* pos, uint16_t* slot, RecordRef* ref);
// The RecordRef at a position; the current node buffer holds pos.page after.
bool idx_position_ref(IndexSlot& ix, IdxPosition pos, RecordRef* ref);

// ---- changing the tree (index/insert.cpp, index/delete.cpp) ----------------
// These too work on ix, the current index.
// left and right are neighbours under one parent, right just after left.
// Moves the boundary between them to the middle of their entry run through
// the parent (read and written here into t->parent), keeps the cursor on its
// entry and fixes the parent of children that change nodes.  The caller
// writes both nodes.  False on a failure.
bool idx_balance(IndexSlot& ix, uint8_t* left, uint8_t* right, IdxTemps* t);
// For n values from place on (one every key_length + 4 bytes), sets the
// named child's parent to parent, reading each into scratch.
bool idx_set_parent(const IndexSlot& ix, const uint8_t* place, uint32_t n, PageNumber parent, uint8_t* scratch);
// Reads parent into buffer and returns the entry (1 to count + 1) just after
// the value that names child; 0 when no value names it (a damaged file;
// recorded as a failure).
uint16_t idx_find_parent_entry(IndexSlot& ix, PageNumber child, PageNumber parent, uint8_t* buffer);
// Reads the parent of two neighbours (left, right: node buffers under one
// parent, right directly after left) into buffer and returns the entry of
// the separator between them, or 0 when the parent does not hold them as
// neighbours (a damaged index; the failure is recorded).
uint16_t idx_find_separator(IndexSlot& ix, const uint8_t* left, const uint8_t* right, uint8_t* buffer);
// Merges right (and the separator) into left, frees right's page, removes
// the separator from the parent; writes left, right and the parent.
bool idx_merge(IndexSlot& ix, uint8_t* left, uint8_t* right, IdxTemps* t);
