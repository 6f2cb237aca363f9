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
// folders beyond the one the caller took last, so that a list of large
// folders holds few of them at once.  A worker with no room sleeps until
// the caller takes a folder.  With one core there are none: the caller
// reads every folder itself.
#include <pthread.h>
#include <sched.h>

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
constexpr size_t WARM_AHEAD = 16;
// A listing of more entries than this is dropped once read: the caller
// reads such a folder again, from the kernel's cache, rather than a list
// of large folders holding many of them at once.
constexpr size_t WARM_MOST_ENTRIES = 65536;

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
    std::atomic<uint32_t> handed;    // changes when a worker fills a slot the caller waits for
    std::atomic<size_t> waiting;     // path number + 1 the caller sleeps on handed for; 0 when none
    WarmSlot slots[WARM_AHEAD];
    DosPoolJob job;  // the workers' share, in the layer's pool
    bool started;    // workers may be in the list
};

Warm g_warm;
bool g_wait_for_workers = false;  // a test's switch

size_t warm_entries(const DosListing& l) {
    return l.shown.size() + l.clashed.size() + l.unshown.size() + l.dangling.size() + l.hidden.size() + l.others.size();
}

void warm_list(Warm& w, size_t k) {
    WarmSlot& slot = w.slots[k % WARM_AHEAD];
    slot.listed = dos_listing_read_elsewhere(w.paths[k].c_str(), &slot.listing) == 0;
    if (slot.listed && warm_entries(slot.listing) > WARM_MOST_ENTRIES) {
        slot.listed = false;
        slot.listing = DosListing{};
    }
    slot.filled.store(k + 1);
    // Looked at after the slot is filled, as the caller says it waits
    // before it looks at the slot: one of the two sees the other.
    if (w.waiting.load() == k + 1) {
        w.handed.fetch_add(1);
        dos_wake(&w.handed, 1);
    }
}

void warm_worker(void*) {
    Warm& w = g_warm;
    const size_t count = w.paths.size();
    while (!w.stop.load()) {
        size_t k = w.claim.load();
        if (k >= count) return;
        if (k < w.consumed.load() + WARM_AHEAD) {
            if (w.claim.compare_exchange_weak(k, k + 1)) warm_list(w, k);
            continue;
        }
        const uint32_t bell = w.bell.load();
        // Looked at again after the bell is read: a caller that made room
        // since rang it, and the sleep returns at once.
        if (!w.stop.load() && w.claim.load() >= w.consumed.load() + WARM_AHEAD) dos_sleep_on(&w.bell, bell);
    }
}

WarmSlot& warm_wait(Warm& w, size_t k) {
    WarmSlot& slot = w.slots[k % WARM_AHEAD];
    while (slot.filled.load(std::memory_order_acquire) != k + 1) {
        const uint32_t handed = w.handed.load();
        w.waiting.store(k + 1);
        if (slot.filled.load() != k + 1) dos_sleep_on(&w.handed, handed);
        w.waiting.store(0);
    }
    return slot;
}

// A child of fork has none of the workers (the pool forgets its own).
void warm_forget() { g_warm.started = false; }

// At the end of the program: the workers are stopped before the list they
// read goes.
void warm_quit() { dos_warm_stop(); }

}  // namespace

void dos_warm_stop() {
    Warm& w = g_warm;
    if (!w.started) return;
    w.stop.store(true);
    w.bell.fetch_add(1);
    dos_wake(&w.bell, INT32_MAX);
    dos_pool_stop(&w.job);
    w.started = false;
    for (WarmSlot& slot : w.slots) {
        slot.filled.store(0);
        slot.listing = DosListing{};
    }
    w.paths.clear();
}

void dos_warm_folders(std::vector<std::string> paths) {
    static const unsigned cores = dos_usable_cores();
    Warm& w = g_warm;
    dos_warm_stop();
    if (cores < 2 || paths.empty()) return;
    w.paths = std::move(paths);
    w.claim.store(0);
    w.consumed.store(0);
    w.stop.store(false);
    w.waiting.store(0);
    w.job.run = warm_worker;
    w.job.context = nullptr;
    w.started = true;
    const unsigned want = static_cast<unsigned>(std::min<size_t>(w.paths.size(), WARM_THREADS));
    // As many as the pool has; with none the caller reads every folder itself.
    if (dos_pool_want(&w.job, want) == 0) {
        dos_pool_stop(&w.job);
        w.started = false;
        w.paths.clear();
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
    while (g_wait_for_workers && (claimed = w.claim.load()) <= k) sched_yield();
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
    w.bell.fetch_add(1);
    dos_wake(&w.bell, INT32_MAX);
    return taken;
}

void dos_fault_listings_wait_for_workers(bool on) { g_wait_for_workers = on; }

void dos_fault_reset_warm() { g_wait_for_workers = false; }
