// The kernel's submission ring (io_uring) for the read-ahead of a search's
// files (dos/ring.cpp): many files opened and read at once from the
// program's own thread, with no thread of the program's to wait for them.
#pragma once

#include <cstddef>
#include <cstdint>

// What a completion is of (dos_ring_reap).
enum DosRingStep : uint8_t {
    DOS_RING_OPEN = 0,   // res: the descriptor, or -errno
    DOS_RING_READ = 1,   // res: bytes read, or -errno
    DOS_RING_CLOSE = 3,  // only a failed close completes
};

// Makes the ring once; false where the kernel refuses it (no io_uring, a
// seccomp filter, kernel.io_uring_disabled, an old kernel without the
// steps used here, or dos_fault_no_ring), and the caller reads ahead on
// threads instead.  A child of fork makes its own.
bool dos_ring_ready();
// Queues the open of name in dir_fd for reading (an ordinary descriptor,
// closed on exec), and the read of the first n bytes of an open file into
// bytes; their completions carry tag.  False when the queue is full.
bool dos_ring_open(int dir_fd, const char* name, uint64_t tag);
bool dos_ring_read(int fd, uint8_t* bytes, uint32_t n, uint64_t tag);
// Queues the close of a descriptor; false when the queue is full.
bool dos_ring_close(int fd);
// Hands what is queued to the kernel; with wait, sleeps until at least one
// completion is there.  Whether anything is queued and not yet handed over:
void dos_ring_submit(bool wait);
bool dos_ring_queued();
// Calls done(context, tag, step, res) for each completion there now, and
// returns how many there were.
size_t dos_ring_reap(void (*done)(void* context, uint64_t tag, DosRingStep step, int32_t res), void* context);

// With on true, the ring is taken as refused by the kernel from the next
// search on: files are read ahead on threads.
void dos_fault_no_ring(bool on);
// The ring's reads of files of this Linux name (nullptr: none) fail with
// EIO, as a failing device's would (the name is kept, not copied).
void dos_fault_ring_read_fails(const char* linux_name);
