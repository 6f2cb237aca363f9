// Directory searches and the names DOS could not show.
//
//   dos_find_first, dos_find_next, dos_find_close   searches
//   dos_listing_read                                one folder as DOS sees it
//   dos_take_skipped, dos_skipped_queue             the skipped-name queue
//
// A search reads its folder once, at dos_find_first, and keeps the matching
// entries, sorted, in a slot of its own; the size and attributes of a file
// are looked up when the entry is handed out, unless the search asked for
// the names only (DOS_FIND_NAMES_ONLY).  The type of an entry comes
// from the folder read itself (d_type) where the file system gives it, so a
// folder of 200,000 songs costs no stat per name that does not match.
//
// Mask 0x10 finds folders and ordinary files, any other mask ordinary files
// only; DOS's hidden and system files do not exist here, and names that
// begin with "." are hidden.  "." and ".." come first in folder searches
// below the drive root, as DOS puts them first in every folder but the root.
#include "dos/dos.h"
#include "dos/dos_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_set>

namespace {

constexpr int SEARCH_SLOTS = 32;
constexpr uint32_t DOT_ENTRY = UINT32_MAX;  // name_at of "." and ".."
constexpr uint64_t SIZE_LIMIT = UINT32_MAX;

struct SearchItem {
    char shown[DOS_NAME_SIZE];
    uint8_t kind;
    uint32_t name_at;  // in the search's names, or DOT_ENTRY
};

struct Search {
    bool used;
    int16_t id;       // what the caller's DosFind.search holds
    int dir_fd;       // the folder, for looking entries up when handed out
    bool names_only;  // DOS_FIND_NAMES_ONLY: entries are not looked up
    uint64_t last_use;
    std::string names;
    std::vector<SearchItem> items;
    size_t next;
};

Search g_searches[SEARCH_SLOTS];
uint16_t g_search_generation = 0;
uint64_t g_search_clock = 0;

// Whether the folder read last held any folder, with what identifies that
// state of it: a search for the folders of a folder that was just read for
// its files (the media scans look into every subfolder for deeper ones)
// is answered without reading it again when it holds none.
struct LastRead {
    bool valid;
    dev_t dev;
    ino_t ino;
    timespec changed;
    bool folders;
};
LastRead g_last_read;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::deque<std::string> g_skipped;
std::unordered_set<std::string> g_skipped_paths;

void search_end(Search* s) {
    if (!s->used) return;
    if (s->dir_fd >= 0) ::close(s->dir_fd);
    s->used = false;
    s->dir_fd = -1;
    s->items.clear();
    s->items.shrink_to_fit();
    s->names.clear();
    s->names.shrink_to_fit();
}

Search* search_of(const DosFind* f) {
    if (f->search < 0) return nullptr;
    Search* s = &g_searches[f->search % SEARCH_SLOTS];
    return (s->used && s->id == f->search) ? s : nullptr;
}

// A free slot; when all are taken, the one unused longest is ended (a
// caller that dropped a search without ending it must not block others).
Search* search_slot() {
    Search* pick = &g_searches[0];
    for (Search& s : g_searches) {
        if (!s.used) return &s;
        if (s.last_use < pick->last_use) pick = &s;
    }
    search_end(pick);
    return pick;
}

// Hands out the next entry.  Returns 0, or -1 (and ends the search) when
// there is none.
int16_t deliver(Search* s, DosFind* f) {
    s->last_use = ++g_search_clock;
    while (s->next < s->items.size()) {
        const SearchItem& it = s->items[s->next++];
        uint8_t attrib = DOS_ATTR_FOLDER;
        uint32_t size = 0;
        if (it.kind == DOS_KIND_FILE && s->names_only) {
            attrib = DOS_ATTR_ARCHIVE;
        } else if (it.kind == DOS_KIND_FILE) {
            struct stat st;
            const char* name = s->names.c_str() + it.name_at;
            // Gone or changed since the folder was read: not there any more.
            if (::fstatat(s->dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            attrib = DOS_ATTR_ARCHIVE;
            // DOS's read-only bit is the file's, not the reader's: set when
            // nobody may write it.
            if ((st.st_mode & 0222) == 0) attrib |= DOS_ATTR_READ_ONLY;
            size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), SIZE_LIMIT));
        }
        std::memcpy(f->name, it.shown, DOS_NAME_SIZE);
        f->attrib = attrib;
        f->size = size;
        return 0;
    }
    search_end(s);
    f->search = -1;
    return -1;
}

struct Report {
    uint32_t name_at;
    std::string reason;
};

}  // namespace

int16_t dos_listing_read(const char* linux_folder, DosListing* out, bool folders_only) {
    const int fd = ::open(linux_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr || ::fstat(fd, &st) != 0) {
        if (dir != nullptr) {
            ::closedir(dir);
        } else {
            ::close(fd);
        }
        return -1;
    }
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->names.clear();
    out->shown.clear();
    out->clashed.clear();
    out->unshown.clear();
    out->dangling.clear();
    std::vector<DosListingEntry> candidates;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr) break;
        if (d->d_name[0] == '.') continue;  // hidden, and "." and ".."
        uint8_t kind = 0;
        bool dangling = false;
        if (d->d_type == DT_REG) {
            if (folders_only) continue;
            kind = DOS_KIND_FILE;
        } else if (d->d_type == DT_DIR) {
            kind = DOS_KIND_FOLDER;
        } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat target;  // links are followed; a dangling one is not there
            if (::fstatat(fd, d->d_name, &target, 0) == 0) {
                if (S_ISREG(target.st_mode)) kind = DOS_KIND_FILE;
                if (S_ISDIR(target.st_mode)) kind = DOS_KIND_FOLDER;
            } else if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
                // A song whose file was moved or not copied along: named
                // when a search for files would have found it.
                dangling = true;
            }
        }
        if (dangling) {
            DosListingEntry e{};
            e.name_at = static_cast<uint32_t>(out->names.size());
            out->names.append(d->d_name);
            out->names.push_back('\0');
            dos_name_shown(d->d_name, e.shown, sizeof e.shown);
            out->dangling.push_back(e);
            errno = 0;
            continue;
        }
        if (kind == 0 || (folders_only && kind == DOS_KIND_FILE)) continue;  // sockets, pipes, devices
        DosListingEntry e{};
        e.kind = kind;
        e.name_at = static_cast<uint32_t>(out->names.size());
        out->names.append(d->d_name);
        out->names.push_back('\0');
        if (dos_name_shown(d->d_name, e.shown, sizeof e.shown) == 1) {
            candidates.push_back(e);
        } else {
            e.shown[0] = '\0';
            out->unshown.push_back(e);
        }
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    g_last_read.valid = false;
    if (failed) return -1;
    bool folders = false;
    for (const DosListingEntry& e : candidates) folders = folders || e.kind == DOS_KIND_FOLDER;
    for (const DosListingEntry& e : out->unshown) folders = folders || e.kind == DOS_KIND_FOLDER;
    g_last_read = LastRead{true, st.st_dev, st.st_ino, st.st_mtim, folders};

    const char* names = out->names.c_str();
    std::sort(candidates.begin(), candidates.end(), [names](const DosListingEntry& a, const DosListingEntry& b) {
        const int c = dos_name_compare(a.shown, b.shown);
        if (c != 0) return c < 0;
        return dos_name_compare(names + a.name_at, names + b.name_at) < 0;
    });
    for (const DosListingEntry& e : candidates) {
        if (!out->shown.empty() && std::strcmp(out->shown.back().shown, e.shown) == 0) {
            DosListingEntry lost = e;
            lost.winner = static_cast<uint32_t>(out->shown.size() - 1);
            out->clashed.push_back(lost);
        } else {
            out->shown.push_back(e);
        }
    }
    const auto linux_order = [names](const DosListingEntry& a, const DosListingEntry& b) {
        return dos_name_compare(names + a.name_at, names + b.name_at) < 0;
    };
    std::sort(out->unshown.begin(), out->unshown.end(), linux_order);
    std::sort(out->dangling.begin(), out->dangling.end(), linux_order);
    return 0;
}

int16_t dos_find_first(const char* pattern, uint8_t attrib_mask, DosFind* f) {
    f->search = -1;
    DosResolved r;
    if (dos_path_resolve(pattern, DOS_RESOLVE_FOLDER_ONLY, &r) != 0 || r.last.empty()) return -1;
    const bool folders = (attrib_mask & DOS_ATTR_FOLDER) != 0;
    const bool files = !folders || (attrib_mask & DOS_FIND_FOLDERS_ONLY) == 0;
    if (!files && g_last_read.valid && !g_last_read.folders) {
        struct stat st;
        if (::stat(r.linux_folder.c_str(), &st) == 0 && st.st_dev == g_last_read.dev &&
            st.st_ino == g_last_read.ino && same_time(st.st_mtim, g_last_read.changed))
            return -1;
    }
    DosListing l;
    if (dos_listing_read(r.linux_folder.c_str(), &l, !files) != 0) {
        // The folder remembered from an earlier path may be gone.
        dos_path_forget_chain();
        if (dos_path_resolve(pattern, DOS_RESOLVE_FOLDER_ONLY, &r) != 0) return -1;
        if (dos_listing_read(r.linux_folder.c_str(), &l, !files) != 0) return -1;
    }
    const char* want = r.last.c_str();
    auto kind_found = [folders, files](uint8_t kind) { return kind == DOS_KIND_FILE ? files : folders; };

    std::vector<SearchItem> items;
    if (folders && files && !r.at_drive_root) {
        for (const char* dot : {".", ".."}) {
            if (dos_name_matches(want, dot) == 1) {
                SearchItem it{};
                std::memcpy(it.shown, dot, std::strlen(dot) + 1);
                it.kind = DOS_KIND_FOLDER;
                it.name_at = DOT_ENTRY;
                items.push_back(it);
            }
        }
    }
    for (const DosListingEntry& e : l.shown) {
        if (!kind_found(e.kind) || dos_name_matches(want, e.shown) != 1) continue;
        SearchItem it{};
        std::memcpy(it.shown, e.shown, DOS_NAME_SIZE);
        it.kind = e.kind;
        it.name_at = e.name_at;
        items.push_back(it);
    }

    // Names left out that the search would have found are reported, in
    // byte order of their Linux names.
    std::vector<Report> reports;
    for (const DosListingEntry& e : l.clashed) {
        if (!kind_found(e.kind) || dos_name_matches(want, e.shown) != 1) continue;
        reports.push_back(Report{e.name_at, std::string("same DOS name as ") + l.shown[e.winner].shown});
    }
    for (const DosListingEntry& e : l.unshown) {
        if (!kind_found(e.kind)) continue;
        char form[1024];
        dos_name_shown(l.names.c_str() + e.name_at, form, sizeof form);
        if (dos_name_matches(want, form) != 1) continue;
        reports.push_back(Report{e.name_at, "not a DOS 8.3 name"});
    }
    if (!folders) {
        for (const DosListingEntry& e : l.dangling) {
            char form[1024];
            dos_name_shown(l.names.c_str() + e.name_at, form, sizeof form);
            if (dos_name_matches(want, form) != 1) continue;
            reports.push_back(Report{e.name_at, "link to a file that is not there"});
        }
    }
    std::sort(reports.begin(), reports.end(), [&l](const Report& a, const Report& b) {
        return dos_name_compare(l.names.c_str() + a.name_at, l.names.c_str() + b.name_at) < 0;
    });
    for (const Report& rep : reports) {
        const char* linux_name = l.names.c_str() + rep.name_at;
        char form[1024];
        dos_name_tis620(linux_name, form, sizeof form);
        std::string line = "Skipped [" + r.dos_folder + "\\" + form + "]: " + rep.reason;
        // A Linux name may hold any byte but "/" and zero: a line feed or a
        // carriage return in it would break the message or write over it,
        // so control bytes are shown as '?', like characters with no
        // TIS-620 form.
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        }
        std::string path = r.linux_folder;
        if (path.empty() || path.back() != '/') path += "/";
        dos_skipped_queue(path + linux_name, line);
    }

    if (items.empty()) return -1;
    const int dir_fd =
        dos_host_fd_above_standard(::open(r.linux_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd < 0) return -1;
    Search* s = search_slot();
    const int slot = static_cast<int>(s - g_searches);
    g_search_generation = static_cast<uint16_t>((g_search_generation + 1) % (INT16_MAX / SEARCH_SLOTS));
    s->used = true;
    s->id = static_cast<int16_t>(slot + SEARCH_SLOTS * g_search_generation);
    s->dir_fd = dir_fd;
    s->names_only = (attrib_mask & DOS_FIND_NAMES_ONLY) != 0;
    s->names = std::move(l.names);
    s->items = std::move(items);
    s->next = 0;
    f->search = s->id;
    return deliver(s, f);
}

int16_t dos_find_next(DosFind* f) {
    Search* s = search_of(f);
    if (s == nullptr) {
        f->search = -1;
        return -1;
    }
    return deliver(s, f);
}

void dos_find_close(DosFind* f) {
    Search* s = search_of(f);
    if (s != nullptr) search_end(s);
    f->search = -1;
}

void dos_skipped_queue(const std::string& linux_path, const std::string& line) {
    if (!g_skipped_paths.insert(linux_path).second) return;
    g_skipped.push_back(line);
}

int16_t dos_take_skipped(char* buffer, size_t size) {
    if (g_skipped.empty()) return 0;
    if (size > 0) {
        const std::string& line = g_skipped.front();
        const size_t n = std::min(line.size(), size - 1);
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    g_skipped.pop_front();
    return 1;
}
