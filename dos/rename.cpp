// Renaming a file, and making files and folders reach the disk.
//
//   dos_rename         DOS's rename service, with Linux's replacement of an
//                      existing name in one step where the file system has it
//   dos_link           a second name for a file, where the file system has them
//   dos_flush          a file's held writes into it, and the file to the disk
//   dos_flush_folder   the folder's names to the disk (after a rename)
//   dos_fault_*        fault switches of these three, for tests
//
// A file is only on the disk once fsync says so: a card taken out right
// after a run may otherwise lack what the run wrote, and a rename that is
// not flushed may come back undone after a power cut.
#include "dos/dos.h"
#include "dos/cache_internal.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/known.h"
#include "dos/paths.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Fault switches: how many further calls succeed; -1 when off.
int32_t g_renames_left = -1;
int32_t g_flushes_left = -1;
bool g_refuse_replace = false;
bool g_refuse_links = false;
std::string g_failing_rename;  // the source name (as spelt) whose renames fail

bool fault_hits(int32_t* left) {
    if (*left < 0) return false;
    if (*left == 0) return true;
    --*left;
    return false;
}

bool is_regular(const std::string& linux_path, struct stat* st) {
    return dos_host_stat(linux_path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The name itself is an ordinary file: a link there would be moved as a
// link, and a list must never become one.
bool is_regular_name(const std::string& linux_path, struct stat* st) {
    return dos_host_lstat(linux_path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// Both names of a rename or a link: an ordinary file as the source and a
// name that can be made as the target.  ENOENT otherwise.
bool resolve_pair(const char* from, const char* to, DosResolved* source, DosResolved* target, struct stat* st) {
    if (dos_path_resolve(from, DOS_RESOLVE_EXISTING, source) != 0 || !is_regular_name(source->linux_path, st) ||
        dos_path_resolve(to, DOS_RESOLVE_CREATE, target) != 0) {
        errno = ENOENT;
        return false;
    }
    return true;
}

}  // namespace

int16_t dos_rename(const char* from, const char* to) {
    DosResolved source;
    DosResolved target;
    struct stat st;
    if (!resolve_pair(from, to, &source, &target, &st)) return -1;
    struct stat old;
    if (target.exists && !is_regular(target.linux_path, &old)) {
        // A folder or device of that name is never replaced.
        errno = EISDIR;
        return -1;
    }
    if (fault_hits(&g_renames_left) || (!g_failing_rename.empty() && g_failing_rename == source.last)) {
        errno = EIO;
        return -1;
    }
    if (g_refuse_replace && target.exists) {
        errno = EEXIST;
        return -1;
    }
    // Handles still open on the file keep it under its new name; what they
    // hold goes in first, so that another program reading the new name
    // finds it whole.
    if (dos_cache_flush_file(st.st_dev, st.st_ino) != 0) return -1;
    const int rc = dos_host_rename(source.linux_path.c_str(), target.linux_path.c_str());
    const int saved = errno;
    dos_known_forget(source.linux_folder.c_str());
    dos_known_forget(target.linux_folder.c_str());
    errno = saved;
    return rc == 0 ? 0 : -1;
}

int16_t dos_link(const char* from, const char* to) {
    DosResolved source;
    DosResolved target;
    struct stat st;
    if (!resolve_pair(from, to, &source, &target, &st)) return -1;
    if (target.exists) {
        errno = EEXIST;
        return -1;
    }
    if (g_refuse_links) {
        errno = EPERM;
        return -1;
    }
    // The file is read through the new name too: what is held goes in.
    if (dos_cache_flush_file(st.st_dev, st.st_ino) != 0) return -1;
    const int rc = dos_host_link(source.linux_path.c_str(), target.linux_path.c_str());
    const int saved = errno;
    dos_known_forget(target.linux_folder.c_str());
    errno = saved;
    return rc == 0 ? 0 : -1;
}

int16_t dos_flush(int16_t handle) {
    const int fd = dos_file_host_fd(handle);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (dos_commit(handle) != 0) return -1;
    if (fault_hits(&g_flushes_left)) {
        errno = EIO;
        return -1;
    }
    return dos_host_fsync(fd) == 0 ? 0 : -1;
}

int16_t dos_flush_begin(int16_t handle) {
    const int fd = dos_file_host_fd(handle);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return dos_host_start_writeback(fd) == 0 ? 0 : -1;
}

int16_t dos_flush_folder(const char* path) {
    DosResolved r;
    if (dos_path_resolve(path, DOS_RESOLVE_FOLDER_ONLY, &r) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (fault_hits(&g_flushes_left)) {
        errno = EIO;
        return -1;
    }
    const int fd = dos_host_open_folder(r.linux_folder.c_str());
    if (fd < 0) return -1;
    int16_t result = dos_host_fsync(fd) == 0 ? 0 : -1;
    // Some file systems cannot flush a folder by itself, and write its names
    // with the files: nothing more can be done there.
    if (result != 0 && (errno == EINVAL || errno == ENOTSUP)) result = 0;
    const int saved = errno;
    dos_host_close(fd);
    errno = saved;
    return result;
}

void dos_fault_fail_renames_after(int32_t n) { g_renames_left = n < 0 ? -1 : n; }
void dos_fault_fail_flushes_after(int32_t n) { g_flushes_left = n < 0 ? -1 : n; }
void dos_fault_refuse_replace(bool refuse) { g_refuse_replace = refuse; }
void dos_fault_refuse_links(bool refuse) { g_refuse_links = refuse; }
void dos_fault_fail_rename_of(const char* name) { g_failing_rename = name != nullptr ? name : ""; }
void dos_fault_reset_rename() {
    g_renames_left = -1;
    g_flushes_left = -1;
    g_refuse_replace = false;
    g_refuse_links = false;
    g_failing_rename.clear();
}
