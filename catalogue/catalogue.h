// The catalogue builder: the program driver, the media scanners and the
// list writer.  The song record, the working file and the two lists are
// documented in catalogue/song_record.h.
//
// Families:
//   catalogue_main                      the whole run (catalogue/driver.cpp)
//   catalogue_read_arguments            the command line (catalogue/command_line.cpp)
//   show_banner, catalogue_report_font  the banner (catalogue/banner.cpp)
//   check_media_folders                 a driver step (catalogue/driver.cpp)
//   catalogue_finish_report, catalogue_end_run   the end of a run (catalogue/totals.cpp)
//   progress_*                          the running count (catalogue/driver.cpp)
//   catalogue_report_*, catalogue_*_reports, catalogue_counts   messages that
//                                       wait for the end of a counting run, and
//                                       the run's tallies (catalogue/messages.cpp)
//   scan_*, read_text_line, lookup_song the media scans (catalogue/scan.cpp)
//   thai_sort_key, write_sorted_lists   ordering and output (catalogue/lists.cpp)
//
// The room: titlar itself (main.cpp calls catalogue_main), on top of the
// index engine (index/index.h), the DOS services (dos/dos.h) and the
// screen (screen/screen.h), never the other way.  Its public face is this
// header and song_record.h.  A message or a driver step may be changed
// from driver.cpp and messages.cpp alone; any change that reaches
// song_record.cpp or the title key in lists.cpp changes bytes the player
// reads, and the tests that compare whole lists byte for byte say so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index.h"

// The working files and the lists, always named relative to the working folder.
inline constexpr const char* CAT_WORK_FILE = "LIST.TMP";
inline constexpr const char* CAT_CODE_INDEX_FILE = "LIST1.INX";
inline constexpr const char* CAT_TITLE_INDEX_FILE = "LIST2.INX";
inline constexpr const char* CAT_LIST_FILE = "LIST.ZU2";
inline constexpr const char* CAT_TEXT_FILE = "LIST.TXT";
// The new lists are written under working names and renamed over the lists
// only when both are whole and on the disk; the backup names hold an
// earlier list while a file system that cannot rename onto an existing
// name gets the new one.  All four belong to the program: a run clears
// what a killed run left of them.
inline constexpr const char* CAT_LIST_WORK_FILE = "LIST.ZU$";
inline constexpr const char* CAT_TEXT_WORK_FILE = "LIST.TX$";
inline constexpr const char* CAT_LIST_BACKUP_FILE = "LIST.ZU~";
inline constexpr const char* CAT_TEXT_BACKUP_FILE = "LIST.TX~";

inline constexpr int16_t CAT_CODE_KEY_LENGTH = 8;
inline constexpr int16_t CAT_TITLE_KEY_LENGTH = 60;

// Text colours of the messages.
inline constexpr int16_t CAT_COLOUR_PHASE = 7;    // phase messages, and the colour left at the end
inline constexpr int16_t CAT_COLOUR_CLOSING = 2;  // " --> ... OK"
inline constexpr int16_t CAT_COLOUR_FAILURE = 12;

// Exit statuses of the program.
inline constexpr int CAT_EXIT_OK = 0;            // "Finished!!!!" reached with both lists written, every file in them
inline constexpr int CAT_EXIT_FAILED = 1;        // a media folder missing, a file not made, opened, read or written
inline constexpr int CAT_EXIT_FOLDER_REFUSED = 2;  // the working folder has no DOS path of 127 characters, a folder on
                                                   // its way has no 8.3 name, or --root is wrong
inline constexpr int CAT_EXIT_USAGE = 2;         // an unknown option, or --root without a folder
inline constexpr int CAT_EXIT_LEFT_OUT = 3;      // both lists written, but files named "Skipped" left out of
                                                 // them, or MIDI files named "Same code as" another

// The reason of the one "Skipped" message that is a failure of the run.
inline constexpr const char* CAT_SKIP_UNREADABLE = "can not be read";

// Files of this run, for the clean-up after Ctrl-C and for the
// "Can not write" messages that are given once per file.
enum CatFile : uint8_t {
    CAT_FILE_WORK = 0,   // LIST.TMP
    CAT_FILE_CODE_INDEX,  // LIST1.INX
    CAT_FILE_TITLE_INDEX,  // LIST2.INX
    CAT_FILE_LIST,       // LIST.ZU$, the new LIST.ZU2 until it is renamed
    CAT_FILE_TEXT,       // LIST.TX$, the new LIST.TXT until it is renamed
    CAT_FILE_COUNT
};

// The process-wide state of the catalogue builder; all zero at start.
struct CatalogueState {
    IndexHandle code_index;   // LIST1.INX while open
    int32_t file_counter;     // items counted in the current counting run; wide, so 100000 shows as 100000
    int16_t progress_row;     // text row of the running count
    IndexHandle title_index;  // LIST2.INX while open
    int16_t path_skip;        // leading characters left out of stored paths: the drive and colon
    int16_t work_file;        // LIST.TMP, read and write, binary
    int16_t graphics_mode;    // 1 once the graphics screen is set up

    // Kept on Linux beyond the DOS design:
    int16_t work_file_open;             // 1 while work_file is a valid handle
    uint8_t created[CAT_FILE_COUNT];    // 1 while a working file made by this run is on disk
    uint8_t write_failed[CAT_FILE_COUNT];  // 1 once "Can not write" was given for the file
    uint8_t read_failed;                // 1 once "Can not read LIST.TMP" was given
    uint8_t remove_failed[CAT_FILE_COUNT];  // 1 once "Can not remove" was given for the file
    uint8_t lists_half_done;            // 1 while the new LIST.ZU2 is in place and LIST.TX$ not yet
    int exit_status;                    // CAT_EXIT_*; 0 until something fails
    uint8_t lists_replaced;             // 1 once the new lists have both names
};

extern CatalogueState catalogue_state;

// ---- the driver ------------------------------------------------------------
// Runs the program once in the current working folder and returns the exit
// status (CAT_EXIT_*).  The first argument other than --root=DIR may be
// "/g" or "-g"; --help, -h, /? and --version answer without a run.
// A Ctrl-C or SIGTERM during the run removes the working files and ends the
// process as the signal would; the function does not return then.
int catalogue_main(int argc, char** argv);

// ---- the command line (catalogue/command_line.cpp) -----------------------------
extern const char* const CAT_USAGE_TEXT;    // the usage, for --help and for an unknown option
extern const char* const CAT_VERSION_TEXT;
struct CatArguments {
    const char* answer;   // CAT_USAGE_TEXT or CAT_VERSION_TEXT when asked for, else nullptr
    const char* root;     // the value of --root=, or nullptr
    bool root_malformed;  // "--root" without "=DIR"
    bool graphics;        // "/g" or "-g" (either case) was given
    const char* unknown;  // the first argument of no meaning here, or nullptr
};
CatArguments catalogue_read_arguments(int argc, char** argv);

// ---- the end of a run (catalogue/totals.cpp) -------------------------------------
// Gives the report its totals and closes it (songs: the run's records); on
// the console, when on_console, the totals line and where the report is.
// A report that cannot be written whole is named and marks the run failed.
void catalogue_finish_report(const char* root, int32_t songs, bool on_console);
// Returns status; when it is not 0 and standard output is no terminal, one
// line on standard error first says why.
int catalogue_end_run(int status);

// ---- the banner (catalogue/banner.cpp) -------------------------------------------
// Writes the banner in the current screen mode.
void show_banner();
// In graphics mode, after font_load: says once when FONT18.DAT is missing
// or short (the frame's texts cannot be drawn whole), or when the installed
// one is drawn with; the run goes on.
void catalogue_report_font();

// ---- driver steps (catalogue/driver.cpp) ---------------------------------------
// Returns 1 when SONG, LYRICS and CURSOR exist under root, else writes
// "Can not find [path]" for the first missing one and returns 0.
int16_t check_media_folders(const char* root);

// Remembers the row at which the running count is written.
void progress_start();
// Adds one to the count and rewrites it at column 1 of the progress row.
// A pending Ctrl-C or SIGTERM ends the run here.
void progress_step();

// Ends the run at once when a Ctrl-C or SIGTERM is pending: the screen is
// given back, the working files of this run are removed, and the signal is
// raised again.  Returns when none is pending.
void catalogue_check_break();

// What the run has named so far.
struct CatCounts {
    int32_t left_out;         // "Skipped" files, hidden names among them
    int32_t hidden;           // names beginning with "."
    int32_t folders_unread;   // "Can not read folder"
    int32_t duplicate_codes;  // "Same code as"
    int32_t unused;           // lyrics and cursor files no song uses
    int32_t untitled;         // songs without a title (counted after the scans)
};
const CatCounts& catalogue_counts();
void catalogue_count_untitled();

// Messages given during a counting run wait until the phase's closing
// message, so that they do not break the progress line; each goes to the
// report at once.
// Queues "Skipped [path]: <reason>"; path is the name as the user would
// look for it (without the drive).
void catalogue_report_skip(const char* path_without_drive, const char* reason);
// Queues "Same code as [first]: [later] is listed without a title" for a
// MIDI file whose code an earlier MIDI file has.
void catalogue_report_same_code(const char* first_path, const char* later_path);
// Writes "Not used [path]: <why>" to the report (not to the console) for a
// lyrics or cursor file that no song uses.
void catalogue_report_unused(const char* path_without_drive, const char* why);
// Takes what the directory searches passed over (dos_take_skipped) into
// the report and the queue: called after each folder, so that the DOS
// layer holds one folder's lines at most.  A folder that could not be read
// marks the run failed.
void catalogue_collect_skipped();
// Queues "Can not write <NAME>" once per file and marks the run failed.
void catalogue_report_write_failure(CatFile file);
// Queues "Can not read LIST.TMP" once and marks the run failed.
void catalogue_report_read_failure();
// Writes the queued messages (the names the DOS view could not show first,
// then this program's own), each on a line of its own in colour 12.
void catalogue_show_reports();
// Keeps the first failure message of the run (a line break at its end
// dropped): the reason given on standard error when the output is not a
// terminal.  Every failure message goes to the report too.
void catalogue_note_failure(const char* text);
// The first failure kept, or "".
const char* catalogue_failure_reason();
// The working file's name, as the messages give it.
const char* catalogue_file_name(CatFile file);
// Marks the run failed without a message (the message, if any, is given
// where the failure is seen).
void catalogue_mark_failed();
// Writes text to the console in colour; a failure (colour 12) is noted
// first (catalogue_note_failure).
void catalogue_say(int16_t colour, const char* text);
// Notes whether LIST2.INX is open, for the clean-up after Ctrl-C.
void catalogue_title_index_opened(bool open);
// Removes the working file if it is there, and says "Can not remove NAME"
// (once per file, run marked failed) when it cannot.  Returns 0 when the
// name is clear, else -1.
int16_t catalogue_remove_working(CatFile file);

// ---- the scans ---------------------------------------------------------------
void scan_media_tree(const char* root, const char* kind);
void scan_midi_folder(const char* folder);
void scan_lyrics_folder(const char* folder);
void scan_cursor_folder(const char* folder);
// Reads one line of a text-mode file; stores at most limit - 1 bytes and a
// zero byte; returns the number of bytes stored.  Every byte below 32 ends
// the line and is consumed.
int16_t read_text_line(int16_t file, char* buffer, int16_t limit);
// After the scans, with LIST1.INX still open: names in the report each
// song left without a title and, for each MIDI file whose code an earlier
// one has, which files went to that earlier record; counts the untitled.
// Returns the number of records, the songs of the run.
int32_t scan_review_catalogue();
// Looks the 8-byte code key up.  Found: reads the 256-byte record into
// record, leaves work_file at its start and returns its byte offset.  Not
// found (or the record could not be read): returns -1, record untouched.
int32_t lookup_song(const uint8_t* code_key, uint8_t* record);

// ---- ordering and output ---------------------------------------------------
// Moves a leading Thai vowel in the key's first byte behind the next byte.
void thai_sort_key(uint8_t* key);
// Writes the new lists under their working names and puts them in place of
// LIST.ZU2 and LIST.TXT when both are whole and on the disk; otherwise
// removes them, says so, and leaves the earlier lists as they were.
void write_sorted_lists();
// Clears what a run that was killed left of the lists' working and backup
// names: an earlier list found only under its backup name is put back.
// Says so when it cannot; returns 1 when all is clear, else 0.
int16_t clear_list_leftovers();
