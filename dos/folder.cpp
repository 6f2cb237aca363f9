// The working folder, the drive root and the resolution of DOS paths.
//
//   dos_getcwd              the working folder as a DOS path
//   dos_set_drive_root      the drive root named by the user
//   dos_path_resolve        DOS path -> Linux path
//   dos_path_from_cwd       a Linux path from the working folder
//
// Drive C: is the file system that holds the working folder when that is a
// FAT one (a card a DOS machine reads, so stored paths stay right there),
// mounted by the kernel or through FUSE; otherwise it is the whole Linux
// tree from "/"; or the folder the user named with dos_set_drive_root.  A
// folder between the drive root and the working folder with no 8.3 form
// makes the working folder one DOS has no path for.  The layer keeps, for
// the working folder, each part's Linux name beside the DOS form it
// showed, so a path built from the answer of dos_getcwd always leads back
// to the same Linux folder.
//
// Resolving a part of a DOS path, in this order:
//   1. the part of the working folder shown at this place;
//   2. a Linux name with exactly the part's bytes (TIS-620 taken to UTF-8);
//      when it is there but of the wrong kind (a file where a folder is
//      wanted) the path fails, as the one entry of that name on FAT would;
//   3. the name whose shown 8.3 form is the part, letter case aside (of
//      names that clash, the one a search shows);
//   4. a name without 8.3 form whose upper-cased form is the part.
// "." stays, ".." goes up; the drive root has no "..", as on DOS, so no path
// leads above it.  A trailing backslash names no file.
//
// The program opens file after file of one folder, so the folders of the
// last path are remembered (by their exact spelling) and reused; a name
// missing below a remembered folder sends the lookup to the disk again, and
// so does a folder that turns out to be gone.  The names of the last two
// folders looked through are kept too, checked against the disk on each hit
// and read again on each miss.  Both are dos/known.h's.
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/known.h"
#include "dos/mount.h"
#include "dos/names.h"
#include "dos/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t MAX_DOS_TEXT = DOS_PATH_SIZE - 1;

struct WorkingFolder {
    bool known;
    std::string linux_cwd;                  // as the host reported it
    std::string drive_root;                 // "/" or a FAT mount point
    std::vector<std::string> linux_parts;   // below the drive root
    std::vector<std::string> dos_parts;     // the same parts as DOS shows them
    size_t unnamed;                         // the first part with no 8.3 form, or npos
};

WorkingFolder g_cwd;
// The drive root the user named (dos_set_drive_root), else empty.
std::string g_named_root;

bool starts_path(const std::string& path, const std::string& prefix) {
    if (prefix == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::string join_linux(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Returns whether the name has an 8.3 form.
bool shown_part(const std::string& linux_name, std::string* out) {
    char form[1024];
    const bool named = dos_name_shown(linux_name.c_str(), form, sizeof form) == 1;
    *out = form;
    return named;
}

// Brings the record of the working folder up to date.  Returns false when
// the host cannot tell the working folder.
bool refresh_cwd() {
    std::string cwd;
    if (!dos_host_getcwd(&cwd)) {
        g_cwd.known = false;
        return false;
    }
    if (g_cwd.known && cwd == g_cwd.linux_cwd) return true;
    const std::string table = dos_mount_table();
    char root[4096];
    DosMount mount;
    if (!g_named_root.empty() && g_named_root.size() < sizeof root && starts_path(cwd, g_named_root)) {
        std::memcpy(root, g_named_root.c_str(), g_named_root.size() + 1);
    } else if (dos_mount_of(table.c_str(), cwd.c_str(), &mount) == 0 && mount.point.size() < sizeof root &&
               starts_path(cwd, mount.point) &&
               dos_mount_is_fat(mount.type.c_str(), mount.type == "fuseblk" ? dos_block_device_fs(mount).c_str() : "")) {
        std::memcpy(root, mount.point.c_str(), mount.point.size() + 1);
    } else {
        std::memcpy(root, "/", 2);
    }
    g_cwd.linux_cwd = cwd;
    g_cwd.drive_root = root;
    g_cwd.linux_parts.clear();
    g_cwd.dos_parts.clear();
    g_cwd.unnamed = std::string::npos;
    size_t at = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    while (at < cwd.size()) {
        while (at < cwd.size() && cwd[at] == '/') ++at;
        const size_t end = std::min(cwd.find('/', at), cwd.size());
        if (end > at) {
            g_cwd.linux_parts.push_back(cwd.substr(at, end - at));
            std::string shown;
            if (!shown_part(g_cwd.linux_parts.back(), &shown) && g_cwd.unnamed == std::string::npos) {
                g_cwd.unnamed = g_cwd.linux_parts.size() - 1;
            }
            g_cwd.dos_parts.push_back(shown);
        }
        at = end;
    }
    g_cwd.known = true;
    return true;
}

uint8_t upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

std::string upper_text(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(upper(static_cast<uint8_t>(c)));
    return u;
}

bool same_letters(const std::string& a, const std::string& b) { return upper_text(a) == upper_text(b); }

// Finds a part in a listing by its shown form (step 3) or, failing that, by
// its upper-cased form as it stands (step 4).  Returns the entry's
// reference, or -1.
int64_t find_in_listing(const DosListing& l, const std::string& part_upper) {
    const int64_t at = dos_listing_find_shown(l, part_upper.c_str());
    if (at >= 0) return l.shown[static_cast<size_t>(at)];
    for (const uint32_t ref : l.unshown) {
        char form[1024];
        dos_name_shown(dos_listing_linux_name(l, ref), form, sizeof form);
        if (part_upper == form) return ref;
    }
    return -1;
}

enum class Lookup { found, missing, wrong_kind };

// Looks one part up in a Linux folder.  want_folder asks for a folder;
// otherwise a file or a folder does.
Lookup look_up(const std::string& folder, const std::string& part, bool want_folder, DosStep* out) {
    char utf8[1024];
    dos_tis620_to_utf8(part.c_str(), utf8, sizeof utf8);
    if (utf8[0] != '.') {
        struct stat st;
        const std::string path = join_linux(folder, utf8);
        if (dos_host_stat(path.c_str(), &st) == 0) {
            // The name is there; of another kind than asked for, the path
            // fails, as the one entry of that DOS name on a FAT disk would.
            if (!(S_ISDIR(st.st_mode) || (!want_folder && S_ISREG(st.st_mode)))) return Lookup::wrong_kind;
            out->linux_name = utf8;
            shown_part(out->linux_name, &out->dos_name);
            return Lookup::found;
        }
    }
    const std::string key = upper_text(part);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A cached view may miss a name made since; a miss reads the folder again.
        const DosListing* l = dos_known_names(folder, attempt == 1);
        if (l == nullptr) return Lookup::missing;
        const int64_t ref = find_in_listing(*l, key);
        if (ref >= 0) {
            const uint32_t entry = static_cast<uint32_t>(ref);
            if (want_folder && dos_listing_kind(*l, entry) != DOS_KIND_FOLDER) return Lookup::wrong_kind;
            out->linux_name = dos_listing_linux_name(*l, entry);
            // The name may have gone since the folder was read.
            struct stat st;
            if (dos_host_stat(join_linux(folder, out->linux_name).c_str(), &st) == 0) {
                shown_part(out->linux_name, &out->dos_name);
                return Lookup::found;
            }
        }
    }
    return Lookup::missing;
}

bool only_dots(const std::string& s) {
    return !s.empty() && s.find_first_not_of('.') == std::string::npos;
}

std::string dos_folder_of(const std::vector<DosStep>& stack) {
    std::string f;
    for (const DosStep& st : stack) f += "\\" + st.dos_name;
    return f;
}

// Returns 0, -1, or -2 when a remembered folder may have misled it.
int16_t resolve_parts(const std::vector<std::string>& parts, bool absolute, int how, bool use_chain,
                      DosResolved* out) {
    std::vector<DosStep> stack;
    size_t on_cwd = 0;  // leading entries of stack that are the working folder's
    if (!absolute) {
        for (size_t i = 0; i < g_cwd.linux_parts.size(); ++i) {
            stack.push_back(DosStep{g_cwd.linux_parts[i], g_cwd.dos_parts[i]});
        }
        on_cwd = stack.size();
    }
    auto folder_of_stack = [&stack]() {
        std::string f = g_cwd.drive_root;
        for (const DosStep& st : stack) f = join_linux(f, st.linux_name);
        return f;
    };
    const size_t walk = parts.size() - 1;  // parts before the last are folders
    bool plain = true;                      // no "." or ".." among the folders
    for (size_t i = 0; i < walk; ++i) {
        if (only_dots(parts[i])) plain = false;
    }
    // The folders of the last path resolved, so that the next path in the
    // same folder (the usual case: file after file of one search) costs no
    // lookup.
    const size_t start =
        plain ? dos_known_chain_take(parts, walk, absolute, g_cwd.linux_cwd, use_chain, &stack, &on_cwd) : 0;
    for (size_t i = start; i <= walk; ++i) {
        const std::string& part = parts[i];
        const bool last = i == walk;
        if (last && how == DOS_RESOLVE_FOLDER_ONLY) break;
        if (part == ".") {
            if (last) return -1;  // a folder is not a file
            continue;
        }
        if (part == "..") {
            if (stack.empty() || last) return -1;
            stack.pop_back();
            on_cwd = std::min(on_cwd, stack.size());
            continue;
        }
        if (only_dots(part)) return -1;
        DosStep found;
        if (on_cwd == stack.size() && stack.size() < g_cwd.dos_parts.size() &&
            same_letters(part, g_cwd.dos_parts[stack.size()])) {
            const size_t d = stack.size();
            found = DosStep{g_cwd.linux_parts[d], g_cwd.dos_parts[d]};
            ++on_cwd;
        } else if (const Lookup got = look_up(folder_of_stack(), part, !last, &found); got != Lookup::found) {
            // A name missing below a remembered folder may mean the folder
            // is stale: worth another try from the disk.
            if (got == Lookup::missing && start > 0 && !(last && how == DOS_RESOLVE_CREATE)) return -2;
            if (!last || how != DOS_RESOLVE_CREATE) return -1;
            // A new file takes the name as the program spells it.
            char utf8[1024];
            dos_tis620_to_utf8(part.c_str(), utf8, sizeof utf8);
            out->linux_folder = folder_of_stack();
            out->linux_path = join_linux(out->linux_folder, utf8);
            out->dos_folder = dos_folder_of(stack);
            out->last = part;
            out->at_drive_root = stack.empty();
            out->exists = false;
            return 0;
        }
        stack.push_back(found);
        if (plain && !last) dos_known_chain_add(part, found, on_cwd);
    }
    DosStep leaf;
    const bool has_leaf = how != DOS_RESOLVE_FOLDER_ONLY;
    if (has_leaf) {
        leaf = stack.back();
        stack.pop_back();
    }
    out->linux_folder = folder_of_stack();
    out->linux_path = has_leaf ? join_linux(out->linux_folder, leaf.linux_name) : out->linux_folder;
    out->dos_folder = dos_folder_of(stack);
    out->last = parts.back();
    out->at_drive_root = stack.empty();
    out->exists = has_leaf;
    return 0;
}

}  // namespace

int16_t dos_getcwd(char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    if (!refresh_cwd()) return -1;
    if (g_cwd.unnamed != std::string::npos) return -3;
    std::string text = "C:";
    if (g_cwd.dos_parts.empty()) text += "\\";
    for (const std::string& part : g_cwd.dos_parts) {
        text += "\\";
        text += part;
    }
    if (text.size() > MAX_DOS_TEXT || text.size() + 1 > size) return -2;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

int16_t dos_cwd_unnamed_folder(char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    if (!refresh_cwd() || g_cwd.unnamed == std::string::npos) return -1;
    std::string path = g_cwd.drive_root;
    for (size_t i = 0; i <= g_cwd.unnamed; ++i) path = join_linux(path, g_cwd.linux_parts[i]);
    if (path.size() + 1 > size) return -1;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

int16_t dos_set_drive_root(const char* linux_folder) {
    // The host's working folder has its links resolved; so must the root,
    // for the one to be found inside the other.
    if (linux_folder == nullptr) {
        g_named_root.clear();
        g_cwd.known = false;
        dos_known_forget(nullptr);
        return 0;
    }
    std::string root;
    if (!dos_host_realpath(linux_folder, &root)) return -1;
    struct stat st;
    if (dos_host_stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    std::string cwd;
    if (!dos_host_getcwd(&cwd)) return -1;
    if (!starts_path(cwd, root)) return -2;
    g_named_root = root;
    g_cwd.known = false;
    dos_known_forget(nullptr);
    return 0;
}

int16_t dos_path_resolve(const char* dos_path, int how, DosResolved* out) {
    if (!refresh_cwd()) return -1;
    const char* s = dos_path;
    if (((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':') {
        if (s[0] != 'C' && s[0] != 'c') return -1;  // the one drive there is
        s += 2;
    }
    const bool absolute = s[0] == '\\' || s[0] == '/';
    std::vector<std::string> parts;
    for (const char* p = s; *p != 0;) {
        while (*p == '\\' || *p == '/') ++p;
        const char* q = p;
        while (*q != 0 && *q != '\\' && *q != '/') ++q;
        if (q > p) parts.emplace_back(p, static_cast<size_t>(q - p));
        p = q;
    }
    // A trailing backslash leaves an empty last part: no file has that name.
    const size_t n = std::strlen(s);
    if (n > 0 && (s[n - 1] == '\\' || s[n - 1] == '/')) {
        if (how != DOS_RESOLVE_FOLDER_ONLY) return -1;
        parts.emplace_back();
    }
    if (parts.empty()) return -1;
    const int16_t got = resolve_parts(parts, absolute, how, true, out);
    if (got != -2) return got;
    // What was remembered may have gone stale: once more from the disk,
    // which makes the chain anew.
    return resolve_parts(parts, absolute, how, false, out);
}

std::string dos_path_from_cwd(const std::string& linux_path) {
    if (!g_cwd.known) return linux_path;
    const std::string& cwd = g_cwd.linux_cwd;
    const size_t skip = cwd == "/" ? 1 : cwd.size() + 1;
    if (linux_path.size() <= skip || !starts_path(linux_path, cwd)) return linux_path;
    return "./" + linux_path.substr(skip);
}
