// The queue of what the directory searches passed over: names DOS cannot
// show, entries that are not regular files, hidden names, and folders
// that could not be read.  dos/find.cpp queues; the program takes.
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/paths.h"
#include "dos/skipped.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

namespace {

struct Skipped {
    int16_t kind;  // DOS_SKIPPED_*
    std::string line;
};
std::deque<Skipped> g_skipped;
// The Linux paths named since the searches came to g_skipped_folder.
std::unordered_set<std::string> g_skipped_paths;
std::string g_skipped_folder;

// The system's reason, as the rest of the line is written: in lower case.
std::string reason_of(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] < 'A' || reason[1] > 'Z')) {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return reason;
}

}  // namespace

// A Linux name may hold any byte but "/" and zero: a line feed or a
// carriage return in it would break the message or write over it, so
// control bytes are shown as '?', like characters with no TIS-620 form.
void dos_skipped_mask_control(std::string* line) {
    for (char& c : *line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
}

void dos_skipped_unreadable(const std::string& linux_folder, const std::string& dos_folder, int error) {
    if (error == 0) error = EIO;
    std::string line = "Can not read folder [" + (dos_folder.empty() ? std::string("\\") : dos_folder) + "]: " +
                       (error == ENOTDIR ? std::string("not a folder") : reason_of(error));
    dos_skipped_mask_control(&line);
    dos_skipped_queue(linux_folder, linux_folder, line, DOS_SKIPPED_FOLDER);
}

// A search whose folder cannot be found: when the folder is there but is
// not one (a file named SONG, say), it is named; a folder that is not
// there at all is not, as DOS's "path not found" named nothing either.
void dos_skipped_not_a_folder(const char* pattern) {
    const char* cut = std::strrchr(pattern, '\\');
    if (cut == nullptr || cut == pattern) return;
    const std::string folder(pattern, static_cast<size_t>(cut - pattern));
    if (folder.size() == 2 && folder[1] == ':') return;
    DosResolved r;
    if (dos_path_resolve(folder.c_str(), DOS_RESOLVE_EXISTING, &r) != 0 || !r.exists) return;
    struct stat st;
    if (dos_host_stat(r.linux_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    std::string last = r.last;
    for (char& c : last) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    dos_skipped_unreadable(r.linux_path, r.dos_folder + "\\" + last, ENOTDIR);
}

void dos_skipped_queue(const std::string& linux_folder, const std::string& linux_path, const std::string& line,
                       int16_t kind) {
    if (linux_folder != g_skipped_folder) {
        g_skipped_paths.clear();
        g_skipped_folder = linux_folder;
    }
    if (!g_skipped_paths.insert(linux_path).second) return;
    g_skipped.push_back(Skipped{kind, line});
}

int16_t dos_take_skipped(char* buffer, size_t size) {
    if (g_skipped.empty()) return 0;
    const Skipped& first = g_skipped.front();
    if (size > 0) {
        const size_t n = std::min(first.line.size(), size - 1);
        std::memcpy(buffer, first.line.data(), n);
        buffer[n] = '\0';
    }
    const int16_t kind = first.kind;
    g_skipped.pop_front();
    return kind;
}
