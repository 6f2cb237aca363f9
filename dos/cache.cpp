// The block cache: a small disk cache, as DOS machines ran one, for the
// files opened in binary mode.
//
//   dos_cache_attach, dos_cache_detach   a file's place in the cache
//   dos_cache_read                       read through the cache
//   dos_cache_wrote                      bring cached blocks up to a write
//   dos_cache_drop, dos_cache_drop_file  forget a file's blocks
//
// The index engine reads and writes whole 8 KB pages, the same few pages
// over and over (the root and the upper levels of each tree), and the list
// writer reads the work file record by record; a read served from memory
// costs a copy instead of a system call.
//
// Invariants:
//   1. Blocks are 8192 bytes at offsets that are multiples of 8192, keyed by
//      the file (device and inode: every handle on one file shares them)
//      and the block number.
//   2. A block holds exactly what the file holds in its first `valid` bytes;
//      a block with valid < 8192 was the file's end when it was read and is
//      read again when bytes past valid are asked for.
//   3. Writing is through: the file is written first, and only the bytes the
//      write put on disk are copied into cached blocks, so a failed write is
//      reported by the write that met it and never leaves the cache ahead of
//      the file.
//   4. A file's blocks go when its last handle closes, when it is truncated
//      by a create, and when a text-mode write changes it.  Memory is the
//      fixed table below, nothing more.
//   5. There are as many cache files as handles, so every binary handle
//      finds its file's place and no write of the layer passes the cache by.
//      Writes by other programs while the file is open are not seen, as
//      with the disk caches of DOS.
#include "dos/dos_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int CACHE_FILES = 64;
constexpr int BUCKETS = 256;
constexpr int32_t NONE = -1;

struct CacheFile {
    bool used;
    dev_t dev;
    ino_t ino;
    int handles;
};

struct CacheBlock {
    int16_t file;  // CacheFile index, or NONE when free
    uint64_t number;
    uint32_t valid;
    uint64_t last_use;
    int32_t next;  // next block in the same bucket
    uint8_t data[DOS_CACHE_BLOCK_SIZE];
};

CacheFile g_cache_files[CACHE_FILES];
CacheBlock g_blocks[DOS_CACHE_BLOCKS];
int32_t g_buckets[BUCKETS];
bool g_cache_ready = false;
uint64_t g_cache_clock = 0;
DosCacheCounts g_counts;

void cache_init() {
    if (g_cache_ready) return;
    for (int32_t& b : g_buckets) b = NONE;
    for (CacheBlock& b : g_blocks) {
        b.file = NONE;
        b.next = NONE;
    }
    g_cache_ready = true;
}

int bucket_of(int16_t file, uint64_t number) {
    const uint64_t h = (static_cast<uint64_t>(file) * 0x9E3779B97F4A7C15ull) ^ (number * 0xC2B2AE3D27D4EB4Full);
    return static_cast<int>((h >> 32) % BUCKETS);
}

CacheBlock* find_block(int16_t file, uint64_t number) {
    for (int32_t i = g_buckets[bucket_of(file, number)]; i != NONE; i = g_blocks[i].next) {
        if (g_blocks[i].file == file && g_blocks[i].number == number) return &g_blocks[i];
    }
    return nullptr;
}

void unlink_block(int32_t index) {
    CacheBlock& b = g_blocks[index];
    int32_t* link = &g_buckets[bucket_of(b.file, b.number)];
    while (*link != NONE && *link != index) link = &g_blocks[*link].next;
    if (*link == index) *link = b.next;
    b.file = NONE;
    b.next = NONE;
}

// A block to fill: a free one, else the one used longest ago.
CacheBlock* take_block(int16_t file, uint64_t number) {
    int32_t pick = 0;
    for (int32_t i = 0; i < DOS_CACHE_BLOCKS; ++i) {
        if (g_blocks[i].file == NONE) {
            pick = i;
            break;
        }
        if (g_blocks[i].last_use < g_blocks[pick].last_use) pick = i;
    }
    if (g_blocks[pick].file != NONE) unlink_block(pick);
    CacheBlock& b = g_blocks[pick];
    b.file = file;
    b.number = number;
    b.valid = 0;
    const int bucket = bucket_of(file, number);
    b.next = g_buckets[bucket];
    g_buckets[bucket] = pick;
    return &b;
}

}  // namespace

int16_t dos_cache_attach(dev_t dev, ino_t ino) {
    cache_init();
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
    g_cache_files[free_slot] = CacheFile{true, dev, ino, 1};
    return free_slot;
}

void dos_cache_detach(int16_t file) {
    if (file < 0 || file >= CACHE_FILES || !g_cache_files[file].used) return;
    if (--g_cache_files[file].handles > 0) return;
    dos_cache_drop(file);
    g_cache_files[file].used = false;
}

void dos_cache_drop(int16_t file) {
    if (file < 0) return;
    cache_init();
    for (int32_t i = 0; i < DOS_CACHE_BLOCKS; ++i) {
        if (g_blocks[i].file == file) unlink_block(i);
    }
}

void dos_cache_drop_file(dev_t dev, ino_t ino) {
    for (int16_t i = 0; i < CACHE_FILES; ++i) {
        const CacheFile& f = g_cache_files[i];
        if (f.used && f.dev == dev && f.ino == ino) dos_cache_drop(i);
    }
}

int64_t dos_cache_read(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos) {
    cache_init();
    size_t done = 0;
    while (done < n) {
        const uint64_t at = pos + done;
        const uint64_t number = at / DOS_CACHE_BLOCK_SIZE;
        const uint32_t offset = static_cast<uint32_t>(at % DOS_CACHE_BLOCK_SIZE);
        const size_t want = std::min<size_t>(n - done, DOS_CACHE_BLOCK_SIZE - offset);
        CacheBlock* b = find_block(file, number);
        if (b != nullptr && (b->valid == DOS_CACHE_BLOCK_SIZE || offset + want <= b->valid)) {
            ++g_counts.hits;
        } else {
            // Not held, or held as the file's end and the file may have grown.
            ++g_counts.misses;
            if (b == nullptr) b = take_block(file, number);
            const int64_t r = dos_host_pread(fd, b->data, DOS_CACHE_BLOCK_SIZE, number * DOS_CACHE_BLOCK_SIZE);
            if (r < 0) {
                unlink_block(static_cast<int32_t>(b - g_blocks));
                return done > 0 ? static_cast<int64_t>(done) : -1;
            }
            b->valid = static_cast<uint32_t>(r);
        }
        b->last_use = ++g_cache_clock;
        const size_t avail = b->valid > offset ? std::min<size_t>(want, b->valid - offset) : 0;
        std::memcpy(out + done, b->data + offset, avail);
        done += avail;
        if (avail < want) break;  // the end of the file
    }
    return static_cast<int64_t>(done);
}

void dos_cache_wrote(int16_t file, const uint8_t* data, size_t n, uint64_t pos) {
    cache_init();
    size_t done = 0;
    while (done < n) {
        const uint64_t at = pos + done;
        const uint64_t number = at / DOS_CACHE_BLOCK_SIZE;
        const uint32_t offset = static_cast<uint32_t>(at % DOS_CACHE_BLOCK_SIZE);
        const size_t len = std::min<size_t>(n - done, DOS_CACHE_BLOCK_SIZE - offset);
        CacheBlock* b = find_block(file, number);
        if (b == nullptr && offset == 0 && len == DOS_CACHE_BLOCK_SIZE) {
            b = take_block(file, number);  // a whole page written is worth keeping
        }
        if (b != nullptr && offset > b->valid) {
            // A write past the end held: what lies between is not known here.
            unlink_block(static_cast<int32_t>(b - g_blocks));
            b = nullptr;
        }
        if (b != nullptr) {
            std::memcpy(b->data + offset, data + done, len);
            b->valid = std::max<uint32_t>(b->valid, offset + static_cast<uint32_t>(len));
            b->last_use = ++g_cache_clock;
        }
        done += len;
    }
}

DosCacheCounts dos_cache_counts() { return g_counts; }
