// The block cache's tables, shared by its three files and by nobody else:
//
//   cache.cpp           the tables, the use order, taking and writing back
//                       blocks; attaching, flushing, dropping and limiting
//   cache_transfer.cpp  reads, writes and views through the blocks
//   cache_check.cpp     dos_cache_check, a walk of every table
//
// The invariants the tables keep are written down in cache.cpp's header
// comment; the rest of the layer sees only cache_internal.h.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "dos/cache_internal.h"

namespace cache_table {

constexpr int CACHE_FILES = 64;
constexpr int BUCKETS = 1024;
constexpr int32_t NONE = -1;
constexpr uint64_t NO_BLOCK = UINT64_MAX;

struct CacheFile {
    bool used;
    dev_t dev;
    ino_t ino;
    int handles;
    int write_fd;          // the descriptor of the last writer, for flushes
    int error;             // errno of a held write that failed; 0 when none
    int dirty_blocks;
    uint64_t size;
    uint64_t disk_size;
    uint64_t last_block;   // block of the last read, to tell runs from jumps
    int behind;            // its writes queued behind and not yet looked at
};

struct CacheBlock {
    int16_t file;  // CacheFile index, or NONE when free (0 while never used)
    bool whole;
    bool dirty;
    bool done;      // demoted: a pass went through it and on
    bool flight;    // its write under way (cache_behind.cpp): in no chain
    uint64_t number;
    uint32_t valid;
    uint32_t dirty_lo;
    uint32_t dirty_hi;
    int32_t next;   // next block in the same bucket
    int32_t newer;  // use order: towards the block used last
    int32_t older;
};


extern CacheFile g_cache_files[CACHE_FILES];  // zero: every file free
// Every file from this index on is free.  A run has a handful of files
// open, and the questions asked once per record or per file opened (is
// this file held dirty?) look at those alone, not at all CACHE_FILES.
extern int16_t g_files_top;
extern CacheBlock g_blocks[DOS_CACHE_BLOCKS];  // zero from g_fresh on: never used
extern int32_t g_fresh;                        // blocks ever taken
// Apart from the blocks' headers, so that dos_cache_limit can give the
// memory of blocks back whole.
extern uint8_t g_block_data[DOS_CACHE_BLOCKS][DOS_CACHE_BLOCK_SIZE];
extern int32_t g_limit;  // blocks from here on are not used
extern std::array<int32_t, BUCKETS> g_buckets;
// The use order, a chain through newer and older.
extern int32_t g_newest;
extern int32_t g_oldest;
extern int32_t g_free;  // blocks freed since, chained through next
extern int g_dirty_total;
extern DosCacheCounts g_counts;

inline int bucket_of(int16_t file, uint64_t number) {
    const uint64_t h = (static_cast<uint64_t>(file) * 0x9E3779B97F4A7C15ull) ^ (number * 0xC2B2AE3D27D4EB4Full);
    return static_cast<int>((h >> 32) % BUCKETS);
}

inline int32_t index_of(const CacheBlock* b) { return static_cast<int32_t>(b - g_blocks); }

inline uint8_t* data_of(const CacheBlock* b) { return g_block_data[index_of(b)]; }

inline CacheBlock* find_block(int16_t file, uint64_t number) {
    for (int32_t i = g_buckets[bucket_of(file, number)]; i != NONE; i = g_blocks[i].next) {
        if (g_blocks[i].file == file && g_blocks[i].number == number) return &g_blocks[i];
    }
    return nullptr;
}

inline uint64_t start_of(const CacheBlock* b) { return b->number * DOS_CACHE_BLOCK_SIZE; }

// The bytes of the block that lie inside the file as this layer knows it.
inline uint32_t known_length(const CacheFile& f, uint64_t start) {
    if (f.size <= start) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(DOS_CACHE_BLOCK_SIZE, f.size - start));
}

// Moves a block to the newest end of the use order (touch), or to the
// oldest, as done with (demote: see invariant 8).
void touch(CacheBlock* b);
void demote(CacheBlock* b);
// Takes a block out of the table, held bytes and all.
void free_block(CacheBlock* b);
// Writes a dirty block's held bytes into the file; false when that failed
// (the file's error is then set and the block dropped).
bool write_block(CacheBlock* b);
// A block for (file, number), in its bucket and newest in the use order,
// holding nothing yet.  small: a read or write of less than a block.
CacheBlock* take_block(int16_t file, uint64_t number, bool small);
// A dirty block counted clean (its file's held writes are written).
void set_clean(CacheBlock* b);
// Takes a block out of its bucket and the use order, and nothing more.
void leave_table(CacheBlock* b);
// After a held write failed: size is what the file holds and what the
// blocks still hold.
void recount_size(int16_t file, int fd);

// Write-behind (cache_behind.cpp).  behind_take queues the write of a dirty
// block that leaves the table, counts it clean and puts it in flight (it
// reaches the free list once written); false when the caller is to write
// it itself.  behind_settle returns once every queued write has landed and
// failures are set on their files; behind_wait_for once those of blocks
// first..last of the file have.  behind_queued: the writes not yet looked
// at.
bool behind_take(CacheBlock* b);
// A free block was taken: when writes that landed freed it, the oldest
// block goes behind in its place (see cache_behind.cpp).
void behind_replace();
void behind_settle();
void behind_wait_for(int16_t file, uint64_t first, uint64_t last);
// The bytes of block number of the file where its newest write under way
// holds the whole block: nullptr otherwise, once any write of it has
// landed (the file then holds it).
const uint8_t* behind_page_of(int16_t file, uint64_t number);
int behind_queued();

}  // namespace cache_table
