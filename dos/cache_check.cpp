// dos_cache_check: a walk of every table of the block cache, for tests,
// checking the invariants written down in cache.cpp.
#include "dos/cache_table.h"

using namespace cache_table;

// Walks the tables in passes that build on one another: free list, blocks by index, bucket chains,
// use order, then files. Each pass counts what it visits, and later passes use those counts as
// bounds and totals. It changes nothing and stops at the first broken invariant, returning its
// text.
const char* dos_cache_check() {
    if (g_fresh < 0 || g_fresh > g_limit || g_limit > DOS_CACHE_BLOCKS) return "g_fresh out of bounds";
    // Blocks from g_fresh up are still all zero, so their file reads 0, not NONE. The walks below
    // stop at g_fresh, or these would pass for blocks of file 0.
    for (int32_t i = g_fresh; i < DOS_CACHE_BLOCKS; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file != 0 || b.dirty || b.flight || b.next != 0 || b.newer != 0 || b.older != 0) {
            return "a block never used is not zero";
        }
    }
    // The free list: free blocks only, no loop; counted.
    int32_t free_count = 0;
    for (int32_t i = g_free; i != NONE; i = g_blocks[i].next) {
        if (i < 0 || i >= g_fresh) return "free list link out of bounds";
        if (g_blocks[i].file != NONE) return "a block on the free list is in use";
        if (g_blocks[i].newer != NONE || g_blocks[i].older != NONE) return "a free block is in the use order";
        // A list without a loop visits at most g_fresh different blocks: with g_fresh at 3, a
        // fourth step means one came round again.
        if (++free_count > g_fresh) return "free list loops";
    }
    int32_t used_count = 0;
    int dirty_total = 0;
    int behind_total = 0;
    int32_t flight_count = 0;
    int dirty_of[CACHE_FILES] = {};
    for (int32_t i = 0; i < g_fresh; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file == NONE) continue;
        // Tested before the bucket checks: behind_take has unlinked such a block but left its file
        // set, so it would otherwise count as in use.
        if (b.flight) {
            // Its write under way: counted on its open file, in no chain.
            if (b.dirty || b.file < 0 || b.file >= CACHE_FILES || !g_cache_files[b.file].used) {
                return "a block in flight is dirty or of no open file";
            }
            ++flight_count;
            continue;
        }
        ++used_count;
        if (b.file < 0 || b.file >= CACHE_FILES || !g_cache_files[b.file].used) return "a block of no open file";
        const CacheFile& f = g_cache_files[b.file];
        if (b.whole && b.valid > DOS_CACHE_BLOCK_SIZE) return "valid past the block";
        // A block that is not whole needs a range that is not empty even when clean; a whole clean
        // block's range is not looked at.
        if (b.dirty || !b.whole) {
            if (b.dirty_lo >= b.dirty_hi || b.dirty_hi > DOS_CACHE_BLOCK_SIZE) return "dirty range out of bounds";
        }
        if (b.dirty && b.whole && b.dirty_hi > b.valid) return "a whole block's dirty range past valid";
        if (b.dirty) {
            ++dirty_total;
            ++dirty_of[b.file];
            // Held bytes count in the size before they are written: a block starting at 16384 with
            // dirty_hi 100 needs a size of at least 16484.
            if (f.size < start_of(&b) + b.dirty_hi) return "file size short of its held writes";
        }
        // In its bucket, once; and no other block holds the same place.
        int found = 0;
        for (int32_t j = g_buckets[bucket_of(b.file, b.number)]; j != NONE; j = g_blocks[j].next) {
            if (j < 0 || j >= g_fresh) return "bucket link out of bounds";
            if (j == i) ++found;
            // Equal file and number give the same bucket, so a duplicate can be looked for in this
            // one chain.
            if (j != i && g_blocks[j].file == b.file && g_blocks[j].number == b.number) return "two blocks for one place";
            if (found > 1) return "a bucket chain loops";
        }
        if (found != 1) return "a block in use is not in its bucket";
    }
    // A block with file NONE that the free list misses is counted nowhere: 3 free, 5 used and 1 in
    // flight fall short of a g_fresh of 10.
    if (free_count + used_count + flight_count != g_fresh) return "a free block is not on the free list";
    // Every bucket chain holds blocks in use of that bucket only.
    int32_t in_buckets = 0;
    for (int k = 0; k < BUCKETS; ++k) {
        for (int32_t j = g_buckets[k]; j != NONE; j = g_blocks[j].next) {
            if (j < 0 || j >= g_fresh || g_blocks[j].file == NONE) return "a bucket holds a free block";
            if (bucket_of(g_blocks[j].file, g_blocks[j].number) != k) return "a block in the wrong bucket";
            // Each block in use was already found once in its bucket, so a block in flight still
            // chained also pushes the count past used_count.
            if (++in_buckets > used_count) return "a block in more than one bucket";
        }
    }
    if (in_buckets != used_count) return "bucket chains miss blocks in use";
    // The use order: newer and older agree both ways, newest to oldest.
    int32_t in_order = 0;
    int32_t after = NONE;
    for (int32_t i = g_newest; i != NONE; i = g_blocks[i].older) {
        if (i < 0 || i >= g_fresh || g_blocks[i].file == NONE) return "the use order holds a free block";
        // The block visited just before must be this one's newer; for g_newest that is NONE. With
        // an empty order, g_oldest must be NONE too.
        if (g_blocks[i].newer != after) return "use order links disagree";
        after = i;
        if (++in_order > used_count) return "the use order loops";
    }
    if (after != g_oldest) return "the use order does not end at g_oldest";
    if (in_order != used_count) return "the use order misses blocks in use";
    if (dirty_total != g_dirty_total) return "g_dirty_total is not the count of dirty blocks";
    for (int16_t k = 0; k < CACHE_FILES; ++k) {
        const CacheFile& f = g_cache_files[k];
        if (!f.used) continue;
        if (k >= g_files_top) return "an open file past g_files_top";
        if (f.dirty_blocks != dirty_of[k]) return "a file's dirty_blocks is not its count of dirty blocks";
        if (f.handles <= 0) return "an open file without handles";
        // Holds with writes under way as well, since behind_take raises disk_size when it queues a
        // write.
        if (f.size < f.disk_size) return "a file's size short of what it holds";
        if (f.behind < 0) return "a file's count of writes under way below zero";
        behind_total += f.behind;
    }
    // Both counts and behind_queued change only in behind_take and behind_harvest, on the caller's
    // thread, so a write the worker finishes during the walk does not upset them.
    if (behind_total != behind_queued() || flight_count != behind_queued()) {
        return "writes under way not counted on open files";
    }
    return nullptr;
}
