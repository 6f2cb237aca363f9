// The open directory searches, shared by the searches themselves
// (find.cpp) and the read-ahead of their files on other cores
// (read_ahead.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos_internal.h"

// At least 16 searches can be open at once; beyond DOS_SEARCH_SLOTS the one
// unused longest is ended.
constexpr int DOS_SEARCH_SLOTS = 32;

struct DosSearch {
    bool used;
    int16_t id;       // what the caller's DosFind.search holds
    int dir_fd;       // the folder, for looking entries up when handed out
    bool names_only;  // DOS_FIND_NAMES_ONLY: entries are not looked up
    uint64_t last_use;
    std::string dos_folder;  // the pattern's folder as the caller spelt it
    DosListing listing;
    DosListingRefs items;  // refs of the entries found, in order
    bool items_are_shown;  // every shown entry was found: items is the listing's `shown`
    std::string linux_folder;
    uint8_t dots;                 // bit 0 ".", bit 1 "..": handed out before the items
    uint8_t dot_at;
    size_t next;
    bool ahead;  // the one search whose files are read ahead
    // Its files opened by the caller, timed, until they come slowly.
    bool probing;
    uint32_t slow_files;  // slow ones so far
    uint32_t fast_run;    // fast ones since the last slow one
};

extern DosSearch dos_searches[DOS_SEARCH_SLOTS];

// ---- the read-ahead of a search's files (read_ahead.cpp) ---------------------
// Starts reading the files of s ahead on other cores, from entry s->next
// on, once they are found to come slowly (at once when the last search's
// did); the search read ahead before is stopped first.  Does nothing with
// fewer than two usable cores, or when no worker could be made.
void dos_ahead_start(DosSearch* s);
// Takes the workers off s, when s is the search read ahead, and closes
// what they opened for it.
void dos_ahead_stop(DosSearch* s);
// Takes item k of s, read ahead or opened and read here, into out.
// Returns 1 when it was opened (out->fd, out->ahead), 0 when the caller
// opens it itself, -1 when the open failed (errno set).
int16_t dos_ahead_take(DosSearch* s, size_t k, DosListedOpen* out);
