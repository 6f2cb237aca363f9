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
#include "dos/host.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

// The descriptor that holds the lock, and the folder it names; -1 while
// this process holds none.
int g_lock_fd = -1;
dev_t g_lock_dev = 0;
ino_t g_lock_ino = 0;

}  // namespace

int16_t dos_lock_folder() {
    struct stat here {};
    if (dos_host_stat(".", &here) != 0) return -2;
    // flock locks belong to the open file, not the process: a second open of
    // the same folder would be refused by our own lock, so a second call for
    // the folder already held simply keeps it.
    if (g_lock_fd >= 0) {
        if (here.st_dev == g_lock_dev && here.st_ino == g_lock_ino) return 0;
        dos_host_close(g_lock_fd);
        g_lock_fd = -1;
    }
    const int fd = dos_host_open_folder(".");
    if (fd < 0) return -2;
    if (dos_host_flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        dos_host_close(fd);
        return held_elsewhere ? int16_t{-1} : int16_t{-2};
    }
    struct stat locked {};
    if (dos_host_fstat(fd, &locked) != 0) {
        dos_host_close(fd);
        return -2;
    }
    g_lock_fd = fd;
    g_lock_dev = locked.st_dev;
    g_lock_ino = locked.st_ino;
    return 0;
}
