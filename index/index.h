// The keyed index engine: what its callers use.
//
// An index maps fixed-length byte keys (1 to 76 bytes, compared as unsigned
// bytes) to 32-bit record references, in a file of 8192-byte pages that
// holds a B-tree whose nodes are chained level by level.  Up to eight index
// files are open at once; each has one cursor.  The file format is
// documented in index/index_internal.h.
//
// Results follow one convention: -1 for a handle that is not open, a
// refused opening or a refused duplicate; RecordRef 0 for "no entry"; 0 or 1
// where an operation reports success or failure.
//
// Failures.  Every page goes through the DOS file services, and a page read
// or write that fails or comes short is never passed over: nor is a page
// that cannot be part of a sound tree (a count above max_entries, a page
// number of 0 or beyond the file where a node is expected, a parent that
// does not name its child, links that run in a circle).  The operation that
// meets one stops: idx_insert and idx_delete return -1, searches and cursor
// calls return RecordRef 0 as if there were no entry.  The failure is sticky
// for the handle: idx_failed then answers 1 and idx_close returns -1, and
// idx_insert and idx_delete refuse (-1) to write into an index that may be
// half changed.  Running out of memory for a node buffer prints
// "\nOut of memory!!!\n" and fails the operation the same way, but before
// anything is written, so that the index stays whole and usable.
//
// The room: this header is the engine's whole public face.  insert.cpp,
// delete.cpp, search.cpp and file.cpp are its inside, sharing
// index_internal.h (the page format and the invariants of the tree).  A
// caller may use any call here without reading further; a change inside
// needs those invariants, and the randomized test against std::multimap,
// whose checker walks the whole tree after each batch, must keep passing.
#pragma once

#include <cstdint>

using IndexHandle = int16_t;  // 0 to 7; -1 reports failure
using RecordRef = uint32_t;   // chosen by the caller, never 0
using PageNumber = uint32_t;  // page n starts at byte n * 8192; 0 = none

constexpr uint32_t IDX_PAGE_SIZE = 8192;
constexpr int16_t IDX_MAX_OPEN = 8;
constexpr uint16_t IDX_MAX_KEY_LENGTH = 76;

// ---- files -----------------------------------------------------------------
// Replaces any file at path by an empty index of one page.  Returns 1, or 0
// when the key length is outside 1 to 76 (nothing is written), memory ran
// out, or the file could not be made or its header page not written.
int16_t idx_create(const char* path, int16_t key_length);
// Opens an index.  Returns its handle (the lowest free slot), or -1 when
// all eight slots are taken, the file cannot be opened, it is marked open
// already (by this program, by one that stopped without closing it, or
// after a failed page I/O, see idx_close), its header is short or does not
// describe nodes of this engine (key length outside 1 to 76, max_entries
// not 8172 / (key length + 4)), or the open flag cannot be written.  The
// cursor starts without a position.
IndexHandle idx_open(const char* path);
// Writes the header back (open flag 0) and closes.  Returns 0; -1 for a
// handle that is not open (nothing is done), or when the index met a
// failure while it was open (see idx_failed) or its header could not be
// written.  After a failed page read or write, or a damaged page, the header
// is not written: the file keeps the open flag that idx_open set and is
// refused by idx_open until idx_create makes it anew, rather than trusted
// half changed.  The slot is free after in every case but a bad handle.
int16_t idx_close(IndexHandle handle);
// Returns 1 when, since this index was opened, a page read or write failed,
// a damaged page was met, or memory ran out; 0 otherwise, and 0 for a
// handle that is not open.
int16_t idx_failed(IndexHandle handle);

// ---- search and cursor -----------------------------------------------------
// All of these return 0 for a handle that is not open, and 0 after a failure
// (see Failures; idx_failed tells it apart from "no entry").  Every call
// reads the pages it needs afresh; the cursor is a leaf page and a slot and
// stays valid across calls on other indexes.
// Returns the RecordRef of the first entry equal to key (key_length bytes),
// or 0.  Leaves the cursor on it, or on the first greater entry, or without
// a position when there is none.
RecordRef idx_find(IndexHandle handle, const uint8_t* key);
// First / last entry (0 for an empty index); sets the cursor.
RecordRef idx_first(IndexHandle handle);
RecordRef idx_last(IndexHandle handle);
// The entry after / before the cursor, or 0 at the end / start.  A cursor
// without a position makes idx_next act as idx_first, idx_prev as idx_last.
RecordRef idx_next(IndexHandle handle);
RecordRef idx_prev(IndexHandle handle);
// Copies the key at the cursor (key_length bytes) into dest; copies nothing
// when the cursor has no position or rests before the first entry.
void idx_current_key(IndexHandle handle, uint8_t* dest);
// The RecordRef at the cursor, or 0 when there is no position.
RecordRef idx_current_ref(IndexHandle handle);

// ---- changes -----------------------------------------------------------------
// Enters (key, ref).  With refuse_duplicates not 0 an equal key is refused.
// A key equal to entries already there goes next to the first of them in
// key order: in front of it, or directly after it when that first one is a
// separator in an inner node.  Returns 0 when entered (the cursor rests on
// the new entry); -1 for a bad handle, a RecordRef of 0 (it would read back
// as "no entry"), a refused duplicate (nothing written, cursor unchanged),
// or a failure (see Failures; idx_failed then says 1).
int16_t idx_insert(IndexHandle handle, const uint8_t* key, RecordRef ref, int16_t refuse_duplicates);
// Removes the entry with this key and this RecordRef.  Returns 0 whether or
// not one matched; -1 for a bad handle or a failure (as idx_insert).
// Where the cursor rests afterwards: when nothing matched, where it was.
// When an entry was removed, in the leaf that lost one, on the slot in front
// of the removed entry: on the entry before it, or on slot 0 (the separator
// in front of the leaf, or the place before the first entry) when it was
// the leaf's first, so that idx_next returns the entry that followed it.
// A separator is removed by moving its successor up into its place and
// removing the successor from its leaf; the cursor then rests on slot 0 of
// that leaf, that is on the successor itself.  Merges and balances that
// follow carry the cursor along with its entry.  When the index becomes
// empty the cursor has no position.
int16_t idx_delete(IndexHandle handle, const uint8_t* key, RecordRef ref);
