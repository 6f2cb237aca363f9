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
// once every worker in it has left run (the owner has told run to return).
void dos_pool_stop(DosPoolJob* job);
