// The layer's one pool of worker threads.
//
//   dos_pool_want   workers asked to join a job
//   dos_pool_stop   a job taken off, once its workers are out
//   dos_pool_step_out, dos_pool_step_in   a worker asleep in a job, not holding up its stop
//
// The read-ahead of a search's files and of folders, and the spread reads
// of a file (spread.cpp), run as jobs here, with one hand-over: a job is
// posted with the number of workers it wants; an idle worker takes one of
// those (a count brought down by compare-and-swap, so no more join than
// were wanted), runs the job until it returns, and looks again.  Nobody polls: a worker with no job sleeps
// on g_pool.bell, which changes whenever a job wants more; a stop sleeps
// on the job's count of workers inside until the last one leaves.
// Workers are made as they are first wanted and kept until the program
// ends: the media scans run hundreds of jobs in turn.
#include "dos/pool.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <climits>
#include <cstdlib>

#include "dos/threads.h"

namespace {

constexpr unsigned POOL_WORKERS = 32;  // the files' 24 and the folders' 8 at once
constexpr int POOL_JOBS = 5;  // two lanes of files, the folders, a spread, writes behind

struct Pool {
    std::atomic<DosPoolJob*> jobs[POOL_JOBS];  // posted jobs, nullptr where none
    std::atomic<uint32_t> bell;                // changes when a job wants workers
    // Workers in a job's run, or about to be: those that are not may
    // take what is wanted.  Counted in before a ticket is tried, so that a
    // want never takes a worker that has just taken another's for free.
    std::atomic<uint32_t> busy;
    std::atomic<bool> quit;
    pthread_t workers[POOL_WORKERS];
    unsigned started;  // the program's own thread alone changes it
    bool hooks;
};

Pool g_pool;

// Joins a job that wants a worker; false when none does.
bool pool_join_one() {
    Pool& p = g_pool;
    for (std::atomic<DosPoolJob*>& posted : p.jobs) {
        DosPoolJob* job = posted.load();
        if (job == nullptr) continue;
        // Counted in before the ticket is taken: a stop that has set
        // wanted to 0 waits for this worker, which then takes none.
        job->inside.fetch_add(1);
        p.busy.fetch_add(1);
        int32_t wanted = job->wanted.load();
        while (wanted > 0 && !job->wanted.compare_exchange_weak(wanted, wanted - 1)) {
        }
        if (wanted > 0) job->run(job->context);
        p.busy.fetch_sub(1);
        if (job->inside.fetch_sub(1) == 1) dos_wake(&job->inside, INT_MAX);
        if (wanted > 0) return true;
    }
    return false;
}

void* pool_worker(void*) {
    Pool& p = g_pool;
    for (;;) {
        const uint32_t bell = p.bell.load();
        if (p.quit.load()) return nullptr;
        if (pool_join_one()) continue;
        // A job posted since bell was read changed it: no sleep then.
        if (!p.quit.load()) dos_sleep_on(&p.bell, bell);
    }
}

// At the end of the program, once the jobs' owners have stopped them.
void pool_quit() {
    Pool& p = g_pool;
    p.quit.store(true);
    p.bell.fetch_add(1);
    dos_wake(&p.bell, INT_MAX);
    for (unsigned i = 0; i < p.started; ++i) pthread_join(p.workers[i], nullptr);
    p.started = 0;
}

// A child of fork has none of the workers: it makes its own when it wants.
void pool_forget() {
    Pool& p = g_pool;
    p.started = 0;  // the ids name the parent's threads: never joined
    p.busy.store(0);
    for (std::atomic<DosPoolJob*>& posted : p.jobs) {
        DosPoolJob* job = posted.exchange(nullptr);
        if (job == nullptr) continue;
        job->posted = false;
        job->wanted.store(0);
        job->inside.store(0);
    }
}

}  // namespace

unsigned dos_pool_want(DosPoolJob* job, uint32_t more) {
    Pool& p = g_pool;
    if (!p.hooks) {
        // One heap for every thread: the workers make folder listings that
        // the program's thread frees, and a heap of each worker's own would
        // keep what it once held, some ten megabytes over a library of
        // large folders, where the program's memory stays flat.
        mallopt(M_ARENA_MAX, 1);
        std::atexit(pool_quit);
        pthread_atfork(nullptr, nullptr, pool_forget);
        p.hooks = true;
    }
    if (!job->posted) {
        for (std::atomic<DosPoolJob*>& posted : p.jobs) {
            if (posted.load() != nullptr) continue;
            posted.store(job);
            job->posted = true;
            break;
        }
        if (!job->posted) return 0;  // more jobs than the pool holds at once: not so in the layer
    }
    if (more == 0) return p.started;
    job->wanted.fetch_add(static_cast<int32_t>(more));
    p.bell.fetch_add(1);
    dos_wake(&p.bell, static_cast<int>(more));
    // Workers are made for what is wanted in all the jobs beyond the
    // workers not busy (asleep, or about to look at the jobs again).
    uint32_t wanted = 0;
    for (std::atomic<DosPoolJob*>& posted : p.jobs) {
        const DosPoolJob* other = posted.load();
        const int32_t w = other == nullptr ? 0 : other->wanted.load();
        wanted += w > 0 ? static_cast<uint32_t>(w) : 0;
    }
    const uint32_t busy = p.busy.load();
    const uint32_t free = p.started > busy ? p.started - busy : 0;
    if (wanted > free && p.started < POOL_WORKERS) {
        unsigned want = p.started + (wanted - free);
        if (want > POOL_WORKERS) want = POOL_WORKERS;
        const sigset_t old = dos_threads_begin();
        for (; p.started < want; ++p.started) {
            if (pthread_create(&p.workers[p.started], nullptr, pool_worker, nullptr) != 0) break;
        }
        dos_threads_end(old);
    }
    return p.started;
}

void dos_pool_step_out(DosPoolJob* job) {
    // Workers step out whenever they run dry: only a stop is woken.
    if (job->inside.fetch_sub(1) == 1 && job->stopping.load()) dos_wake(&job->inside, INT_MAX);
}

void dos_pool_step_in(DosPoolJob* job) { job->inside.fetch_add(1); }

void dos_pool_stop(DosPoolJob* job) {
    Pool& p = g_pool;
    job->wanted.store(0);
    if (job->posted) {
        for (std::atomic<DosPoolJob*>& posted : p.jobs) {
            if (posted.load() == job) posted.store(nullptr);
        }
        job->posted = false;
    }
    // Set before inside is read: a worker that steps out after that read
    // sees it and wakes this stop.
    job->stopping.store(true);
    for (uint32_t n = job->inside.load(); n != 0; n = job->inside.load()) dos_sleep_on(&job->inside, n);
    job->stopping.store(false);
}
