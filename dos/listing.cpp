// One folder as DOS sees it: its entries read into a listing (the view
// dos/listing.h describes), the shown names in order.
//
//   dos_listing_read         a Linux folder -> its listing
//   dos_listing_shown        the shown name of an entry
//   dos_listing_find_shown   an entry by its shown name
//   dos_listing_set_fault    the reads of a folder made to fail
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/listing.h"
#include "dos/names.h"
#include "dos/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// dos_listing_set_fault: the folder whose reads fail, and how.
struct ListingFault {
    bool on;
    std::string tail;
    int error;
};
ListingFault g_listing_fault;

bool listing_fault_hits(const char* linux_folder) {
    if (!g_listing_fault.on) return false;
    const std::string& tail = g_listing_fault.tail;
    const size_t n = std::strlen(linux_folder);
    if (n < tail.size() || std::memcmp(linux_folder + n - tail.size(), tail.data(), tail.size()) != 0) return false;
    return n == tail.size() || linux_folder[n - tail.size() - 1] == '/';
}

// Bytes of folder entries asked for at once.
constexpr size_t LISTING_BATCH = 256 * 1024;

// Appends an entry to the listing's chunks and returns its reference.
uint32_t listing_add(DosListing* l, uint8_t flags, uint64_t inode, const char* linux_name, const char* shown) {
    const size_t linux_length = std::strlen(linux_name) + 1;
    const size_t shown_length = (flags & DOS_LISTING_OWN_SHOWN) != 0 ? std::strlen(shown) + 1 : 0;
    const size_t size = DOS_LISTING_NAME_AT + linux_length + shown_length;
    if (l->chunks.empty() || l->chunk_used + size > DOS_LISTING_CHUNK) {
        l->chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(DOS_LISTING_CHUNK));
        l->chunk_used = 0;
    }
    const uint32_t ref = static_cast<uint32_t>((l->chunks.size() - 1) << 16) | l->chunk_used;
    uint8_t* p = l->chunks.back().get() + l->chunk_used;
    p[0] = flags;
    p[1] = static_cast<uint8_t>(inode & DOS_LISTING_INO_MASK);
    std::memcpy(p + DOS_LISTING_NAME_AT, linux_name, linux_length);
    if (shown_length > 0) std::memcpy(p + DOS_LISTING_NAME_AT + linux_length, shown, shown_length);
    l->chunk_used += static_cast<uint32_t>(size);
    return ref;
}

// A shown name is a valid 8.3 name, at most 12 bytes: zero-padded and read
// as big-endian numbers, it orders as its bytes do, so a folder of 200,000
// songs is sorted without a look at its entries.
struct ShownKey {
    uint64_t high;  // bytes 0-7
    uint32_t low;   // bytes 8-11
    uint32_t ref;
};
static_assert(sizeof(ShownKey) == 16);
constexpr size_t SHOWN_KEY_BYTES = 12;

ShownKey shown_key_of(const char* shown, uint32_t ref) {
    uint8_t b[SHOWN_KEY_BYTES] = {};
    for (size_t i = 0; i < SHOWN_KEY_BYTES && shown[i] != 0; ++i) b[i] = static_cast<uint8_t>(shown[i]);
    uint64_t high = 0;
    for (size_t i = 0; i < 8; ++i) high = high << 8 | b[i];
    uint32_t low = 0;
    for (size_t i = 8; i < SHOWN_KEY_BYTES; ++i) low = low << 8 | b[i];
    return ShownKey{high, low, ref};
}

ShownKey shown_key(const DosListing& l, uint32_t ref) { return shown_key_of(dos_listing_shown(l, ref), ref); }

bool same_shown(const ShownKey& a, const ShownKey& b) { return a.high == b.high && a.low == b.low; }

bool shown_before(const DosListing& l, const ShownKey& a, const ShownKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return dos_name_compare(dos_listing_linux_name(l, a.ref), dos_listing_linux_name(l, b.ref)) < 0;
}

// Keys are made as the folder is read and sorted a run of names at a time,
// the runs then merged, so that a large folder costs the keys of one run,
// not of every name at once.
constexpr size_t SHOWN_RUN = 32768;

// Sorts the run of keys of the last names of `shown` and puts their
// references there in that order.
void sort_run(const DosListing& l, std::vector<ShownKey>* run, DosListingRefs* shown) {
    std::sort(run->begin(), run->end(), [&l](const ShownKey& a, const ShownKey& b) { return shown_before(l, a, b); });
    const size_t base = shown->size() - run->size();
    for (size_t i = 0; i < run->size(); ++i) (*shown)[base + i] = (*run)[i].ref;
}

// Puts `shown` in order of the shown names (of equal ones, of the Linux
// names) and moves each name whose shown form is that of the one before it
// to `clashed`.  Every run of `shown` but the last is sorted already; run
// holds the keys of the last.
void sort_shown(DosListing* out, std::vector<ShownKey>* run) {
    const DosListing& l = *out;
    DosListingRefs& shown = out->shown;
    const size_t n = shown.size();
    sort_run(l, run, &shown);
    DosListingRefs merged;
    bool any = false;
    ShownKey last{};
    const auto put = [&](const ShownKey& k) {
        if (any && same_shown(last, k)) {
            out->clashed.push_back(k.ref);
        } else {
            merged.push_back(k.ref);
        }
        last = k;
        any = true;
    };
    if (n <= SHOWN_RUN) {
        for (const ShownKey& k : *run) put(k);
        shown = std::move(merged);
        return;
    }
    *run = std::vector<ShownKey>{};
    // The head of each run, smallest on top.
    struct Head {
        ShownKey key;
        size_t at;
        size_t end;
    };
    std::vector<Head> heads;
    for (size_t at = 0; at < n; at += SHOWN_RUN) heads.push_back(Head{shown_key(l, shown[at]), at, std::min(n, at + SHOWN_RUN)});
    const auto later = [&l](const Head& a, const Head& b) { return shown_before(l, b.key, a.key); };
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& h = heads.back();
        put(h.key);
        if (++h.at < h.end) {
            h.key = shown_key(l, shown[h.at]);
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
        }
    }
    shown = std::move(merged);
}

}  // namespace

const char* dos_listing_shown(const DosListing& l, uint32_t ref) {
    const uint8_t* p = dos_listing_entry(l, ref);
    const char* linux_name = reinterpret_cast<const char*>(p + DOS_LISTING_NAME_AT);
    if ((p[0] & DOS_LISTING_OWN_SHOWN) == 0) return linux_name;
    return linux_name + std::strlen(linux_name) + 1;
}

int64_t dos_listing_find_shown(const DosListing& l, const char* key) {
    const auto it = std::lower_bound(l.shown.begin(), l.shown.end(), key, [&l](uint32_t ref, const char* k) {
        return dos_name_compare(dos_listing_shown(l, ref), k) < 0;
    });
    if (it == l.shown.end() || std::strcmp(dos_listing_shown(l, *it), key) != 0) return -1;
    return it - l.shown.begin();
}

namespace {

int16_t listing_read(const char* linux_folder, DosListing* out, bool folders_only, bool faults, DosListingTimes* times) {
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME, &read_at);
    DosListingTimes spent{};
    const int64_t start = dos_clock_ns();
    int64_t began = start;
    const int fd = dos_host_open_folder(linux_folder);
    spent.open_ns = dos_clock_ns() - began;
    spent.read_ns = spent.open_ns;
    if (times != nullptr) *times = spent;
    if (fd < 0) return -1;
    struct stat st;
    if (dos_host_fstat(fd, &st) != 0) {
        const int error = errno;
        dos_host_close(fd);
        errno = error;
        return -1;
    }
    if (faults && listing_fault_hits(linux_folder)) {
        dos_host_close(fd);
        errno = g_listing_fault.error;
        return -1;
    }
    *out = DosListing{};
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->changed = st.st_mtim;
    out->read_at = read_at;
    out->folders_only = folders_only;
    DosListingRefs& candidates = out->shown;
    std::vector<ShownKey> run;  // the keys of the last names of candidates
    int error = 0;
    // The folder's entries in large batches: a folder of 200,000 songs is
    // read in a few dozen calls, not the several hundred of readdir's.
    const auto batch = std::make_unique_for_overwrite<uint8_t[]>(LISTING_BATCH);
    size_t batch_used = 0;
    size_t batch_at = 0;
    for (;;) {
        if (batch_at >= batch_used) {
            began = dos_clock_ns();
            const int64_t got = dos_host_read_folder(fd, batch.get(), LISTING_BATCH);
            spent.read_ns += dos_clock_ns() - began;
            if (got <= 0) {
                if (got < 0) error = errno;
                break;
            }
            batch_used = static_cast<size_t>(got);
            spent.bytes += got;
            batch_at = 0;
        }
        const auto* d = reinterpret_cast<const dirent64*>(batch.get() + batch_at);
        batch_at += d->d_reclen;
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        const bool hidden = d->d_name[0] == '.';
        uint8_t kind = 0;
        bool dangling = false;
        uint8_t flags = 0;
        uint64_t inode = d->d_ino;
        if (d->d_type == DT_REG) {
            if (folders_only) continue;
            kind = DOS_KIND_FILE;
        } else if (d->d_type == DT_DIR) {
            kind = DOS_KIND_FOLDER;
        } else if (folders_only && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) {
            continue;  // a pipe, socket or device: no folder
        } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat target;  // links are followed; a dangling one is not there
            if (dos_host_fstatat(fd, d->d_name, &target, 0) == 0) {
                if (S_ISREG(target.st_mode)) kind = DOS_KIND_FILE;
                if (S_ISDIR(target.st_mode)) kind = DOS_KIND_FOLDER;
            } else if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
                // A song whose file was moved or not copied along: named
                // when a search for files would have found it.
                dangling = true;
            }
            flags |= DOS_LISTING_FOLLOWED;
        }
        if (folders_only && kind != DOS_KIND_FOLDER) continue;
        if (hidden) {
            // Never found, as DOS's hidden files are not; kept so that a
            // search that would have found the name can name it.
            out->hidden.push_back(listing_add(out, static_cast<uint8_t>(flags | kind), inode, d->d_name, ""));
            continue;
        }
        if (dangling) {
            out->dangling.push_back(listing_add(out, DOS_LISTING_FOLLOWED, inode, d->d_name, ""));
            continue;
        }
        if (kind == 0) {  // sockets, pipes, devices, and links to them
            out->others.push_back(listing_add(out, flags, inode, d->d_name, ""));
            continue;
        }
        flags |= kind;
        char shown[DOS_NAME_SIZE];
        if (dos_name_shown(d->d_name, shown, sizeof shown) == 1) {
            if (std::strcmp(shown, d->d_name) != 0) flags |= DOS_LISTING_OWN_SHOWN;
            if (run.size() == SHOWN_RUN) {
                sort_run(*out, &run, &candidates);
                run.clear();
            }
            const uint32_t ref = listing_add(out, flags, inode, d->d_name, shown);
            candidates.push_back(ref);
            run.push_back(shown_key_of(shown, ref));
        } else {
            out->unshown.push_back(listing_add(out, flags, inode, d->d_name, ""));
        }
    }
    dos_host_close(fd);
    if (times != nullptr) *times = spent;
    if (error != 0) {
        // Half a folder is not its listing: the caller names it instead.
        *out = DosListing{};
        errno = error;
        return -1;
    }

    sort_shown(out, &run);
    const DosListing& l = *out;
    const auto linux_order = [&l](uint32_t a, uint32_t b) {
        return dos_name_compare(dos_listing_linux_name(l, a), dos_listing_linux_name(l, b)) < 0;
    };
    std::sort(out->unshown.begin(), out->unshown.end(), linux_order);
    std::sort(out->dangling.begin(), out->dangling.end(), linux_order);
    std::sort(out->hidden.begin(), out->hidden.end(), linux_order);
    std::sort(out->others.begin(), out->others.end(), linux_order);
    if (times != nullptr) times->whole_ns = dos_clock_ns() - start;
    return 0;
}

}  // namespace

int16_t dos_listing_read(const char* linux_folder, DosListing* out, bool folders_only, DosListingTimes* times) {
    return listing_read(linux_folder, out, folders_only, true, times);
}

int16_t dos_listing_read_elsewhere(const char* linux_folder, DosListing* out, DosListingTimes* times) {
    return listing_read(linux_folder, out, false, false, times);
}

bool dos_listing_faulted(const char* linux_folder) { return listing_fault_hits(linux_folder); }

void dos_listing_copy(const DosListing& from, DosListing* to) {
    *to = DosListing{};
    to->dev = from.dev;
    to->ino = from.ino;
    to->changed = from.changed;
    to->read_at = from.read_at;
    to->folders_only = from.folders_only;
    for (size_t c = 0; c < from.chunks.size(); ++c) {
        const size_t used = c + 1 == from.chunks.size() ? from.chunk_used : DOS_LISTING_CHUNK;
        to->chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(DOS_LISTING_CHUNK));
        std::memcpy(to->chunks.back().get(), from.chunks[c].get(), used);
    }
    to->chunk_used = from.chunk_used;
    to->shown = from.shown;
    to->clashed = from.clashed;
    to->unshown = from.unshown;
    to->dangling = from.dangling;
    to->hidden = from.hidden;
    to->others = from.others;
}

void dos_listing_set_fault(const char* linux_folder, int error) {
    g_listing_fault.on = linux_folder != nullptr;
    g_listing_fault.tail = linux_folder != nullptr ? linux_folder : "";
    g_listing_fault.error = error;
}

void dos_fault_reset_listings() { g_listing_fault = ListingFault{}; }
