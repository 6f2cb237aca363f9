// What the layer knows about folders between calls: the chain of the last
// path, the names of the folders looked through, the listing kept for the
// next search.  The rules are in dos/known.h.
#include "dos/known.h"
#include "dos/dos.h"
#include "dos/host.h"

#include <sys/stat.h>

#include <cassert>
#include <cstdint>

namespace {

struct Chain {
    bool valid;
    bool absolute;
    std::string linux_cwd;
    std::vector<std::string> keys;  // the parts exactly as spelt
    std::vector<DosStep> steps;
    std::vector<size_t> on_cwd;
};
Chain g_chain;

constexpr int NAMES_SLOTS = 2;
struct Names {
    bool used;
    std::string linux_folder;
    DosListing listing;
    uint64_t last_use;
};
Names g_names[NAMES_SLOTS];
uint64_t g_names_clock = 0;

struct Kept {
    bool valid;
    std::string linux_folder;
    DosListing listing;
};
Kept g_kept;

// A folder's times come from a clock that may lag by a tick or so: a
// listing is kept only when the folder had not changed for this long
// before it was read, so that any change after the read shows in its time.
constexpr int64_t SETTLED_NS = 50'000'000;

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The folder had not changed for a while when it was read: a change made
// just before the read could carry the same modification time as a change
// made just after it.
bool settled(const DosListing& l) { return ns_of(l.changed) <= ns_of(l.read_at) - SETTLED_NS; }

// The folder is still the one read into l, with the modification time it had.
bool unchanged(const std::string& linux_folder, const DosListing& l) {
    struct stat st;
    return dos_host_stat(linux_folder.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino &&
           same_time(st.st_mtim, l.changed);
}

// Counts the times anything was forgotten: a listing read before is not
// taken after.
uint64_t g_epoch = 0;

}  // namespace

size_t dos_known_chain_take(const std::vector<std::string>& parts, size_t walk, bool absolute,
                            const std::string& linux_cwd, bool use, std::vector<DosStep>* stack, size_t* on_cwd) {
    Chain& c = g_chain;
    size_t start = 0;
    if (use && c.valid && c.absolute == absolute && c.linux_cwd == linux_cwd) {
        while (start < walk && start < c.keys.size() && c.keys[start] == parts[start]) {
            stack->push_back(c.steps[start]);
            *on_cwd = c.on_cwd[start];
            ++start;
        }
    }
    // From here on the chain is this resolution's, whether or not it
    // reaches the end: steps found from another base must never stay
    // under this one's name.
    c.keys.resize(start);
    c.steps.resize(start);
    c.on_cwd.resize(start);
    c.valid = true;
    c.absolute = absolute;
    c.linux_cwd = linux_cwd;
    return start;
}

void dos_known_chain_add(const std::string& key, const DosStep& step, size_t on_cwd) {
    assert(g_chain.valid && g_chain.keys.size() == g_chain.steps.size() && g_chain.steps.size() == g_chain.on_cwd.size());
    g_chain.keys.push_back(key);
    g_chain.steps.push_back(step);
    g_chain.on_cwd.push_back(on_cwd);
}

const DosListing* dos_known_names(const std::string& linux_folder, bool fresh) {
    struct stat st;
    if (dos_host_stat(linux_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    Names* slot = nullptr;
    for (Names& n : g_names) {
        if (n.used && n.linux_folder == linux_folder) slot = &n;
    }
    if (slot != nullptr && !fresh && slot->listing.dev == st.st_dev && slot->listing.ino == st.st_ino) {
        slot->last_use = ++g_names_clock;
        return &slot->listing;
    }
    if (slot == nullptr) {
        slot = &g_names[0];
        for (Names& n : g_names) {
            if (!n.used || n.last_use < slot->last_use) slot = &n;
            if (!n.used) break;
        }
    }
    slot->used = false;
    if (dos_listing_read(linux_folder.c_str(), &slot->listing) != 0) return nullptr;
    slot->used = true;
    slot->linux_folder = linux_folder;
    slot->last_use = ++g_names_clock;
    return &slot->listing;
}

void dos_known_keep(const std::string& linux_folder, DosListing* l) {
    g_kept = Kept{};
    if (l->folders_only || l->chunks.empty() || !settled(*l)) return;
    g_kept.valid = true;
    g_kept.linux_folder = linux_folder;
    g_kept.listing = std::move(*l);
}

bool dos_known_take(const std::string& linux_folder, DosListing* out) {
    if (!g_kept.valid) return false;
    Kept kept = std::move(g_kept);
    g_kept = Kept{};
    if (kept.linux_folder != linux_folder || !unchanged(linux_folder, kept.listing)) return false;
    *out = std::move(kept.listing);
    return true;
}

uint64_t dos_known_epoch() { return g_epoch; }

bool dos_known_still(const std::string& linux_folder, const DosListing& l, uint64_t epoch) {
    return epoch == g_epoch && !l.chunks.empty() && settled(l) && unchanged(linux_folder, l);
}

void dos_known_forget(const char* linux_folder) {
    ++g_epoch;
    if (linux_folder == nullptr) {
        g_chain.valid = false;
        g_kept = Kept{};
        for (Names& n : g_names) n.used = false;
        return;
    }
    if (g_kept.valid && g_kept.linux_folder == linux_folder) g_kept = Kept{};
    for (Names& n : g_names) {
        if (n.used && n.linux_folder == linux_folder) n.used = false;
    }
}

void dos_fault_fail_listings(const char* linux_folder, int error) {
    dos_listing_set_fault(linux_folder, error);
    // A listing known from before the switch would hide it.
    dos_known_forget(nullptr);
}
