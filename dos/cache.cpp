// The block cache: a small disk cache with write-behind, as DOS machines
// ran one, for the files opened in binary mode.
//
//   dos_cache_attach, dos_cache_detach   a file's place in the cache
//   dos_cache_read, dos_cache_write      read and write through the cache
//   dos_cache_view                       a held block's bytes, not copied
//   dos_cache_flush, dos_cache_flush_file   put held writes into the file
//   dos_cache_size                       a file's length, held writes included
//   dos_cache_drop, dos_cache_drop_file  forget a file's blocks
//   dos_cache_check                      the invariants below, walked (tests)
//
// The index engine reads and writes whole 8 KB pages, the same few pages
// over and over (the root and the upper levels of each tree); the catalogue
// writes its work file and its lists in 256-byte records.  Served from
// memory, a read costs a copy instead of a system call, and writes reach the
// file a block at a time, when the block leaves the cache, instead of one
// system call per record.
//
// Invariants:
//   1. Blocks are 8192 bytes at offsets that are multiples of 8192, keyed by
//      the file (device and inode: every handle on one file shares them)
//      and the block number.
//   2. A whole block holds exactly the file's bytes (those written here
//      included) in data[0, valid); valid < 8192 means the file ended there
//      when the block was filled, and a clean block is read again when bytes
//      past valid are asked for.  A partial block holds only its dirty
//      range: it was written where the file had bytes that were not read.
//   3. A dirty block holds bytes the file has not received yet, in
//      [dirty_lo, dirty_hi).  They are written when the block is evicted,
//      when any handle on the file closes, at dos_cache_flush, and before a
//      text-mode handle reads or writes the file.  Nothing else holds them,
//      so a read through any binary handle sees them.
//   3a. Every read and write of a block is made on the caller's thread,
//      at the moment it is needed: a dirty block that is evicted is written
//      before its place is filled, and no block is read before it is asked
//      for.  Nothing of the cache is under way when a call returns, so a
//      fork, a create that truncates and a fault switch find the files as
//      the cache has left them.  (The files behind the cache stay in the
//      kernel's cache, and a copy of 8 KB through it costs less than waking
//      another thread to make it.)  The one exception is a pass asked to
//      write behind (cache_behind.cpp, whose header says what holds
//      meanwhile): its evicted blocks are in flight, in no chain, until a
//      worker has written them, and whatever hands a file on, a fork and
//      such a create settle them first.
//   4. A write that fails on its way to the file is not forgotten: the
//      file's error stays set, and its next dos_write and its dos_close fail
//      (sticky until the last handle closes).  The block that failed is
//      dropped, so later reads return what the file holds.
//   5. size is the file's length with the held writes; disk_size what the
//      file itself holds.  Bytes below size that neither holds are a hole
//      and read as zeros.
//   6. A file's blocks go when its last handle closes, when it is truncated
//      by a create, and when a text-mode write changes it.  Memory is the
//      fixed table below, nothing more.  Writes by other programs while the
//      file is open are not seen, as with the disk caches of DOS.
//   7. A small read of a block not held, away from the blocks read last, is
//      read from the file directly and not kept: records fetched in random
//      order would otherwise each cost a whole block and push out the
//      pages that are used again.
//   8. A block that a run of small reads, or a small write, has just
//      reached the end of is the next to leave: work file and list passes
//      go front to back and do not come back to it soon.
//
// The tables (checked by dos_cache_check):
//   9. Every block below g_fresh is either free, on the free list and in
//      no other chain, or in use: in its bucket's chain once and in the
//      use order once.  Blocks from g_fresh on have never been used and
//      are still zero, so a zeroed table is an empty cache and nothing
//      needs setting up.  The use order's newer and older links agree both
//      ways, from g_newest to g_oldest.
//   10. dirty_blocks of a file counts its dirty blocks; g_dirty_total all.
//   11. A dirty or partial block's range is 0 <= dirty_lo < dirty_hi <=
//      8192, and a whole block's dirty range lies inside valid.
//   12. Memory is taken as blocks are first used (block data lies apart
//      from the headers): past the first DOS_CACHE_BLOCKS_AT_ONCE, a block
//      never used is taken only while the table and the heap stay within
//      DOS_CACHE_MEMORY, and not by a pass of small reads or writes that
//      can go on in a block it has finished (may_take_new_block).  No block
//      from g_limit on is used (dos_cache_limit gives their memory back).
//   13. Every open file lies below g_files_top.
#include "dos/cache_table.h"
#include "dos/host.h"
#include "dos/listing.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

using namespace cache_table;

namespace cache_table {

CacheFile g_cache_files[CACHE_FILES];  // zero: every file free
int16_t g_files_top = 0;
CacheBlock g_blocks[DOS_CACHE_BLOCKS];  // zero from g_fresh on: never used
int32_t g_fresh = 0;                    // blocks ever taken
// Apart from the blocks' headers, so that dos_cache_limit can give the
// memory of blocks back whole.
alignas(4096) uint8_t g_block_data[DOS_CACHE_BLOCKS][DOS_CACHE_BLOCK_SIZE];
int32_t g_limit = DOS_CACHE_BLOCKS;  // blocks from here on are not used
// Every bucket empty from the start, set when the program is loaded.
constexpr std::array<int32_t, BUCKETS> EMPTY_BUCKETS = [] {
    std::array<int32_t, BUCKETS> b{};
    b.fill(NONE);
    return b;
}();
std::array<int32_t, BUCKETS> g_buckets = EMPTY_BUCKETS;
// The use order, a chain through newer and older.
int32_t g_newest = NONE;
int32_t g_oldest = NONE;
int32_t g_free = NONE;  // blocks freed since, chained through next
int g_dirty_total = 0;
DosCacheCounts g_counts;

}  // namespace cache_table

namespace {

void order_remove(int32_t i) {
    CacheBlock& b = g_blocks[i];
    if (b.newer != NONE) g_blocks[b.newer].older = b.older; else g_newest = b.older;
    if (b.older != NONE) g_blocks[b.older].newer = b.newer; else g_oldest = b.newer;
    b.newer = NONE;
    b.older = NONE;
}

void order_push_newest(int32_t i) {
    CacheBlock& b = g_blocks[i];
    b.newer = NONE;
    b.older = g_newest;
    if (g_newest != NONE) g_blocks[g_newest].newer = i;
    g_newest = i;
    if (g_oldest == NONE) g_oldest = i;
}

}  // namespace

void cache_table::set_clean(CacheBlock* b) {
    if (!b->dirty) return;
    assert(g_cache_files[b->file].dirty_blocks > 0 && g_dirty_total > 0);
    b->dirty = false;
    --g_cache_files[b->file].dirty_blocks;
    --g_dirty_total;
}

void cache_table::recount_size(int16_t file, int fd) {
    CacheFile& f = g_cache_files[file];
    struct stat st;
    if (fd >= 0 && dos_host_fstat(fd, &st) == 0) f.disk_size = static_cast<uint64_t>(st.st_size);
    f.size = f.disk_size;
    for (int32_t i = 0; i < g_fresh; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file == file && b.dirty) f.size = std::max(f.size, start_of(&b) + b.dirty_hi);
    }
}

namespace {

// Whether a block never used may be taken now.  The first
// DOS_CACHE_BLOCKS_AT_ONCE always may; past them the table grows only
// while it and the heap together stay within DOS_CACHE_MEMORY (the folder
// listings of the scans take megabytes of heap for a large folder), and
// not for a read or write of less than a block (small) when the block used
// longest ago is one such a pass has finished: a pass over the work file or
// a list then goes on in its own blocks, and the memory of the rest goes to
// index pages, which are used again.
// The heap is asked at most once every HEAP_ASKED_EVERY refusals: a
// table that the heap keeps from growing is asked at every block it takes
// back, and walking the heap's bins cost more than many of those reads.
// Only a "no" is kept, so the table never grows without asking.
constexpr uint32_t HEAP_ASKED_EVERY = 256;
uint32_t g_heap_said_no = 0;  // refusals still to come without asking

bool may_take_new_block(bool small) {
    if (g_fresh >= g_limit) return false;
    if (g_fresh < DOS_CACHE_BLOCKS_AT_ONCE || g_oldest == NONE) return true;
    if (small && g_blocks[g_oldest].done) return false;
    if (g_heap_said_no > 0) {
        --g_heap_said_no;
        return false;
    }
    const struct mallinfo2 heap = mallinfo2();
    const size_t table = (static_cast<size_t>(g_fresh) + 1) * DOS_CACHE_BLOCK_SIZE;
    if (heap.uordblks + heap.hblkhd + table <= DOS_CACHE_MEMORY) return true;
    g_heap_said_no = HEAP_ASKED_EVERY - 1;
    return false;
}

}  // namespace

namespace cache_table {

// A block read or written to its end by a run of small transfers is done
// with: the run goes on in the next block.  It goes first out, so that
// passes over the work file and the lists do not push out the index pages
// that are used again (its held bytes are written as it goes).
void demote(CacheBlock* b) {
    const int32_t i = index_of(b);
    b->done = true;
    if (g_oldest == i) return;
    order_remove(i);
    CacheBlock& o = g_blocks[i];
    o.older = NONE;
    o.newer = g_oldest;
    if (g_oldest != NONE) g_blocks[g_oldest].older = i;
    g_oldest = i;
    if (g_newest == NONE) g_newest = i;
}

void touch(CacheBlock* b) {
    const int32_t i = index_of(b);
    b->done = false;
    if (g_newest == i) return;
    order_remove(i);
    order_push_newest(i);
}

// Takes a block out of its bucket and the use order.
void leave_table(CacheBlock* b) {
    const int32_t index = index_of(b);
    int32_t* link = &g_buckets[bucket_of(b->file, b->number)];
    while (*link != NONE && *link != index) link = &g_blocks[*link].next;
    assert(*link == index);  // a block in use is in its bucket
    if (*link == index) *link = b->next;
    order_remove(index);
}

// Takes a block out of the table, held bytes and all (the caller has
// written them or means to lose them).
void free_block(CacheBlock* b) {
    const int32_t index = index_of(b);
    set_clean(b);
    leave_table(b);
    b->file = NONE;
    b->next = g_free;
    g_free = index;
}

// Writes a dirty block's held bytes into the file.  Returns true when they
// are there; on a failure the file's error is set and the block dropped.
bool write_block(CacheBlock* b) {
    if (!b->dirty) return true;
    CacheFile& f = g_cache_files[b->file];
    // A write of this block still under way lands first.
    if (f.behind > 0) behind_wait_for(b->file, b->number, b->number);
    const uint64_t at = start_of(b) + b->dirty_lo;
    const size_t n = b->dirty_hi - b->dirty_lo;
    const int64_t w = f.write_fd >= 0 ? dos_host_pwrite(f.write_fd, data_of(b) + b->dirty_lo, n, at) : -1;
    if (w == static_cast<int64_t>(n)) {
        f.disk_size = std::max(f.disk_size, at + n);
        set_clean(b);
        return true;
    }
    if (f.error == 0) f.error = w >= 0 ? ENOSPC : (f.write_fd >= 0 ? errno : EBADF);
    if (f.error == 0) f.error = EIO;
    const int16_t file = b->file;
    free_block(b);
    recount_size(file, f.write_fd);
    return false;
}

// A block to fill: a free one, else one never used (see
// may_take_new_block), else the one used longest ago, whose held bytes are
// written first.
CacheBlock* take_block(int16_t file, uint64_t number, bool small) {
    int32_t pick = g_free;
    if (pick != NONE) {
        g_free = g_blocks[pick].next;
        behind_replace();
    } else if (may_take_new_block(small)) {
        pick = g_fresh++;
    } else {
        // The block used longest ago leaves.  One whose write goes behind
        // is in flight, and the next is looked at, unless writes landed
        // meanwhile have freed a block.
        for (;;) {
            if (g_oldest == NONE) behind_settle();  // every block in flight
            if (g_free != NONE) {
                pick = g_free;
                g_free = g_blocks[pick].next;
                break;
            }
            pick = g_oldest;
            assert(pick != NONE);  // every block is in use, so in the use order
            CacheBlock* old = &g_blocks[pick];
            if (old->dirty && behind_take(old)) continue;
            write_block(old);  // a failure is the old file's to report
            if (old->file != NONE) free_block(old);
            g_free = g_blocks[pick].next;
            break;
        }
    }
    CacheBlock& b = g_blocks[pick];
    b.file = file;
    b.number = number;
    b.whole = true;
    b.dirty = false;
    b.done = false;
    b.flight = false;
    b.valid = 0;
    b.dirty_lo = 0;
    b.dirty_hi = 0;
    const int bucket = bucket_of(file, number);
    b.next = g_buckets[bucket];
    g_buckets[bucket] = pick;
    order_push_newest(pick);
    return &b;
}

}  // namespace cache_table

int16_t dos_cache_attach(dev_t dev, ino_t ino, uint64_t size) {
    int16_t free_slot = NONE;
    for (int16_t i = 0; i < g_files_top; ++i) {
        CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino) {
            ++f.handles;
            return i;
        }
        if (!f.used && free_slot == NONE) free_slot = i;
    }
    if (free_slot == NONE && g_files_top < CACHE_FILES) free_slot = g_files_top;
    if (free_slot == NONE) return NONE;  // the file then goes without the cache
    g_cache_files[free_slot] = CacheFile{true, dev, ino, 1, -1, 0, 0, size, size, NO_BLOCK, 0};
    if (free_slot >= g_files_top) g_files_top = static_cast<int16_t>(free_slot + 1);
    return free_slot;
}

void dos_cache_detach(int16_t file, int fd) {
    if (file < 0 || file >= CACHE_FILES || !g_cache_files[file].used) return;
    behind_settle();  // the writes under way may use this descriptor
    CacheFile& f = g_cache_files[file];
    if (f.write_fd == fd) f.write_fd = -1;
    if (--f.handles > 0) return;
    dos_cache_drop(file);
    f.used = false;
    while (g_files_top > 0 && !g_cache_files[g_files_top - 1].used) --g_files_top;
}

int16_t dos_cache_flush(int16_t file) {
    if (file < 0 || file >= CACHE_FILES || !g_cache_files[file].used) return 0;
    CacheFile& f = g_cache_files[file];
    if (f.behind > 0) behind_settle();
    if (f.dirty_blocks > 0) {
        // In file order, so that the file grows front to back.
        int32_t order[DOS_CACHE_BLOCKS];
        int n = 0;
        for (int32_t i = 0; i < g_fresh; ++i) {
            if (g_blocks[i].file == file && g_blocks[i].dirty) order[n++] = i;
        }
        std::sort(order, order + n, [](int32_t a, int32_t b) { return g_blocks[a].number < g_blocks[b].number; });
        for (int i = 0; i < n; ++i) write_block(&g_blocks[order[i]]);
    }
    if (f.error != 0) {
        errno = f.error;
        return -1;
    }
    return 0;
}

int16_t dos_cache_flush_file(dev_t dev, ino_t ino) {
    behind_settle();
    if (g_dirty_total == 0) return 0;
    int16_t rc = 0;
    for (int16_t i = 0; i < g_files_top; ++i) {
        const CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino && dos_cache_flush(i) != 0) rc = -1;
    }
    return rc;
}

bool dos_cache_may_hold(dev_t dev, ino_t low_ino) {
    behind_settle();
    if (g_dirty_total == 0) return false;
    for (int16_t i = 0; i < g_files_top; ++i) {
        const CacheFile& f = g_cache_files[i];
        if (f.used && f.dirty_blocks > 0 && f.dev == dev && (f.ino & DOS_LISTING_INO_MASK) == low_ino) return true;
    }
    return false;
}

int16_t dos_cache_flush_all() {
    behind_settle();
    int16_t rc = 0;
    for (int16_t i = 0; i < g_files_top; ++i) {
        if (g_cache_files[i].used && dos_cache_flush(i) != 0) rc = -1;
    }
    return rc;
}

uint64_t dos_cache_size(int16_t file) { return g_cache_files[file].size; }

void dos_cache_drop(int16_t file) {
    if (file < 0) return;
    behind_settle();
    for (int32_t i = 0; i < g_fresh; ++i) {
        if (g_blocks[i].file == file) free_block(&g_blocks[i]);
    }
}

void dos_cache_drop_file(dev_t dev, ino_t ino, uint64_t size) {
    behind_settle();
    for (int16_t i = 0; i < g_files_top; ++i) {
        CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino) {
            dos_cache_drop(i);
            f.size = size;
            f.disk_size = size;
            f.last_block = NO_BLOCK;
        }
    }
}

DosCacheCounts dos_cache_counts() { return g_counts; }

void dos_cache_settle() { behind_settle(); }

int16_t dos_cache_limit(int blocks) {
    blocks = std::clamp(blocks, 1, DOS_CACHE_BLOCKS);
    behind_settle();
    int16_t rc = 0;
    if (blocks < g_fresh) {
        for (int32_t i = blocks; i < g_fresh; ++i) {
            CacheBlock* b = &g_blocks[i];
            if (b->file == NONE) continue;
            if (!write_block(b)) rc = -1;  // the block is gone then
            if (b->file != NONE) free_block(b);
        }
        // The free chain without the blocks given up, in its order.
        int32_t* link = &g_free;
        while (*link != NONE) {
            if (*link >= blocks) {
                *link = g_blocks[*link].next;
            } else {
                link = &g_blocks[*link].next;
            }
        }
        // Never used again, as far as the table and the memory go.
        for (int32_t i = blocks; i < g_fresh; ++i) g_blocks[i] = CacheBlock{};
        ::madvise(g_block_data[blocks], static_cast<size_t>(g_fresh - blocks) * DOS_CACHE_BLOCK_SIZE, MADV_DONTNEED);
        g_fresh = blocks;
    }
    g_limit = blocks;
    g_heap_said_no = 0;  // new bounds: the heap is asked again
    return rc;
}

int dos_cache_blocks_held() {
    int n = 0;
    for (int32_t i = 0; i < g_fresh; ++i) n += g_blocks[i].file != NONE && !g_blocks[i].flight ? 1 : 0;
    return n;
}

int dos_cache_blocks_touched() { return g_fresh; }
