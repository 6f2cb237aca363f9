// Reads, writes and views through the block cache: the copies between the
// callers' buffers and the blocks, and the reads of the file where the
// blocks do not hold what is asked for.  The tables and their invariants
// are cache.cpp's.
#include "dos/cache_table.h"
#include "dos/host.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

using namespace cache_table;

namespace {

// Reads the block's bytes from the file, keeping what it holds dirty.
// Returns false when the read failed (a block that held nothing is then
// dropped).
bool fill_block(CacheBlock* b, int fd) {
    CacheFile& f = g_cache_files[b->file];
    const uint64_t start = start_of(b);
    // A clean block takes the file's bytes straight; a dirty one keeps its
    // own over them.
    uint8_t spare[DOS_CACHE_BLOCK_SIZE];
    uint8_t* disk = b->dirty ? spare : data_of(b);
    // A page whose write is still under way is copied from its block in
    // flight, which holds what the file is about to: waiting for the write
    // and reading it back would cost the caller a wake-up.
    const uint8_t* in_flight = f.behind > 0 ? behind_page_of(b->file, b->number) : nullptr;
    if (in_flight != nullptr) std::memcpy(disk, in_flight, DOS_CACHE_BLOCK_SIZE);
    const int64_t r = in_flight != nullptr ? static_cast<int64_t>(DOS_CACHE_BLOCK_SIZE)
                                           : dos_host_pread(fd, disk, DOS_CACHE_BLOCK_SIZE, start);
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
        std::memcpy(disk + b->dirty_lo, data_of(b) + b->dirty_lo, b->dirty_hi - b->dirty_lo);
        std::memcpy(data_of(b), disk, DOS_CACHE_BLOCK_SIZE);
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
// that read failed.  small: as for take_block.
CacheBlock* block_for_read(CacheBlock* b, int16_t file, int fd, uint64_t number, uint32_t offset, size_t want,
                           bool small) {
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
            std::memset(data_of(b) + b->valid, 0, known - b->valid);
            b->valid = known;
        }
    } else {
        // Not held, held in part, or held as the file's end and the
        // file may have grown.
        ++g_counts.misses;
        if (b == nullptr) b = take_block(file, number, small);
        if (!fill_block(b, fd)) return nullptr;
    }
    return b;
}


// A read of more than a block where the table holds none of the blocks:
// one read of the file straight into out, nothing kept (records gathered
// a span at a time would otherwise each pass through a block and push out
// the index pages).  Returns false, having read nothing, where a block is
// held.
bool read_past_the_table(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos, int64_t* got) {
    CacheFile& f = g_cache_files[file];
    const uint64_t first = pos / DOS_CACHE_BLOCK_SIZE;
    const uint64_t last = (pos + n - 1) / DOS_CACHE_BLOCK_SIZE;
    for (uint64_t number = first; number <= last; ++number) {
        if (find_block(file, number) != nullptr) return false;
    }
    ++g_counts.misses;
    if (f.behind > 0) behind_wait_for(file, first, last);
    const int64_t r = dos_host_pread(fd, out, n, pos);
    if (r < 0) {
        *got = -1;
        return true;
    }
    if (r > 0) f.size = std::max(f.size, pos + static_cast<uint64_t>(r));
    size_t length = static_cast<size_t>(r);
    if (length < n && f.size > pos + length) {
        // A hole the table knows of and the file does not hold yet.
        const size_t hole = static_cast<size_t>(std::min<uint64_t>(n, f.size - pos)) - length;
        std::memset(out + length, 0, hole);
        length += hole;
    }
    f.last_block = last;
    *got = static_cast<int64_t>(length);
    return true;
}


}  // namespace

int64_t dos_cache_read(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    int64_t direct = 0;
    if (n > DOS_CACHE_BLOCK_SIZE && read_past_the_table(file, fd, out, n, pos, &direct)) return direct;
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
            if (f.behind > 0) behind_wait_for(file, number, number);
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
        b = block_for_read(b, file, fd, number, offset, want, n < DOS_CACHE_BLOCK_SIZE);
        if (b == nullptr) return done > 0 ? static_cast<int64_t>(done) : -1;
        touch(b);
        const uint32_t held = b->whole ? b->valid : b->dirty_hi;  // a partial block is read only inside its range
        const size_t avail = held > offset ? std::min<size_t>(want, held - offset) : 0;
        std::memcpy(out + done, data_of(b) + offset, avail);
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
    CacheBlock* b = block_for_read(find_block(file, number), file, fd, number, offset, n, false);
    if (b == nullptr) return nullptr;
    touch(b);
    const uint32_t held = b->whole ? b->valid : b->dirty_hi;
    return offset + n <= held ? data_of(b) + offset : nullptr;
}

const uint8_t* dos_cache_view_if_held(int16_t file, size_t n, uint64_t pos) {
    const uint64_t number = pos / DOS_CACHE_BLOCK_SIZE;
    const uint32_t offset = static_cast<uint32_t>(pos % DOS_CACHE_BLOCK_SIZE);
    if (n == 0 || offset + n > DOS_CACHE_BLOCK_SIZE) return nullptr;
    CacheBlock* b = find_block(file, number);
    if (b == nullptr || !b->whole || offset + n > b->valid) return nullptr;
    ++g_counts.hits;
    touch(b);
    return data_of(b) + offset;
}

uint8_t* dos_cache_view_for_change(int16_t file, int fd, size_t n, uint64_t pos) {
    CacheFile& f = g_cache_files[file];
    const uint64_t number = pos / DOS_CACHE_BLOCK_SIZE;
    const uint32_t offset = static_cast<uint32_t>(pos % DOS_CACHE_BLOCK_SIZE);
    if (f.error != 0 || n == 0 || offset + n > DOS_CACHE_BLOCK_SIZE) return nullptr;
    f.last_block = number;
    CacheBlock* b = block_for_read(find_block(file, number), file, fd, number, offset, n, false);
    if (b == nullptr) return nullptr;
    touch(b);
    // Only bytes the block holds as the file's (or as written) are handed
    // out: a write past them would leave a gap the block does not know.
    const uint32_t held = b->whole ? b->valid : b->dirty_hi;
    if (offset + n > held || (!b->whole && offset < b->dirty_lo)) return nullptr;
    f.write_fd = fd;
    mark_dirty(b, offset, static_cast<uint32_t>(offset + n));
    return data_of(b) + offset;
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
            b = take_block(file, number, n < DOS_CACHE_BLOCK_SIZE);
            if (covers || past_disk) {
                // Nothing of the file's is needed: its bytes here are a hole.
                b->valid = known_length(f, start);
                std::memset(data_of(b), 0, b->valid);
            } else {
                b->whole = false;
            }
        }
        std::memcpy(data_of(b) + offset, data + done, len);
        if (b->whole) {
            if (offset > b->valid) std::memset(data_of(b) + b->valid, 0, offset - b->valid);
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
