// The kernel's submission ring for the read-ahead of a search's files.
//
//   dos_ring_ready                   the ring, made once, or false
//   dos_ring_open, dos_ring_read     a file's two steps
//   dos_ring_close                   a descriptor's close
//   dos_ring_submit, dos_ring_reap   to the kernel, and back
//
// Each file takes two steps: its open, and once the open has given its
// descriptor, the read of its first bytes.  (Linking the two through the
// ring's own table of descriptors saves the caller that turn, but the
// kernel's workers then queue on the ring's lock for every file: twice the
// CPU of the plain steps, cold.)  A file in the kernel's cache is done
// inside the submitting call; one on a card just put in is opened by the
// kernel's own workers, at most RING_WORKERS at once, and read without
// any.  Closes complete only when they fail.
#include "dos/ring.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace {

constexpr unsigned RING_ENTRIES = 512;
// The kernel's workers for opens and reads that wait for the device: as
// many as a local disk rewards (32 threads reach its floor).
constexpr unsigned RING_WORKERS = 32;

struct Ring {
    io_uring ring;
    bool tried;
    bool made;
    bool refused;  // dos_fault_no_ring
    const char* failing;   // dos_fault_ring_read_fails
    uint64_t failing_tag;  // tag + 1 of the chain of that name queued last
};

Ring g_ring;

uint64_t ring_data(uint64_t tag, DosRingStep step) { return tag << 2 | step; }

void ring_forget();

bool ring_make() {
    Ring& r = g_ring;
    static bool hooks = false;
    if (!hooks) {
        pthread_atfork(nullptr, nullptr, ring_forget);
        hooks = true;
    }
    if (io_uring_queue_init(RING_ENTRIES, &r.ring, 0) != 0) return false;
    bool usable = false;
    if (io_uring_probe* probe = io_uring_get_probe_ring(&r.ring)) {
        usable = io_uring_opcode_supported(probe, IORING_OP_OPENAT) && io_uring_opcode_supported(probe, IORING_OP_READ) &&
                 io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        io_uring_free_probe(probe);
    }
    if (!usable) {
        io_uring_queue_exit(&r.ring);
        return false;
    }
    unsigned workers[2] = {RING_WORKERS, RING_WORKERS};
    io_uring_register_iowq_max_workers(&r.ring, workers);  // a bound only: without it the kernel's own
    return true;
}

// A child of fork shares the parent's ring: it lets go of it and makes its
// own when it reads ahead.
void ring_forget() {
    Ring& r = g_ring;
    if (r.made) io_uring_queue_exit(&r.ring);
    r.made = false;
    r.tried = false;
}

io_uring_sqe* ring_sqe() { return io_uring_get_sqe(&g_ring.ring); }

}  // namespace

bool dos_ring_ready() {
    Ring& r = g_ring;
    if (r.refused) return false;
    if (!r.tried) {
        r.tried = true;
        r.made = ring_make();
    }
    return r.made;
}

bool dos_ring_open(int dir_fd, const char* name, uint64_t tag) {
    io_uring_sqe* open = ring_sqe();
    if (open == nullptr) return false;
    if (g_ring.failing != nullptr && std::strcmp(name, g_ring.failing) == 0) g_ring.failing_tag = tag + 1;
    io_uring_prep_openat(open, dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    open->user_data = ring_data(tag, DOS_RING_OPEN);
    return true;
}

bool dos_ring_read(int fd, uint8_t* bytes, uint32_t n, uint64_t tag) {
    io_uring_sqe* read = ring_sqe();
    if (read == nullptr) return false;
    io_uring_prep_read(read, fd, bytes, n, 0);
    read->user_data = ring_data(tag, DOS_RING_READ);
    return true;
}

bool dos_ring_close(int fd) {
    io_uring_sqe* close = ring_sqe();
    if (close == nullptr) return false;
    io_uring_prep_close(close, fd);
    close->flags |= IOSQE_CQE_SKIP_SUCCESS;
    close->user_data = ring_data(0, DOS_RING_CLOSE);
    return true;
}

void dos_ring_submit(bool wait) {
    io_uring& ring = g_ring.ring;
    int r;
    do {
        r = wait ? io_uring_submit_and_wait(&ring, 1) : io_uring_submit(&ring);
    } while (r == -EINTR);
}

bool dos_ring_queued() { return io_uring_sq_ready(&g_ring.ring) > 0; }

size_t dos_ring_reap(void (*done)(void* context, uint64_t tag, DosRingStep step, int32_t res), void* context) {
    io_uring& ring = g_ring.ring;
    io_uring_cqe* cqe;
    unsigned head;
    size_t seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
        const DosRingStep step = static_cast<DosRingStep>(cqe->user_data & 3);
        const uint64_t tag = cqe->user_data >> 2;
        int32_t res = cqe->res;
        if (step == DOS_RING_READ && res >= 0 && g_ring.failing_tag == tag + 1) res = -EIO;
        done(context, tag, step, res);
        ++seen;
    }
    io_uring_cq_advance(&ring, static_cast<unsigned>(seen));
    return seen;
}

void dos_fault_no_ring(bool on) { g_ring.refused = on; }

void dos_fault_ring_read_fails(const char* linux_name) {
    g_ring.failing = linux_name;
    g_ring.failing_tag = 0;
}
