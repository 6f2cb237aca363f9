// The layer's one pool of worker threads (dos/pool.cpp), shared by the
// read-ahead of a search's files and of folders, and by spread reads.
#pragma once

#include <atomic>
#include <cstdint>

// A job several workers run at once: each that joins it calls run(context)
// and is back in the pool once run returns.  Jobs live as long as the
// program (a worker may look at one that has just been stopped).
struct DosPoolJob {
    void (*run)(void* context);
    void* context;
    std::atomic<int32_t> wanted;   // workers still to join it
    std::atomic<uint32_t> inside;  // workers in run, or about to be
    std::atomic<bool> stopping;    // a stop waits for inside to come to 0
    bool posted;                   // in the pool's list (the caller's thread alone)
};

// From the program's own thread only.  Asks for `more` workers to join job
// (posting it when it is not yet), waking idle ones and making new ones as
// needed; returns how many workers the pool has, 0 when none could be made
// (the caller then does the work itself).  The first call also sets the
// pool to end with the program, after the stops of the jobs' owners set up
// after it.
unsigned dos_pool_want(DosPoolJob* job, uint32_t more);
// Takes job off the pool: no worker joins it from now on, and this returns
// once every worker in it has left run (the owner has told run to return)
// or sleeps there stepped out.
void dos_pool_stop(DosPoolJob* job);
// From a worker in job's run, about to sleep there and to read nothing of
// what its job works on until it wakes: counted out, it does not hold up a
// stop (which would otherwise wait for it to be woken and leave: on a busy
// machine, a time slice of whatever took its core).  Counted in again once
// awake, it looks whether its job was stopped before it reads anything else.
void dos_pool_step_out(DosPoolJob* job);
void dos_pool_step_in(DosPoolJob* job);
