// The block cache behind binary handles (cache.cpp), for the handle table
// and for tests.  Its invariants are written down in cache.cpp's header
// comment; dos_cache_check walks the tables and says whether they hold.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

constexpr uint32_t DOS_CACHE_BLOCK_SIZE = 8192;
// At most 8 MB: the title index of 100,000 songs nearly fits.  The table
// grows past its first DOS_CACHE_BLOCKS_AT_ONCE blocks only while it and the
// heap take at most DOS_CACHE_MEMORY, so that the whole process stays under
// 16 MiB beside the folder listings of the scans (cache.cpp).
constexpr int DOS_CACHE_BLOCKS = DOS_CACHE_FULL_SIZE;
constexpr int DOS_CACHE_BLOCKS_AT_ONCE = 512;
constexpr size_t DOS_CACHE_MEMORY = 8u << 20;

// Gives a handle on the file (dev, ino), size bytes long, its place in the
// cache.  Returns the cache file, or -1 when the table is full (the handle
// then goes without).
int16_t dos_cache_attach(dev_t dev, ino_t ino, uint64_t size);
// The handle with descriptor fd closed (its held writes already flushed);
// the last one takes the file's blocks along.
void dos_cache_detach(int16_t file, int fd);
// Reads n bytes at pos through the cache.  Returns the count, or -1.
int64_t dos_cache_read(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos);
// The n bytes at pos inside one block, held: a pointer into the block
// (good until the next call here), or nullptr when they are not all there
// (the file's end, a read that failed).
const uint8_t* dos_cache_view(int16_t file, int fd, size_t n, uint64_t pos);
// Takes n bytes for pos, to be written to the file through fd later.
// Returns n, or -1 with errno when a held write of the file has failed.
int64_t dos_cache_write(int16_t file, int fd, const uint8_t* data, size_t n, uint64_t pos);
// As dos_cache_view, but nullptr where the block is not held whole with
// those bytes: nothing is read.
const uint8_t* dos_cache_view_if_held(int16_t file, size_t n, uint64_t pos);
// As dos_cache_view, with the bytes marked written (held for the file, to
// be changed by the caller at once); nullptr also after a failed write.
uint8_t* dos_cache_view_for_change(int16_t file, int fd, size_t n, uint64_t pos);
// Writes the held bytes of a cache file, or of every handle's file
// (dev, ino), into the file.  Returns 0, or -1 with errno when a held write
// failed, now or earlier.
int16_t dos_cache_flush(int16_t file);
int16_t dos_cache_flush_file(dev_t dev, ino_t ino);
// Whether some file with held writes is on dev and has an inode number
// whose low 8 bits are low_ino.
bool dos_cache_may_hold(dev_t dev, ino_t low_ino);
// The file's length, held writes included.
uint64_t dos_cache_size(int16_t file);
// Forgets the blocks of a cache file, held writes too; or those of every
// handle's file (dev, ino), which is now size bytes long.
void dos_cache_drop(int16_t file);
void dos_cache_drop_file(dev_t dev, ino_t ino, uint64_t size);
// Writes the held bytes of every file into it, so that a test can look at
// the files from outside while they are open.  Returns 0, or -1.
int16_t dos_cache_flush_all();
// Every write under way has landed (before a file is truncated).
void dos_cache_settle();
struct DosCacheCounts {
    uint64_t hits;
    uint64_t misses;
    uint64_t behind;
};
// Blocks served from memory and read from the file so far, and blocks
// written behind.  For benchmarks and tests.
DosCacheCounts dos_cache_counts();
// Blocks the table holds now, and blocks whose memory it has ever used
// (since a dos_cache_limit gave memory back).  For tests.
int dos_cache_blocks_held();
int dos_cache_blocks_touched();
// Walks every table of the cache and checks its invariants: the use order
// links agree both ways and hold every block in use, the free list holds
// every free block, each block in use sits in its bucket once, the dirty
// counts add up, the byte ranges and sizes lie in their bounds.  Returns
// nullptr when all hold, else the invariant found broken.  For tests: it
// costs a walk of every block.
const char* dos_cache_check();
