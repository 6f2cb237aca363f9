// Write-behind for the block cache: while it is on (dos_cache_write_behind),
// a dirty block that leaves the table to make room is written to its file
// by one of the layer's workers, so that the caller goes on with the next
// page instead of waiting in the write.
//
// The ordering pass of a large catalogue inserts a million title keys into
// an index many times the table's size: nearly every insert reads a leaf
// the table does not hold and pushes out a dirty one, and the write of
// that page cost the pass about as long as its read.  Outside such a pass
// the cache writes on the caller's thread, as cache.cpp says (3a).
//
// The caller never waits for the worker in the pass itself.  A block freed
// by a write that landed, taken again, sends the oldest block out in its
// place (behind_replace), so the worker is handed a write for each page
// read rather than in bursts; with every slot in flight the caller writes
// the block itself; and a page read while its write is under way is
// copied from its block in flight (behind_page_of).  Waiting for a write
// costs a wake-up of tens of microseconds, some thirty page reads.
//
// What the rest of the cache may rely on, with writes still under way:
//   - A queued block is in flight: out of its bucket and the use order,
//     on no free list, its bytes untouched until the worker has written
//     them from where they are (a copy of each page cost as much as the
//     write saved).  It goes to the free list once the caller has seen its
//     write land.  Writes are taken in order and made in order by one
//     worker, so two writes of one place land in the order they were made.
//   - The block is clean once queued; the file's disk_size counts the
//     write at once, so a later write in that block knows the file holds
//     bytes there.
//   - Nothing reads the file where a queued write lies until it has
//     landed (behind_wait_for), and nothing writes that block from the
//     caller's thread before (write_block waits for it).
//   - Everything that hands the file to someone else, or changes it
//     otherwise, settles every queued write first: flushes, closes, drops,
//     creates that truncate, the table's limits, a fork.
//   - A write that failed is found by the caller's thread (behind_harvest)
//     and set on its file as a failed held write is: sticky, its next
//     write and its close fail.  A copy of its page taken meanwhile is
//     held dirty again: the file does not hold those bytes.
//   - With one core, no worker, or a fault switch on the host's writes,
//     every write is the caller's own, as before.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dos/cache_table.h"
#include "dos/host.h"
#include "dos/pool.h"
#include "dos/threads.h"

using namespace cache_table;

namespace {

// Blocks in flight at most: enough to cover the worker's wake-up, and
// never more than a quarter of the table (the writing pass limits it to
// 128 blocks).
constexpr uint32_t BEHIND_SLOTS = 128;
// A sleeping worker is woken once this many writes wait for it: it writes
// faster than the pages come, and woken for each one it would cost the
// caller a wake-up per page.
constexpr uint32_t BEHIND_WAKE_AT = 16;

constexpr uint32_t BEHIND_BY_NUMBER = 1024;
static_assert(BEHIND_SLOTS < 256, "counts of blocks in flight are bytes");

struct BehindSlot {
    int32_t block;
    int fd;
    const uint8_t* bytes;
    uint64_t at;  // where they go
    uint32_t n;
    int error;    // 0, or the errno of the write (the worker's)
};

struct Behind {
    bool on;       // asked for by dos_cache_write_behind
    bool running;  // a worker has been asked to join the job
    bool hooks;
    // Writes queued, written, and looked at by the caller: the caller
    // alone moves queued and harvested, the worker done.  Counted mod 2^32.
    std::atomic<uint32_t> queued;
    std::atomic<uint32_t> done;
    uint32_t harvested;
    // Blocks freed by writes that landed, not yet taken again: each one
    // taken stands for a block pushed out, and the oldest goes out in its
    // place, so that the worker is handed a write for every page read.
    uint32_t landed;
    // Blocks in flight by their number's low bits: a read of a block whose
    // count is 0 has nothing in flight to look for (nearly every read of
    // the ordering pass), without a walk of the ring.
    uint8_t by_number[BEHIND_BY_NUMBER];
    std::atomic<bool> stop;
    std::atomic<uint32_t> bell;  // the worker sleeps on it; the caller rings it
    std::atomic<bool> worker_asleep;
    std::atomic<bool> caller_asleep;     // on done, until it reaches caller_wants
    std::atomic<uint32_t> caller_wants;
    DosPoolJob job;
    BehindSlot slots[BEHIND_SLOTS];
};

Behind g_behind;

bool reached(uint32_t count, uint32_t target) { return static_cast<int32_t>(count - target) >= 0; }

void behind_job(void*) {
    Behind& w = g_behind;
    for (;;) {
        const uint32_t queued = w.queued.load();
        const uint32_t done = w.done.load();
        if (done != queued) {
            BehindSlot& s = w.slots[done % BEHIND_SLOTS];
            const int64_t r = dos_host_pwrite(s.fd, s.bytes, s.n, s.at);
            s.error = r == static_cast<int64_t>(s.n) ? 0 : (r >= 0 ? ENOSPC : (errno != 0 ? errno : EIO));
            w.done.store(done + 1);
            if (w.caller_asleep.load() && reached(done + 1, w.caller_wants.load())) dos_wake(&w.done, 1);
            continue;
        }
        if (w.stop.load()) return;
        const uint32_t bell = w.bell.load();
        w.worker_asleep.store(true);
        // A write queued, or a stop, since queued was read: no sleep then.
        // Writes queued after this wait for the bell.
        if (w.queued.load() == queued && !w.stop.load()) dos_sleep_on(&w.bell, bell);
        w.worker_asleep.store(false);
    }
}

// The writes the worker has finished, looked at: their blocks go to the
// free list, and a failure is set on its file as a failed held write.
void behind_harvest() {
    Behind& w = g_behind;
    const uint32_t done = w.done.load();
    while (w.harvested != done) {
        const BehindSlot& s = w.slots[w.harvested % BEHIND_SLOTS];
        ++w.harvested;
        CacheBlock& b = g_blocks[s.block];
        const int16_t file = b.file;
        CacheFile& f = g_cache_files[file];
        --f.behind;
        --w.by_number[b.number % BEHIND_BY_NUMBER];
        b.flight = false;
        b.file = NONE;
        b.next = g_free;
        g_free = s.block;
        if (w.on) ++w.landed;
        if (s.error == 0) continue;
        if (f.error == 0) f.error = s.error;
        // A copy of the page taken from the block in flight holds what
        // the file does not: held for the file again, as written.
        CacheBlock* copy = find_block(file, b.number);
        if (copy != nullptr && copy->whole && copy->valid > 0) {
            if (!copy->dirty) {
                copy->dirty = true;
                copy->dirty_lo = 0;
                copy->dirty_hi = copy->valid;
                ++f.dirty_blocks;
                ++g_dirty_total;
            } else {
                copy->dirty_lo = 0;
                copy->dirty_hi = std::max(copy->dirty_hi, copy->valid);
            }
        }
        recount_size(file, f.write_fd);
    }
}

void behind_ring() {
    Behind& w = g_behind;
    w.bell.fetch_add(1);
    dos_wake(&w.bell, 1);
}

// Sleeps until the worker has finished the writes up to target.
void behind_wait_done(uint32_t target) {
    Behind& w = g_behind;
    if (w.worker_asleep.exchange(false)) behind_ring();
    for (uint32_t done = w.done.load(); !reached(done, target); done = w.done.load()) {
        w.caller_wants.store(target);
        w.caller_asleep.store(true);
        if (!reached(w.done.load(), target)) dos_sleep_on(&w.done, done);
        w.caller_asleep.store(false);
    }
    behind_harvest();
}

void behind_stop_job() {
    Behind& w = g_behind;
    if (!w.running) return;
    behind_settle();
    w.stop.store(true);
    behind_ring();
    dos_pool_stop(&w.job);
    w.running = false;
}

// Before a fork: the child must find every write in its file, and no
// worker to wait for.
void behind_before_fork() { behind_settle(); }
// The child has none of the workers (the pool forgets its own): it asks
// for one again at its first write behind.
void behind_forget() { g_behind.running = false; }

}  // namespace

namespace cache_table {

bool behind_take(CacheBlock* b) {
    Behind& w = g_behind;
    if (!w.on || dos_host_writes_counted()) return false;
    CacheFile& f = g_cache_files[b->file];
    if (f.write_fd < 0) return false;
    if (!w.running) {
        static const unsigned cores = dos_usable_cores();
        if (cores < 2) return false;
        w.stop.store(false);
        w.job.run = behind_job;
        w.job.context = nullptr;
        if (dos_pool_want(&w.job, 1) == 0) {
            dos_pool_stop(&w.job);
            w.on = false;  // no worker to be had: the caller writes
            return false;
        }
        w.running = true;
        if (!w.hooks) {
            // After the pool's own end is set up, so that this runs first.
            std::atexit(behind_stop_job);
            pthread_atfork(behind_before_fork, nullptr, behind_forget);
            w.hooks = true;
        }
    }
    behind_harvest();
    const uint32_t queued = w.queued.load();
    // Every slot in flight: the worker is behind, and the caller writes
    // this one itself rather than wait for it.  Every slot is fewer in a
    // small table, so that the pages used again stay in it.
    if (queued - w.harvested >= std::min<uint32_t>(BEHIND_SLOTS, static_cast<uint32_t>(g_limit) / 4)) return false;
    BehindSlot& s = w.slots[queued % BEHIND_SLOTS];
    s.block = index_of(b);
    s.fd = f.write_fd;
    s.bytes = data_of(b) + b->dirty_lo;
    s.at = start_of(b) + b->dirty_lo;
    s.n = b->dirty_hi - b->dirty_lo;
    s.error = 0;
    f.disk_size = std::max(f.disk_size, s.at + s.n);
    ++f.behind;
    ++w.by_number[b->number % BEHIND_BY_NUMBER];
    ++g_counts.behind;
    set_clean(b);
    leave_table(b);
    b->flight = true;
    w.queued.store(queued + 1);
    // Rung once for each sleep: the worker takes a while to wake.
    if (queued + 1 - w.done.load() >= BEHIND_WAKE_AT && w.worker_asleep.exchange(false)) behind_ring();
    return true;
}

void behind_replace() {
    Behind& w = g_behind;
    if (w.landed == 0) return;
    --w.landed;
    if (g_oldest != NONE && g_blocks[g_oldest].dirty) behind_take(&g_blocks[g_oldest]);
}

void behind_settle() {
    Behind& w = g_behind;
    if (w.queued.load() == w.harvested) return;
    behind_wait_done(w.queued.load());
}

void behind_wait_for(int16_t file, uint64_t first, uint64_t last) {
    Behind& w = g_behind;
    if (first == last && w.by_number[first % BEHIND_BY_NUMBER] == 0) return;
    const uint32_t queued = w.queued.load();
    // The newest queued write of those blocks: the ones before it land first.
    for (uint32_t seq = queued; seq != w.harvested; --seq) {
        const CacheBlock& b = g_blocks[w.slots[(seq - 1) % BEHIND_SLOTS].block];
        if (b.file == file && b.number >= first && b.number <= last) {
            behind_wait_done(seq);
            return;
        }
    }
}

const uint8_t* behind_page_of(int16_t file, uint64_t number) {
    Behind& w = g_behind;
    if (w.by_number[number % BEHIND_BY_NUMBER] == 0) return nullptr;
    const uint32_t queued = w.queued.load();
    for (uint32_t seq = queued; seq != w.harvested; --seq) {
        const CacheBlock& b = g_blocks[w.slots[(seq - 1) % BEHIND_SLOTS].block];
        if (b.file != file || b.number != number) continue;
        if (b.whole && b.valid == DOS_CACHE_BLOCK_SIZE && b.dirty_lo == 0 && b.dirty_hi == DOS_CACHE_BLOCK_SIZE) {
            return data_of(&b);
        }
        behind_wait_done(seq);
        return nullptr;
    }
    return nullptr;
}

int behind_queued() { return static_cast<int>(g_behind.queued.load() - g_behind.harvested); }

}  // namespace cache_table

void dos_cache_write_behind(bool on) {
    Behind& w = g_behind;
    if (on) {
        w.on = true;
        return;
    }
    w.on = false;
    w.landed = 0;
    behind_stop_job();
}
