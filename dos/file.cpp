// File handles: DOS handles over host descriptors.
//
//   dos_create, dos_open, dos_close, dos_delete   open and remove
//   dos_read, dos_read_line, dos_write, dos_seek, dos_tell, dos_eof
//   dos_fault_*                                    fault injection for tests
//   dos_file_host_fd                               the descriptor behind a handle
//
// Handles are 5 and up, never 0: DOS keeps 0 to 4 for its standard devices
// and the index engine marks a free slot with 0.  Each handle keeps its own
// position and reads and writes there with pread and pwrite, through the
// host calls of dos/host.h (descriptors 3 and above).
//
// Text mode (dos_open without DOS_OPEN_BINARY) is file_text.cpp's.
//
// Binary handles read and write through the block cache (cache.cpp), which
// holds writes back and puts them into the file later: at the latest when
// the handle is closed or committed.  A held write that fails later makes
// the file's next dos_write, dos_commit and dos_close fail, so a full disk
// is still reported by the program that met it.  Text handles see held
// writes: the file's held blocks are written before a text handle reads or
// writes it.
#include "dos/dos.h"
#include "dos/cache_internal.h"
#include "dos/files.h"
#include "dos/find_internal.h"
#include "dos/host.h"
#include "dos/known.h"
#include "dos/listing.h"
#include "dos/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int16_t FIRST_HANDLE = 5;
constexpr int FILE_SLOTS = 64;
constexpr uint16_t DOS_CREATE_WRITE_BIT = 0x80;  // S_IWRITE of DOS compilers
constexpr uint64_t MAX_POSITION = static_cast<uint64_t>(INT64_MAX);

DosHandle g_files[FILE_SLOTS];  // zero: every slot free

// Fault switch: how many further calls succeed; -1 when off.
int32_t g_writes_left = -1;
int32_t g_reads_left = -1;
// Fault switches: the name (as spelt) whose removal, or creation, fails;
// empty when off.
std::string g_failing_delete;
std::string g_failing_create;

DosHandle* file_of(int16_t handle) {
    if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return nullptr;
    DosHandle* f = &g_files[handle - FIRST_HANDLE];
    return f->used ? f : nullptr;
}

bool fault_hits(int32_t* left) {
    if (*left < 0) return false;
    if (*left == 0) return true;
    --*left;
    return false;
}

// The slots of the open text-mode handles, g_text_handles of them in no
// order: a binary write, one per record, looks at these alone, not at
// every slot.
int g_text_handles = 0;
int16_t g_text_slots[FILE_SLOTS];

void text_slot_add(int16_t slot) { g_text_slots[g_text_handles++] = slot; }

void text_slot_remove(int16_t slot) {
    for (int i = 0; i < g_text_handles; ++i) {
        if (g_text_slots[i] != slot) continue;
        g_text_slots[i] = g_text_slots[--g_text_handles];
        return;
    }
}

// Whether the handle's file may be (dev, ino) at all, without asking the host.
bool may_be(const DosHandle& f, dev_t dev, ino_t ino) {
    return f.dev == dev && (f.ino_exact ? f.ino == ino : (f.ino & DOS_LISTING_INO_MASK) == (ino & DOS_LISTING_INO_MASK));
}

// Whether the handle's file is (dev, ino); the host is asked only when the
// low bits a slot opened from a search knows match.
bool same_file(DosHandle* f, dev_t dev, ino_t ino) {
    if (!may_be(*f, dev, ino)) return false;
    dos_file_settle_identity(f);
    return f->dev == dev && f->ino == ino;
}

// A write or a truncation changed the file (dev, ino): text handles on it
// drop what they read ahead and read the file again.
void text_forget_file(dev_t dev, ino_t ino) {
    for (int i = 0; i < g_text_handles; ++i) {
        DosHandle& f = g_files[g_text_slots[i]];
        if (same_file(&f, dev, ino)) {
            f.ahead_at = 0;
            f.ahead_len = 0;
            f.ctrl_z = false;  // the 0x1A, if still there, is met again at pos
        }
    }
}

// Takes a free slot for an open descriptor.  truncated: the create just
// emptied the file, so blocks cached for other handles on it are void.
int16_t handle_for(int fd, const struct stat& st, bool text, bool writable, bool truncated,
                   bool ino_exact = true) {
    if (truncated) {
        // Writes held for other handles came before the truncation: gone.
        dos_cache_drop_file(st.st_dev, st.st_ino, 0);
        text_forget_file(st.st_dev, st.st_ino);
    }
    for (int i = 0; i < FILE_SLOTS; ++i) {
        DosHandle& f = g_files[i];
        if (f.used) continue;
        f.used = true;
        f.fd = fd;
        f.text = text;
        f.writable = writable;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.ino_exact = ino_exact;
        f.cache = text ? int16_t{-1} : dos_cache_attach(st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size));
        if (text) text_slot_add(static_cast<int16_t>(i));
        f.ctrl_z = false;
        f.pos = 0;
        f.ahead_at = 0;
        f.ahead_len = 0;
        return static_cast<int16_t>(FIRST_HANDLE + i);
    }
    dos_host_close(fd);
    errno = EMFILE;
    return -1;
}

bool has_free_slot() {
    for (const DosHandle& f : g_files) {
        if (!f.used) return true;
    }
    return false;
}

}  // namespace

namespace {

// What stands at a Linux path, a link not followed.
int16_t entry_kind_at(const std::string& linux_path, struct stat* st) {
    if (dos_host_lstat(linux_path.c_str(), st) != 0) return DOS_ENTRY_NONE;
    if (S_ISREG(st->st_mode)) return DOS_ENTRY_FILE;
    if (S_ISDIR(st->st_mode)) return DOS_ENTRY_FOLDER;
    if (S_ISLNK(st->st_mode)) return DOS_ENTRY_LINK;
    if (S_ISFIFO(st->st_mode)) return DOS_ENTRY_PIPE;
    if (S_ISSOCK(st->st_mode)) return DOS_ENTRY_SOCKET;
    return DOS_ENTRY_DEVICE;
}

// Whether the create fault switch names the last part of path.
bool create_fault_hits(const char* path) {
    if (g_failing_create.empty()) return false;
    const char* last = std::strrchr(path, '\\');
    return g_failing_create == (last != nullptr ? last + 1 : path);
}

// Opens the file at the resolved path for dos_create.  A link there is
// never followed and another kind of entry never opened; a file with other
// names besides this one (a hard link) is made anew, so that what is
// written here reaches no other name.
int create_at(const DosResolved& r, mode_t perms, struct stat* st) {
    struct stat at;
    const int16_t kind = entry_kind_at(r.linux_path, &at);
    if (kind == DOS_ENTRY_LINK) {
        errno = ELOOP;
        return -1;
    }
    if (kind != DOS_ENTRY_NONE && kind != DOS_ENTRY_FILE) {
        errno = EISDIR;
        return -1;
    }
    if (kind == DOS_ENTRY_FILE && at.st_nlink > 1 && dos_host_unlink(r.linux_path.c_str()) != 0) return -1;
    // A write still under way to the file would land after the truncation.
    dos_cache_settle();
    return dos_host_open_regular(r.linux_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, perms, st);
}

}  // namespace

int16_t dos_create(const char* path, uint16_t mode) {
    if (!has_free_slot()) return -1;
    if (create_fault_hits(path)) {
        errno = EACCES;
        return -1;
    }
    DosResolved r;
    if (dos_path_resolve(path, DOS_RESOLVE_CREATE, &r) != 0) return -1;
    // Results are read by other programs: 0666 less the umask.  Without the
    // DOS write bit the file is made read-only, as DOS would.
    const mode_t perms = (mode & DOS_CREATE_WRITE_BIT) != 0 ? 0666 : 0444;
    struct stat st;
    int fd = create_at(r, perms, &st);
    if (fd < 0 && errno == ENOENT) {
        // The folder remembered from an earlier path may be gone.
        dos_known_forget(nullptr);
        if (dos_path_resolve(path, DOS_RESOLVE_CREATE, &r) != 0) return -1;
        fd = create_at(r, perms, &st);
    }
    dos_known_forget(r.linux_folder.c_str());
    if (fd < 0) return -1;
    return handle_for(fd, st, false, true, true);
}


int16_t dos_entry_kind(const char* path) {
    DosResolved r;
    if (dos_path_resolve(path, DOS_RESOLVE_CREATE, &r) != 0) return DOS_ENTRY_NONE;
    struct stat st;
    return entry_kind_at(r.linux_path, &st);
}

int16_t dos_open(const char* path, uint16_t flags) {
    if (!has_free_slot()) return -1;
    int access = 0;
    switch (flags & 0x0003) {
        case 0: access = O_RDONLY; break;
        // A file opened for writing is the program's own: a link in its
        // place is never followed out of the folder.
        case 1: access = O_WRONLY | O_NOFOLLOW; break;
        case 2: access = O_RDWR | O_NOFOLLOW; break;
        default: return -1;
    }
    if (flags == DOS_OPEN_READ_ONLY) {
        // A lyrics file the search has just handed out: opened from it.
        DosListedOpen listed;
        const int16_t got = dos_find_open_listed(path, &listed);
        if (got < 0) return -1;
        if (got == 1) {
            struct stat known {};
            known.st_dev = listed.dev;
            known.st_ino = listed.ino;
            const int16_t handle = handle_for(listed.fd, known, true, false, false, listed.ino_exact);
            // Bytes read ahead stand for the first read, unless the layer
            // may hold writes of this very file back: that read comes after
            // they go in.
            DosHandle* f = file_of(handle);
            if (f != nullptr && listed.ahead_length > 0 && !dos_cache_may_hold(f->dev, f->ino & DOS_LISTING_INO_MASK)) {
                std::memcpy(f->ahead, listed.ahead, static_cast<size_t>(listed.ahead_length));
                f->ahead_len = static_cast<uint32_t>(listed.ahead_length);
            }
            return handle;
        }
    }
    DosResolved r;
    struct stat st;
    int fd = -1;
    // The name is most often there exactly as spelt: try it before looking
    // at the folder's names.
    if (dos_path_resolve(path, DOS_RESOLVE_FOLDER_ONLY, &r) == 0 && !r.last.empty() && r.last[0] != '.') {
        char utf8[1024];
        dos_tis620_to_utf8(r.last.c_str(), utf8, sizeof utf8);
        std::string exact = r.linux_folder;
        if (exact.back() != '/') exact += '/';
        exact += utf8;
        fd = dos_host_open_regular(dos_path_from_cwd(exact).c_str(), access, 0, &st);
        if (fd < 0 && errno != ENOENT) return -1;  // there, but no file to open
    }
    if (fd < 0) {
        if (dos_path_resolve(path, DOS_RESOLVE_EXISTING, &r) != 0) return -1;
        fd = dos_host_open_regular(dos_path_from_cwd(r.linux_path).c_str(), access, 0, &st);
    }
    if (fd < 0) return -1;
    return handle_for(fd, st, (flags & DOS_OPEN_BINARY) == 0, (access & O_ACCMODE) != O_RDONLY, false);
}

int32_t dos_read(int16_t handle, void* buffer, uint32_t n) {
    DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    if (fault_hits(&g_reads_left)) {
        errno = EIO;
        return -1;
    }
    if (n > static_cast<uint32_t>(INT32_MAX)) n = static_cast<uint32_t>(INT32_MAX);
    auto* out = static_cast<uint8_t*>(buffer);
    if (f->text) return dos_file_text_read(f, out, n);
    const int64_t r = f->cache >= 0 ? dos_cache_read(f->cache, f->fd, out, n, f->pos)
                                    : dos_host_pread(f->fd, out, n, f->pos);
    if (r < 0) return -1;
    f->pos += static_cast<uint64_t>(r);
    return static_cast<int32_t>(r);
}

int32_t dos_read_line(int16_t handle, void* buffer, uint32_t n) {
    DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    if (!f->text) {
        // Binary handles have no reader that stops on a byte: one byte is
        // the longest read that cannot pass a line's end.
        return dos_read(handle, buffer, n == 0 ? 0 : 1);
    }
    if (fault_hits(&g_reads_left)) {
        errno = EIO;
        return -1;
    }
    if (n > static_cast<uint32_t>(INT32_MAX)) n = static_cast<uint32_t>(INT32_MAX);
    return dos_file_text_read_line(f, static_cast<uint8_t*>(buffer), n);
}

const uint8_t* dos_view(int16_t handle, uint64_t offset, uint32_t n) {
    const DosHandle* f = file_of(handle);
    // With the fault switch on, every read is counted where it fails.
    if (f == nullptr || f->text || f->cache < 0 || g_reads_left >= 0) return nullptr;
    return dos_cache_view(f->cache, f->fd, n, offset);
}

const uint8_t* dos_view_if_held(int16_t handle, uint64_t offset, uint32_t n) {
    const DosHandle* f = file_of(handle);
    if (f == nullptr || f->text || f->cache < 0 || g_reads_left >= 0) return nullptr;
    return dos_cache_view_if_held(f->cache, n, offset);
}

uint8_t* dos_view_for_change(int16_t handle, uint64_t offset, uint32_t n) {
    DosHandle* f = file_of(handle);
    if (f == nullptr || f->text || !f->writable || f->cache < 0 || g_reads_left >= 0 || g_writes_left >= 0) {
        return nullptr;
    }
    uint8_t* bytes = dos_cache_view_for_change(f->cache, f->fd, n, offset);
    if (bytes != nullptr) text_forget_file(f->dev, f->ino);
    return bytes;
}

int32_t dos_write(int16_t handle, const void* buffer, uint32_t n) {
    DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    if (fault_hits(&g_writes_left)) {
        errno = ENOSPC;
        return -1;
    }
    if (n > static_cast<uint32_t>(INT32_MAX)) n = static_cast<uint32_t>(INT32_MAX);
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (!f->writable) {
        errno = EBADF;
        return -1;
    }
    if (f->text) {
        const int32_t t = dos_file_text_write(f, in, n);
        // Binary handles on it read afresh.
        struct stat st;
        if (dos_host_fstat(f->fd, &st) == 0) {
            dos_cache_drop_file(f->dev, f->ino, static_cast<uint64_t>(st.st_size));
        }
        text_forget_file(f->dev, f->ino);
        return t;
    }
    const int64_t w = f->cache >= 0 ? dos_cache_write(f->cache, f->fd, in, n, f->pos)
                                    : dos_host_pwrite(f->fd, in, n, f->pos);
    if (w < 0) return -1;
    text_forget_file(f->dev, f->ino);
    f->pos += static_cast<uint64_t>(w);
    return static_cast<int32_t>(w);
}

int64_t dos_seek(int16_t handle, uint64_t offset) {
    DosHandle* f = file_of(handle);
    if (f == nullptr || offset > MAX_POSITION) return -1;
    f->pos = offset;
    f->ahead_at = 0;
    f->ahead_len = 0;
    f->ctrl_z = false;
    return static_cast<int64_t>(offset);
}

int64_t dos_tell(int16_t handle) {
    const DosHandle* f = file_of(handle);
    return f == nullptr ? -1 : static_cast<int64_t>(f->pos);
}

int16_t dos_eof(int16_t handle) {
    DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    if (f->text) {
        if (f->ctrl_z) return 1;
        if (f->ahead_at == f->ahead_len) {
            // A read that failed is no end of the file.
            const int64_t r = dos_file_text_fill(f);
            if (r <= 0) return r < 0 ? -1 : 1;
        }
        return f->ahead[f->ahead_at] == DOS_CTRL_Z ? 1 : 0;
    }
    if (f->cache >= 0) return f->pos >= dos_cache_size(f->cache) ? 1 : 0;
    struct stat st;
    if (dos_host_fstat(f->fd, &st) != 0) return -1;
    return f->pos >= static_cast<uint64_t>(st.st_size) ? 1 : 0;
}

int16_t dos_commit(int16_t handle) {
    const DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    return f->cache >= 0 ? dos_cache_flush(f->cache) : 0;
}

int16_t dos_close(int16_t handle) {
    DosHandle* f = file_of(handle);
    if (f == nullptr) return -1;
    // Every close writes the file's held blocks: a program that closes its
    // file hears of a failed write then, whatever other handles stay open.
    const int16_t flushed = f->cache >= 0 ? dos_cache_flush(f->cache) : 0;
    const int saved = errno;
    dos_cache_detach(f->cache, f->fd);
    // close is not retried on EINTR: on Linux the descriptor is gone anyway.
    // A file only read says nothing at its close.
    if (f->writable || f->cache >= 0 || !dos_find_close_later(f->fd)) dos_host_close(f->fd);
    if (f->text) text_slot_remove(static_cast<int16_t>(f - g_files));
    f->used = false;
    f->fd = -1;
    f->cache = -1;
    errno = saved;
    return flushed == 0 ? 0 : -1;
}

int16_t dos_delete(const char* path) {
    DosResolved r;
    if (dos_path_resolve(path, DOS_RESOLVE_EXISTING, &r) != 0) return -1;
    struct stat st;
    if (dos_host_stat(r.linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (!g_failing_delete.empty() && g_failing_delete == r.last) {
        errno = EIO;
        return -1;
    }
    // Handles still open on it keep reading it: held writes go in first.
    dos_cache_flush_file(st.st_dev, st.st_ino);
    const int rc = dos_host_unlink(r.linux_path.c_str());
    dos_known_forget(r.linux_folder.c_str());
    return rc == 0 ? 0 : -1;
}

DosHandle* dos_file_of(int16_t handle) { return file_of(handle); }

bool dos_file_reads_counted() { return g_reads_left >= 0; }

int dos_file_host_fd(int16_t handle) {
    const DosHandle* f = file_of(handle);
    return f == nullptr ? -1 : f->fd;
}

void dos_fault_fail_writes_after(int32_t n) { g_writes_left = n < 0 ? -1 : n; }
void dos_fault_fail_reads_after(int32_t n) { g_reads_left = n < 0 ? -1 : n; }
void dos_fault_fail_delete_of(const char* name) { g_failing_delete = name != nullptr ? name : ""; }
void dos_fault_fail_create_of(const char* name) { g_failing_create = name != nullptr ? name : ""; }
void dos_fault_reset_files() {
    g_writes_left = -1;
    g_reads_left = -1;
    g_failing_delete.clear();
    g_failing_create.clear();
}
