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
// when the key length is outside 1 to 76 (nothing is written) or the file
// could not be made.
int16_t idx_create(const char* path, int16_t key_length);
// Opens an index.  Returns its handle, or -1 when all eight slots are taken,
// the file cannot be opened, or it is marked open already (by this program
// or by one that stopped without closing it).
IndexHandle idx_open(const char* path);
// Writes the header back and closes.  Returns 0; -1 for a handle that is
// not open, or when the index met a failure while it was open (see
// idx_failed) or its header could not be written.  The slot is free after.
int16_t idx_close(IndexHandle handle);
// Returns 1 when a page read or write of this index failed, or memory ran
// out, since it was opened; 0 otherwise, and 0 for a handle that is not open.
int16_t idx_failed(IndexHandle handle);

// ---- search and cursor -----------------------------------------------------
// All of these return 0 for a handle that is not open.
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
// Returns 0 when entered (the cursor rests on the new entry); -1 for a bad
// handle, a refused duplicate, or a failure (out of memory, a page read or
// write that failed; idx_failed then says 1).
int16_t idx_insert(IndexHandle handle, const uint8_t* key, RecordRef ref, int16_t refuse_duplicates);
// Removes the entry with this key and this RecordRef.  Returns 0 whether or
// not one matched; -1 for a bad handle or a failure (as idx_insert).
int16_t idx_delete(IndexHandle handle, const uint8_t* key, RecordRef ref);
