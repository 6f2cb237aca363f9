// The host calls of the DOS layer (the contract is in dos/host.h).
//
// As SQLite's os_unix.c opens every file through one function, every
// descriptor of the layer comes from open_above_standard below: retried on
// EINTR and moved to 3 or above.
#include "dos/host.h"
#include "dos/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Fault switch for host writes; -1 when off.
int32_t g_host_writes_left = -1;

// Moves a descriptor just opened to 3 or above (closing the original).
int above_standard(int fd) {
    // A failed open (-1) passes through with its errno, and a descriptor already at 3 or above is
    // kept as it is.
    if (fd < 0 || fd > 2) return fd;
    // Takes the lowest free number from 3 up: 0 becomes 3, or 4 when 3 is in use. A plain dup
    // would lose close-on-exec, so the flag is set again here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    assert(moved < 0 || moved > 2);
    return moved;
}

// The open comes as a callable so that it can be repeated whole; only the descriptor finally
// obtained is moved.
template <typename Open>
int open_above_standard(Open open) {
    int fd;
    do {
        fd = open();
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : above_standard(fd);
}

// Hands back the first result that is not an EINTR failure, with errno as the call left it.
template <typename Call>
auto retried(Call call) {
    for (;;) {
        const auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

int dos_host_open(const char* path, int flags, mode_t mode) {
    return open_above_standard([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int dos_host_open_read_at(int dir_fd, const char* name) {
    return open_above_standard([&] { return ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
}

// O_DIRECTORY makes the open itself fail on anything but a folder.
int dos_host_open_folder(const char* path) { return dos_host_open(path, O_RDONLY | O_DIRECTORY); }

// Takes over fd: after -1 it is already closed and the caller must not close it again. Asking the
// descriptor, not the path, ties the check to the very file opened.
int dos_host_keep_regular(int fd, struct stat* st) {
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno. A failed fstat is reported as EISDIR too.
        errno = EISDIR;
        return -1;
    }
    // O_NONBLOCK stays: it means nothing for regular files.
    return fd;
}

int dos_host_open_regular(const char* path, int flags, mode_t mode, struct stat* st) {
    const int fd = dos_host_open(path, flags | O_NONBLOCK, mode);
    return fd < 0 ? -1 : dos_host_keep_regular(fd, st);
}

int dos_host_open_regular_at(int dir_fd, const char* name, struct stat* st) {
    const int fd = dos_host_open_read_at(dir_fd, name);
    return fd < 0 ? -1 : dos_host_keep_regular(fd, st);
}

int dos_host_close(int fd) { return ::close(fd); }

int64_t dos_host_pread(int fd, uint8_t* buf, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already moved win over the error: 600 of 1000 read before a failure returns
            // 600.
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        // End of file; without the break the loop would never finish.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// The fault switch counts calls of this function, not bytes or system calls. Set to 2, it lets two
// calls through and fails the third and all later ones with ENOSPC until it is set anew.
int64_t dos_host_pwrite(int fd, const uint8_t* buf, size_t n, uint64_t off) {
    const int32_t left = g_host_writes_left;
    if (left == 0) {
        errno = ENOSPC;
        return -1;
    }
    if (left > 0) g_host_writes_left = left - 1;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, buf + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (r == 0) break;  // no progress: report the short write
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// A switch run down to 0 still counts as on.
bool dos_host_writes_counted() { return g_host_writes_left >= 0; }

int64_t dos_host_pread_once(int fd, uint8_t* buf, size_t n, uint64_t off) {
    return retried([&] { return ::pread(fd, buf, n, static_cast<off_t>(off)); });
}

int64_t dos_host_read_once(int fd, uint8_t* buf, size_t n) {
    return retried([&] { return ::read(fd, buf, n); });
}

// After false, part of the bytes may already be written. With n of 0 it returns true without a
// call.
bool dos_host_write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = retried([&] { return ::write(fd, bytes, n); });
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int dos_host_fsync(int fd) {
    return retried([&] { return ::fsync(fd); });
}

// Offset 0 and length 0 cover the whole file. This gives no promise that the data is on disk, so
// it does not replace dos_host_fsync.
int dos_host_start_writeback(int fd) {
    return retried([&] { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
}

int dos_host_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int dos_host_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int dos_host_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int dos_host_fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
    return ::fstatat(dir_fd, name, st, flags);
}
int dos_host_unlink(const char* path) { return ::unlink(path); }
// Replaces an existing file at the new name, where link fails with EEXIST.
int dos_host_rename(const char* from, const char* to) { return ::rename(from, to); }
int dos_host_link(const char* from, const char* to) { return ::link(from, to); }

int64_t dos_host_read_folder(int fd, uint8_t* buf, size_t n) {
    return retried([&] { return ::getdents64(fd, buf, n); });
}

// Without LOCK_NB this waits for the lock even across signals.
int dos_host_flock(int fd, int operation) {
    return retried([&] { return ::flock(fd, operation); });
}

bool dos_host_getcwd(std::string* out) {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            *out = buf.data();
            return (*out)[0] == '/';  // "(unreachable)" forms are not folders
        }
        // ERANGE means the buffer was too small: it doubles from 4096 up to 1 MiB, and then the
        // call gives up.
        if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
}

bool dos_host_realpath(const char* path, std::string* out) {
    // With a null buffer realpath allocates the result, hence the free below.
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return false;
    *out = real;
    std::free(real);
    return true;
}

// With 0 the very next dos_host_pwrite fails; any negative n turns the switch off.
void dos_fault_fail_host_writes_after(int32_t n) { g_host_writes_left = n < 0 ? -1 : n; }
void dos_fault_reset_host() { g_host_writes_left = -1; }
