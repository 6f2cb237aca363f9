// Lyrics files read ahead, for the search whose files the
// program opens one after another (dos_find_read_ahead).
//
//   dos_ahead_start, dos_ahead_stop   a search's files read ahead, and no more
//   dos_ahead_take                    one of them, taken by the caller
//   dos_find_close_later              a descriptor closed by a worker
//
// Workers take the items in order, each into the slot of its number
// modulo AHEAD_SLOTS, at most AHEAD_SLOTS beyond the item the caller
// opened last; the caller takes an item's slot when it opens it and passes
// over the slots of items it did not open.  The opened descriptor goes to the caller's handle, so
// every later read of the file is the caller's own.  The workers also
// close the files the caller is done with: a close costs the caller more
// than the hand-over, except while it would wait for a file: it then
// closes them itself, and opens the files after it no worker has taken.
//
// On a card just put in, each file waits for the device, and a device
// serves many reads at once: enough workers keep that many files in flight
// (a warm library costs each of them a few microseconds a file, and the
// ones not needed sleep).  Nobody looks again and again: a worker with no
// room ahead, or no item left, sleeps on its lane's bell, and the caller
// rings it once a quarter of the slots has come free, not at every file;
// a caller that comes to an item still being read sleeps on the lane's handed
// until its worker is done.  With one core there are no workers: they
// would only take turns with the caller.
//
// Workers pay only where the device keeps the caller waiting.  A search
// begins with the caller opening and reading its files itself, each timed
// (a file in the kernel's cache takes a few microseconds, one on a card
// just put in hundreds): only once files come slowly are the workers woken,
// from the next file on, and the searches after it are read ahead from
// their first file while the workers' own reads stay slow.  A run whose
// library is in the cache so never starts a worker.
//
// One search is read ahead at a time, by workers of the layer's pool
// (dos/pool.cpp), made as first wanted and kept: the media scans read
// hundreds of folders in turn.  Between searches the workers are back in
// the pool, and a new search asks for as many as the last one needed.
// The end of a search waits only for the workers still opening its files:
// one asleep is counted out of the job while it sleeps (dos_pool_step_out),
// and one that wakes in a later round leaves without looking at the lane.
// On a busy machine, waiting for every sleeper to be woken and leave cost
// a time slice of whatever held its core at each folder's end (100,000
// songs: 0.10-0.15 s of the program's thread).
//
// A device kept busy only within each search would idle at every folder
// boundary: the last files drain, the next folder is read, and its first
// files wait their turn.  So on a slow device, once the workers have
// nearly all of a search's files, find.cpp guesses the next search (the
// same pattern in the next folder of the parent's open search) into
// dos_search_guesses, and its files are begun in a second lane, with its
// own slots, while the caller still takes the last files of the first;
// the first lane's workers with nothing left move to it.  The caller's
// own search of that folder takes the lane over when it found the same
// entries, and the workers go on reading the guess's listing, the same
// names in the same order; a search that found anything else drops the
// guess and closes what was opened for it.
// (The kernel's submission ring, driven from the caller's thread, took a
// third less CPU time, but a cold library of 100,000 to 200,000 songs
// took 8-13% longer, and a third longer on a busy machine: each file's
// read waited for the caller to take in its open, where workers keep the
// device busy while the caller is elsewhere.)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/find_internal.h"
#include "dos/host.h"
#include "dos/pool.h"
#include "dos/threads.h"
#include "dos/warm.h"

namespace {

constexpr size_t AHEAD_SLOTS = 128;
constexpr size_t AHEAD_CLOSES = 64;
// Files in flight at most in one lane: a local disk serves more reads at
// once than a card, and a worker not needed sleeps.
constexpr unsigned AHEAD_WORKERS = 24;
constexpr size_t AHEAD_RING_AT = AHEAD_SLOTS / 4;  // free slots that wake sleepers
// A file opened and read in longer than this came from the device, not
// from the kernel's cache.
constexpr int64_t AHEAD_SLOW_NS = 40000;
// Slow files among the caller's own that wake the workers: one alone may
// be the caller preempted on a busy machine.
constexpr uint32_t AHEAD_SLOW_FILES = 2;
// Fast files in a row after which a slow one is forgotten.
constexpr uint32_t AHEAD_FAST_RUN = 64;
// Fast files in a row after which one worker takes over the opens of a
// search with at least AHEAD_WARM_LEFT files left: even from the kernel's
// cache an open, a read and a close cost the caller more than taking a
// file a worker opened, and one worker keeps ahead of it there.
constexpr uint32_t AHEAD_WARM_AFTER = 16;
constexpr size_t AHEAD_WARM_LEFT = 64;
// Workers that files from the kernel's cache may keep busy: past two or
// three, each open and close of another thread waits on the process's
// table of descriptors, and the system time grows faster than the files
// come (100,000 songs warm: 16 workers took 1.2-1.5 s of system time).
constexpr unsigned AHEAD_WARM_WORKERS = 3;
// Files of a search not yet taken by a worker when the next search is
// guessed: its folder is read meanwhile, so that the workers find the
// guess's files when they run out of the first's.
constexpr size_t AHEAD_GUESS_LEFT = 128;

struct AheadSlot {
    std::atomic<size_t> filled;  // item number + 1 once its result is here; 0 before
    bool fetched;  // false: the item was not opened here (the caller opens it)
    int fd;        // -1 once taken, or when the open failed
    int error;     // errno of a failed open
    int32_t length;  // bytes read, or -1 when the read failed
    uint8_t bytes[DOS_READ_AHEAD_SIZE];
};

struct Ahead {
    std::atomic<DosSearch*> search;  // the search read ahead, or nullptr
    std::atomic<bool> stop;        // the search's read-ahead is ending
    std::atomic<uint32_t> round;   // changes at every stop: a worker asleep across one leaves
    std::atomic<size_t> claim;     // the next item not yet taken by a worker or the caller
    std::atomic<size_t> consumed;  // items below this are the caller's, taken or passed over
    AheadSlot slots[AHEAD_SLOTS];
    // Descriptors to close (dos_find_close_later): the caller puts, any
    // worker takes; what is left at the end of the search the caller closes.
    std::atomic<int> closes[AHEAD_CLOSES];
    std::atomic<size_t> closes_put;
    std::atomic<size_t> closes_taken;
    std::atomic<uint32_t> bell;      // changes when sleeping workers are to look again
    std::atomic<uint32_t> sleepers;  // workers asleep on bell, or about to be
    DosHandOver hand;                // filled slots the caller waits for (item number + 1)
    bool caller_waited;              // since sleepers were last woken
    std::atomic<bool> leave;         // workers with no item left go back to the pool
    std::atomic<int64_t> fetch_ns;   // time the workers spent on the search's files
    std::atomic<uint32_t> fetches;   // and how many they fetched
    std::atomic<uint32_t> slow_fetches;  // of which took longer than AHEAD_SLOW_NS
    DosPoolJob job;  // the workers' share, in the layer's pool
};

// Two lanes: the search read ahead, and beside it the guess of the next
// one, whose files the workers begin while the caller is still taking
// the last files of the first.  The lane of a search is the one it
// began in or took over from the guess.
constexpr uint8_t AHEAD_LANES = 2;
Ahead g_lanes[AHEAD_LANES];

struct AheadShared {
    unsigned wake;    // how many to wake at a ring
    bool slow;        // the last search's files came slowly: read ahead at once
    bool always;      // read ahead from the first file (a test's switch)
    bool all_slow;    // every file the caller opens counts as slow (a test's switch)
    int pending;      // the lane of the guess no search has taken over yet; -1 for none
    DosGuessCounts counts;
};

AheadShared g_ahead = {0, false, false, false, -1, {}};

// A worker woken waits before it looks again (a test's switch; workers read it).
std::atomic<bool> g_wake_late{false};

// Whether the item is opened ahead: a file whose Linux name is its shown
// name, the one the caller will ask for.
bool ahead_fits(const DosListing& l, uint32_t ref) {
    const uint8_t flags = dos_listing_entry(l, ref)[0];
    return (flags & DOS_LISTING_KIND_MASK) == DOS_KIND_FILE && (flags & (DOS_LISTING_OWN_SHOWN | DOS_LISTING_FOLLOWED)) == 0;
}

void ahead_fetch(Ahead& a, DosSearch* s, size_t k) {
    AheadSlot& slot = a.slots[k % AHEAD_SLOTS];
    const uint32_t ref = s->items[k];
    slot.fetched = false;
    slot.fd = -1;
    slot.length = -1;
    if (ahead_fits(s->listing, ref)) {
        const int64_t began = dos_clock_ns();
        slot.fetched = true;
        const int fd = dos_host_open_read_at(s->dir_fd, dos_listing_linux_name(s->listing, ref));
        slot.error = fd < 0 ? errno : 0;
        slot.fd = fd;
        if (fd >= 0) {
            const int64_t r = dos_host_pread_once(fd, slot.bytes, DOS_READ_AHEAD_SIZE, 0);
            slot.length = r < 0 ? -1 : static_cast<int32_t>(r);
        }
        const int64_t took = dos_clock_ns() - began;
        a.fetch_ns.fetch_add(took, std::memory_order_relaxed);
        a.fetches.fetch_add(1, std::memory_order_relaxed);
        if (took > AHEAD_SLOW_NS) a.slow_fetches.fetch_add(1, std::memory_order_relaxed);
    }
    dos_hand_over(&a.hand, &slot.filled, k + 1);
}

// Closes one descriptor the caller handed over; false when none waits.
bool ahead_close_one(Ahead& a) {
    size_t k = a.closes_taken.load();
    if (k >= a.closes_put.load()) return false;
    // Read before the claim: the caller puts into this slot again only once
    // the claim has moved past it, and then this claim fails.
    const int fd = a.closes[k % AHEAD_CLOSES].load();
    if (a.closes_taken.compare_exchange_strong(k, k + 1)) dos_host_close(fd);
    return true;
}

// Items a worker may take now.
size_t ahead_room(const Ahead& a, size_t items) {
    const size_t claim = a.claim.load();
    const size_t end = std::min(items, a.consumed.load() + AHEAD_SLOTS);
    return end > claim ? end - claim : 0;
}

size_t ahead_closes_waiting(const Ahead& a) { return a.closes_put.load() - a.closes_taken.load(); }

void ahead_work(Ahead& a, DosSearch* s, uint32_t round) {
    const size_t items = s->items.size();
    while (!a.stop.load()) {
        if (ahead_closes_waiting(a) >= AHEAD_CLOSES / 2 && ahead_close_one(a)) continue;
        size_t k = a.claim.load();
        if (k < items && k < a.consumed.load() + AHEAD_SLOTS) {
            if (a.claim.compare_exchange_weak(k, k + 1)) ahead_fetch(a, s, k);
            continue;
        }
        // With every item taken, or no room ahead, the worker closes what
        // the caller handed over, and then sleeps until there is room;
        // once the guess's lane wants workers, one with no item left goes
        // to it instead.
        if (ahead_close_one(a)) continue;
        if (k >= items && a.leave.load()) return;
        const uint32_t bell = a.bell.load();
        a.sleepers.fetch_add(1);
        // Looked at again after counting in: a caller that made room
        // before seeing the sleeper is seen here.
        if (!a.stop.load() && !(k >= items && a.leave.load()) && ahead_room(a, items) == 0 &&
            ahead_closes_waiting(a) == 0) {
            // Asleep, out of the job: the search may end and its tables go
            // meanwhile, so a worker that wakes in another round leaves
            // without looking at them.
            dos_pool_step_out(&a.job);
            dos_sleep_on(&a.bell, bell);
            if (g_wake_late.load(std::memory_order_relaxed)) {
                const timespec late = {0, 2000000};
                ::nanosleep(&late, nullptr);
            }
            dos_pool_step_in(&a.job);
            if (a.round.load() != round) {
                a.sleepers.fetch_sub(1);
                return;
            }
        }
        a.sleepers.fetch_sub(1);
    }
}

// A worker of the pool in the search read ahead in the lane `context`.
void ahead_job(void* context) {
    Ahead& a = *static_cast<Ahead*>(context);
    const uint32_t round = a.round.load();
    DosSearch* s = a.search.load();
    if (s != nullptr) ahead_work(a, s, round);
}

bool ahead_fetches_slow(const Ahead& a);

// The result of item k, once a worker that took it has put it there.
// (Waiting for the few items after it as well, to be woken less often,
// lost on a busy device: the caller then waits for the slowest of them.)
AheadSlot& ahead_wait(Ahead& a, DosSearch* s, size_t k) {
    AheadSlot& slot = a.slots[k % AHEAD_SLOTS];
    // While the files come from the kernel's cache, the caller is faster
    // than the workers and catches up with them.  Before it sleeps it then
    // closes what it handed over itself: every close it makes while it
    // would wait is one the workers need not (100,000 songs: some 5,500
    // sleeps, 75-100 ms, came down to under 200).  Then it opens the next
    // files no worker has taken yet, as a worker would: on a busy machine
    // the workers lose their cores, and the caller in step behind them
    // waited for nearly every file.  From a device, a close or a file of
    // its own would keep it from the one it waits for: on the slow card
    // the run took 12% longer.
    if (slot.filled.load(std::memory_order_acquire) != k + 1 && !ahead_fetches_slow(a)) {
        while (slot.filled.load(std::memory_order_acquire) != k + 1 && ahead_close_one(a)) {
        }
        const size_t items = s->items.size();
        while (slot.filled.load(std::memory_order_acquire) != k + 1) {
            size_t j = a.claim.load();
            if (j >= items || j >= a.consumed.load() + AHEAD_SLOTS) break;
            if (a.claim.compare_exchange_weak(j, j + 1)) ahead_fetch(a, s, j);
        }
    }
    if (dos_wait_handed(&a.hand, &slot.filled, k + 1)) a.caller_waited = true;
    return slot;
}

// Whether the workers' files of this search come from the device: most
// of them slow (a few slow ones are workers preempted on a busy machine),
// or until a few have been fetched, what the last search found.
bool ahead_fetches_slow(const Ahead& a) {
    const uint32_t fetches = a.fetches.load(std::memory_order_relaxed);
    if (fetches < 4 * AHEAD_SLOW_FILES) return g_ahead.slow;
    return 2 * a.slow_fetches.load(std::memory_order_relaxed) > fetches;
}

// After the caller moved consumed on: sleeping workers are woken once
// enough slots are free for them, or the last items are, or enough
// descriptors wait to be closed.  How many are woken follows the caller:
// each time it had to wait for a file since the last ring, twice as many
// as the last time while the workers' files come slowly (a cold device),
// one more up to AHEAD_WARM_WORKERS while they come from the kernel's
// cache, and one fewer each time it had not (a warm library, where one or
// two workers keep ahead and waking more costs them more than the files).
void ahead_ring(Ahead& a, size_t items) {
    const uint32_t sleepers = a.sleepers.load();
    const int32_t wanted = a.job.wanted.load();
    const uint32_t in_job = a.job.inside.load() + static_cast<uint32_t>(wanted > 0 ? wanted : 0);
    const unsigned most = ahead_fetches_slow(a) ? AHEAD_WORKERS : AHEAD_WARM_WORKERS;
    if (sleepers == 0 && in_job >= most) return;
    const size_t room = ahead_room(a, items);
    const size_t left = items - std::min(items, a.claim.load());
    size_t wake = 0;
    unsigned& wanted_wake = g_ahead.wake;
    if (room > 0 && room >= std::min(AHEAD_RING_AT, left)) {
        if (!a.caller_waited) {
            wanted_wake = std::max(1u, wanted_wake - 1);
        } else if (ahead_fetches_slow(a)) {
            wanted_wake = std::min(2 * wanted_wake, AHEAD_WORKERS);
        } else {
            wanted_wake = std::min(wanted_wake + 1, AHEAD_WARM_WORKERS);
        }
        a.caller_waited = false;
        wake = std::min<size_t>(room, wanted_wake);
    }
    if (wake == 0 && ahead_closes_waiting(a) >= AHEAD_CLOSES / 2) wake = 1;
    // Those asleep in the search first; then those not woken for it yet.
    const size_t in_search = std::min<size_t>(wake, sleepers);
    if (in_search > 0) {
        a.bell.fetch_add(1);
        dos_wake(&a.bell, static_cast<int>(in_search));
    }
    // The pool makes workers only once that many are wanted.
    const size_t more = std::min<size_t>(wake - in_search, most - std::min(in_job, most));
    if (more > 0) dos_pool_want(&a.job, static_cast<uint32_t>(more));
}

// At the end of the program: the workers are stopped before the tables
// they read go.
void ahead_quit() {
    dos_ahead_guess_drop();
    for (DosSearch& s : dos_searches) dos_ahead_stop(&s);
}

// A child of fork has none of the workers (the pool forgets its own).
void ahead_forget_workers() {
    for (Ahead& a : g_lanes) {
        a.search.store(nullptr);
        a.sleepers.store(0);
        a.hand.waiting.store(0);
    }
    for (DosSearch& s : dos_searches) s.ahead = false;
    for (DosSearch& g : dos_search_guesses) g.ahead = false;
    g_ahead.pending = -1;
}

}  // namespace

namespace {

void ahead_stop_workers(Ahead& a) {
    a.stop.store(true);
    a.search.store(nullptr);
    a.round.fetch_add(1);
    a.bell.fetch_add(1);
    dos_wake(&a.bell, INT32_MAX);
    dos_pool_stop(&a.job);
    for (size_t k = a.closes_taken.load(); k < a.closes_put.load(); ++k) dos_host_close(a.closes[k % AHEAD_CLOSES].load());
    a.closes_taken.store(a.closes_put.load());
    // What was opened for items the caller never came to.
    const size_t end = a.claim.load();
    for (size_t k = a.consumed.load(); k < end; ++k) {
        AheadSlot& slot = a.slots[k % AHEAD_SLOTS];
        if (slot.filled.load() == k + 1 && slot.fd >= 0) dos_host_close(slot.fd);
    }
}

// The guess of the lane freed, once no worker reads it.
void ahead_guess_free(uint8_t lane) {
    DosSearch& g = dos_search_guesses[lane];
    if (g_ahead.pending == lane) g_ahead.pending = -1;
    if (g.dir_fd >= 0) dos_host_close(g.dir_fd);
    g.dir_fd = -1;
    g.used = false;
    g.ahead = false;
    g.listing = DosListing{};
    g.items = DosListingRefs{};
    g.linux_folder.clear();
}

}  // namespace

void dos_ahead_stop(DosSearch* s) {
    s->probing = false;
    if (!s->ahead) return;
    Ahead& a = g_lanes[s->lane];
    ahead_stop_workers(a);
    s->ahead = false;
    // A search that took over a guess's files leaves the guess's listing
    // and folder unread from now on.
    if (dos_search_guesses[s->lane].used && g_ahead.pending != s->lane) ahead_guess_free(s->lane);
    // The next search is read ahead at once only while the device stays
    // slow: once its files are in the kernel's cache the caller is faster
    // on its own.
    const uint32_t fetches = a.fetches.load();
    if (fetches >= 4 * AHEAD_SLOW_FILES) {
        g_ahead.slow = a.fetch_ns.load() / fetches > AHEAD_SLOW_NS;
        dos_warm_files_came_slowly(g_ahead.slow);
    }
}

namespace {

// Hands the items of s from `from` on to the workers of the lane; false
// when no worker could be made (the caller then opens every file itself).
bool ahead_begin(DosSearch* s, size_t from, uint8_t lane) {
    static bool no_threads = false;
    Ahead& a = g_lanes[lane];
    if (g_ahead.wake == 0) g_ahead.wake = 1;
    if (no_threads) return false;
    for (AheadSlot& slot : a.slots) slot.filled.store(0);
    a.consumed.store(from);
    a.claim.store(from);
    a.stop.store(false);
    a.leave.store(false);
    a.fetch_ns.store(0);
    a.fetches.store(0);
    a.slow_fetches.store(0);
    s->probing = false;
    s->ahead = true;
    s->lane = lane;
    a.search.store(s);
    a.job.run = ahead_job;
    a.job.context = &a;
    // As many as the last search needed; the rest join when rung.
    if (!g_ahead.slow) g_ahead.wake = std::min(g_ahead.wake, AHEAD_WARM_WORKERS);
    if (dos_pool_want(&a.job, g_ahead.wake) == 0) {
        no_threads = true;  // none could be made: not tried again for every folder
        s->ahead = false;
        a.search.store(nullptr);
        dos_pool_stop(&a.job);
        return false;
    }
    static bool hooks = false;
    if (!hooks) {
        // After the pool's own: run before it at the end.
        std::atexit(ahead_quit);
        pthread_atfork(nullptr, nullptr, ahead_forget_workers);
        hooks = true;
    }
    return true;
}

// The lane for a search about to be read ahead: the one the guess does
// not use.
uint8_t ahead_free_lane() { return g_ahead.pending >= 0 ? static_cast<uint8_t>(1 - g_ahead.pending) : 0; }

// Item k opened and read by the caller itself, as a worker would, and
// timed: files that come slowly wake the workers for the items after it;
// a run of fast ones in a large search wakes one.
int16_t ahead_probe(DosSearch* s, size_t k, DosListedOpen* out) {
    const uint32_t ref = s->items[k];
    if (!ahead_fits(s->listing, ref)) return 0;
    const int64_t began = dos_clock_ns();
    const int fd = dos_host_open_read_at(s->dir_fd, dos_listing_linux_name(s->listing, ref));
    const int error = errno;
    if (fd >= 0) {
        const int64_t r = dos_host_pread_once(fd, out->ahead, DOS_READ_AHEAD_SIZE, 0);
        out->fd = fd;
        out->ahead_length = r < 0 ? -1 : static_cast<int32_t>(r);
    }
    if (dos_clock_ns() - began > AHEAD_SLOW_NS || g_ahead.all_slow) {
        s->fast_run = 0;
        if (++s->slow_files >= AHEAD_SLOW_FILES && k + 1 < s->items.size()) ahead_begin(s, k + 1, ahead_free_lane());
    } else if (++s->fast_run >= AHEAD_FAST_RUN) {
        s->slow_files = 0;
    } else if (s->fast_run == AHEAD_WARM_AFTER && s->items.size() - (k + 1) >= AHEAD_WARM_LEFT) {
        g_ahead.wake = 1;
        ahead_begin(s, k + 1, ahead_free_lane());
    }
    if (fd >= 0) return 1;
    errno = error;
    return -1;
}

}  // namespace

int16_t dos_ahead_take(DosSearch* s, size_t k, DosListedOpen* out) {
    if (!s->ahead) return s->probing ? ahead_probe(s, k, out) : 0;
    Ahead& a = g_lanes[s->lane];
    size_t from = a.consumed.load();
    if (k < from) return 0;
    // Items from here on are the caller's: no worker takes one below k + 1.
    size_t claimed = a.claim.load();
    while (claimed <= k && !a.claim.compare_exchange_weak(claimed, k + 1)) {
    }
    for (; from < k && from < claimed; ++from) {  // passed over: closed
        AheadSlot& slot = ahead_wait(a, s, from);
        if (slot.fd >= 0) dos_host_close(slot.fd);
    }
    int16_t result = 0;
    if (k < claimed) {
        AheadSlot& slot = ahead_wait(a, s, k);
        if (slot.fetched && slot.fd >= 0) {
            out->fd = slot.fd;
            out->ahead_length = slot.length;
            if (slot.length > 0) std::memcpy(out->ahead, slot.bytes, static_cast<size_t>(slot.length));
            result = 1;
        } else if (slot.fetched) {
            errno = slot.error;
            result = -1;
        }
    }
    a.consumed.store(k + 1);
    ahead_ring(a, s->items.size());
    return result;
}

void dos_ahead_start(DosSearch* s) {
    static const unsigned cores = dos_usable_cores();
    if (cores < 2) return;
    for (DosSearch& other : dos_searches) dos_ahead_stop(&other);  // one search at a time
    if (g_ahead.slow || g_ahead.always) {
        ahead_begin(s, s->next, ahead_free_lane());
        return;
    }
    s->probing = true;
    s->slow_files = 0;
    s->fast_run = 0;
}

DosSearch* dos_ahead_wants_guess(const DosSearch* s) {
    if (!s->ahead || g_ahead.pending >= 0) return nullptr;
    const uint8_t lane = static_cast<uint8_t>(1 - s->lane);
    const Ahead& a = g_lanes[s->lane];
    if (dos_search_guesses[lane].used || a.claim.load() + AHEAD_GUESS_LEFT < s->items.size()) return nullptr;
    return ahead_fetches_slow(a) || g_ahead.always ? &dos_search_guesses[lane] : nullptr;
}

void dos_ahead_guess(const DosSearch* s) {
    const uint8_t lane = static_cast<uint8_t>(1 - s->lane);
    // Workers of the search's lane with no file left go to the guess's.
    Ahead& current = g_lanes[s->lane];
    current.leave.store(true);
    current.bell.fetch_add(1);
    dos_wake(&current.bell, INT32_MAX);
    if (ahead_begin(&dos_search_guesses[lane], 0, lane)) {
        g_ahead.pending = lane;
    } else {
        ahead_guess_free(lane);
    }
}

void dos_ahead_guess_drop() {
    if (g_ahead.pending < 0) return;
    const uint8_t lane = static_cast<uint8_t>(g_ahead.pending);
    ahead_stop_workers(g_lanes[lane]);
    ++g_ahead.counts.dropped;
    ahead_guess_free(lane);
}

bool dos_ahead_adopt(DosSearch* s) {
    if (g_ahead.pending < 0) return false;
    for (DosSearch& other : dos_searches) {
        if (&other != s) dos_ahead_stop(&other);
    }
    const DosSearch& g = dos_search_guesses[g_ahead.pending];
    bool same = g.linux_folder == s->linux_folder && g.listing.dev == s->listing.dev && g.items.size() == s->items.size();
    for (size_t k = 0; same && k < g.items.size(); ++k) {
        const uint8_t* mine = dos_listing_entry(g.listing, g.items[k]);
        const uint8_t* theirs = dos_listing_entry(s->listing, s->items[k]);
        same = mine[0] == theirs[0] && std::strcmp(dos_listing_linux_name(g.listing, g.items[k]),
                                                   dos_listing_linux_name(s->listing, s->items[k])) == 0;
    }
    if (!same) {
        dos_ahead_guess_drop();
        return false;
    }
    // The workers go on reading the guess's own listing and folder, the
    // same entries as the search's: the search takes them by number.
    s->probing = false;
    s->ahead = true;
    s->lane = static_cast<uint8_t>(g_ahead.pending);
    g_ahead.pending = -1;
    ++g_ahead.counts.handed;
    return true;
}

DosGuessCounts dos_ahead_guess_counts() { return g_ahead.counts; }

const DosSearch* dos_ahead_guess_waiting() { return g_ahead.pending < 0 ? nullptr : &dos_search_guesses[g_ahead.pending]; }

void dos_fault_read_ahead_at_once(bool on) { g_ahead.always = on; }

void dos_fault_files_come_slowly(bool on) { g_ahead.all_slow = on; }

void dos_fault_wake_read_ahead_late(bool on) { g_wake_late.store(on); }

void dos_fault_reset_ahead() {
    dos_ahead_guess_drop();
    g_ahead.always = false;
    g_ahead.all_slow = false;
    g_wake_late.store(false);
}

bool dos_find_close_later(int fd) {
    // Into the lane read ahead last: the guess's while one waits.
    Ahead* lane = nullptr;
    if (g_ahead.pending >= 0) {
        lane = &g_lanes[g_ahead.pending];
    } else {
        for (Ahead& other : g_lanes) {
            if (other.search.load() != nullptr) lane = &other;
        }
    }
    if (lane == nullptr) return false;  // no search whose end closes what is left
    Ahead& a = *lane;
    const size_t put = a.closes_put.load();
    if (put - a.closes_taken.load() >= AHEAD_CLOSES) return false;
    a.closes[put % AHEAD_CLOSES].store(fd);
    a.closes_put.store(put + 1);
    if (put + 1 - a.closes_taken.load() == AHEAD_CLOSES / 2) ahead_ring(a, 0);
    return true;
}
