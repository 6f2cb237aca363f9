// Folder listings read ahead on other cores.
//
//   dos_warm_folders   the folders the caller is about to search, in order
//   dos_warm_take      the listing of one of them, read ahead
//   dos_warm_stop      no more read ahead
//
// A media scan searches a few hundred folders one after another, and each
// search begins with its folder read whole: on a card just put in the read
// waits for the device, and even from the kernel's cache a folder of a
// thousand names costs the caller a few hundred microseconds of listing
// and sorting.  The folders the caller is about to search are listed here
// instead, several at once, a few folders ahead of it, and the caller
// takes each listing when its search comes to the folder.  Whether the
// folder is still as it was listed is the taker's to judge (dos/known.h):
// a listing taken stands for a read only while the folder is unchanged,
// and otherwise the caller reads it again, so what the caller sees is the
// same with or without this.
//
// The workers are the layer's pool (dos/pool.cpp), the same as read a
// search's files ahead; at most WARM_THREADS of them, at most WARM_AHEAD
// folders beyond the one the caller took last, and fewer where folders
// are large: the listings held ahead come to about WARM_HELD_ENTRIES
// entries, so that the program's memory stays the same whatever the size
// of its folders.  A worker with no room sleeps until
// the caller takes a folder.  With one core there are none: the caller
// reads every folder itself.
//
// Workers are woken only where the caller would wait longer: a folder of
// a hundred names in the kernel's cache is listed by the caller in less
// time than a worker takes to wake and hand it over (10,000 songs from the
// cache: 16% longer with the workers).  A list waits until the caller's
// own open of one of its folders comes slowly (a folder in the cache opens
// in a few microseconds, one on a card just put in takes hundreds), or its
// read takes long (a folder of a thousand names), and the workers time
// their reads; a list is read ahead at
// once while the last one's reads were slow, or the files of the last
// search read ahead came slowly.  On a card just put in the first list so
// costs the caller one folder's wait.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos/listing.h"
#include "dos/pool.h"
#include "dos/threads.h"
#include "dos/warm.h"

namespace {

constexpr unsigned WARM_THREADS = 8;
// Workers for folders that come from the kernel's cache but take long to
// list (a thousand names, some 270 us): listing is then work for a core,
// and one or two keep well ahead of a caller that opens each folder's
// files (about 3 ms for a thousand).  Eight took three times the CPU for
// the same wall time, waiting on one another's locks.
constexpr unsigned WARM_CACHED_THREADS = 2;
constexpr size_t WARM_AHEAD = 16;
// A listing of more entries than this is dropped once read: the caller
// reads such a folder again, from the kernel's cache, rather than a list
// of large folders holding many of them at once.
constexpr size_t WARM_MOST_ENTRIES = 65536;
// The entries of the listings held ahead, some 64 bytes each, come to
// about this many: a list of folders of 10,000 names each is read two
// folders ahead, one of a thousand names each the whole WARM_AHEAD.
// Until a first listing tells how large the list's folders are, two
// folders are read ahead.
constexpr size_t WARM_HELD_ENTRIES = 20000;
constexpr size_t WARM_FIRST_AHEAD = 2;
// A folder opened in longer than this came from the device.
constexpr int64_t WARM_SLOW_NS = 40000;
// A folder read whole in longer than this, even from the kernel's cache,
// costs the caller more than a worker's hand-over of its listing (a
// thousand names take some 270 us to list, a hundred 30 us).
constexpr int64_t WARM_LONG_NS = 150000;
// Folders read (opened and their entries read, not listed) in longer than
// this on average, for each and for each byte of their entries, came from
// the device: one of a thousand names (32 KB of entries) in the kernel's
// cache takes about 450 us with the threads all at work, from the device
// 1.5 ms and more.
constexpr int64_t WARM_SLOW_READ_NS = 300000;
constexpr int64_t WARM_SLOW_BYTE_NS = 20;

struct WarmSlot {
    std::atomic<size_t> filled;  // path number + 1 once its listing is here; 0 before
    bool listed;                 // false: the folder could not be read whole, or was too large
    DosListing listing;
};

struct Warm {
    std::vector<std::string> paths;  // not changed while workers run
    std::atomic<size_t> claim;       // the next path not yet taken by a worker or the caller
    std::atomic<size_t> consumed;    // paths below this are the caller's, taken or passed over
    std::atomic<bool> stop;
    std::atomic<uint32_t> bell;      // changes when a sleeping worker has room again
    DosHandOver hand;                // filled slots the caller waits for (path number + 1)
    WarmSlot slots[WARM_AHEAD];
    DosPoolJob job;  // the workers' share, in the layer's pool
    bool started;    // workers may be in the list
    size_t caller_at;  // paths below this the caller has read itself
    bool slow;         // the last list's folders came slowly: read ahead at once
    bool files_slow;   // the last search's files came slowly: the same
    std::atomic<int64_t> read_ns;  // the workers' time spent reading folders
    std::atomic<uint32_t> reads;   // and how many they read
    std::atomic<int64_t> bytes;    // and the bytes of entries they read
    std::atomic<size_t> largest;   // entries of the largest folder listed ahead; 0 before the first
};

Warm g_warm;
bool g_at_once = false;  // a test's switch: listed ahead at once, and waited for

size_t warm_entries(const DosListing& l) {
    return l.shown.size() + l.clashed.size() + l.unshown.size() + l.dangling.size() + l.hidden.size() + l.others.size();
}

// How many folders beyond the caller's may be read ahead now.
size_t warm_ahead(const Warm& w) {
    const size_t largest = w.largest.load();
    if (largest == 0) return WARM_FIRST_AHEAD;
    return std::clamp<size_t>(WARM_HELD_ENTRIES / largest, 1, WARM_AHEAD);
}

void warm_list(Warm& w, size_t k) {
    WarmSlot& slot = w.slots[k % WARM_AHEAD];
    DosListingTimes times{};
    slot.listed = dos_listing_read_elsewhere(w.paths[k].c_str(), &slot.listing, &times) == 0;
    w.read_ns.fetch_add(times.read_ns, std::memory_order_relaxed);
    w.reads.fetch_add(1, std::memory_order_relaxed);
    w.bytes.fetch_add(times.bytes, std::memory_order_relaxed);
    const size_t entries = slot.listed ? std::max<size_t>(warm_entries(slot.listing), 1) : 0;
    size_t largest = w.largest.load();
    while (entries > largest && !w.largest.compare_exchange_weak(largest, entries)) {
    }
    // The first listing may give room for more folders ahead.
    if (largest == 0 && entries > 0) {
        w.bell.fetch_add(1);
        dos_wake(&w.bell, INT32_MAX);
    }
    if (entries > WARM_MOST_ENTRIES) {
        slot.listed = false;
        slot.listing = DosListing{};
    }
    dos_hand_over(&w.hand, &slot.filled, k + 1);
}

void warm_worker(void*) {
    Warm& w = g_warm;
    const size_t count = w.paths.size();
    while (!w.stop.load()) {
        size_t k = w.claim.load();
        if (k >= count) return;
        if (k < w.consumed.load() + warm_ahead(w)) {
            if (w.claim.compare_exchange_weak(k, k + 1)) warm_list(w, k);
            continue;
        }
        const uint32_t bell = w.bell.load();
        // Looked at again after the bell is read: a caller that made room
        // since rang it, and the sleep returns at once.
        if (!w.stop.load() && w.claim.load() >= w.consumed.load() + warm_ahead(w)) dos_sleep_on(&w.bell, bell);
    }
}

WarmSlot& warm_wait(Warm& w, size_t k) {
    WarmSlot& slot = w.slots[k % WARM_AHEAD];
    dos_wait_handed(&w.hand, &slot.filled, k + 1);
    return slot;
}

// Nothing held of a list: at its stop, and at a start (a child of fork
// keeps what its parent's workers had filled).
void warm_clear_slots(Warm& w) {
    for (WarmSlot& slot : w.slots) {
        slot.filled.store(0);
        slot.listing = DosListing{};
    }
}

// A child of fork has none of the workers (the pool forgets its own).
void warm_forget() { g_warm.started = false; }

// At the end of the program: the workers are stopped before the list they
// read goes.
void warm_quit() { dos_warm_stop(); }

}  // namespace

void dos_warm_stop() {
    Warm& w = g_warm;
    if (!w.started) {
        w.paths.clear();
        return;
    }
    w.stop.store(true);
    w.bell.fetch_add(1);
    dos_wake(&w.bell, INT32_MAX);
    dos_pool_stop(&w.job);
    w.started = false;
    warm_clear_slots(w);
    const uint32_t reads = w.reads.load();
    if (reads >= 4) w.slow = w.read_ns.load() > reads * WARM_SLOW_READ_NS + w.bytes.load() * WARM_SLOW_BYTE_NS;
    w.paths.clear();
}

namespace {

// Workers for the paths from `from` on: WARM_THREADS where the folders
// come from a device, else WARM_CACHED_THREADS.
void warm_start(size_t from, bool device) {
    Warm& w = g_warm;
    if (from >= w.paths.size()) return;
    warm_clear_slots(w);
    w.claim.store(from);
    w.consumed.store(from);
    w.read_ns.store(0);
    w.reads.store(0);
    w.bytes.store(0);
    w.largest.store(0);
    w.stop.store(false);
    w.hand.waiting.store(0);
    w.job.run = warm_worker;
    w.job.context = nullptr;
    w.started = true;
    const unsigned threads = device ? WARM_THREADS : WARM_CACHED_THREADS;
    const unsigned want = static_cast<unsigned>(std::min<size_t>(w.paths.size() - from, threads));
    // As many as the pool has; with none the caller reads every folder itself.
    if (dos_pool_want(&w.job, want) == 0) {
        dos_pool_stop(&w.job);
        w.started = false;
        return;
    }
    static bool hooks = false;
    if (!hooks) {
        // After the pool's own: run before it at the end.
        std::atexit(warm_quit);
        pthread_atfork(nullptr, nullptr, warm_forget);
        hooks = true;
    }
}

// The last part of a path, and its length.
const char* warm_last_part(const char* path, size_t* length) {
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/') --n;
    size_t at = n;
    while (at > 0 && path[at - 1] != '/') --at;
    *length = n - at;
    return path + at;
}

}  // namespace

void dos_warm_folders(std::vector<std::string> paths) {
    static const unsigned cores = dos_usable_cores();
    Warm& w = g_warm;
    dos_warm_stop();
    w.caller_at = 0;
    if (cores < 2 || paths.empty()) return;
    w.paths = std::move(paths);
    if (w.slow || w.files_slow || g_at_once) warm_start(0, true);
}

void dos_warm_opened(const char* linux_folder, const DosListingTimes& times) {
    Warm& w = g_warm;
    if (w.started || w.caller_at >= w.paths.size()) return;
    if (times.open_ns <= WARM_SLOW_NS && times.whole_ns <= WARM_LONG_NS) return;
    // Which folder of the list it is, looking from the caller's last one:
    // the caller searches them in the list's order, and the paths differ
    // in their last part alone.
    size_t length = 0;
    const char* last = warm_last_part(linux_folder, &length);
    for (size_t k = w.caller_at; k < w.paths.size(); ++k) {
        size_t other_length = 0;
        const char* other = warm_last_part(w.paths[k].c_str(), &other_length);
        if (other_length != length || std::memcmp(other, last, length) != 0) continue;
        w.caller_at = k + 1;
        const bool device = times.open_ns > WARM_SLOW_NS ||
                            times.read_ns > WARM_SLOW_READ_NS + times.bytes * WARM_SLOW_BYTE_NS;
        warm_start(k + 1, device);
        return;
    }
}

void dos_warm_files_came_slowly(bool slow) { g_warm.files_slow = slow; }

bool dos_warm_take(const std::string& linux_folder, DosListing* out) {
    Warm& w = g_warm;
    if (!w.started) return false;
    const size_t from = w.consumed.load();
    const size_t end = std::min(w.paths.size(), from + WARM_AHEAD);
    size_t k = from;
    while (k < end && w.paths[k] != linux_folder) ++k;
    if (k == end) return false;
    // Paths from here on are the caller's: no worker takes one below k + 1.
    size_t claimed = w.claim.load();
    while (g_at_once && (claimed = w.claim.load()) <= k) sched_yield();
    while (claimed <= k && !w.claim.compare_exchange_weak(claimed, k + 1)) {
    }
    for (size_t j = from; j < k && j < claimed; ++j) warm_wait(w, j).listing = DosListing{};  // passed over
    bool taken = false;
    if (k < claimed) {
        WarmSlot& slot = warm_wait(w, k);
        taken = slot.listed;
        if (taken) *out = std::move(slot.listing);
        slot.listing = DosListing{};
    }
    w.consumed.store(k + 1);
    // Room for as many more folders as were taken or passed over: as many
    // workers woken, not all of them, which would mostly find none.
    w.bell.fetch_add(1);
    dos_wake(&w.bell, static_cast<int>(std::min<size_t>(k + 1 - from, WARM_THREADS)));
    return taken;
}

void dos_fault_list_ahead_at_once(bool on) { g_at_once = on; }

void dos_fault_reset_warm() { g_at_once = false; }
