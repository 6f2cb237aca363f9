// Many reads of one file at once: the writing pass of the lists gathers
// the records of a batch in file order, one read for each run of records
// close together, and a large catalogue's records lie apart, one read
// each.  The program's own thread would spend most of that pass waiting
// in those reads; the layer's workers make them while it writes the
// batch before, and it takes the reads left at the end.
//
//   dos_read_spread_begin   the reads begun by the pool's workers
//   dos_read_spread_end     the rest read here, every read done
//
// Reads are taken by number from one counter, so each is made once, by
// whoever comes first; each reader has a buffer of its own for the bytes
// until they are delivered.
#include "dos/dos.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/pool.h"
#include "dos/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

// Readers beside the caller: past a few, reads from the kernel's cache
// wait on one another's locks more than they gain.
constexpr uint32_t SPREAD_WORKERS = 4;

struct Spread {
    int fd;  // -1: every read is the caller's, through dos_read
    int16_t handle;
    const DosSpreadRead* reads;
    uint32_t n;
    DosSpreadDeliver deliver;
    void* context;
    std::atomic<uint32_t> next;   // the first read nobody has taken
    std::atomic<uint32_t> seats;  // buffers handed to workers so far
    bool begun;
    DosPoolJob job;
};

Spread g_spread;
// One buffer per reader; the caller's is the first.
uint8_t g_buffers[SPREAD_WORKERS + 1][DOS_SPREAD_MOST];

void read_all_from(Spread& s, uint8_t* buffer) {
    for (uint32_t i = s.next.fetch_add(1); i < s.n; i = s.next.fetch_add(1)) {
        const DosSpreadRead& r = s.reads[i];
        const uint32_t length = std::min(r.length, DOS_SPREAD_MOST);
        int64_t got = -1;
        if (s.fd >= 0) {
            got = dos_host_pread(s.fd, buffer, length, r.offset);
        } else if (dos_seek(s.handle, r.offset) >= 0) {
            got = dos_read(s.handle, buffer, length);
        }
        s.deliver(s.context, i, buffer, static_cast<int32_t>(got));
    }
}

void spread_job(void* context) {
    Spread& s = *static_cast<Spread*>(context);
    const uint32_t seat = s.seats.fetch_add(1) + 1;
    if (seat > SPREAD_WORKERS) return;
    read_all_from(s, g_buffers[seat]);
}

}  // namespace

void dos_read_spread_begin(int16_t handle, const DosSpreadRead* reads, uint32_t n, DosSpreadDeliver deliver,
                           void* context) {
    Spread& s = g_spread;
    DosHandle* f = dos_file_of(handle);
    s.handle = handle;
    s.reads = reads;
    s.n = n;
    s.deliver = deliver;
    s.context = context;
    s.next.store(0);
    s.seats.store(0);
    s.fd = -1;
    s.begun = false;
    // Held writes go in first: the workers read the file itself.  A text
    // handle, a file whose writes failed, or a fault switch on leaves
    // every read to the caller's dos_read, which says why.
    if (f == nullptr || f->text || dos_file_reads_counted() || dos_commit(handle) != 0) return;
    s.fd = f->fd;
    static const unsigned cores = dos_usable_cores();
    if (cores < 2 || n < 2) return;
    s.job.run = spread_job;
    s.job.context = &s;
    const uint32_t workers = std::min<uint32_t>({SPREAD_WORKERS, cores - 1, n - 1});
    s.begun = dos_pool_want(&s.job, workers) != 0;
    if (!s.begun) dos_pool_stop(&s.job);
}

void dos_read_spread_end() {
    Spread& s = g_spread;
    const uint64_t position = s.fd >= 0 ? 0 : static_cast<uint64_t>(std::max<int64_t>(dos_tell(s.handle), 0));
    read_all_from(s, g_buffers[0]);
    if (s.begun) dos_pool_stop(&s.job);
    s.begun = false;
    if (s.fd < 0 && s.n > 0) dos_seek(s.handle, position);
}
