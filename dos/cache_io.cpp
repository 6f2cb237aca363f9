// The block cache's transfers on other cores.
//
//   dos_transfer_start   hands a read or a write of a block to a worker
//   dos_transfer_done    whether a transfer handed over has finished
//   dos_transfer_wait    waits until it has
//   dos_transfer_run     does one on the caller's thread
//
// The catalogue's ordering pass enters up to a million title keys into an
// index many times the size of the cache: nearly every key reads its leaf
// from the file and sends a changed leaf back to make room, two 8 KB copies
// through the kernel for every song, and the lists are written block by
// block.  The copies are moved to other cores.  Writes go to one worker, in
// the order they were handed over (the file system takes one file's writes
// one at a time anyway); reads go to two others (one on two cores).  The cache decides what
// each transfer is and keeps the block out of every other use while it is
// under way: nothing here looks at the bytes.
//
// A worker with nothing to do sleeps until a transfer comes, and the
// cache's thread waiting for a transfer sleeps until it is done: neither
// looks again and again.  A hand-over makes a system call only when the
// worker sleeps, and a finished transfer only when the cache's thread
// waits for it.  With one core the workers would only take turns with the
// caller: there are none, and every transfer is the caller's.  At the end
// of the program the workers finish what they hold, as a write made on the
// caller's thread would have reached the file.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "dos/dos_internal.h"

namespace {

constexpr uint32_t RING = 1024;  // more than the cache has blocks
constexpr unsigned WRITERS = 1;
constexpr unsigned READERS = 2;
constexpr unsigned WORKERS = WRITERS + READERS;

constexpr size_t LINE = 64;  // each on a cache line of its own: the caller
                             // writes head, workers write tail and sleepers

// Handed over at head, taken at tail.  Only the cache's thread puts.
struct Queue {
    std::atomic<DosTransfer*> ring[RING];
    alignas(LINE) std::atomic<uint32_t> head;
    alignas(LINE) std::atomic<uint32_t> tail;
    alignas(LINE) std::atomic<uint32_t> bell;      // changes when a transfer comes for a sleeper
    alignas(LINE) std::atomic<uint32_t> sleepers;  // its workers asleep on bell, or about to be
};

struct Workers {
    Queue writes;
    Queue reads;
    std::atomic<bool> quit;
    pthread_t threads[WORKERS];
    unsigned started;
    unsigned wanted;   // the writer, and one reader or two
    bool unavailable;  // one core, or no thread could be made: all on the caller
};

Workers g_workers;

DosTransfer* take(Queue& q) {
    uint32_t t = q.tail.load();
    while (t != q.head.load()) {
        // Read before the claim: the slot is put into again only once the
        // head has gone round past it, and by then this claim fails.
        DosTransfer* job = q.ring[t % RING].load();
        if (q.tail.compare_exchange_weak(t, t + 1)) return job;
    }
    return nullptr;
}

bool empty(const Queue& q) { return q.tail.load() == q.head.load(); }

void* worker(void* queue) {
    Queue* q = static_cast<Queue*>(queue);
    Workers& w = g_workers;
    for (;;) {
        if (DosTransfer* job = take(*q)) {
            dos_transfer_run(job);
            job->done.store(1);
            // Looked at after done is set, as the waiter sets waiting
            // before it looks at done: one of the two sees the other.
            if (job->waiting.load() != 0) dos_wake(&job->done, 1);
            continue;
        }
        if (w.quit.load()) return nullptr;
        const uint32_t bell = q->bell.load();
        q->sleepers.fetch_add(1);
        // Looked at again after counting in: a caller that put a transfer
        // before seeing the sleeper is seen here.
        if (empty(*q) && !w.quit.load()) dos_sleep_on(&q->bell, bell);
        q->sleepers.fetch_sub(1);
    }
}

// At the end of the program, once the workers have finished what they hold.
void quit_workers() {
    Workers& w = g_workers;
    w.quit.store(true);
    for (Queue* q : {&w.writes, &w.reads}) {
        q->bell.fetch_add(1);
        dos_wake(&q->bell, INT32_MAX);
    }
    for (unsigned i = 0; i < w.started; ++i) pthread_join(w.threads[i], nullptr);
    w.started = 0;
}

// A child of fork has none of the workers, and nothing in hand (the cache
// waits for its transfers before a fork): it starts its own.
void forget_workers() {
    Workers& w = g_workers;
    w.started = 0;
    for (Queue* q : {&w.writes, &w.reads}) {
        q->head.store(0);
        q->tail.store(0);
        q->sleepers.store(0);
    }
}

bool start_workers() {
    Workers& w = g_workers;
    if (w.started != 0 && w.started == w.wanted) return true;
    if (w.unavailable) return false;
    const unsigned cores = dos_usable_cores();
    if (cores < 2) {
        w.unavailable = true;
        return false;
    }
    // Two cores: the caller and a worker of each kind.
    w.wanted = cores == 2 ? WRITERS + 1 : WORKERS;
    static bool hooks = false;
    if (!hooks) {
        std::atexit(quit_workers);
        pthread_atfork(nullptr, nullptr, forget_workers);
        hooks = true;
    }
    const sigset_t old = dos_threads_begin();
    w.quit.store(false);
    for (; w.started < w.wanted; ++w.started) {
        Queue* q = w.started < WRITERS ? &w.writes : &w.reads;
        // Thread creation can fail (a limit on threads): the transfers are
        // then the caller's, as on one core.
        if (pthread_create(&w.threads[w.started], nullptr, worker, q) != 0) break;
    }
    dos_threads_end(old);
    if (w.started < w.wanted) {
        quit_workers();
        w.unavailable = true;
        return false;
    }
    return true;
}

}  // namespace

void dos_transfer_run(DosTransfer* t) {
    t->result = t->write ? dos_host_pwrite(t->fd, t->data, t->length, t->at)
                         : dos_host_pread(t->fd, t->data, t->length, t->at);
    t->error = t->result < 0 ? errno : 0;
}

bool dos_transfer_start(DosTransfer* t) {
    if (!start_workers()) return false;
    Workers& w = g_workers;
    Queue& q = t->write ? w.writes : w.reads;
    t->done.store(0, std::memory_order_relaxed);
    t->waiting.store(0, std::memory_order_relaxed);
    const uint32_t head = q.head.load(std::memory_order_relaxed);
    q.ring[head % RING].store(t, std::memory_order_relaxed);
    q.head.store(head + 1);
    if (q.sleepers.load() > 0) {
        q.bell.fetch_add(1);
        dos_wake(&q.bell, 1);
    }
    return true;
}

bool dos_transfer_done(const DosTransfer* t) { return t->done.load(std::memory_order_acquire) != 0; }

void dos_transfer_wait(const DosTransfer* t) {
    if (dos_transfer_done(t)) return;
    t->waiting.store(1);
    while (!dos_transfer_done(t)) dos_sleep_on(&t->done, 0);
    t->waiting.store(0);
}
