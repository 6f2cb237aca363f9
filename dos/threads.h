// Threads of the layer (system.cpp): how they are made, how many, and the
// one way a thread with nothing to do waits.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Signals stay with the caller's thread: threads made between these two
// calls take none.  dos_threads_begin returns the mask to give back.
sigset_t dos_threads_begin();
void dos_threads_end(const sigset_t& old);
// The cores this process may run on (its affinity, not the machine's
// count): workers are sized from them, and with one there are none.
unsigned dos_usable_cores();
// A thread with nothing to do sleeps on a word until another changes it
// and wakes it: dos_sleep_on returns at once when the word is no longer
// `seen`; dos_wake wakes up to `count` sleepers.
void dos_sleep_on(std::atomic<uint32_t>* word, uint32_t seen);
void dos_wake(std::atomic<uint32_t>* word, int count);
// A slot's result handed from the worker that fills it to the one caller
// that may wait for it: the worker stores the slot's filled word, then
// looks whether the caller waits for that value; the caller says what it
// waits for before it looks at the slot again.  One of the two always sees
// the other, so a filled slot never leaves the caller asleep.
struct DosHandOver {
    std::atomic<uint32_t> handed;  // changes when a worker fills a slot the caller waits for
    std::atomic<size_t> waiting;   // the filled value the caller sleeps for; 0 when none
};
void dos_hand_over(DosHandOver* h, std::atomic<size_t>* filled, size_t value);
// Returns once *filled is value; true when the caller had to sleep for it.
bool dos_wait_handed(DosHandOver* h, const std::atomic<size_t>* filled, size_t value);
// Nanoseconds of a monotonic clock: how long a host call took, by which
// the read-aheads tell a device from the kernel's cache.
int64_t dos_clock_ns();
