// Internals of the DOS layer, shared by its files and its tests.
//
// Families:
//   dos_name_shown, dos_name_compare      the shown form and order of names (names.cpp)
//   dos_mount_*, dos_*_fs                 the drive root from the mount table (mount.cpp)
//   dos_path_*                            DOS paths to Linux paths (folder.cpp)
//   dos_listing_*                         one folder as DOS sees it (listing.cpp, find.cpp)
//   dos_ahead_*                           a search's files read ahead (read_ahead.cpp,
//                                         declared in find_internal.h)
//   dos_skipped_*                         the queue of what searches passed over (skipped.cpp)
//   dos_file_*, dos_host_*                the handle table, host calls (file.cpp)
//   dos_cache_*                           the block cache (cache.cpp)
//
// The view of a Linux folder (invariants of DosListing):
//   1. Only folders and ordinary files are shown (symbolic links followed);
//      dangling links, sockets, pipes, devices and names beginning with "."
//      never are, but each is kept in a list of its own so that a search
//      that would have found it can name it.
//   2. `shown` holds the names with a valid 8.3 form, in byte order of the
//      shown name, each shown name once: of names with the same shown form
//      the first in byte order of the Linux names stays there and the others
//      move to `clashed`, in the same order.
//   3. `unshown` holds the names with no 8.3 form, in byte order of the
//      Linux names.
//   4. `dangling` holds the symbolic links whose target cannot be reached;
//      they are in no other list.
//   5. `hidden` holds the names beginning with "." (but "." and ".."), of
//      any kind, in byte order of the Linux names; in no other list.
//   6. `others` holds the visible entries that are neither folder nor
//      ordinary file (pipes, sockets, devices, links to them), kind 0, in
//      byte order of the Linux names; in no other list.
//   A listing read for folders alone (folders_only) holds no files, and in
//   `hidden` only folders, in none of its lists.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// ---- names ------------------------------------------------------------------
// Size of a shown 8.3 name with its terminator.
constexpr size_t DOS_NAME_SIZE = 13;

// Writes the name as a directory search would show it: the TIS-620 form
// with ASCII letters upper-cased.  Returns 1 when that is a valid 8.3 name;
// 0 when it is not (out then holds the form upper-cased as it stands, with
// '?' for characters that have no TIS-620 form, bounded by size).
int16_t dos_name_shown(const char* linux_name, char* out, size_t size);
// Orders two shown names by their bytes taken as unsigned; <0, 0, >0.
int dos_name_compare(const char* a, const char* b);

// ---- the drive root -----------------------------------------------------------
// The file system that holds a path, as the mount table gives it.
struct DosMount {
    std::string point;   // the mount point, unescaped
    std::string type;    // "vfat", "fuse.fusefat", "fuseblk", ...
    std::string source;  // "/dev/sdb1", or whatever the mounting program gave
    unsigned major_number;  // the device number of the file system
    unsigned minor_number;
};
// Finds the file system that holds path (an absolute Linux path) in a mount
// table in the text format of /proc/self/mountinfo: the longest mount point
// that holds it.  Returns 0, or -1 when none does.
int16_t dos_mount_of(const char* table, const char* path, DosMount* out);
// Whether a file system of that type is one a DOS machine reads: vfat,
// msdos, exfat, and the same through FUSE (fuse.fusefat, fuse.exfat,
// fuse.fat; fuseblk when device_fs, the type found on its device, is a FAT
// or exFAT one).
bool dos_mount_is_fat(const char* type, const char* device_fs);
// The type of the file system whose first sector is sector (n bytes):
// "exfat", "vfat" for FAT12, FAT16 and FAT32, or "" for anything else.
const char* dos_boot_sector_fs(const uint8_t* sector, size_t n);
// The text of /proc/self/mountinfo ("" when it cannot be read).
std::string dos_mount_table();
// The type of the file system on the device of a mount ("exfat", "vfat"),
// from its first sector or from udev's record; "" when neither says.
std::string dos_block_device_fs(const DosMount& m);
// Writes the drive root for path: the mount point of its file system when
// dos_mount_is_fat says so (device_fs as for it), else "/".  Returns 0, or
// -1 when the root does not fit in size.
int16_t dos_mount_drive_root(const char* table, const char* path, char* root, size_t size,
                             const char* device_fs = "");

// ---- DOS paths ------------------------------------------------------------------
// How a DOS path was resolved.  `linux_path` is the Linux path of the whole
// path (or, with DOS_RESOLVE_FOLDER_ONLY, of the folder holding its last
// part); `dos_folder` is the DOS path of that folder without drive letter
// and colon ("" at the drive root, else "\PART\PART"); `last` is the last
// part as it was spelt; `at_drive_root` tells whether the folder is the
// drive root.
struct DosResolved {
    std::string linux_path;
    std::string linux_folder;
    std::string dos_folder;
    std::string last;
    bool at_drive_root;
    bool exists;  // the last part names an existing entry (not for FOLDER_ONLY)
};

constexpr int DOS_RESOLVE_EXISTING = 0;     // every part must exist
constexpr int DOS_RESOLVE_CREATE = 1;       // the last part may be new
constexpr int DOS_RESOLVE_FOLDER_ONLY = 2;  // the last part is a pattern

// Resolves a DOS path against the working folder and the drive root.
// Returns 0, or -1 when a folder on the way cannot be found, the path names
// another drive, or ".." would leave the drive root.
int16_t dos_path_resolve(const char* dos_path, int how, DosResolved* out);
// The same Linux path from the working folder ("./PART/NAME") when it lies
// below it, so that the host walks fewer parts; else the path as it stands.
// For use right after dos_path_resolve, which has just read the working
// folder.
std::string dos_path_from_cwd(const std::string& linux_path);
// Forgets the folders of the last path resolved.  A caller whose folder
// turned out to be gone calls this and resolves once more.
void dos_path_forget_chain();
// Forgets what the layer knows about a folder's names (after the layer
// created or removed a name in it).
void dos_path_forget_folder(const std::string& linux_folder);

// ---- one folder as DOS sees it ------------------------------------------------
// A listing holds every name of a large folder at once (200,000 songs in
// SONG itself are common), so each entry is packed into a few bytes of a
// chunk and named by a 32-bit reference:
//   | bytes | field                                                        |
//   |-------|--------------------------------------------------------------|
//   | 1     | flags: kind (DOS_KIND_*) in bits 0-1, LISTING_OWN_SHOWN,      |
//   |       | LISTING_FOLLOWED                                              |
//   | 1     | low 8 bits of the inode number the folder read gave          |
//   | n + 1 | the Linux name and its zero                                  |
//   | m + 1 | with LISTING_OWN_SHOWN only: the shown name and its zero;    |
//   |       | without it the shown name is the Linux name                  |
// A reference is chunk number << 16 | offset in the chunk.
constexpr uint8_t DOS_KIND_FILE = 1;
constexpr uint8_t DOS_KIND_FOLDER = 2;
constexpr uint8_t DOS_LISTING_KIND_MASK = 0x03;
constexpr uint8_t DOS_LISTING_OWN_SHOWN = 0x04;  // the shown name follows the Linux name
constexpr uint8_t DOS_LISTING_FOLLOWED = 0x08;   // a link or an untyped entry: looked up when read
constexpr uint32_t DOS_LISTING_CHUNK = 65536;
constexpr uint32_t DOS_LISTING_NAME_AT = 2;  // the Linux name's offset in an entry
constexpr ino_t DOS_LISTING_INO_MASK = 0xFF;  // the bits of the inode number kept

using DosListingRefs = std::deque<uint32_t>;

struct DosListing {
    dev_t dev;
    ino_t ino;
    timespec changed;   // the folder's modification time when it was read
    timespec read_at;   // the clock when the read began
    bool folders_only;  // read for a search for folders alone: files left out
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    uint32_t chunk_used;  // bytes used in the last chunk
    // Deques, not vectors: a list of 200,000 references grows without a
    // moment at which the old and the new copy are both held.
    DosListingRefs shown;
    DosListingRefs clashed;
    DosListingRefs unshown;
    // Links that lead nowhere (or round in a loop), in byte order of the
    // Linux names; never found.  Kind 0.
    DosListingRefs dangling;
    DosListingRefs hidden;
    DosListingRefs others;
};

// Reads a Linux folder into out.  Returns 0, or -1 with errno telling why
// when it cannot be opened or read whole.
// With folders_only the ordinary files are left out of every list (for a
// search for folders alone, which need not look at a file's name).
int16_t dos_listing_read(const char* linux_folder, DosListing* out, bool folders_only = false);
// The fields of the entry ref.
inline const uint8_t* dos_listing_entry(const DosListing& l, uint32_t ref) {
    return l.chunks[ref >> 16].get() + (ref & 0xFFFF);
}
inline uint8_t dos_listing_kind(const DosListing& l, uint32_t ref) {
    return dos_listing_entry(l, ref)[0] & DOS_LISTING_KIND_MASK;
}
inline const char* dos_listing_linux_name(const DosListing& l, uint32_t ref) {
    return reinterpret_cast<const char*>(dos_listing_entry(l, ref) + DOS_LISTING_NAME_AT);
}
const char* dos_listing_shown(const DosListing& l, uint32_t ref);
// The shown entry whose shown name is key (upper-case), or -1.
int64_t dos_listing_find_shown(const DosListing& l, const char* key);

// Bytes of a lyrics file read ahead: what the first text read takes.
constexpr uint32_t DOS_READ_AHEAD_SIZE = 4096;

// A file that a search still open handed out, opened from the search.
struct DosListedOpen {
    int fd;
    int32_t ahead_length;  // bytes read ahead from offset 0 into ahead; -1 for none
    uint8_t ahead[DOS_READ_AHEAD_SIZE];
    dev_t dev;
    ino_t ino;       // the whole inode number, or only its low 8 bits
    bool ino_exact;  // false: ino holds the low 8 bits the folder read gave
};
// For dos_open in read-only text mode: when an open search of the folder of
// dos_path (an absolute DOS path, its folder spelt as in the search's
// pattern) handed out its last part as a file, opens that file relative to
// the search's folder, in the order the resolution of the path would try
// names.  Returns 1 with the file in out; 0 when no search knows the name
// (the caller resolves the path); -1 when the name is there but cannot be
// opened as a file.
int16_t dos_find_open_listed(const char* dos_path, DosListedOpen* out);
// Hands a read-only descriptor the caller is done with to the read-ahead
// workers to close, while a search is read ahead: a close costs the caller
// more than the hand-over.  False when it is the caller's to close.
bool dos_find_close_later(int fd);

// Forgets the listing of a folder kept from a search that has ended (after
// the layer created or removed a name in it).
void dos_listing_forget(const std::string& linux_folder);
// Forgets the listing kept from the search that ended last, whatever its folder.
void dos_listing_forget_kept();

// ---- the skipped-name queue ---------------------------------------------------
// Queues a message line of a kind (DOS_SKIPPED_*) unless a line for the
// same Linux path was queued since the last line of another folder than
// linux_folder, the folder that holds it (for a folder that could not be
// read, the folder itself).  The searches of one folder come one after
// another, so each name is named once while memory holds the names of one
// folder at most.
void dos_skipped_queue(const std::string& linux_folder, const std::string& linux_path, const std::string& line,
                       int16_t kind);
// Queues "Can not read folder [dos_folder]: <reason>" for a folder whose
// listing failed with error (ENOTDIR: "not a folder").
void dos_skipped_unreadable(const std::string& linux_folder, const std::string& dos_folder, int error);
// For a search whose pattern's folder could not be resolved: names that
// folder when it is there but is no folder (a file named SONG, say).
void dos_skipped_not_a_folder(const char* pattern);
// Shows the control bytes of a line (a Linux name may hold any byte but
// "/" and zero) as '?', so that none breaks the message or writes over it.
void dos_skipped_mask_control(std::string* line);

// ---- the handle table ---------------------------------------------------------
// The host descriptor behind a handle, or -1.  For tests.
int dos_file_host_fd(int16_t handle);

// ---- host calls -----------------------------------------------------------------
// pread and pwrite, retried on EINTR and looped over partial transfers.
// Return the count moved; -1 only when an error came before any byte moved.
int64_t dos_host_pread(int fd, uint8_t* buf, size_t n, uint64_t off);
int64_t dos_host_pwrite(int fd, const uint8_t* buf, size_t n, uint64_t off);
// openat for reading, retried on EINTR, non-blocking (a pipe would block)
// and moved to 3 or above.  Returns the descriptor, or -1.
int dos_host_open_read_at(int dir_fd, const char* name);
// Keeps fd, just opened, when it is an ordinary file (DOS cannot open a
// folder): returns it moved to 3 or above with st filled in; else closes
// it and returns -1 with errno EISDIR.
int dos_host_keep_regular(int fd, struct stat* st);
// Moves a descriptor to 3 or above (closing the original), so descriptors
// 0 to 2 stay for the standard streams even when the process began with
// them closed.  Returns the descriptor, or -1.
int dos_host_fd_above_standard(int fd);

// ---- fault switches --------------------------------------------------------------
// Turns the switches of dos/rename.cpp, dos/find.cpp and dos/read_ahead.cpp off (part of
// dos_fault_reset).
void dos_fault_reset_rename();
void dos_fault_reset_find();
void dos_fault_reset_ahead();

// ---- threads of the layer (system.cpp) ----------------------------------------
// Signals stay with the caller's thread: threads made between these two
// calls take none.  dos_threads_begin returns the mask to give back.
sigset_t dos_threads_begin();
void dos_threads_end(const sigset_t& old);
// The cores this process may run on (its affinity, not the machine's
// count): workers are sized from them, and with one there are none.
unsigned dos_usable_cores();
// A thread with nothing to do sleeps on a word until another changes it
// and wakes it: dos_sleep_on returns at once when the word is no longer
// `seen`; dos_wake wakes up to `count` sleepers.
void dos_sleep_on(std::atomic<uint32_t>* word, uint32_t seen);
void dos_wake(std::atomic<uint32_t>* word, int count);

// ---- the read-ahead of a search's files (read_ahead.cpp) -------------------------
// Whether the last search read ahead found its files coming slowly, from
// the device rather than the kernel's cache.
bool dos_ahead_found_slow();

// ---- folders read ahead (warm.cpp) ----------------------------------------------
// Reads the folders (Linux paths) on other cores, in this order, so that
// the caller's searches of them find them in the kernel's cache.
// With fewer than two usable cores nothing is read ahead, and otherwise
// only once the caller's own opens of them come slowly (dos_warm_opened).
void dos_warm_folders(std::vector<std::string> paths);
// The caller opened a folder, beginning at began_ns (dos_warm_clock): a
// slow open of one in the list may start its reading ahead.
void dos_warm_opened(const char* linux_folder, int64_t began_ns);
int64_t dos_warm_clock();

// ---- the block cache ----------------------------------------------------------
constexpr uint32_t DOS_CACHE_BLOCK_SIZE = 8192;
// At most 8 MB: the title index of 100,000 songs nearly fits.  The table
// grows past its first DOS_CACHE_BLOCKS_AT_ONCE blocks only while it and the
// heap take at most DOS_CACHE_MEMORY, so that the whole process stays under
// 16 MiB beside the folder listings of the scans (dos/cache.cpp).
constexpr int DOS_CACHE_BLOCKS = 1024;
constexpr int DOS_CACHE_BLOCKS_AT_ONCE = 512;
constexpr size_t DOS_CACHE_MEMORY = 8u << 20;

// Gives a handle on the file (dev, ino), size bytes long, its place in the
// cache.  Returns the cache file, or -1 when the table is full (the handle
// then goes without).
int16_t dos_cache_attach(dev_t dev, ino_t ino, uint64_t size);
// The handle with descriptor fd closed (its held writes already flushed);
// the last one takes the file's blocks along.
void dos_cache_detach(int16_t file, int fd);
// Reads n bytes at pos through the cache.  Returns the count, or -1.
int64_t dos_cache_read(int16_t file, int fd, uint8_t* out, size_t n, uint64_t pos);
// The n bytes at pos inside one block, held: a pointer into the block
// (good until the next call here), or nullptr when they are not all there
// (the file's end, a read that failed).
const uint8_t* dos_cache_view(int16_t file, int fd, size_t n, uint64_t pos);
// Takes n bytes for pos, to be written to the file through fd later.
// Returns n, or -1 with errno when a held write of the file has failed.
int64_t dos_cache_write(int16_t file, int fd, const uint8_t* data, size_t n, uint64_t pos);
// As dos_cache_view, but nullptr where the block is not held whole with
// those bytes: nothing is read.
const uint8_t* dos_cache_view_if_held(int16_t file, size_t n, uint64_t pos);
// As dos_cache_view, with the bytes marked written (held for the file, to
// be changed by the caller at once); nullptr also after a failed write.
uint8_t* dos_cache_view_for_change(int16_t file, int fd, size_t n, uint64_t pos);
// Writes the held bytes of a cache file, or of every handle's file
// (dev, ino), into the file.  Returns 0, or -1 with errno when a held write
// failed, now or earlier.
int16_t dos_cache_flush(int16_t file);
int16_t dos_cache_flush_file(dev_t dev, ino_t ino);
// Whether some file with held writes is on dev and has an inode number
// whose low 8 bits are low_ino.
bool dos_cache_may_hold(dev_t dev, ino_t low_ino);
// The errno of a held write of the file that failed, or 0.
int dos_cache_error(int16_t file);
// The file's length, held writes included.
uint64_t dos_cache_size(int16_t file);
// Forgets the blocks of a cache file, held writes too; or those of every
// handle's file (dev, ino), which is now size bytes long.
void dos_cache_drop(int16_t file);
void dos_cache_drop_file(dev_t dev, ino_t ino, uint64_t size);
// Writes the held bytes of every file into it, so that a test can look at
// the files from outside while they are open.  Returns 0, or -1.
int16_t dos_cache_flush_all();
struct DosCacheCounts {
    uint64_t hits;
    uint64_t misses;
};
// Blocks served from memory and read from the file so far.  For benchmarks.
DosCacheCounts dos_cache_counts();
// Blocks the table holds now, and blocks whose memory it has ever used.
// For tests.
int dos_cache_blocks_held();
int dos_cache_blocks_touched();
