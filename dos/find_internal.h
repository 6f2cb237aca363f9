// The open directory searches, shared by the searches themselves
// (find.cpp), the read-ahead of their files on other cores
// (read_ahead.cpp), and the handles opened from them (file.cpp).
//
// A search slot is used from dos_find_first until its last entry is
// handed out or it is closed; its listing, its items and its folder's
// descriptor are its own.  One search at most is read ahead at a time,
// and beside it the one guessed to come next (dos_search_guess).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/listing.h"

// At least 16 searches can be open at once; beyond DOS_SEARCH_SLOTS the one
// unused longest is ended.
constexpr int DOS_SEARCH_SLOTS = 32;

struct DosSearch {
    bool used;
    int16_t id;       // what the caller's DosFind.search holds
    uint8_t mask;     // the attribute mask it was asked with
    std::string want; // the pattern's last part ("*.LYR")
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
    uint8_t lane;  // the read-ahead's lane that reads them (read_ahead.cpp)
    bool guessed;  // the search after it has been guessed
    uint64_t epoch;  // a guess: when its listing was read (dos_known_epoch)
    // Its files opened by the caller, timed, until they come slowly.
    bool probing;
    uint32_t slow_files;  // slow ones so far
    uint32_t fast_run;    // fast ones since the last slow one
};

extern DosSearch dos_searches[DOS_SEARCH_SLOTS];
// The searches guessed to come after the one read ahead: the same pattern
// in the next folder of the search of their parent (the media scans
// search folder after folder).  A guess's files are read ahead before the
// caller's own search of it begins, and handed to that search when it
// finds the same entries; the guess then stays what the workers read
// until that search ends.  One for each lane of the read-ahead (the
// search read ahead and the next one guessed); never in dos_searches, so
// never handed out or looked up.
constexpr int DOS_GUESSES = 2;
extern DosSearch dos_search_guesses[DOS_GUESSES];

// The entries a search for want (a last part) with attrib_mask finds in l,
// in the listing's order; items_are_shown when they are all of l.shown,
// which is then moved into items.
void dos_find_items(DosListing* l, const char* want, uint8_t attrib_mask, DosListingRefs* items, bool* items_are_shown);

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
// Turns the read-ahead switches off (part of dos_fault_reset), with the
// guess dropped.
void dos_fault_reset_ahead();

// ---- the guessed next search (read_ahead.cpp) --------------------------------
// Where to guess the search after s, when s is the search read ahead, the
// workers have taken all its files, they come from a slow device and no
// guess waits yet; else nullptr.  The caller (find.cpp) fills it as a
// search and starts it with dos_ahead_guess.
DosSearch* dos_ahead_wants_guess(const DosSearch* s);
// Starts reading the guess's files ahead, in the lane s does not use; the
// guess is freed instead when no worker could be had.
void dos_ahead_guess(const DosSearch* s);
// Gives s the files read ahead for the guess that waits, when it is of the
// same folder and found the same entries; else drops the guess, closing
// what was opened for it.  True when s has them.
bool dos_ahead_adopt(DosSearch* s);
// The guess that waits for its search, or nullptr.
const DosSearch* dos_ahead_guess_waiting();
// Stops the read-ahead of the guess that waits, if any, closes what it
// opened and frees it.
void dos_ahead_guess_drop();
// How many guesses were handed over and how many dropped, since the start.
struct DosGuessCounts {
    uint32_t handed;
    uint32_t dropped;
};
DosGuessCounts dos_ahead_guess_counts();

// How many searches since the start took the listing of their folder from
// the folders listed ahead, and how many from the guess of their search,
// in place of reading it (find.cpp).
struct DosListedBeforeCounts {
    uint32_t ahead;
    uint32_t guessed;
};
DosListedBeforeCounts dos_find_listed_before_counts();
