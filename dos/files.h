// The handle table (file.cpp) and its text mode (file_text.cpp).
//
// A slot is free while `used` is false, so the zeroed table is a table of
// free slots.  A used slot owns its descriptor `fd` (3 or above) until
// dos_close.  `ino_exact` false means the slot knows only the low 8 bits of
// its inode number, as the folder read gave them; dos_file_settle_identity
// asks the host for the whole one.  In text mode, ahead[ahead_at,
// ahead_len) holds the file's bytes from pos on.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "dos/find_internal.h"

constexpr uint32_t DOS_TEXT_AHEAD_SIZE = DOS_READ_AHEAD_SIZE;  // a first read ahead is one fill

struct DosHandle {
    bool used;
    int fd;
    bool text;
    bool writable;
    int16_t cache;  // binary mode: the file's place in the block cache, or -1
    dev_t dev;
    ino_t ino;
    bool ino_exact;      // false: a file opened from a search knows the low 8 bits of ino only
    bool ctrl_z;         // text mode: a 0x1A has ended the file
    uint64_t pos;        // byte offset of the next read or write
    uint32_t ahead_at;   // text mode: ahead[ahead_at] is the byte at pos
    uint32_t ahead_len;  // text mode: bytes held in ahead
    uint8_t ahead[DOS_TEXT_AHEAD_SIZE];
};

// ---- what a slot does by itself (file_text.cpp) ---------------------------------------
// The whole inode number of the handle's file, asked of the host when the
// slot knows only its low bits.
void dos_file_settle_identity(DosHandle* f);

// Text mode.
// CR LF reads as LF, a lone CR stays, the first 0x1A ends the file; LF is
// written as CR LF.  Held binary writes of the file go in first.
// Reads more of the file behind the bytes still held.  Returns the count
// added, 0 at the end, or -1 on a read error.
int64_t dos_file_text_fill(DosHandle* f);
// Return the count delivered or taken, or -1 when nothing was.
int32_t dos_file_text_read(DosHandle* f, uint8_t* out, uint32_t n);
// As dos_file_text_read, but the first byte below DOS_LINE_END_BELOW it
// delivers is its last.
int32_t dos_file_text_read_line(DosHandle* f, uint8_t* out, uint32_t n);
int32_t dos_file_text_write(DosHandle* f, const uint8_t* in, uint32_t n);
constexpr uint8_t DOS_CTRL_Z = 0x1A;

// The slot of an open handle, or nullptr (spread.cpp).
DosHandle* dos_file_of(int16_t handle);
// The read fault switch is on: every read is to go through dos_read, where
// it is counted (spread.cpp).
bool dos_file_reads_counted();
// The host descriptor behind a handle, or -1 (rename.cpp, tests).
int dos_file_host_fd(int16_t handle);
// Turn the switches of file.cpp and of rename.cpp off (part of
// dos_fault_reset, faults.cpp).
void dos_fault_reset_files();
void dos_fault_reset_rename();
