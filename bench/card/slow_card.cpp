// A slow card: a FUSE file system that shows a folder of the local disk
// and answers each open, read and folder read after a set delay, as a
// memory card does when each file costs the device a lookup and a read.
//
//   slow_card [--delay=MICROSECONDS] SOURCE MOUNTPOINT [FUSE options]
//
// The delay defaults to 200 microseconds.  Requests are served many at a
// time (up to 64 threads: a card that rewards reads in flight), or one at
// a time with -s (a card that takes one request after another).  -f keeps
// it in the foreground; `fusermount3 -u MOUNTPOINT` ends it.
//
// The kernel keeps nothing between requests: names and attributes are not
// cached (every lookup reaches the file system), and a file's pages are
// dropped when it is opened, so every run reads the card as one just put
// in.  Writes, creates, renames and removals pass through undelayed, so a
// program can write its lists and working files on the card.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int source_fd = -1;
long delay_ns = 200'000;

void card_wait() {
    if (delay_ns <= 0) return;
    timespec t{delay_ns / 1'000'000'000, delay_ns % 1'000'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// A FUSE path ("/SONG/F001/0000001.MID") as a path under the source.
const char* local(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int fail() { return -errno; }

void* card_init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    config->direct_io = 0;
    return nullptr;
}

int card_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    const int rc = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                                 : fstatat(source_fd, local(path), st, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : fail();
}

int card_readlink(const char* path, char* out, size_t size) {
    const ssize_t n = readlinkat(source_fd, local(path), out, size - 1);
    if (n < 0) return fail();
    out[n] = '\0';
    return 0;
}

// An open folder: its stream and the offset its next entry has.
struct Folder {
    DIR* stream;
    off_t next;
};

int card_opendir(const char* path, fuse_file_info* fi) {
    const int fd = openat(source_fd, local(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        const int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = reinterpret_cast<uint64_t>(new Folder{stream, 0});
    return 0;
}

// Each request of the kernel for a folder's entries (a page of them) is
// one folder read of the card, and waits once.
int card_readdir(const char*, void* out, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
                 fuse_readdir_flags) {
    card_wait();
    Folder* folder = reinterpret_cast<Folder*>(fi->fh);
    if (offset != folder->next) {
        seekdir(folder->stream, offset);
        folder->next = offset;
    }
    for (;;) {
        errno = 0;
        dirent* e = readdir(folder->stream);
        if (e == nullptr) return errno == 0 ? 0 : fail();
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        const off_t after = telldir(folder->stream);
        if (fill(out, e->d_name, &st, after, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            // The kernel's page is full: this entry comes first next time.
            seekdir(folder->stream, folder->next);
            return 0;
        }
        folder->next = after;
    }
}

int card_releasedir(const char*, fuse_file_info* fi) {
    Folder* folder = reinterpret_cast<Folder*>(fi->fh);
    closedir(folder->stream);
    delete folder;
    return 0;
}

int card_open(const char* path, fuse_file_info* fi) {
    card_wait();
    const int fd = openat(source_fd, local(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return fail();
    fi->fh = static_cast<uint64_t>(fd);
    fi->keep_cache = 0;
    return 0;
}

int card_create(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = openat(source_fd, local(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int card_read(const char*, char* out, size_t size, off_t offset, fuse_file_info* fi) {
    card_wait();
    const ssize_t n = pread(static_cast<int>(fi->fh), out, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int card_write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = pwrite(static_cast<int>(fi->fh), bytes, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int card_flush(const char*, fuse_file_info* fi) {
    // A close of one of the program's descriptors: report a failed close
    // of the source file as the program's own.
    const int fd = dup(static_cast<int>(fi->fh));
    if (fd < 0) return fail();
    return close(fd) == 0 ? 0 : fail();
}

int card_release(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

int card_fsync(const char*, int data_only, fuse_file_info* fi) {
    const int fd = static_cast<int>(fi->fh);
    return (data_only != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : fail();
}

int card_fsyncdir(const char*, int, fuse_file_info* fi) {
    return fsync(dirfd(reinterpret_cast<Folder*>(fi->fh)->stream)) == 0 ? 0 : fail();
}

int card_truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : fail();
    const int fd = openat(source_fd, local(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    const int rc = ftruncate(fd, size) == 0 ? 0 : fail();
    close(fd);
    return rc;
}

int card_unlink(const char* path) { return unlinkat(source_fd, local(path), 0) == 0 ? 0 : fail(); }
int card_rmdir(const char* path) { return unlinkat(source_fd, local(path), AT_REMOVEDIR) == 0 ? 0 : fail(); }
int card_mkdir(const char* path, mode_t mode) { return mkdirat(source_fd, local(path), mode) == 0 ? 0 : fail(); }
int card_symlink(const char* target, const char* path) {
    return symlinkat(target, source_fd, local(path)) == 0 ? 0 : fail();
}

int card_rename(const char* from, const char* to, unsigned int flags) {
    return renameat2(source_fd, local(from), source_fd, local(to), flags) == 0 ? 0 : fail();
}

int card_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    const int rc = fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode) : fchmodat(source_fd, local(path), mode, 0);
    return rc == 0 ? 0 : fail();
}

int card_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    const int rc = fi != nullptr ? futimens(static_cast<int>(fi->fh), times)
                                 : utimensat(source_fd, local(path), times, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : fail();
}

int card_statfs(const char*, struct statvfs* st) { return fstatvfs(source_fd, st) == 0 ? 0 : fail(); }

fuse_operations card_operations() {
    fuse_operations ops{};
    ops.init = card_init;
    ops.getattr = card_getattr;
    ops.readlink = card_readlink;
    ops.opendir = card_opendir;
    ops.readdir = card_readdir;
    ops.releasedir = card_releasedir;
    ops.open = card_open;
    ops.create = card_create;
    ops.read = card_read;
    ops.write = card_write;
    ops.flush = card_flush;
    ops.release = card_release;
    ops.fsync = card_fsync;
    ops.fsyncdir = card_fsyncdir;
    ops.truncate = card_truncate;
    ops.unlink = card_unlink;
    ops.rmdir = card_rmdir;
    ops.mkdir = card_mkdir;
    ops.symlink = card_symlink;
    ops.rename = card_rename;
    ops.chmod = card_chmod;
    ops.utimens = card_utimens;
    ops.statfs = card_statfs;
    return ops;
}

int usage(const char* program) {
    fprintf(stderr, "usage: %s [--delay=MICROSECONDS] SOURCE MOUNTPOINT [FUSE options, -s for one request at a time]\n",
            program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> fuse_args{argv[0]};
    const char* source = nullptr;
    bool have_mountpoint = false;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--delay=", 8) == 0) {
            char* end = nullptr;
            const long us = strtol(argv[i] + 8, &end, 10);
            if (end == argv[i] + 8 || *end != '\0' || us < 0 || us > 10'000'000) return usage(argv[0]);
            delay_ns = us * 1000;
        } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            fuse_args.push_back(argv[i]);
            fuse_args.push_back(argv[++i]);
        } else if (argv[i][0] != '-' && source == nullptr) {
            source = argv[i];
        } else {
            have_mountpoint = have_mountpoint || argv[i][0] != '-';
            fuse_args.push_back(argv[i]);
        }
    }
    if (source == nullptr || !have_mountpoint) return usage(argv[0]);
    source_fd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_fd < 0) {
        perror(source);
        return 1;
    }
    // Enough threads for every read a program may keep in flight; -s
    // overrides it with one.
    static char threads[] = "-omax_threads=64";
    fuse_args.push_back(threads);
    fuse_args.push_back(nullptr);
    umask(0);
    const fuse_operations ops = card_operations();
    return fuse_main(static_cast<int>(fuse_args.size()) - 1, fuse_args.data(), &ops, nullptr);
}
