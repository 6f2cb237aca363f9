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
// one at a time anyway); reads go to two others.  The cache decides what
// each transfer is and keeps the block out of every other use while it is
// under way: nothing here looks at the bytes.
//
// Workers with nothing to do look for more for a moment and then sleep
// until a transfer comes: a caller handing one over makes a system call
// only when a worker sleeps.  At the end of the program the workers finish
// what they hold, as a write made on the caller's thread would have reached
// the file.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dos/dos_internal.h"

namespace {

constexpr uint32_t RING = 1024;  // more than the cache has blocks
constexpr unsigned WRITERS = 1;
constexpr unsigned READERS = 2;
constexpr unsigned WORKERS = WRITERS + READERS;
// A worker that runs dry looks again for a while before it sleeps: during
// the ordering pass the next transfer comes within microseconds, and
// waking a sleeper costs the caller a system call.  While the lists are
// written, a block comes every few dozen songs, and the worker sleeps
// between them rather than take a core from the scan.
constexpr auto IDLE_SPIN = std::chrono::microseconds(20);
constexpr auto NAP = std::chrono::microseconds(20);
// A caller waiting for a transfer looks for about as long as one takes.
constexpr auto WAIT_SPIN = std::chrono::microseconds(50);

using Clock = std::chrono::steady_clock;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr size_t LINE = 64;  // each on a cache line of its own: the caller
                             // writes head, workers write tail and sleepers

// Handed over at head, taken at tail.  Only the cache's thread puts.
struct Queue {
    std::atomic<DosTransfer*> ring[RING];
    alignas(LINE) std::atomic<uint32_t> head;
    alignas(LINE) std::atomic<uint32_t> tail;
    alignas(LINE) std::atomic<uint32_t> bell;      // changes when a transfer comes for a sleeper
    alignas(LINE) std::atomic<unsigned> sleepers;  // its workers asleep on bell, or about to be
};

struct Workers {
    Queue writes;
    Queue reads;
    std::atomic<bool> quit;
    pthread_t threads[WORKERS];
    unsigned started;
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
            job->done.store(true, std::memory_order_release);
            continue;
        }
        if (w.quit.load()) return nullptr;
        const Clock::time_point dry = Clock::now();
        bool came = false;
        // Looked at every few dozen pauses only: the caller writes the
        // queue's head, and each look takes that line from it.
        for (unsigned spin = 1; !came; ++spin) {
            for (int i = 0; i < 32; ++i) cpu_relax();
            came = !empty(*q);
            if (spin % 16 == 0 && Clock::now() - dry > IDLE_SPIN) break;
        }
        if (came) continue;
        const uint32_t bell = q->bell.load();
        q->sleepers.fetch_add(1);
        // Looked at again after counting in: a caller that put a transfer
        // before seeing the sleeper is seen here.
        if (empty(*q) && !w.quit.load()) q->bell.wait(bell);
        q->sleepers.fetch_sub(1);
    }
}

// At the end of the program, once the workers have finished what they hold.
void quit_workers() {
    Workers& w = g_workers;
    w.quit.store(true);
    for (Queue* q : {&w.writes, &w.reads}) {
        q->bell.fetch_add(1);
        q->bell.notify_all();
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
    if (w.started == WORKERS) return true;
    if (w.unavailable) return false;
    if (std::thread::hardware_concurrency() < 2) {
        w.unavailable = true;
        return false;
    }
    static bool hooks = false;
    if (!hooks) {
        std::atexit(quit_workers);
        pthread_atfork(nullptr, nullptr, forget_workers);
        hooks = true;
    }
    const sigset_t old = dos_threads_begin();
    w.quit.store(false);
    for (; w.started < WORKERS; ++w.started) {
        Queue* q = w.started < WRITERS ? &w.writes : &w.reads;
        // Thread creation can fail (a limit on threads): the transfers are
        // then the caller's, as on one core.
        if (pthread_create(&w.threads[w.started], nullptr, worker, q) != 0) break;
    }
    dos_threads_end(old);
    if (w.started < WORKERS) {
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
    t->done.store(false, std::memory_order_relaxed);
    const uint32_t head = q.head.load(std::memory_order_relaxed);
    q.ring[head % RING].store(t, std::memory_order_relaxed);
    q.head.store(head + 1);
    if (q.sleepers.load() > 0) {
        q.bell.fetch_add(1);
        q.bell.notify_one();
    }
    return true;
}

bool dos_transfer_done(const DosTransfer* t) { return t->done.load(std::memory_order_acquire); }

void dos_transfer_wait(const DosTransfer* t) {
    if (dos_transfer_done(t)) return;
    const Clock::time_point from = Clock::now();
    for (unsigned spin = 1; !dos_transfer_done(t); ++spin) {
        cpu_relax();
        if (spin % 64 == 0 && Clock::now() - from > WAIT_SPIN) break;
    }
    while (!dos_transfer_done(t)) std::this_thread::sleep_for(NAP);
}
