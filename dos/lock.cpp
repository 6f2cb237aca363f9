// The single-run lock: one run of the program per working folder.
//
//   dos_lock_folder   takes the lock on the working folder for this process
//
// Two runs in one folder would truncate each other's LIST.TMP and index
// files and write lists made of both.  The lock is an exclusive flock on
// the folder itself, held through a descriptor that stays open for the life
// of the process: no lock file is left behind, and the kernel lets go of
// the lock however the process ends, so a killed run never blocks the next.
#include "dos/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The descriptor that holds the lock, and the folder it names; -1 while
// this process holds none.
int g_lock_fd = -1;
dev_t g_lock_dev = 0;
ino_t g_lock_ino = 0;

// Host descriptors of the layer stay at 3 and above, so that a process
// started with a standard stream closed never reads or prints into one of
// its own descriptors.
int open_folder_above_standard_streams() {
    int fd = -1;
    do {
        fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

int16_t dos_lock_folder() {
    struct stat here {};
    if (::stat(".", &here) != 0) return -2;
    // flock locks belong to the open file, not the process: a second open of
    // the same folder would be refused by our own lock, so a second call for
    // the folder already held simply keeps it.
    if (g_lock_fd >= 0) {
        if (here.st_dev == g_lock_dev && here.st_ino == g_lock_ino) return 0;
        ::close(g_lock_fd);
        g_lock_fd = -1;
    }
    const int fd = open_folder_above_standard_streams();
    if (fd < 0) return -2;
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return held_elsewhere ? int16_t{-1} : int16_t{-2};
    }
    struct stat locked {};
    if (::fstat(fd, &locked) != 0) {
        ::close(fd);
        return -2;
    }
    g_lock_fd = fd;
    g_lock_dev = locked.st_dev;
    g_lock_ino = locked.st_ino;
    return 0;
}
