// Directory searches and the names DOS could not show (a folder is read
// into its listing by dos/listing.cpp).
//
//   dos_find_first, dos_find_next, dos_find_close   searches
//   dos_find_read_ahead, dos_find_read_ahead_folders   files and folders read ahead
//   (the skipped-name queue is in dos/skipped.cpp, the workers that read a
//   search's files ahead in dos/read_ahead.cpp)
//
// A search reads its folder once, at dos_find_first, and keeps the matching
// entries, sorted, in a slot of its own, packed a few bytes each
// (dos/listing.h), so that a folder of 200,000 songs costs little memory;
// the size and attributes of a file are looked up when the entry is handed
// out, unless the search asked for the names only (DOS_FIND_NAMES_ONLY).
// The type of an entry comes from the folder read itself (d_type) where the
// file system gives it, so a folder of 200,000 songs costs no stat per name
// that does not match.
//
// The program opens the files a search handed out, one after another, by
// the folder's DOS path and the shown name: dos_find_open_listed finds such
// a name in the search and opens it relative to the search's folder, with
// no path to walk and no second look at a name the folder read has just
// given.
//
// Mask 0x10 finds folders and ordinary files, any other mask ordinary files
// only; DOS's hidden and system files do not exist here, and names that
// begin with "." are hidden.  "." and ".." come first in folder searches
// below the drive root, as DOS puts them first in every folder but the root.
#include "dos/dos.h"
#include "dos/find_internal.h"
#include "dos/host.h"
#include "dos/known.h"
#include "dos/listing.h"
#include "dos/names.h"
#include "dos/paths.h"
#include "dos/skipped.h"
#include "dos/warm.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <string>
#include <unordered_set>

DosSearch dos_searches[DOS_SEARCH_SLOTS];
DosSearch dos_search_guesses[DOS_GUESSES];

namespace {

constexpr uint64_t SIZE_LIMIT = UINT32_MAX;

uint16_t g_search_generation = 0;
uint64_t g_search_clock = 0;

void search_end(DosSearch* s) {
    if (!s->used) return;
    dos_ahead_stop(s);
    if (s->dir_fd >= 0) dos_host_close(s->dir_fd);
    s->used = false;
    s->dir_fd = -1;
    s->dos_folder.clear();
    if (s->items_are_shown) s->listing.shown = std::move(s->items);
    dos_known_keep(s->linux_folder, &s->listing);
    s->listing = DosListing{};
    s->items = DosListingRefs{};
}

DosSearch* search_of(const DosFind* f) {
    if (f->search < 0) return nullptr;
    DosSearch* s = &dos_searches[f->search % DOS_SEARCH_SLOTS];
    return (s->used && s->id == f->search) ? s : nullptr;
}

// A free slot; when all are taken, the one unused longest is ended (a
// caller that dropped a search without ending it must not block others).
DosSearch* search_slot() {
    DosSearch* pick = &dos_searches[0];
    for (DosSearch& s : dos_searches) {
        if (!s.used) return &s;
        if (s.last_use < pick->last_use) pick = &s;
    }
    search_end(pick);
    return pick;
}

// Hands out the next entry.  Returns 0, or -1 (and ends the search) when
// there is none.
int16_t deliver(DosSearch* s, DosFind* f) {
    s->last_use = ++g_search_clock;
    while (s->dot_at < 2) {
        const uint8_t at = s->dot_at++;
        if ((s->dots & (1u << at)) == 0) continue;
        std::memcpy(f->name, at == 0 ? "." : "..", at == 0 ? 2 : 3);
        f->attrib = DOS_ATTR_FOLDER;
        f->size = 0;
        return 0;
    }
    while (s->next < s->items.size()) {
        const uint32_t ref = s->items[s->next++];
        const uint8_t kind = dos_listing_kind(s->listing, ref);
        uint8_t attrib = DOS_ATTR_FOLDER;
        uint32_t size = 0;
        if (kind == DOS_KIND_FILE && s->names_only) {
            attrib = DOS_ATTR_ARCHIVE;
        } else if (kind == DOS_KIND_FILE) {
            struct stat st;
            const char* name = dos_listing_linux_name(s->listing, ref);
            // Gone or changed since the folder was read: not there any more.
            if (dos_host_fstatat(s->dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            attrib = DOS_ATTR_ARCHIVE;
            // DOS's read-only bit is the file's, not the reader's: set when
            // nobody may write it.
            if ((st.st_mode & 0222) == 0) attrib |= DOS_ATTR_READ_ONLY;
            size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), SIZE_LIMIT));
        }
        const char* shown = dos_listing_shown(s->listing, ref);
        const size_t n = std::min(std::strlen(shown), DOS_NAME_SIZE - 1);
        std::memcpy(f->name, shown, n);
        f->name[n] = '\0';
        f->attrib = attrib;
        f->size = size;
        return 0;
    }
    search_end(s);
    f->search = -1;
    return -1;
}

// When the folders listed ahead (dos/warm.cpp) were asked for.
uint64_t g_warm_epoch = 0;
DosListedBeforeCounts g_listed_before = {};

// The listing of linux_folder read before the search came to it, when it
// still stands for a read of it now: the guess's that waits, copied (its
// workers still read it), or the one listed ahead on another core.
bool listing_read_before(const std::string& linux_folder, bool folders_only, DosListing* out) {
    if (dos_listing_faulted(linux_folder.c_str())) return false;
    const DosSearch* g = dos_ahead_guess_waiting();
    if (g != nullptr && g->linux_folder == linux_folder) {
        if ((g->listing.folders_only && !folders_only) || !dos_known_still(linux_folder, g->listing, g->epoch)) return false;
        dos_listing_copy(g->listing, out);
        if (g->items_are_shown) out->shown = g->items;
        ++g_listed_before.guessed;
        return true;
    }
    if (!dos_warm_take(linux_folder, out)) return false;
    if (dos_known_still(linux_folder, *out, g_warm_epoch)) {
        ++g_listed_before.ahead;
        return true;
    }
    *out = DosListing{};
    return false;
}

struct Report {
    uint32_t name_at;
    std::string reason;
    int16_t kind = DOS_SKIPPED_LEFT_OUT;
};

}  // namespace

void dos_find_items(DosListing* l, const char* want, uint8_t attrib_mask, DosListingRefs* items, bool* items_are_shown) {
    const bool folders = (attrib_mask & DOS_ATTR_FOLDER) != 0;
    const bool files = !folders || (attrib_mask & DOS_FIND_FOLDERS_ONLY) == 0;
    // "*.*" finds every name, as a DOS search for it does: nothing to match.
    const bool every_name = std::strcmp(want, "*.*") == 0;
    // The entries found, in the listing's order; when they are all of its
    // shown entries (a folder of songs of one kind) they are not copied.
    const auto found = [&](uint32_t ref) {
        const uint8_t kind = dos_listing_kind(*l, ref);
        return (kind == DOS_KIND_FILE ? files : folders) &&
               (every_name || dos_name_matches(want, dos_listing_shown(*l, ref)) == 1);
    };
    *items_are_shown = std::all_of(l->shown.begin(), l->shown.end(), found);
    if (*items_are_shown) {
        *items = std::move(l->shown);
    } else {
        std::copy_if(l->shown.begin(), l->shown.end(), std::back_inserter(*items), found);
    }
}

void dos_find_forget_kept() {
    dos_ahead_guess_drop();
    dos_known_forget(nullptr);
}

int16_t dos_find_first(const char* pattern, uint8_t attrib_mask, DosFind* f) {
    f->search = -1;
    DosResolved r;
    if (dos_path_resolve(pattern, DOS_RESOLVE_FOLDER_ONLY, &r) != 0) {
        dos_skipped_not_a_folder(pattern);
        return -1;
    }
    if (r.last.empty()) return -1;
    const bool folders = (attrib_mask & DOS_ATTR_FOLDER) != 0;
    const bool files = !folders || (attrib_mask & DOS_FIND_FOLDERS_ONLY) == 0;
    DosListing l;
    DosListingTimes times{};
    const bool read_before = dos_known_take(r.linux_folder, &l) || listing_read_before(r.linux_folder, !files, &l);
    const int16_t read = read_before ? 0 : dos_listing_read(r.linux_folder.c_str(), &l, !files, &times);
    if (!read_before && read == 0) dos_warm_opened(r.linux_folder.c_str(), times);
    if (read != 0) {
        // The folder remembered from an earlier path may be gone.
        const int first_error = errno;
        const DosResolved first = r;
        dos_known_forget(nullptr);
        if (dos_path_resolve(pattern, DOS_RESOLVE_FOLDER_ONLY, &r) != 0) {
            // There a moment ago, gone now (or a file in its place): its
            // files are as lost as those of a folder that cannot be read.
            dos_skipped_unreadable(first.linux_folder, first.dos_folder, first_error);
            return -1;
        }
        if (dos_listing_read(r.linux_folder.c_str(), &l, !files) != 0) {
            // Not the same as a folder with nothing in it: its songs would
            // go missing without a word.
            dos_skipped_unreadable(r.linux_folder, r.dos_folder, errno);
            return -1;
        }
    }
    const char* want = r.last.c_str();
    const bool every_name = std::strcmp(want, "*.*") == 0;
    const auto name_found = [want, every_name](const char* name) {
        return every_name || dos_name_matches(want, name) == 1;
    };
    auto kind_found = [folders, files](uint8_t kind) { return kind == DOS_KIND_FILE ? files : folders; };

    uint8_t dots = 0;
    if (folders && files && !r.at_drive_root) {
        if (dos_name_matches(want, ".") == 1) dots |= 1;
        if (dos_name_matches(want, "..") == 1) dots |= 2;
    }
    bool items_are_shown = false;
    DosListingRefs items;
    dos_find_items(&l, want, attrib_mask, &items, &items_are_shown);

    // Names left out that the search would have found are reported, in
    // byte order of their Linux names.
    std::vector<Report> reports;
    for (const uint32_t ref : l.clashed) {
        if (!kind_found(dos_listing_kind(l, ref)) || !name_found(dos_listing_shown(l, ref))) continue;
        reports.push_back(Report{ref, std::string("same DOS name as ") + dos_listing_shown(l, ref)});
    }
    const auto form_matches = [&](uint32_t ref) {
        char form[1024];
        dos_name_shown(dos_listing_linux_name(l, ref), form, sizeof form);
        return name_found(form);
    };
    for (const uint32_t ref : l.unshown) {
        if (kind_found(dos_listing_kind(l, ref)) && form_matches(ref)) reports.push_back(Report{ref, "not a DOS 8.3 name"});
    }
    if (!folders) {
        for (const uint32_t ref : l.dangling) {
            if (form_matches(ref)) reports.push_back(Report{ref, "link to a file that is not there"});
        }
        // What a search for files passes over that carries a name it asks
        // for: a pipe, a socket, a device, a folder ("00001.LYR/").
        for (const uint32_t ref : l.others) {
            if (form_matches(ref)) reports.push_back(Report{ref, "not a regular file"});
        }
        // A folder only when its name looks like a file's: "POP" is no file
        // that "*.*" missed.
        for (const uint32_t ref : l.shown) {
            const char* shown = dos_listing_shown(l, ref);
            if (dos_listing_kind(l, ref) == DOS_KIND_FOLDER && std::strchr(shown, '.') != nullptr &&
                name_found(shown)) {
                reports.push_back(Report{ref, "not a regular file"});
            }
        }
    }
    // Hidden names of the kind the search finds: files for a search for
    // files, folders for a search for folders (such a search also finds
    // files, but its caller looks for folders among them).
    for (const uint32_t ref : l.hidden) {
        const bool folder = dos_listing_kind(l, ref) == DOS_KIND_FOLDER;
        if (folder == folders && form_matches(ref)) reports.push_back(Report{ref, "hidden name", DOS_SKIPPED_HIDDEN});
    }
    std::sort(reports.begin(), reports.end(), [&l](const Report& a, const Report& b) {
        return dos_name_compare(dos_listing_linux_name(l, a.name_at), dos_listing_linux_name(l, b.name_at)) < 0;
    });
    for (const Report& rep : reports) {
        const char* linux_name = dos_listing_linux_name(l, rep.name_at);
        char form[1024];
        dos_name_tis620(linux_name, form, sizeof form);
        std::string line = "Skipped [" + r.dos_folder + "\\" + form + "]: " + rep.reason;
        dos_skipped_mask_control(&line);
        std::string path = r.linux_folder;
        if (path.empty() || path.back() != '/') path += "/";
        dos_skipped_queue(r.linux_folder, path + linux_name, line, rep.kind);
    }

    const int dir_fd = items.empty() && dots == 0 ? -1 : dos_host_open_folder(r.linux_folder.c_str());
    if (dir_fd < 0) {
        if (items_are_shown) l.shown = std::move(items);
        dos_known_keep(r.linux_folder, &l);
        return -1;
    }
    DosSearch* s = search_slot();
    const int slot = static_cast<int>(s - dos_searches);
    g_search_generation = static_cast<uint16_t>((g_search_generation + 1) % (INT16_MAX / DOS_SEARCH_SLOTS));
    s->used = true;
    s->id = static_cast<int16_t>(slot + DOS_SEARCH_SLOTS * g_search_generation);
    s->mask = attrib_mask;
    s->want = r.last;
    s->guessed = false;
    s->dir_fd = dir_fd;
    s->names_only = (attrib_mask & DOS_FIND_NAMES_ONLY) != 0;
    const char* cut = std::strrchr(pattern, '\\');
    s->dos_folder.assign(pattern, cut == nullptr ? 0 : static_cast<size_t>(cut - pattern));
    s->linux_folder = r.linux_folder;
    s->listing = std::move(l);
    s->items = std::move(items);
    s->items_are_shown = items_are_shown;
    s->dots = dots;
    s->dot_at = 0;
    s->next = 0;
    s->probing = false;
    f->search = s->id;
    return deliver(s, f);
}

namespace {

// A guess of a folder this large would hold its listing twice.
constexpr size_t GUESS_MOST = 16384;

// Guesses the search after a: the same pattern in the folder that an open
// search of a's parent folder would hand out next, when it has just
// handed out a's folder (the media scans search folder after folder), and
// starts its files read ahead.  The guess is read as a search would read
// it, and nothing is reported from it: the caller's own search does that.
void search_guess(const DosSearch* a, DosSearch* guess) {
    const std::string& folder = a->linux_folder;
    const size_t cut = folder.rfind('/');
    if (cut == std::string::npos || cut + 1 >= folder.size()) return;
    const size_t parent_length = cut == 0 ? 1 : cut;
    for (const DosSearch& p : dos_searches) {
        if (!p.used || &p == a || p.next == 0 || p.next > p.items.size()) continue;
        size_t length = p.linux_folder.size();
        while (length > 1 && p.linux_folder[length - 1] == '/') --length;
        if (length != parent_length || p.linux_folder.compare(0, length, folder, 0, parent_length) != 0) continue;
        if (std::strcmp(dos_listing_linux_name(p.listing, p.items[p.next - 1]), folder.c_str() + cut + 1) != 0) continue;
        size_t k = p.next;
        while (k < p.items.size() && dos_listing_kind(p.listing, p.items[k]) != DOS_KIND_FOLDER) ++k;
        if (k == p.items.size()) return;
        std::string path = folder.substr(0, cut + 1) + dos_listing_linux_name(p.listing, p.items[k]);
        const bool folders = (a->mask & DOS_ATTR_FOLDER) != 0;
        const bool files = !folders || (a->mask & DOS_FIND_FOLDERS_ONLY) == 0;
        // Listed ahead on another core, as a rule: the caller's thread
        // need not wait for the device, nor list the folder itself.
        DosListing l;
        uint64_t epoch = g_warm_epoch;
        if (dos_listing_faulted(path.c_str()) || !dos_warm_take(path, &l) || !dos_known_still(path, l, epoch)) {
            epoch = dos_known_epoch();
            if (dos_listing_read(path.c_str(), &l, !files) != 0) return;
        }
        bool items_are_shown = false;
        DosListingRefs items;
        dos_find_items(&l, a->want.c_str(), a->mask, &items, &items_are_shown);
        if (items.empty() || items.size() > GUESS_MOST) return;
        const int dir_fd = dos_host_open_folder(path.c_str());
        if (dir_fd < 0) return;
        DosSearch& g = *guess;
        g.used = true;
        g.dir_fd = dir_fd;
        g.mask = a->mask;
        g.want = a->want;
        g.names_only = a->names_only;
        g.linux_folder = std::move(path);
        g.listing = std::move(l);
        g.items = std::move(items);
        g.items_are_shown = items_are_shown;
        g.epoch = epoch;
        g.next = 0;
        g.ahead = false;
        g.probing = false;
        dos_ahead_guess(a);
        return;
    }
}

}  // namespace

void dos_find_read_ahead(DosFind* f) {
    DosSearch* s = search_of(f);
    if (s == nullptr || s->ahead) return;
    if (dos_ahead_adopt(s)) return;
    dos_ahead_start(s);
}

void dos_find_read_ahead_folders(DosFind* f) {
    const DosSearch* s = search_of(f);
    if (s == nullptr) return;
    std::vector<std::string> paths;
    for (size_t k = s->next; k < s->items.size(); ++k) {
        const uint32_t ref = s->items[k];
        if ((dos_listing_entry(s->listing, ref)[0] & DOS_LISTING_KIND_MASK) != DOS_KIND_FOLDER) continue;
        std::string path = s->linux_folder;
        if (path.empty() || path.back() != '/') path += '/';
        paths.push_back(path + dos_listing_linux_name(s->listing, ref));
    }
    g_warm_epoch = dos_known_epoch();
    dos_warm_folders(std::move(paths));
}

int16_t dos_find_open_listed(const char* dos_path, DosListedOpen* out) {
    const bool absolute = dos_path[0] == '\\' || ((dos_path[0] == 'C' || dos_path[0] == 'c') && dos_path[1] == ':' && dos_path[2] == '\\');
    const char* cut = std::strrchr(dos_path, '\\');
    if (!absolute || cut == nullptr) return 0;
    const char* last = cut + 1;
    const size_t last_length = std::strlen(last);
    if (last_length == 0 || last_length >= DOS_NAME_SIZE || last[0] == '.') return 0;
    char key[DOS_NAME_SIZE];
    for (size_t i = 0; i <= last_length; ++i) {
        const char c = last[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const size_t folder_length = static_cast<size_t>(cut - dos_path);
    for (DosSearch& s : dos_searches) {
        if (!s.used || s.dos_folder.size() != folder_length ||
            std::memcmp(s.dos_folder.data(), dos_path, folder_length) != 0) {
            continue;
        }
        const DosListing& l = s.listing;
        // The name is nearly always the one the search has just handed out.
        auto it = s.items.end();
        if (s.next > 0 && s.next <= s.items.size() && std::strcmp(dos_listing_shown(l, s.items[s.next - 1]), key) == 0) {
            it = s.items.begin() + static_cast<std::ptrdiff_t>(s.next - 1);
        } else {
            it = std::lower_bound(s.items.begin(), s.items.end(), key, [&l](uint32_t ref, const char* k) {
                return dos_name_compare(dos_listing_shown(l, ref), k) < 0;
            });
            if (it == s.items.end() || std::strcmp(dos_listing_shown(l, *it), key) != 0) continue;
        }
        const uint8_t* entry = dos_listing_entry(l, *it);
        if ((entry[0] & DOS_LISTING_KIND_MASK) != DOS_KIND_FILE) return 0;
        const char* linux_name = dos_listing_linux_name(l, *it);
        char spelt[1024];
        dos_tis620_to_utf8(last, spelt, sizeof spelt);
        struct stat st;
        int fd = -1;
        out->ahead_length = -1;
        const bool exact = std::strcmp(spelt, linux_name) == 0;
        if (s.ahead || s.probing) {
            const int16_t got = exact ? dos_ahead_take(&s, static_cast<size_t>(it - s.items.begin()), out) : 0;
            if (s.ahead && !s.guessed) {
                // Guessed once: a next folder that gives no guess is not read again.
                DosSearch* guess = dos_ahead_wants_guess(&s);
                s.guessed = guess != nullptr;
                if (guess != nullptr) search_guess(&s, guess);
            }
            if (got < 0) return errno == ENOENT ? 0 : -1;  // gone: the path decides
            if (got == 1) {
                out->dev = l.dev;
                out->ino = entry[1];
                out->ino_exact = false;
                return 1;
            }
        }
        if (exact && (entry[0] & DOS_LISTING_FOLLOWED) == 0) {
            // The folder read has just said what this name is: no second look.
            out->fd = dos_host_open_read_at(s.dir_fd, linux_name);
            if (out->fd < 0) return errno == ENOENT ? 0 : -1;  // gone: the path decides
            out->dev = l.dev;
            out->ino = entry[1];
            out->ino_exact = false;
            return 1;
        }
        // As the path would be resolved: the name as spelt first, then the
        // one the search showed.
        fd = dos_host_open_regular_at(s.dir_fd, spelt, &st);
        if (fd < 0 && errno != ENOENT) return -1;
        if (fd < 0) fd = dos_host_open_regular_at(s.dir_fd, linux_name, &st);
        if (fd < 0) return errno == ENOENT ? 0 : -1;
        out->fd = fd;
        out->dev = st.st_dev;
        out->ino = st.st_ino;
        out->ino_exact = true;
        return 1;
    }
    return 0;
}

DosListedBeforeCounts dos_find_listed_before_counts() { return g_listed_before; }

int16_t dos_find_next(DosFind* f) {
    DosSearch* s = search_of(f);
    if (s == nullptr) {
        f->search = -1;
        return -1;
    }
    return deliver(s, f);
}

void dos_find_close(DosFind* f) {
    DosSearch* s = search_of(f);
    if (s != nullptr) search_end(s);
    f->search = -1;
}
