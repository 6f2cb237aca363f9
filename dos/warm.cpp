// Folder listings read ahead on other cores.
//
//   dos_warm_folders   reads folders ahead of the caller's searches
//
// On a card just put in, every folder read waits for the device, and a
// media scan reads a few hundred folders one after another.  The folders
// the caller is about to search are read here first, several at once, and
// what is read is thrown away: the caller's own read of each then finds it
// in the kernel's cache.  The caller's searches read the folders as they
// always do, so what they see is unchanged; a folder read here that
// changes before the caller comes to it is simply read again.
//
// The threads end when the list is done; the next list, and the end of the
// program, first stop and join those of the last one.  With one core there
// are none: a warm cache gains nothing from them.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_internal.h"

namespace {

constexpr unsigned WARM_THREADS = 8;
constexpr size_t WARM_BUFFER = 32768;

struct Warm {
    std::vector<std::string> paths;  // not changed while threads run
    std::atomic<size_t> next;        // the next path not yet taken
    std::atomic<bool> stop;
    pthread_t threads[WARM_THREADS];
    unsigned started;
};

Warm g_warm;

void* warm_worker(void*) {
    Warm& w = g_warm;
    alignas(8) char buffer[WARM_BUFFER];
    while (!w.stop.load()) {
        const size_t k = w.next.fetch_add(1);
        if (k >= w.paths.size()) break;
        const int fd = ::open(w.paths[k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;  // the caller's own read meets whatever is wrong
        while (!w.stop.load() && ::getdents64(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
    return nullptr;
}

void warm_join() {
    Warm& w = g_warm;
    w.stop.store(true);
    for (unsigned i = 0; i < w.started; ++i) pthread_join(w.threads[i], nullptr);
    w.started = 0;
}

// A child of fork has none of the threads.
void warm_forget() { g_warm.started = 0; }

}  // namespace

void dos_warm_folders(std::vector<std::string> paths) {
    static const unsigned cores = dos_usable_cores();
    Warm& w = g_warm;
    warm_join();
    if (cores < 2 || paths.empty()) return;
    static bool hooks = false;
    if (!hooks) {
        std::atexit(warm_join);
        pthread_atfork(nullptr, nullptr, warm_forget);
        hooks = true;
    }
    w.paths = std::move(paths);
    w.next.store(0);
    w.stop.store(false);
    const unsigned want = w.paths.size() < WARM_THREADS ? static_cast<unsigned>(w.paths.size()) : WARM_THREADS;
    const sigset_t old = dos_threads_begin();
    // As many as can be made; with none the caller reads every folder cold.
    for (; w.started < want; ++w.started) {
        if (pthread_create(&w.threads[w.started], nullptr, warm_worker, nullptr) != 0) break;
    }
    dos_threads_end(old);
}
