// The block cache's transfers.
//
//   dos_transfer_start   hands a read or a write of a block to another thread
//   dos_transfer_done    whether a transfer handed over has finished
//   dos_transfer_wait    waits until it has
//   dos_transfer_run     does one on the caller's thread
//
// The files behind the block cache (the work file, the indexes, the lists)
// are the ones this run writes, and they stay in the kernel's cache: a
// transfer is a copy of 8 KB through the kernel, a few microseconds.  A
// thread that sleeps while it has nothing to do must be woken for each
// one, and the wake-up and the sleep cost the caller more than the copy:
// with the reads and writes of the ordering pass on other cores, a run of
// 200,000 songs took a quarter longer, and more CPU, than with every
// transfer on the caller's thread.  So none is handed over: the cache does
// each one itself, at once, and its pending list stays empty.
#include <cerrno>

#include "dos/dos_internal.h"

void dos_transfer_run(DosTransfer* t) {
    t->result = t->write ? dos_host_pwrite(t->fd, t->data, t->length, t->at)
                         : dos_host_pread(t->fd, t->data, t->length, t->at);
    t->error = t->result < 0 ? errno : 0;
}

bool dos_transfer_available() { return false; }

bool dos_transfer_start(DosTransfer*) { return dos_transfer_available(); }

bool dos_transfer_done(const DosTransfer* t) { return t->done.load(std::memory_order_acquire) != 0; }

void dos_transfer_wait(const DosTransfer* t) {
    while (!dos_transfer_done(t)) dos_sleep_on(&t->done, 0);
}
