// Clock, keyboard, standard output, Ctrl-C.
//
//   dos_clock_ms                          milliseconds since the start
//   dos_clock_ns                          a monotonic clock for timing host calls
//   dos_read_key                          one key without echo
//   dos_print                             text to standard output
//   dos_break_install, dos_break_pending, dos_break_raise
//   dos_threads_*, dos_usable_cores       threads of the layer, and how many
//   dos_sleep_on, dos_wake                a thread asleep until woken
//
// Signal handlers only note the signal; the program looks at the note at
// its own pace and ends through dos_break_raise, so the terminal is put back
// by ordinary code and the caller still sees the signal as the cause of the
// end.
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/threads.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

uint64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

const uint64_t g_start_ms = monotonic_ms();

volatile sig_atomic_t g_break = 0;
bool g_break_installed = false;

void note_signal(int sig) { g_break = sig; }

constexpr int KEY_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The requests to end that the program cleans up after: Ctrl-C, SIGTERM, a
// terminal that went away (SIGHUP), and a reader of its output that is
// gone ("titlar | head -3": SIGPIPE, the write then fails with EPIPE).
constexpr int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

bool is_break_signal(int sig) {
    for (int b : BREAK_SIGNALS) {
        if (b == sig) return true;
    }
    return false;
}

}  // namespace

uint32_t dos_clock_ms() { return static_cast<uint32_t>(monotonic_ms() - g_start_ms); }

void dos_print(const char* text) {
    // Nowhere to write to: the text is lost, as on DOS.
    dos_host_write_all(1, text, std::strlen(text));
}

int16_t dos_read_key() {
    // While the terminal is raw, every signal that would end the process is
    // only noted, so the terminal can be put back before anything else.
    struct sigaction old_actions[sizeof KEY_SIGNALS / sizeof KEY_SIGNALS[0]];
    struct sigaction note{};
    note.sa_handler = note_signal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0;  // no SA_RESTART: a signal ends the wait
    const sig_atomic_t break_before = g_break;
    if (break_before != 0) return -1;

    termios saved{};
    const bool tty = ::isatty(0) == 1 && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        for (size_t i = 0; i < sizeof KEY_SIGNALS / sizeof KEY_SIGNALS[0]; ++i) {
            ::sigaction(KEY_SIGNALS[i], &note, &old_actions[i]);
        }
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // stopping here would leave the terminal raw
        ::tcsetattr(0, TCSAFLUSH, &raw);
    }
    // The break signals stay blocked except inside ppoll, which lets them in
    // and waits in one step: a break that comes just before the wait still
    // ends it.
    sigset_t breaks;
    sigset_t old_mask;
    sigemptyset(&breaks);
    for (int sig : KEY_SIGNALS) sigaddset(&breaks, sig);
    ::sigprocmask(SIG_BLOCK, &breaks, &old_mask);
    sigset_t wait_mask = old_mask;
    for (int sig : KEY_SIGNALS) sigdelset(&wait_mask, sig);
    int16_t key = -1;
    while (g_break == 0) {
        pollfd pf{0, POLLIN, 0};
        const int ready = ::ppoll(&pf, 1, nullptr, &wait_mask);
        if (ready < 0 && errno == EINTR) continue;  // the loop looks at g_break
        if (ready < 0 || (pf.revents & (POLLIN | POLLHUP)) == 0) break;  // no input to wait on
        unsigned char c = 0;
        const ssize_t r = ::read(0, &c, 1);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r == 1) key = c;
        break;  // a key, or the end of the input
    }
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (tty) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        const int sig = g_break;
        for (size_t i = 0; i < sizeof KEY_SIGNALS / sizeof KEY_SIGNALS[0]; ++i) {
            ::sigaction(KEY_SIGNALS[i], &old_actions[i], nullptr);
        }
        if (sig != 0) {
            key = -1;
            // A signal the program did not ask to be told of ends it now,
            // with the terminal already put back, as its own action would.
            struct sigaction was{};
            for (size_t i = 0; i < sizeof KEY_SIGNALS / sizeof KEY_SIGNALS[0]; ++i) {
                if (KEY_SIGNALS[i] == sig) was = old_actions[i];
            }
            const bool ours = g_break_installed && is_break_signal(sig) && was.sa_handler != SIG_IGN;
            if (!ours) {
                g_break = 0;
                if (was.sa_handler == SIG_DFL) dos_break_raise(sig);
                if (was.sa_handler != SIG_IGN) ::raise(sig);
            }
        }
    }
    return g_break != 0 ? int16_t{-1} : key;
}

void dos_break_install() {
    struct sigaction note{};
    note.sa_handler = note_signal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0;  // no SA_RESTART: a break ends a wait for a key
    for (int sig : BREAK_SIGNALS) {
        // A signal the caller chose to ignore (nohup, a shell's trap) stays ignored.
        struct sigaction was{};
        ::sigaction(sig, nullptr, &was);
        if (sig != SIGINT && sig != SIGTERM && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &note, nullptr);
    }
    g_break_installed = true;
}

int dos_break_pending() { return g_break; }

void dos_break_raise(int signal_number) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal_number, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

sigset_t dos_threads_begin() {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    return old;
}

void dos_threads_end(const sigset_t& old) { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

int64_t dos_clock_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

unsigned dos_usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // More cores than a cpu_set_t holds: the machine's count will do.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

void dos_sleep_on(std::atomic<uint32_t>* word, uint32_t seen) {
    // Returns early on a signal or a spurious wake: callers look again.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void dos_wake(std::atomic<uint32_t>* word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void dos_hand_over(DosHandOver* h, std::atomic<size_t>* filled, size_t value) {
    filled->store(value);
    if (h->waiting.load() == value) {
        h->handed.fetch_add(1);
        dos_wake(&h->handed, 1);
    }
}

bool dos_wait_handed(DosHandOver* h, const std::atomic<size_t>* filled, size_t value) {
    bool slept = false;
    while (filled->load(std::memory_order_acquire) != value) {
        const uint32_t handed = h->handed.load();
        h->waiting.store(value);
        if (filled->load() != value) dos_sleep_on(&h->handed, handed);
        h->waiting.store(0);
        slept = true;
    }
    return slept;
}
