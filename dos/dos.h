// The DOS services the program was written against, provided over Linux.
//
// Everything above this layer sees DOS: drive-letter paths with
// backslashes, 8.3 names in TIS-620, directory searches with attribute
// masks, small integer file handles and text-mode reads.  This header is
// the whole interface; how the files beside it stand on each other is in
// dos/README.md.
//
// Families:
//   dos_create .. dos_delete   file handles (dos/file.cpp, dos/file_text.cpp)
//   dos_read_spread_*          many reads of one file at once (dos/spread.cpp)
//   dos_rename, dos_flush*     renames, and files and folders to the disk (dos/rename.cpp)
//   dos_getcwd, dos_set_drive_root   the working folder as a DOS path (dos/folder.cpp)
//   dos_find_*                 directory searches (dos/find.cpp)
//   dos_take_skipped           names the DOS view could not show (dos/skipped.cpp)
//   dos_name_*, dos_tis620_*   the DOS view of names, as pure functions (dos/names.cpp)
//   dos_clock_ms, dos_read_key, dos_print   clock, keyboard, standard output (dos/system.cpp)
//   dos_break_*                Ctrl-C and termination requests (dos/system.cpp)
//   dos_lock_folder            one run per working folder (dos/lock.cpp)
//   dos_fault_*                fault injection for tests (beside each call; dos/faults.cpp)
#pragma once

#include <cstddef>
#include <cstdint>

// Permission mode for dos_create: read and write, as the program passes it.
constexpr uint16_t DOS_MODE_READ_WRITE = 0x180;

// Flags for dos_open.  Without DOS_OPEN_BINARY a file is read in text mode:
// CR LF reads as LF, a lone CR stays, and the first 0x1A ends the file.
constexpr uint16_t DOS_OPEN_READ_ONLY = 0x0000;
constexpr uint16_t DOS_OPEN_READ_WRITE = 0x0002;
constexpr uint16_t DOS_OPEN_BINARY = 0x8000;

// Attribute bits of directory entries and search masks.
constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_FOLDER = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

// A DOS path holds at most 127 characters and its terminator.
constexpr size_t DOS_PATH_SIZE = 128;

// ---- files -----------------------------------------------------------------
// Handles are 5 and up (0 to 4 are DOS's standard devices) and never 0.
// Paths are DOS paths ("C:\KARAOKE\LIST.TMP", or relative "LIST.TMP").

// Creates the file, or truncates it to length 0, and opens it for reading
// and writing in binary mode.  A new file takes the last part as spelt and
// mode 0666 less the umask; without the write bit 0x80 in mode it is made
// read-only, as DOS would.  A file that has other names too (a hard link)
// is made anew rather than truncated.  Returns a handle, or -1 (folder
// missing, the name is a link (ELOOP), a folder, pipe, socket or device
// (EISDIR), or no handle left).
int16_t dos_create(const char* path, uint16_t mode);
// Opens an existing file with DOS_OPEN_* flags (access in the low two bits:
// 0 read, 1 write, 2 read and write).  Links are followed for reading
// only.  Returns a handle, or -1 (not found, not an ordinary file, a link
// opened for writing, access 3, or no handle left).
int16_t dos_open(const char* path, uint16_t flags);
// Reads up to n bytes.  Returns the count read (0 at the end), or -1 when
// the read failed.
int32_t dos_read(int16_t handle, void* buffer, uint32_t n);
// As dos_read, but the read ends behind the first control byte (below
// DOS_LINE_END_BELOW: tab, CR, LF, any other) it delivers, which is the
// last byte of the count; the rest of the file stays for the next read.
// A line of a text file costs one call instead of one per byte.  Counts
// as one dos_read for the read fault switch.
inline constexpr uint8_t DOS_LINE_END_BELOW = 32;
int32_t dos_read_line(int16_t handle, void* buffer, uint32_t n);
// Many reads of one binary handle at once, by the layer's workers
// (dos/spread.cpp): the reads are begun, and the caller does other work
// until dos_read_spread_end, which takes the reads no worker has taken
// and returns once every one is done.  Each read is at most
// DOS_SPREAD_MOST bytes at its offset; deliver is called once per read,
// on any thread and in no order, with its index, its bytes and the count
// read (-1 when the read failed), and must touch only what is that read's.
// The handle's held writes reach the file first; its position stays.
// Until the end the reads and context stay as they are, and the handle is
// neither read nor written.  One spread at a time.  With the read fault
// switch on, each read is a dos_read of the caller's, where it is counted.
inline constexpr uint32_t DOS_SPREAD_MOST = 64 * 1024;
struct DosSpreadRead {
    uint64_t offset;
    uint32_t length;
    uint32_t tag;  // the caller's
};
using DosSpreadDeliver = void (*)(void* context, uint32_t index, const uint8_t* bytes, int32_t got);
void dos_read_spread_begin(int16_t handle, const DosSpreadRead* reads, uint32_t n, DosSpreadDeliver deliver,
                           void* context);
void dos_read_spread_end();
// The n bytes at offset of a binary handle, seen where the layer holds
// them: a pointer that stays good until the next call into this layer, or
// nullptr when they are not to be seen so (a text handle, bytes across a
// block's edge or past the file's end, a read that failed, the read fault
// switch on).  The caller then reads them with dos_read, which says why.
// The handle's position stays.  A node page looked at and left costs no
// copy.
const uint8_t* dos_view(int16_t handle, uint64_t offset, uint32_t n);
// As dos_view, but only where the bytes are held already: nothing is read
// for it.  A guess that may be wrong costs no read then.
const uint8_t* dos_view_if_held(int16_t handle, uint64_t offset, uint32_t n);
// The n bytes at offset of a binary handle open for writing, to be changed
// in place: as dos_view, but the bytes count as written (they reach the
// file as a dos_write of them would) and the caller changes them before
// its next call into this layer.  nullptr where dos_view would give none,
// where the file's earlier write failed, or with a fault switch on: the
// caller then writes them with dos_write, which says why.  An index page
// that gains an entry is changed where it is held, not copied out and
// written back.
uint8_t* dos_view_for_change(int16_t handle, uint64_t offset, uint32_t n);
// Writes n bytes (in text mode LF is stored as CR LF).  Returns n, or fewer
// (or -1 when nothing was written) when the write failed, for example on a
// full disk; errno then tells why.
int32_t dos_write(int16_t handle, const void* buffer, uint32_t n);
// Moves to byte offset from the start.  Returns the new position, or -1.
int64_t dos_seek(int16_t handle, uint64_t offset);
// Returns the current position, or -1 for a bad handle.
int64_t dos_tell(int16_t handle);
// Returns 1 at the end of the file, 0 before it, -1 for a bad handle or a
// read that failed (errno tells why).
int16_t dos_eof(int16_t handle);
// Binary writes may be held in memory and reach the file later; a later
// failure is not lost: from then on every dos_write, dos_commit and
// dos_close on the file fails (-1, errno telling why).
//
// Writes what the layer still holds for the file into it (DOS's commit
// service).  Returns 0, or -1 for a bad handle or when a write of the file
// failed.
int16_t dos_commit(int16_t handle);
// The most 8 KB blocks the layer's cache of binary files may hold.
constexpr int DOS_CACHE_FULL_SIZE = 1024;
// Lets that cache hold at most blocks blocks from now on (1 to
// DOS_CACHE_FULL_SIZE), writing what the others hold into their files and
// giving their memory back to the system: for a caller about to need that
// memory itself.  Returns 0, or -1 when one of
// those writes failed (the file's handles then report it as ever).
int16_t dos_cache_limit(int blocks);
// While on, a held block that leaves the cache to make room is written to
// its file by a worker of the layer, while the caller goes on: for a pass
// over an index many times the cache's size, where nearly every page read
// pushes out one written.  Off: every such write has landed, and a failed
// one is reported by its file's handles as a failed held write is, when
// this returns.  Nothing is ever read from a file where a write is still
// under way.
void dos_cache_write_behind(bool on);
// Writes what the layer still holds for the file, then closes the handle.
// Returns 0, or -1 for a bad handle or when a write of the file failed (the
// handle is closed all the same).
int16_t dos_close(int16_t handle);
// Removes a file.  Returns 0, or -1.
int16_t dos_delete(const char* path);
// What stands at path, a link there not followed: DOS_ENTRY_NONE (nothing,
// or a folder on the way missing), or one of the kinds below.  dos_create
// and the opening for writing refuse every kind but an ordinary file, so
// that a link can never lead the program's writes out of its folder.
constexpr int16_t DOS_ENTRY_NONE = 0;
constexpr int16_t DOS_ENTRY_FILE = 1;
constexpr int16_t DOS_ENTRY_FOLDER = 2;
constexpr int16_t DOS_ENTRY_LINK = 3;    // a symbolic link, whether it leads anywhere or not
constexpr int16_t DOS_ENTRY_PIPE = 4;
constexpr int16_t DOS_ENTRY_SOCKET = 5;
constexpr int16_t DOS_ENTRY_DEVICE = 6;
int16_t dos_entry_kind(const char* path);

// ---- renames, and what reaches the disk (dos/rename.cpp) -----------------------
// Gives the ordinary file from the name to (a DOS path in the same folder
// or another).  When to names an existing ordinary file, that file is
// replaced in one step, as Linux's rename does: another program sees the
// old file or the new one, never neither.  DOS itself refuses an existing
// name, and so may a file system: -1 with errno EEXIST (or another errno);
// the caller then moves the old file aside itself.  Returns 0, or -1: from
// is no ordinary file (a symbolic link is not one), to is a folder
// (EISDIR), or the host refused.
int16_t dos_rename(const char* from, const char* to);
// Gives the ordinary file from a second name to, which must be free (a hard
// link: both names then stand for the same bytes).  Returns 0, or -1 where
// the file system has no hard links (FAT), or from is no ordinary file
// (a link is not one), or to is taken.
int16_t dos_link(const char* from, const char* to);
// Writes what the layer holds for the file into it and waits until the file
// is on the disk (fsync).  Returns 0, or -1 for a bad handle, a failed held
// write or a failed flush.
int16_t dos_flush(int16_t handle);
// Asks the disk to start writing what the host already has of the file
// (not what the layer still holds), and returns without waiting: a long
// file written in a pass and flushed at its end then waits less for the
// disk.  Nothing is on the disk until dos_flush says so.  Returns 0, or -1.
int16_t dos_flush_begin(int16_t handle);
// Waits until the names of the folder that holds path (a DOS path; "NAME"
// for the working folder) are on the disk, so that a rename in it stays
// done after a power cut.  Returns 0, or -1.
int16_t dos_flush_folder(const char* path);

// ---- the working folder --------------------------------------------------
// Writes the working folder as "C:\PART\PART" (the drive root "C:\") into
// buffer.  Returns 0; -2 when the answer would pass 127 characters or does
// not fit in size (buffer then holds ""); -3 when a folder below the drive
// root on the way has no 8.3 form (no DOS path leads there); -1 when the
// folder cannot be found.
int16_t dos_getcwd(char* buffer, size_t size);
// After dos_getcwd returned -3: writes the Linux path of the first folder
// below the drive root, on the way to the working folder, whose name has
// no 8.3 form.  Returns 0, or -1 when there is none or it does not fit.
int16_t dos_cwd_unnamed_folder(char* buffer, size_t size);
// Names the Linux folder that is the drive root from now on, in place of
// the FAT mount point or "/": for a copy of a card kept on a Linux disk.
// It must be the working folder or a folder above it.  Returns 0; -1 when
// it cannot be found or is not a folder; -2 when the working folder is
// not inside it (a refused folder leaves the drive root as it was).
// nullptr brings the usual rule back and returns 0.
int16_t dos_set_drive_root(const char* linux_folder);

// ---- directory searches --------------------------------------------------
// One search in progress.  The caller owns the record; the layer keeps the
// entries of the search in a table of its own until the search ends.
struct DosFind {
    char name[13];   // the entry's shown 8.3 name, TIS-620, zero-terminated
    uint8_t attrib;  // DOS_ATTR_* bits of the entry
    uint32_t size;   // file size in bytes (clamped to 32 bits)
    int16_t search;  // the layer's search slot; -1 once the search has ended
};

// Starts a search for pattern (a DOS path whose last part may hold the
// wildcards * and ?) with an attribute mask: 0x10 finds folders and
// ordinary files, 0x21 ordinary files only.  Entries come in byte order of
// their shown names; "." and ".." come first in folder searches below the
// drive root.  Base and extension are matched apart, letter case aside: '*'
// takes any run, '?' one character (or none at the end of the field), and a
// pattern without "." finds names without extension, as on DOS.  Returns 0
// with the first entry in f, or -1 when nothing matched (the search has
// then ended), also when the folder could not be read: that is named in
// the skipped-name queue (dos_take_skipped).  At least 16 searches can be open at once; beyond 32, the
// one unused longest is ended.
int16_t dos_find_first(const char* pattern, uint8_t attrib_mask, DosFind* f);
// Added to the mask, asks for the names alone: files then come with size 0
// and attributes 0x20, without a look at each one (a stat per file, which
// is most of the cost of a search of a large folder), and a file removed
// after the folder was read may still be handed out.  For callers that use
// only the names and open the files they need anyway.
constexpr uint8_t DOS_FIND_NAMES_ONLY = 0x80;
// Added to mask 0x10, asks for the folders inside the folder alone:
// neither ordinary files (not returned, not reported) nor "." and "..".
constexpr uint8_t DOS_FIND_FOLDERS_ONLY = 0x40;
// Returns 0 with the next entry in f, or -1 when there is none (the search
// has then ended).
int16_t dos_find_next(DosFind* f);
// For a caller that opens every file the search hands out, in turn, for
// reading in text mode, by the path of the search's folder and the shown
// name: the layer opens them and reads their first 4 KB ahead of the
// caller, on other cores, a few files ahead, once files come slowly (from
// the device, not the kernel's cache; until then the caller's own opens
// are timed).  What the caller reads is the same, byte for byte; a file
// that changes in between is read as it was when it was read ahead.
// Harmless on an ended search.
void dos_find_read_ahead(DosFind* f);
// For a caller that will search each folder the search hands out, in
// turn: the layer reads those folders ahead, on other cores, several at
// once, while folders come slowly.  What the caller's searches find is the
// same.  Harmless on an ended search.
void dos_find_read_ahead_folders(DosFind* f);
// Ends a search before its last entry.  Harmless on an ended search.
void dos_find_close(DosFind* f);
// Gives up what the layer keeps of the folders it has read (the listing an
// ended search keeps for the next search of its folder is some megabytes
// for a folder of 200,000 files), for a caller that is done searching
// folders for a while.  What later searches find is the same.
void dos_find_forget_kept();

// Names that matched a search but that the DOS view cannot show (no 8.3
// form, or the same 8.3 form as another name, or, in searches for files, a
// link to a file that is not there, or an entry that is not an ordinary
// file: a pipe, a socket, a device, a folder), names beginning with "."
// that the search would have found, and folders whose listing could not be
// read (refused, an I/O error, not a folder) are queued, once each, as
// complete message lines such as
//   Skipped [\KARAOKE\SONG\My Song.mid]: not a DOS 8.3 name
//   Skipped [\KARAOKE\LYRICS\00001.LYR]: link to a file that is not there
//   Skipped [\KARAOKE\SONG\00001.MID]: not a regular file
//   Skipped [\KARAOKE\SONG\._00001.MID]: hidden name
//   Can not read folder [\KARAOKE\SONG\ROCK]: permission denied
// A search of a folder that cannot be read finds nothing, as a search of
// an empty one does; the queue is where the difference shows.
constexpr int16_t DOS_SKIPPED_LEFT_OUT = 1;  // a name the search would have found
constexpr int16_t DOS_SKIPPED_HIDDEN = 2;    // a name beginning with "."
constexpr int16_t DOS_SKIPPED_FOLDER = 3;    // a folder that could not be read
// Copies the oldest queued line, without a line break, into buffer and
// returns its kind (DOS_SKIPPED_*); returns 0 when the queue is empty.
int16_t dos_take_skipped(char* buffer, size_t size);

// ---- the DOS view of names (pure functions over bytes) --------------------
// Converts a Linux name (bytes, usually UTF-8) to its TIS-620 form: Thai
// U+0E01..U+0E5B become 0xA1..0xFB, ASCII stays.  Returns 1 when every
// character mapped (the form is in out), 0 when some did not (out then
// holds the form with '?' for each character that did not map).
int16_t dos_tis620_from_utf8(const char* name, char* out, size_t size);
// The TIS-620 form of a Linux name: its UTF-8 converted as above, or, when
// the name is not valid UTF-8 but each of its bytes is ASCII or a TIS-620
// letter 0xA1..0xFB (a card mounted without character translation), its
// bytes as they stand.  Returns 1 when the form is whole, else 0.
int16_t dos_name_tis620(const char* name, char* out, size_t size);
// Converts TIS-620 text to UTF-8 (undefined bytes become U+FFFD).
// Returns the length written, without the terminator.
size_t dos_tis620_to_utf8(const char* text, char* out, size_t size);
// Returns 1 when a TIS-620 name is a valid 8.3 name, else 0.
int16_t dos_name_is_83(const char* name);
// Returns 1 when the shown name matches the DOS wildcard pattern
// (case-insensitive on ASCII letters), else 0.
int16_t dos_name_matches(const char* pattern, const char* name);

// ---- clock, keyboard, standard output ------------------------------------
// Milliseconds since the program started, from a monotonic clock.
uint32_t dos_clock_ms();
// Reads one key without echo (the terminal in raw mode, restored after).
// Returns the byte read, or -1 when there is no input or a break came.
int16_t dos_read_key();
// Writes text to the standard output stream, as DOS's formatted output.
void dos_print(const char* text);

// ---- Ctrl-C and termination ----------------------------------------------
// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that only note
// the request (SIGHUP and SIGPIPE stay ignored where the caller ignores
// them, as under nohup).
void dos_break_install();
// Returns the signal number of a pending request, or 0.
int dos_break_pending();
// Ends the process as the pending signal would have: the default action is
// restored and the signal raised again, so the caller sees how we ended.
[[noreturn]] void dos_break_raise(int signal_number);

// ---- one run per working folder ---------------------------------------------
// Takes an exclusive lock on the working folder itself, held until the
// process ends (however it ends: no file is left behind, and a killed run
// never blocks the next).  Call it before any file is touched.  Returns 0
// when this process holds the lock (a second call for the same folder
// keeps it); -1 when another process holds it; -2 when the folder cannot
// be locked at all (it cannot be opened for reading, or its file system
// has no locks), in which case the run may go on unprotected.
int16_t dos_lock_folder();

// ---- fault injection (tests only) ----------------------------------------
// After n further successful dos_write calls, every dos_write fails as on a
// full disk (-1, ENOSPC, nothing written) until dos_fault_reset.  n < 0
// turns the switch off.
void dos_fault_fail_writes_after(int32_t n);
// After n further successful dos_read calls, every dos_read fails (-1, EIO).
void dos_fault_fail_reads_after(int32_t n);
// After n further successful writes to the host (the layer writes held
// blocks later than dos_write returns), every host write fails as on a full
// disk (ENOSPC, nothing written) until dos_fault_reset.
void dos_fault_fail_host_writes_after(int32_t n);
// After n further successful dos_rename calls, every dos_rename fails (-1,
// EIO, nothing renamed).
void dos_fault_fail_renames_after(int32_t n);
// After n further successful dos_flush and dos_flush_folder calls, every one
// fails (-1, EIO; dos_flush has still written the held blocks).
void dos_fault_fail_flushes_after(int32_t n);
// With refuse true, dos_rename onto an existing name fails with EEXIST, as
// on a file system that cannot replace a file by renaming.
void dos_fault_refuse_replace(bool refuse);
// dos_link fails (-1, EPERM) as on a file system without hard links.
void dos_fault_refuse_links(bool refuse);
// Every dos_delete of a path whose last part is spelt name fails (-1, EIO);
// nullptr turns the switch off.
void dos_fault_fail_delete_of(const char* name);
// The same for dos_create (-1, EACCES, nothing made).
void dos_fault_fail_create_of(const char* name);
// The same for dos_rename from a path whose last part is spelt name (-1, EIO).
void dos_fault_fail_rename_of(const char* name);
// Every read of a Linux folder whose path is linux_folder or ends with "/"
// and linux_folder ("SONG/POP") fails with the errno error, as a listing
// refused or broken off by an I/O error would, until dos_fault_reset.
// nullptr turns the switch off.
void dos_fault_fail_listings(const char* linux_folder, int error);
// With on true, the files of a search that dos_find_read_ahead is asked for
// are read ahead from the first one on, as on a slow device, not only once
// they are found to come slowly.
void dos_fault_read_ahead_at_once(bool on);
// With on true, every file of such a search that the caller opens itself
// counts as one that came slowly from the device, so that the workers take
// over partway through the search.
void dos_fault_files_come_slowly(bool on);
// With on true, a worker of that read-ahead woken from its sleep waits 2 ms
// before it looks again, as one put off its core on a busy machine would:
// the search it slept in has ended by then, and the next begun.
void dos_fault_wake_read_ahead_late(bool on);
// With on true, the folders that dos_find_read_ahead_folders is asked for
// are listed ahead on other cores at once, as on a slow device, and a
// search of one waits for a worker to list it, where it would read the
// folder itself when no worker has come to it yet.
void dos_fault_list_ahead_at_once(bool on);
// Turns every switch off, these and the ones above.
void dos_fault_reset();
