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
//      another thread to make it.)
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
#include "dos/cache_internal.h"
#include "dos/host.h"
#include "dos/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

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
};

struct CacheBlock {
    int16_t file;  // CacheFile index, or NONE when free (0 while never used)
    bool whole;
    bool dirty;
    uint64_t number;
    uint32_t valid;
    uint32_t dirty_lo;
    uint32_t dirty_hi;
    int32_t next;   // next block in the same bucket
    int32_t newer;  // use order: towards the block used last
    int32_t older;
    uint8_t data[DOS_CACHE_BLOCK_SIZE];
};

CacheFile g_cache_files[CACHE_FILES];  // zero: every file free
CacheBlock g_blocks[DOS_CACHE_BLOCKS];  // zero from g_fresh on: never used
int32_t g_fresh = 0;                    // blocks ever taken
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

int bucket_of(int16_t file, uint64_t number) {
    const uint64_t h = (static_cast<uint64_t>(file) * 0x9E3779B97F4A7C15ull) ^ (number * 0xC2B2AE3D27D4EB4Full);
    return static_cast<int>((h >> 32) % BUCKETS);
}

int32_t index_of(const CacheBlock* b) { return static_cast<int32_t>(b - g_blocks); }

CacheBlock* find_block(int16_t file, uint64_t number) {
    for (int32_t i = g_buckets[bucket_of(file, number)]; i != NONE; i = g_blocks[i].next) {
        if (g_blocks[i].file == file && g_blocks[i].number == number) return &g_blocks[i];
    }
    return nullptr;
}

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

// A block read or written to its end by a run of small transfers is done
// with: the run goes on in the next block.  It goes first out, so that
// passes over the work file and the lists do not push out the index pages
// that are used again (its held bytes are written as it goes).
void demote(CacheBlock* b) {
    const int32_t i = index_of(b);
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
    if (g_newest == i) return;
    order_remove(i);
    order_push_newest(i);
}

void set_clean(CacheBlock* b) {
    if (!b->dirty) return;
    assert(g_cache_files[b->file].dirty_blocks > 0 && g_dirty_total > 0);
    b->dirty = false;
    --g_cache_files[b->file].dirty_blocks;
    --g_dirty_total;
}

// Takes a block out of the table, held bytes and all (the caller has
// written them or means to lose them).
void free_block(CacheBlock* b) {
    const int32_t index = index_of(b);
    set_clean(b);
    int32_t* link = &g_buckets[bucket_of(b->file, b->number)];
    while (*link != NONE && *link != index) link = &g_blocks[*link].next;
    assert(*link == index);  // a block in use is in its bucket
    if (*link == index) *link = b->next;
    order_remove(index);
    b->file = NONE;
    b->next = g_free;
    g_free = index;
}

uint64_t start_of(const CacheBlock* b) { return b->number * DOS_CACHE_BLOCK_SIZE; }

// The bytes of the block that lie inside the file as this layer knows it.
uint32_t known_length(const CacheFile& f, uint64_t start) {
    if (f.size <= start) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(DOS_CACHE_BLOCK_SIZE, f.size - start));
}

// After a held write failed, size is what the file holds and what the
// blocks still hold.
void recount_size(int16_t file, int fd) {
    CacheFile& f = g_cache_files[file];
    struct stat st;
    if (fd >= 0 && dos_host_fstat(fd, &st) == 0) f.disk_size = static_cast<uint64_t>(st.st_size);
    f.size = f.disk_size;
    for (int32_t i = 0; i < g_fresh; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file == file && b.dirty) f.size = std::max(f.size, start_of(&b) + b.dirty_hi);
    }
}

// Writes a dirty block's held bytes into the file.  Returns true when they
// are there; on a failure the file's error is set and the block dropped.
bool write_block(CacheBlock* b) {
    if (!b->dirty) return true;
    CacheFile& f = g_cache_files[b->file];
    const uint64_t at = start_of(b) + b->dirty_lo;
    const size_t n = b->dirty_hi - b->dirty_lo;
    const int64_t w = f.write_fd >= 0 ? dos_host_pwrite(f.write_fd, b->data + b->dirty_lo, n, at) : -1;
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

// A block to fill: a free one, else the one used longest ago, whose held
// bytes are written first.
CacheBlock* take_block(int16_t file, uint64_t number) {
    int32_t pick = g_free;
    if (pick != NONE) {
        g_free = g_blocks[pick].next;
    } else if (g_fresh < DOS_CACHE_BLOCKS) {
        pick = g_fresh++;
    } else {
        pick = g_oldest;
        assert(pick != NONE);  // every block is in use, so in the use order
        CacheBlock* old = &g_blocks[pick];
        write_block(old);  // a failure is the old file's to report
        if (old->file != NONE) free_block(old);
        g_free = g_blocks[pick].next;
    }
    CacheBlock& b = g_blocks[pick];
    b.file = file;
    b.number = number;
    b.whole = true;
    b.dirty = false;
    b.valid = 0;
    b.dirty_lo = 0;
    b.dirty_hi = 0;
    const int bucket = bucket_of(file, number);
    b.next = g_buckets[bucket];
    g_buckets[bucket] = pick;
    order_push_newest(pick);
    return &b;
}

// Reads the block's bytes from the file, keeping what it holds dirty.
// Returns false when the read failed (a block that held nothing is then
// dropped).
bool fill_block(CacheBlock* b, int fd) {
    CacheFile& f = g_cache_files[b->file];
    const uint64_t start = start_of(b);
    // A clean block takes the file's bytes straight; a dirty one keeps its
    // own over them.
    uint8_t spare[DOS_CACHE_BLOCK_SIZE];
    uint8_t* disk = b->dirty ? spare : b->data;
    const int64_t r = dos_host_pread(fd, disk, DOS_CACHE_BLOCK_SIZE, start);
    if (r < 0) {
        if (!b->dirty) free_block(b);
        return false;
    }
    // Another program may have made the file longer.
    if (r > 0) {
        f.size = std::max(f.size, start + static_cast<uint64_t>(r));
        f.disk_size = std::max(f.disk_size, start + static_cast<uint64_t>(r));
    }
    const uint32_t length = std::max(known_length(f, start), static_cast<uint32_t>(r));
    std::memset(disk + r, 0, DOS_CACHE_BLOCK_SIZE - static_cast<size_t>(r));  // the hole, if any
    if (b->dirty) {
        std::memcpy(disk + b->dirty_lo, b->data + b->dirty_lo, b->dirty_hi - b->dirty_lo);
        std::memcpy(b->data, disk, DOS_CACHE_BLOCK_SIZE);
    }
    b->whole = true;
    b->valid = std::max(length, b->dirty ? b->dirty_hi : 0u);
    return true;
}

void mark_dirty(CacheBlock* b, uint32_t lo, uint32_t hi) {
    assert(lo < hi && hi <= DOS_CACHE_BLOCK_SIZE);
    if (!b->dirty) {
        b->dirty = true;
        b->dirty_lo = lo;
        b->dirty_hi = hi;
        ++g_cache_files[b->file].dirty_blocks;
        ++g_dirty_total;
        return;
    }
    b->dirty_lo = std::min(b->dirty_lo, lo);
    b->dirty_hi = std::max(b->dirty_hi, hi);
}

// The block to read want bytes at offset from (b: the one held, or
// nullptr), filled from the file where it does not hold them; nullptr when
// that read failed.
CacheBlock* block_for_read(CacheBlock* b, int16_t file, int fd, uint64_t number, uint32_t offset, size_t want) {
    const CacheFile& f = g_cache_files[file];
    const uint64_t start = number * DOS_CACHE_BLOCK_SIZE;
    if (b != nullptr && (b->whole ? offset + want <= b->valid
                                  : offset >= b->dirty_lo && offset + want <= b->dirty_hi)) {
        ++g_counts.hits;
    } else if (b != nullptr && b->whole && b->dirty) {
        // Held writes made the file longer than it was when read: the
        // bytes between are a hole.
        ++g_counts.hits;
        const uint32_t known = known_length(f, start);
        if (known > b->valid) {
            std::memset(b->data + b->valid, 0, known - b->valid);
            b->valid = known;
        }
    } else {
        // Not held, held in part, or held as the file's end and the
        // file may have grown.
        ++g_counts.misses;
        if (b == nullptr) b = take_block(file, number);
        if (!fill_block(b, fd)) return nullptr;
    }
    return b;
}

}  // namespace

int16_t dos_cache_attach(dev_t dev, ino_t ino, uint64_t size) {
    int16_t free_slot = NONE;
    for (int16_t i = 0; i < CACHE_FILES; ++i) {
        CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino) {
            ++f.handles;
            return i;
        }
        if (!f.used && free_slot == NONE) free_slot = i;
    }
    if (free_slot == NONE) return NONE;  // the file then goes without the cache
    g_cache_files[free_slot] = CacheFile{true, dev, ino, 1, -1, 0, 0, size, size, NO_BLOCK};
    return free_slot;
}

void dos_cache_detach(int16_t file, int fd) {
    if (file < 0 || file >= CACHE_FILES || !g_cache_files[file].used) return;
    CacheFile& f = g_cache_files[file];
    if (f.write_fd == fd) f.write_fd = -1;
    if (--f.handles > 0) return;
    dos_cache_drop(file);
    f.used = false;
}

int16_t dos_cache_flush(int16_t file) {
    if (file < 0 || file >= CACHE_FILES || !g_cache_files[file].used) return 0;
    CacheFile& f = g_cache_files[file];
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
    if (g_dirty_total == 0) return 0;
    int16_t rc = 0;
    for (int16_t i = 0; i < CACHE_FILES; ++i) {
        const CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino && dos_cache_flush(i) != 0) rc = -1;
    }
    return rc;
}

bool dos_cache_may_hold(dev_t dev, ino_t low_ino) {
    if (g_dirty_total == 0) return false;
    for (const CacheFile& f : g_cache_files) {
        if (f.used && f.dirty_blocks > 0 && f.dev == dev && (f.ino & DOS_LISTING_INO_MASK) == low_ino) return true;
    }
    return false;
}

int16_t dos_cache_flush_all() {
    int16_t rc = 0;
    for (int16_t i = 0; i < CACHE_FILES; ++i) {
        if (g_cache_files[i].used && dos_cache_flush(i) != 0) rc = -1;
    }
    return rc;
}

uint64_t dos_cache_size(int16_t file) { return g_cache_files[file].size; }

void dos_cache_drop(int16_t file) {
    if (file < 0) return;
    for (int32_t i = 0; i < g_fresh; ++i) {
        if (g_blocks[i].file == file) free_block(&g_blocks[i]);
    }
}

void dos_cache_drop_file(dev_t dev, ino_t ino, uint64_t size) {
    for (int16_t i = 0; i < CACHE_FILES; ++i) {
        CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino) {
            dos_cache_drop(i);
            f.size = size;
            f.disk_size = size;
            f.last_block = NO_BLOCK;
        }
    }
}

int64_t dos_cache_read(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    size_t done = 0;
    while (done < n) {
        const uint64_t at = pos + done;
        const uint64_t number = at / DOS_CACHE_BLOCK_SIZE;
        const uint32_t offset = static_cast<uint32_t>(at % DOS_CACHE_BLOCK_SIZE);
        const size_t want = std::min<size_t>(n - done, DOS_CACHE_BLOCK_SIZE - offset);
        const uint64_t start = number * DOS_CACHE_BLOCK_SIZE;
        const bool in_run = f.last_block != NO_BLOCK && (number == f.last_block || number == f.last_block + 1);
        f.last_block = number;
        CacheBlock* b = find_block(file, number);
        if (b == nullptr && want < DOS_CACHE_BLOCK_SIZE && !in_run) {
            // A jump to a block not held: the bytes asked for, and no more.
            ++g_counts.misses;
            const int64_t r = dos_host_pread(fd, out + done, want, at);
            if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
            if (r > 0) f.size = std::max(f.size, at + static_cast<uint64_t>(r));
            size_t got = static_cast<size_t>(r);
            const uint32_t known = known_length(f, start);
            if (got < want && known > offset + got) {
                const size_t hole = std::min<size_t>(want, known - offset) - got;
                std::memset(out + done + got, 0, hole);
                got += hole;
            }
            done += got;
            if (got < want) break;
            continue;
        }
        b = block_for_read(b, file, fd, number, offset, want);
        if (b == nullptr) return done > 0 ? static_cast<int64_t>(done) : -1;
        touch(b);
        const uint32_t held = b->whole ? b->valid : b->dirty_hi;  // a partial block is read only inside its range
        const size_t avail = held > offset ? std::min<size_t>(want, held - offset) : 0;
        std::memcpy(out + done, b->data + offset, avail);
        if (in_run && n < DOS_CACHE_BLOCK_SIZE && offset + avail == DOS_CACHE_BLOCK_SIZE) demote(b);
        done += avail;
        if (avail < want) break;  // the end of the file
    }
    return static_cast<int64_t>(done);
}

const uint8_t* dos_cache_view(int16_t file, int fd, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    const uint64_t number = pos / DOS_CACHE_BLOCK_SIZE;
    const uint32_t offset = static_cast<uint32_t>(pos % DOS_CACHE_BLOCK_SIZE);
    if (n == 0 || offset + n > DOS_CACHE_BLOCK_SIZE) return nullptr;
    f.last_block = number;
    CacheBlock* b = block_for_read(find_block(file, number), file, fd, number, offset, n);
    if (b == nullptr) return nullptr;
    touch(b);
    const uint32_t held = b->whole ? b->valid : b->dirty_hi;
    return offset + n <= held ? b->data + offset : nullptr;
}

const uint8_t* dos_cache_view_if_held(int16_t file, size_t n, uint64_t pos) {
    const uint64_t number = pos / DOS_CACHE_BLOCK_SIZE;
    const uint32_t offset = static_cast<uint32_t>(pos % DOS_CACHE_BLOCK_SIZE);
    if (n == 0 || offset + n > DOS_CACHE_BLOCK_SIZE) return nullptr;
    CacheBlock* b = find_block(file, number);
    if (b == nullptr || !b->whole || offset + n > b->valid) return nullptr;
    ++g_counts.hits;
    touch(b);
    return b->data + offset;
}

uint8_t* dos_cache_view_for_change(int16_t file, int fd, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    const uint64_t number = pos / DOS_CACHE_BLOCK_SIZE;
    const uint32_t offset = static_cast<uint32_t>(pos % DOS_CACHE_BLOCK_SIZE);
    if (f.error != 0 || n == 0 || offset + n > DOS_CACHE_BLOCK_SIZE) return nullptr;
    f.last_block = number;
    CacheBlock* b = block_for_read(find_block(file, number), file, fd, number, offset, n);
    if (b == nullptr) return nullptr;
    touch(b);
    // Only bytes the block holds as the file's (or as written) are handed
    // out: a write past them would leave a gap the block does not know.
    const uint32_t held = b->whole ? b->valid : b->dirty_hi;
    if (offset + n > held || (!b->whole && offset < b->dirty_lo)) return nullptr;
    f.write_fd = fd;
    mark_dirty(b, offset, static_cast<uint32_t>(offset + n));
    return b->data + offset;
}

int64_t dos_cache_write(int16_t file, int fd, const uint8_t* data, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    if (f.error != 0) {
        errno = f.error;
        return -1;
    }
    f.write_fd = fd;
    size_t done = 0;
    while (done < n) {
        const uint64_t at = pos + done;
        const uint64_t number = at / DOS_CACHE_BLOCK_SIZE;
        const uint32_t offset = static_cast<uint32_t>(at % DOS_CACHE_BLOCK_SIZE);
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n - done, DOS_CACHE_BLOCK_SIZE - offset));
        const uint64_t start = number * DOS_CACHE_BLOCK_SIZE;
        CacheBlock* b = find_block(file, number);
        if (b != nullptr && !b->whole && (offset > b->dirty_hi || offset + len < b->dirty_lo)) {
            // Apart from what the partial block holds: that goes to the file
            // first, and the block starts again from this write.
            write_block(b);
            if (b->file != NONE) free_block(b);
            b = nullptr;
        }
        if (b == nullptr) {
            const bool covers = offset == 0 && len == DOS_CACHE_BLOCK_SIZE;
            const bool past_disk = start >= f.disk_size;
            b = take_block(file, number);
            if (covers || past_disk) {
                // Nothing of the file's is needed: its bytes here are a hole.
                b->valid = known_length(f, start);
                std::memset(b->data, 0, b->valid);
            } else {
                b->whole = false;
            }
        }
        std::memcpy(b->data + offset, data + done, len);
        if (b->whole) {
            if (offset > b->valid) std::memset(b->data + b->valid, 0, offset - b->valid);
            b->valid = std::max(b->valid, offset + len);
        }
        mark_dirty(b, offset, offset + len);
        touch(b);
        if (n < DOS_CACHE_BLOCK_SIZE && offset + len == DOS_CACHE_BLOCK_SIZE && offset > 0) demote(b);
        f.size = std::max(f.size, at + len);
        done += len;
    }
    if (f.error != 0) {
        // A block of this file that made room failed on its way out.
        errno = f.error;
        return -1;
    }
    return static_cast<int64_t>(done);
}

DosCacheCounts dos_cache_counts() { return g_counts; }

const char* dos_cache_check() {
    if (g_fresh < 0 || g_fresh > DOS_CACHE_BLOCKS) return "g_fresh out of bounds";
    for (int32_t i = g_fresh; i < DOS_CACHE_BLOCKS; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file != 0 || b.dirty || b.next != 0 || b.newer != 0 || b.older != 0) return "a block never used is not zero";
    }
    // The free list: free blocks only, no loop; counted.
    int32_t free_count = 0;
    for (int32_t i = g_free; i != NONE; i = g_blocks[i].next) {
        if (i < 0 || i >= g_fresh) return "free list link out of bounds";
        if (g_blocks[i].file != NONE) return "a block on the free list is in use";
        if (g_blocks[i].newer != NONE || g_blocks[i].older != NONE) return "a free block is in the use order";
        if (++free_count > g_fresh) return "free list loops";
    }
    int32_t used_count = 0;
    int dirty_total = 0;
    int dirty_of[CACHE_FILES] = {};
    for (int32_t i = 0; i < g_fresh; ++i) {
        const CacheBlock& b = g_blocks[i];
        if (b.file == NONE) continue;
        ++used_count;
        if (b.file < 0 || b.file >= CACHE_FILES || !g_cache_files[b.file].used) return "a block of no open file";
        const CacheFile& f = g_cache_files[b.file];
        if (b.whole && b.valid > DOS_CACHE_BLOCK_SIZE) return "valid past the block";
        if (b.dirty || !b.whole) {
            if (b.dirty_lo >= b.dirty_hi || b.dirty_hi > DOS_CACHE_BLOCK_SIZE) return "dirty range out of bounds";
        }
        if (b.dirty && b.whole && b.dirty_hi > b.valid) return "a whole block's dirty range past valid";
        if (b.dirty) {
            ++dirty_total;
            ++dirty_of[b.file];
            if (f.size < start_of(&b) + b.dirty_hi) return "file size short of its held writes";
        }
        // In its bucket, once; and no other block holds the same place.
        int found = 0;
        for (int32_t j = g_buckets[bucket_of(b.file, b.number)]; j != NONE; j = g_blocks[j].next) {
            if (j < 0 || j >= g_fresh) return "bucket link out of bounds";
            if (j == i) ++found;
            if (j != i && g_blocks[j].file == b.file && g_blocks[j].number == b.number) return "two blocks for one place";
            if (found > 1) return "a bucket chain loops";
        }
        if (found != 1) return "a block in use is not in its bucket";
    }
    if (free_count + used_count != g_fresh) return "a free block is not on the free list";
    // Every bucket chain holds blocks in use of that bucket only.
    int32_t in_buckets = 0;
    for (int k = 0; k < BUCKETS; ++k) {
        for (int32_t j = g_buckets[k]; j != NONE; j = g_blocks[j].next) {
            if (j < 0 || j >= g_fresh || g_blocks[j].file == NONE) return "a bucket holds a free block";
            if (bucket_of(g_blocks[j].file, g_blocks[j].number) != k) return "a block in the wrong bucket";
            if (++in_buckets > used_count) return "a block in more than one bucket";
        }
    }
    if (in_buckets != used_count) return "bucket chains miss blocks in use";
    // The use order: newer and older agree both ways, newest to oldest.
    int32_t in_order = 0;
    int32_t after = NONE;
    for (int32_t i = g_newest; i != NONE; i = g_blocks[i].older) {
        if (i < 0 || i >= g_fresh || g_blocks[i].file == NONE) return "the use order holds a free block";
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
        if (f.dirty_blocks != dirty_of[k]) return "a file's dirty_blocks is not its count of dirty blocks";
        if (f.handles <= 0) return "an open file without handles";
        if (f.size < f.disk_size) return "a file's size short of what it holds";
    }
    return nullptr;
}
