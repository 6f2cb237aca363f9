// One folder as DOS sees it (listing.cpp): a Linux folder's entries read
// into a listing, packed, the shown names in order.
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

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

// How long a read of a folder waited on the host: for its open, and for
// the open and the reads of its entries (not the listing made of them),
// and how many bytes of entries it read; and how long it took whole.
struct DosListingTimes {
    int64_t open_ns;
    int64_t read_ns;
    int64_t bytes;
    int64_t whole_ns;
};
// Reads a Linux folder into out.  Returns 0, or -1 with errno telling why
// when it cannot be opened or read whole.
// With folders_only the ordinary files are left out of every list (for a
// search for folders alone, which need not look at a file's name).  With
// times, says how long it waited.
int16_t dos_listing_read(const char* linux_folder, DosListing* out, bool folders_only = false,
                         DosListingTimes* times = nullptr);
// The same read whole, from a thread other than the caller's: the fault
// switch below is not looked at here, but by whoever takes the listing
// (dos_listing_faulted).
int16_t dos_listing_read_elsewhere(const char* linux_folder, DosListing* out, DosListingTimes* times);
// Whether the reads of linux_folder are made to fail (dos_listing_set_fault).
bool dos_listing_faulted(const char* linux_folder);
// A copy of a listing, for another reader of it.
void dos_listing_copy(const DosListing& from, DosListing* to);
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

// The reads of folders whose path ends with the part linux_folder fail
// with error (nullptr: none do); dos_fault_fail_listings sets it, with
// what is known of folders forgotten.
void dos_listing_set_fault(const char* linux_folder, int error);
// Turns the switch off (part of dos_fault_reset).
void dos_fault_reset_listings();
