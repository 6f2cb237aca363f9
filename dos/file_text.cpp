// What a handle's slot does by itself: learn its file's whole identity,
// and text mode.
//
// Text mode of the file handles, kept from DOS: reads deliver CR LF as LF,
// leave a lone CR as it is and end the file at the first 0x1A; writes store
// LF as CR LF.  Reads go through a small read-ahead buffer per handle, so a
// byte-at-a-time line reader costs no system call per byte.  The position
// of a text handle counts the bytes of the file, not the bytes delivered.
// Text handles see held writes: the file's held blocks are written before
// a text handle reads or writes it.
#include "dos/cache_internal.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/listing.h"

#include <sys/stat.h>

#include <cstring>

// A file opened from a search knows its inode number from the folder read,
// in part (its low 8 bits): the host is asked for the whole one only when
// the part matches a file the layer holds something of, one time in 256.
void dos_file_settle_identity(DosHandle* f) {
    if (f->ino_exact) return;
    struct stat st;
    if (dos_host_fstat(f->fd, &st) != 0) return;  // then the part is all there is
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    f->ino_exact = true;
}

// Reads more of the file behind the bytes still held: one host read, which
// is all a small file needs (the next fill finds the end).  Returns the
// count added, or -1 on a read error.
int64_t dos_file_text_fill(DosHandle* f) {
    if (f->ahead_at > 0) {
        std::memmove(f->ahead, f->ahead + f->ahead_at, f->ahead_len - f->ahead_at);
        f->ahead_len -= f->ahead_at;
        f->ahead_at = 0;
    }
    // Binary writes held back go in first.
    if (!f->ino_exact && dos_cache_may_hold(f->dev, f->ino & DOS_LISTING_INO_MASK)) dos_file_settle_identity(f);
    if (f->ino_exact && dos_cache_flush_file(f->dev, f->ino) != 0) return -1;
    const int64_t r =
        dos_host_pread_once(f->fd, f->ahead + f->ahead_len, DOS_TEXT_AHEAD_SIZE - f->ahead_len, f->pos + f->ahead_len);
    if (r > 0) f->ahead_len += static_cast<uint32_t>(r);
    return r;
}

namespace {

// One reader for both calls: at_line_end stops it behind the first byte
// below 32 it delivers, so that a line costs one call, not one per byte.
int32_t text_read(DosHandle* f, uint8_t* out, uint32_t n, bool at_line_end) {
    uint32_t got = 0;
    while (got < n && !f->ctrl_z) {
        if (f->ahead_at == f->ahead_len) {
            const int64_t r = dos_file_text_fill(f);
            if (r < 0) return got > 0 ? static_cast<int32_t>(got) : -1;
            if (r == 0) break;
        }
        const uint8_t b = f->ahead[f->ahead_at];
        if (b == DOS_CTRL_Z) {
            f->ctrl_z = true;
            break;
        }
        if (b == '\r') {
            // The CR may be the last byte held: look at the byte after it
            // before deciding whether it starts a CR LF.
            if (f->ahead_at + 1 == f->ahead_len && dos_file_text_fill(f) < 0) {
                return got > 0 ? static_cast<int32_t>(got) : -1;
            }
            if (f->ahead_at + 1 < f->ahead_len && f->ahead[f->ahead_at + 1] == '\n') {
                out[got++] = '\n';
                f->ahead_at += 2;
                f->pos += 2;
                if (at_line_end) break;
                continue;
            }
        }
        out[got++] = b;
        f->ahead_at += 1;
        f->pos += 1;
        if (at_line_end && b < DOS_LINE_END_BELOW) break;
    }
    return static_cast<int32_t>(got);
}

}  // namespace

int32_t dos_file_text_read(DosHandle* f, uint8_t* out, uint32_t n) { return text_read(f, out, n, false); }

int32_t dos_file_text_read_line(DosHandle* f, uint8_t* out, uint32_t n) { return text_read(f, out, n, true); }

int32_t dos_file_text_write(DosHandle* f, const uint8_t* in, uint32_t n) {
    f->ahead_at = 0;
    f->ahead_len = 0;
    f->ctrl_z = false;
    dos_file_settle_identity(f);
    if (dos_cache_flush_file(f->dev, f->ino) != 0) return -1;  // they come first
    uint8_t out[2 * 4096];
    uint32_t done = 0;  // bytes of in whose translation is on disk
    while (done < n) {
        uint32_t took = 0;
        size_t len = 0;
        while (done + took < n && len + 2 <= sizeof out) {
            const uint8_t b = in[done + took++];
            if (b == '\n') out[len++] = '\r';
            out[len++] = b;
        }
        const int64_t w = dos_host_pwrite(f->fd, out, len, f->pos);
        if (w < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        f->pos += static_cast<uint64_t>(w);
        if (static_cast<size_t>(w) < len) {
            // Count the bytes of in whose whole translation was written.
            size_t at = 0;
            uint32_t whole = 0;
            while (whole < took) {
                const size_t width = in[done + whole] == '\n' ? 2 : 1;
                if (at + width > static_cast<size_t>(w)) break;
                at += width;
                ++whole;
            }
            return static_cast<int32_t>(done + whole);
        }
        done += took;
    }
    return static_cast<int32_t>(done);
}
