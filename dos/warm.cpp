// Folder listings read ahead on other cores.
//
//   dos_warm_folders   the folders the caller is about to search, in order
//   dos_warm_opened    the caller's own open of a folder, timed
//
// On a card just put in, every folder read waits for the device, and a
// media scan reads a few hundred folders one after another.  The folders
// the caller is about to search are read here first, several at once, and
// what is read is thrown away: the caller's own read of each then finds it
// in the kernel's cache.  The caller's searches read the folders as they
// always do, so what they see is unchanged; a folder read here that
// changes before the caller comes to it is simply read again.
//
// Threads are made only where the device keeps the caller waiting.  A
// list waits until the caller's own opens of its folders come slowly (a
// folder in the cache opens in a few microseconds, one on a card just put
// in takes hundreds), and the threads time their reads.  A list is read
// ahead at once while the last one's reads were slow, or the files of the
// last search read ahead came slowly.  The first list waits too: on a
// card just put in that costs the caller one folder's wait, and a library
// in the cache is not listed twice (100,000 songs: 4% less CPU time).  The threads end when the list is done;
// the next list, and the end of the program, first stop and join those of
// the last one.  The threads are workers of the layer's pool (dos/pool.cpp),
// the same as read a search's files ahead.  With one core there are none.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos/host.h"
#include "dos/pool.h"
#include "dos/threads.h"
#include "dos/warm.h"

namespace {

constexpr unsigned WARM_THREADS = 8;
constexpr size_t WARM_BUFFER = 32768;
// A folder opened in longer than this came from the device.
constexpr int64_t WARM_SLOW_NS = 40000;
// Folders read whole (opened and listed) in longer than this on average,
// for each and for each byte of their entries, came from the device: one
// of a thousand names (32 KB of entries) in the kernel's cache takes about
// 450 us with the threads all at work, from the device 1.5 ms and more.
constexpr int64_t WARM_SLOW_READ_NS = 300000;
constexpr int64_t WARM_SLOW_BYTE_NS = 20;
// Slow opens that start the threads.  Folders of one parent tend to have
// their inodes side by side on the device, so that only the first open of
// a cold list waits for it: one is enough (on a busy machine it may be the
// caller preempted, and then the threads cost a few reads of cached folders).
constexpr unsigned WARM_SLOW_OPENS = 1;

struct Warm {
    std::vector<std::string> paths;  // not changed while threads run
    std::atomic<size_t> next;        // the next path not yet taken
    std::atomic<bool> stop;
    size_t caller_at;     // paths below this the caller has opened
    unsigned slow_opens;  // the caller's slow opens of paths in the list
    bool slow;            // the last list's folders came slowly: read ahead at once
    bool files_slow;      // the last search's files came slowly: the same
    std::atomic<int64_t> read_ns;  // the threads' time spent reading folders
    std::atomic<uint32_t> reads;   // and how many they read
    std::atomic<int64_t> bytes;    // and the bytes of entries they listed
    DosPoolJob job;  // the threads' share, in the layer's pool
    bool started;    // the list is being read ahead
};

Warm g_warm = {{}, {}, {}, 0, 0, false, false, {}, {}, {}, {}, false};

int64_t warm_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void warm_worker(void*) {
    Warm& w = g_warm;
    alignas(8) uint8_t buffer[WARM_BUFFER];
    while (!w.stop.load()) {
        const size_t k = w.next.fetch_add(1);
        if (k >= w.paths.size()) break;
        const int64_t began = warm_now();
        const int fd = dos_host_open_folder(w.paths[k].c_str());
        if (fd < 0) continue;  // the caller's own read meets whatever is wrong
        for (long got; !w.stop.load() && (got = dos_host_read_folder(fd, buffer, sizeof buffer)) > 0;) {
            w.bytes.fetch_add(got, std::memory_order_relaxed);
        }
        dos_host_close(fd);
        w.read_ns.fetch_add(warm_now() - began, std::memory_order_relaxed);
        w.reads.fetch_add(1, std::memory_order_relaxed);
    }
}

void warm_join() {
    Warm& w = g_warm;
    w.stop.store(true);
    if (!w.started) return;
    dos_pool_stop(&w.job);
    const uint32_t reads = w.reads.load();
    if (reads >= 4) w.slow = w.read_ns.load() > reads * WARM_SLOW_READ_NS + w.bytes.load() * WARM_SLOW_BYTE_NS;
    w.started = false;
}

// A child of fork has none of the threads (the pool forgets its own).
void warm_forget() { g_warm.started = false; }

// Threads for the paths from `from` on.
void warm_start(size_t from) {
    Warm& w = g_warm;
    if (from >= w.paths.size()) return;
    w.next.store(from);
    w.stop.store(false);
    w.read_ns.store(0);
    w.reads.store(0);
    w.bytes.store(0);
    const size_t left = w.paths.size() - from;
    const unsigned want = left < WARM_THREADS ? static_cast<unsigned>(left) : WARM_THREADS;
    w.job.run = warm_worker;
    // As many as the pool has; with none the caller reads every folder cold.
    w.started = true;
    if (dos_pool_want(&w.job, want) == 0) {
        dos_pool_stop(&w.job);
        w.started = false;
        return;
    }
    static bool hooks = false;
    if (!hooks) {
        // After the pool's own: run before it at the end.
        std::atexit(warm_join);
        pthread_atfork(nullptr, nullptr, warm_forget);
        hooks = true;
    }
}

// The last part of a path, and its length.
const char* warm_last_part(const char* path, size_t* length) {
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/') --n;
    size_t at = n;
    while (at > 0 && path[at - 1] != '/') --at;
    *length = n - at;
    return path + at;
}

}  // namespace

void dos_warm_folders(std::vector<std::string> paths) {
    static const unsigned cores = dos_usable_cores();
    Warm& w = g_warm;
    warm_join();
    w.paths.clear();
    w.caller_at = 0;
    w.slow_opens = 0;
    if (cores < 2 || paths.empty()) return;
    w.paths = std::move(paths);
    if (w.slow || w.files_slow) warm_start(0);
}

void dos_warm_opened(const char* linux_folder, int64_t began_ns) {
    Warm& w = g_warm;
    if (w.started || w.caller_at >= w.paths.size()) return;
    if (warm_now() - began_ns <= WARM_SLOW_NS) return;
    // Which folder of the list it is, looking from the caller's last one:
    // the caller searches them in the list's order, and the paths differ
    // in their last part alone.
    size_t length = 0;
    const char* last = warm_last_part(linux_folder, &length);
    for (size_t k = w.caller_at; k < w.paths.size(); ++k) {
        size_t other_length = 0;
        const char* other = warm_last_part(w.paths[k].c_str(), &other_length);
        if (other_length != length || std::memcmp(other, last, length) != 0) continue;
        w.caller_at = k + 1;
        if (++w.slow_opens >= WARM_SLOW_OPENS) warm_start(k + 1);
        return;
    }
}

int64_t dos_warm_clock() { return warm_now(); }

void dos_warm_files_came_slowly(bool slow) { g_warm.files_slow = slow; }
