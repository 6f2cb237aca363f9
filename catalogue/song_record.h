// The song record and the files made of it: LIST.TMP, LIST.ZU2, LIST.TXT,
// with the code key and the title key under which records are indexed.
// This is the one description of these formats; song_record.cpp builds
// every byte of them.
//
// SongRecord: 256 bytes, single-byte text (ASCII and TIS-620 Thai).
//
// | Offset | Width | Field       | Meaning                                                        |
// |--------|-------|-------------|----------------------------------------------------------------|
// |      0 |     8 | code        | MIDI file name before its first ".", left-aligned, space-padded, no terminator |
// |      8 |     1 | colon       | ":" (0x3A)                                                     |
// |      9 |    60 | title       | at most 59 bytes and a zero byte; all zero until a lyrics file matched |
// |     69 |    61 | midi_path   | zero-terminated, at most 60 characters                          |
// |    130 |    61 | lyrics_path | zero-terminated, at most 60 characters; all zero until a lyrics file matched |
// |    191 |    63 | cursor_path | zero-terminated, at most 62 characters; all zero until a cursor file matched |
// |    254 |     1 | cr          | 0x0D                                                           |
// |    255 |     1 | lf          | 0x0A                                                           |
//
// A stored path is the folder's DOS path without its drive and colon, a
// backslash, and the file name as the directory search shows it:
// "\KARAOKE\SONG\POP\00042.MID".
//
// Invariants:
//   1. A record is made all zero; the code, colon, line end and MIDI path are
//      written into it, and no other byte is set at creation.
//   2. Bytes 0..8 and 254..255 never change after creation.
//   3. A later title or path is written with its terminator over the start of
//      its field; the rest of the field keeps what it held (a shorter new
//      title leaves the tail of the older one behind its terminator).
//   4. Every text field holds its terminator inside the field: a path that
//      would not fit is never written (the file is skipped and reported).
//
// LIST.TMP: the records one after another in the order the MIDI scan found
// their files, no header.  A record's RecordRef is its byte offset + 1
// (1, 257, 513, ...), so that 0 can mean "no record".
//
// LIST.ZU2: the records of LIST.TMP, copied unchanged, in ascending title
// key order; exactly 256 bytes per record of LIST.TMP, no header.
//
// LIST.TXT: one line per record, in the order of LIST.ZU2, no header.
//
// | Bytes        | Content                                               |
// |--------------|-------------------------------------------------------|
// | 9            | record bytes 0..8: the code and ":"                   |
// | title length | the title up to, not including, its zero byte          |
// | 2            | 0x0D 0x0A                                             |
//
// Code key (LIST1.INX, 8 bytes): bytes 0..7 of the record; for a lyrics or
// cursor file, its name before the first "." over eight spaces.
//
// Title key (LIST2.INX, 60 bytes), built in a cleared buffer:
//
// | Offset | Width | Content                                                    |
// |--------|-------|------------------------------------------------------------|
// |      0 | n + 1 | the title and its zero byte; an untitled song has 0xFF instead, so it sorts after every letter |
// |  n + 1 |   ... | zero                                                       |
// |     56 |     4 | the RecordRef, big-endian, when the title is at most 55 bytes (n <= 55); else the title's own bytes |
//
// and then a leading Thai vowel in byte 0 is swapped with byte 1.  Keys of
// titles equal byte for byte thus differ in their last four bytes, and such
// songs come out in the order of LIST.TMP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index.h"

inline constexpr uint32_t SONG_RECORD_SIZE = 256;
inline constexpr uint32_t SONG_CODE_OFFSET = 0;
inline constexpr uint32_t SONG_CODE_WIDTH = 8;
inline constexpr uint32_t SONG_COLON_OFFSET = 8;
inline constexpr uint32_t SONG_TITLE_OFFSET = 9;
inline constexpr uint32_t SONG_TITLE_WIDTH = 60;
inline constexpr uint32_t SONG_MIDI_PATH_OFFSET = 69;
inline constexpr uint32_t SONG_MIDI_PATH_WIDTH = 61;
inline constexpr uint32_t SONG_LYRICS_PATH_OFFSET = 130;
inline constexpr uint32_t SONG_LYRICS_PATH_WIDTH = 61;
inline constexpr uint32_t SONG_CURSOR_PATH_OFFSET = 191;
inline constexpr uint32_t SONG_CURSOR_PATH_WIDTH = 63;
inline constexpr uint32_t SONG_CR_OFFSET = 254;
inline constexpr uint32_t SONG_LF_OFFSET = 255;

inline constexpr uint32_t SONG_TITLE_KEY_SIZE = 60;
inline constexpr uint32_t SONG_TITLE_KEY_REF_OFFSET = 56;
inline constexpr uint32_t SONG_TITLE_KEY_REF_LIMIT = 55;  // longest title that still takes the RecordRef
inline constexpr uint8_t SONG_UNTITLED = 0xFF;

// The longest LIST.TXT line: code and colon, a 59-byte title, CR LF.
inline constexpr size_t SONG_TEXT_LINE_MAX = 9 + 59 + 2;

// Joins folder, a backslash and name into out (size bytes, at most
// size - 1 characters).  At a drive root ("C:\") no second backslash is
// added.  Returns 1, or 0 when the result would not fit (out is then "").
int16_t song_path_join(char* out, size_t size, const char* folder, const char* name);

// The stored form of folder\name: without the first skip characters of
// folder.  Returns its length, or -1 when it would not fit into out.
int32_t song_stored_path(char* out, size_t size, const char* folder, const char* name, int16_t skip);

// The 8-byte code key of a file name: the characters before the first "."
// (at most 8) over eight spaces.
void song_code_key(uint8_t* key, const char* file_name);

// A new record for a MIDI file: all zero, the code key of file_name, ":",
// CR LF, and the stored MIDI path.  Returns 1, or 0 when the path does not
// fit its field (the record is then not to be used).
int16_t song_record_init(uint8_t* record, const char* file_name, const char* stored_midi_path);

// Writes text and its zero byte over the start of the field at offset
// (width bytes).  Returns 1, or 0 when it does not fit (nothing written).
int16_t song_record_put_text(uint8_t* record, uint32_t offset, uint32_t width, const char* text);

// The title's length: bytes before its zero byte, at most 59.
uint32_t song_record_title_length(const uint8_t* record);

// Builds the 60-byte title key of a record (see the table above), the
// leading-vowel swap included.
void song_title_key(const uint8_t* record, RecordRef ref, uint8_t* key);

// The LIST.TXT line of a record, CR LF included, into out (at least
// SONG_TEXT_LINE_MAX bytes).  Returns its length.
uint32_t song_text_line(const uint8_t* record, char* out, size_t size);
