// The media scans: the MIDI scan makes one record per MIDI file in
// LIST.TMP and enters its code in LIST1.INX; the lyrics and cursor scans
// look their files' codes up there and complete the record in place.
// Folders and files come in the order of the directory search; nothing is
// sorted here.  Record format: catalogue/song_record.h.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/song_record.h"
#include "dos/dos.h"
#include "index/index.h"
#include "report/report.h"

namespace {

constexpr uint8_t FIND_FOLDERS = 0x10;  // folders, and ordinary files as DOS also returns them
constexpr uint8_t FIND_FILES = 0x21;    // ordinary files, read-only and archived ones too
// The scans use only the names (the lyrics scan opens its files anyway), so
// the search need not look at each of 100,000 files for its size.
constexpr uint8_t FIND_FILE_NAMES = FIND_FILES | DOS_FIND_NAMES_ONLY;
constexpr int16_t FIRST_LINE_LIMIT = 60;
constexpr int16_t ALONE_LENGTH = 55;    // a first line this long stands alone as the title
constexpr size_t LINE_BUFFER_SIZE = 128;

using FolderScanner = void (*)(const char*);

// The zero-terminated text of a record's field, into out (width + 1 bytes).
void copy_field(char* out, const uint8_t* record, uint32_t offset, uint32_t width) {
    memcpy(out, record + offset, width);
    out[width] = '\0';
}

// Set by read_text_line when a read failed rather than met the end: such a
// lyrics file is passed over like one that cannot be opened, instead of
// giving its song a title made of what was read before the failure.
bool g_line_read_failed = false;

// A lyrics file of a listed song that cannot be read: the song keeps no
// title, the user is told which file, and the run does not end as whole.
void report_unreadable(const char* stored_path) {
    catalogue_report_skip(stored_path, CAT_SKIP_UNREADABLE);
    catalogue_mark_failed();
}

// Names folder\name, without the drive, in the skip message.  The pieces
// may together pass 127 characters, so they are joined here, not in a
// path buffer.
void shown_path(char* shown, size_t size, const char* folder, const char* name) {
    const size_t folder_length = strlen(folder);
    const size_t skip = static_cast<size_t>(catalogue_state.path_skip);
    const char* kept = folder + (skip < folder_length ? skip : folder_length);
    if (name == nullptr) {
        snprintf(shown, size, "%s", kept);
    } else {
        const bool separator = kept[0] == '\0' || kept[strlen(kept) - 1] != '\\';
        snprintf(shown, size, "%s%s%s", kept, separator ? "\\" : "", name);
    }
}

void report_too_long(const char* folder, const char* name) {
    char shown[2 * DOS_PATH_SIZE];
    shown_path(shown, sizeof shown, folder, name);
    // A folder whose search pattern and subfolder search both fail is
    // named once.
    static char last_shown[2 * DOS_PATH_SIZE];
    if (strcmp(shown, last_shown) == 0) return;
    memcpy(last_shown, shown, sizeof last_shown);
    catalogue_report_skip(shown, "path too long for the song list");
}

// The stored path of folder\name if it fits a field of width bytes, else
// the file is reported and 0 returned.
int16_t stored_path_for(char* out, const char* folder, const char* name, uint32_t width) {
    const int32_t length = song_stored_path(out, DOS_PATH_SIZE, folder, name, catalogue_state.path_skip);
    if (length < 0 || static_cast<uint32_t>(length) + 1 > width) {
        report_too_long(folder, name);
        return 0;
    }
    return 1;
}

// Starts the search for folder\pattern; a pattern that would pass 127
// characters names the folder as skipped.
int16_t find_first_in(const char* folder, const char* pattern, uint8_t mask, DosFind* f) {
    char search[DOS_PATH_SIZE];
    if (song_path_join(search, sizeof search, folder, pattern) == 0) {
        report_too_long(folder, nullptr);
        return -1;
    }
    return dos_find_first(search, mask, f);
}

// Folders below a media folder's subfolders are not scanned, as they never
// were, so their songs are not in the lists; the files there that match
// the kind's pattern are named rather than passed over without a word.
// Links may make the tree endless: the walk stops this many levels down,
// and where a path would pass 127 characters.
constexpr int DEEP_LEVELS = 8;

// level counts the folders below a subfolder; at 0 (the subfolder itself,
// which is scanned) only its folders are looked into.
void report_too_deep(const char* folder, const char* pattern, int level) {
    char search[DOS_PATH_SIZE];
    DosFind f;
    if (level > 0 && song_path_join(search, sizeof search, folder, pattern) != 0 &&
        dos_find_first(search, FIND_FILE_NAMES, &f) == 0) {
        do {
            char shown[2 * DOS_PATH_SIZE];
            shown_path(shown, sizeof shown, folder, f.name);
            catalogue_report_skip(shown, "too deep for the song list");
        } while (dos_find_next(&f) == 0);
    }
    if (level >= DEEP_LEVELS || song_path_join(search, sizeof search, folder, "*.*") == 0) return;
    if (dos_find_first(search, FIND_FOLDERS | DOS_FIND_FOLDERS_ONLY, &f) != 0) return;
    do {
        if (strcmp(f.name, ".") == 0 || strcmp(f.name, "..") == 0) continue;
        char sub[DOS_PATH_SIZE];
        if (song_path_join(sub, sizeof sub, folder, f.name) != 0) report_too_deep(sub, pattern, level + 1);
    } while (dos_find_next(&f) == 0);
}

// The player picks a song by its code: a second MIDI file with a code is
// listed, untitled, but the operator must hear of it.  The MIDI scan's
// position (the end of LIST.TMP, behind the new record) is kept.
void report_same_code(const uint8_t* record, const char* stored, RecordRef ref) {
    CatalogueState& s = catalogue_state;
    const RecordRef first = idx_find(s.code_index, record + SONG_CODE_OFFSET);
    uint8_t earlier[SONG_RECORD_SIZE];
    const uint64_t end = static_cast<uint64_t>(ref) - 1 + SONG_RECORD_SIZE;
    if (first == 0 || dos_seek(s.work_file, static_cast<uint64_t>(first) - 1) < 0 ||
        dos_read(s.work_file, earlier, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
        if (idx_failed(s.code_index) != 0) {
            catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
        } else {
            catalogue_report_read_failure();
        }
        dos_seek(s.work_file, end);
        return;
    }
    if (dos_seek(s.work_file, end) < 0) catalogue_report_read_failure();
    char first_path[SONG_MIDI_PATH_WIDTH + 1];
    copy_field(first_path, earlier, SONG_MIDI_PATH_OFFSET, SONG_MIDI_PATH_WIDTH);
    catalogue_report_same_code(first_path, stored);
}

// A lyrics or cursor file whose code no MIDI file has, or that a later
// file of the same kind and code took the place of.
void report_unused(const char* stored, const char* kind, const uint8_t* code_key, const char* later) {
    char code[SONG_CODE_WIDTH + 1];
    memcpy(code, code_key, SONG_CODE_WIDTH);
    code[SONG_CODE_WIDTH] = '\0';
    for (size_t n = SONG_CODE_WIDTH; n > 0 && code[n - 1] == ' '; --n) code[n - 1] = '\0';
    char why[2 * DOS_PATH_SIZE];
    if (later == nullptr) {
        snprintf(why, sizeof why, "no song has the code %s", code);
    } else {
        snprintf(why, sizeof why, "the %s file [%s] of code %s went to the song in its place", kind, later, code);
    }
    catalogue_report_unused(stored, why);
}

// The lyrics and cursor folders mostly mirror the song folders, so their
// files come in the order the MIDI scan wrote the records: the record
// after the one found last is tried first, and taken when it has the code
// and is the one the code index names for it.  That is so unless the code
// index refused it (a second MIDI file of an earlier song's code), so the
// refused records are kept (their references ascend, as the scan writes
// them); past this many, or after a failure of the index, every lookup
// asks the index.
constexpr size_t REFUSED_KEPT = 1024;
RecordRef g_refused[REFUSED_KEPT];
size_t g_refused_count = 0;
bool g_guessing = false;     // from the MIDI scan's start to the review
RecordRef g_last_found = 0;  // the record lookup_song gave last; 0 before the first

void guess_reset(bool on) {
    g_guessing = on;
    g_refused_count = 0;
    g_last_found = 0;
}

void note_refused(RecordRef ref) {
    if (g_refused_count == REFUSED_KEPT) {
        g_guessing = false;
        return;
    }
    g_refused[g_refused_count++] = ref;
}

bool was_refused(RecordRef ref) {
    size_t low = 0;
    size_t high = g_refused_count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (g_refused[middle] < ref) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < g_refused_count && g_refused[low] == ref;
}

// The record after the one found last, when it is the song of code_key:
// into record, with work_file left at it, and its offset returned; else -1,
// and the index is asked (which names whatever fails).
int64_t guess_song(const uint8_t* code_key, uint8_t* record) {
    CatalogueState& s = catalogue_state;
    if (!g_guessing || idx_failed(s.code_index) != 0) return -1;
    const uint64_t offset = g_last_found == 0 ? 0 : static_cast<uint64_t>(g_last_found) - 1 + SONG_RECORD_SIZE;
    if (offset + 1 > UINT32_MAX) return -1;
    const RecordRef ref = static_cast<RecordRef>(offset + 1);
    if (was_refused(ref)) return -1;
    uint8_t read_back[SONG_RECORD_SIZE];
    if (dos_seek(s.work_file, offset) < 0 ||
        dos_read(s.work_file, read_back, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE) ||
        memcmp(read_back + SONG_CODE_OFFSET, code_key, SONG_CODE_WIDTH) != 0 || dos_seek(s.work_file, offset) < 0) {
        return -1;
    }
    memcpy(record, read_back, SONG_RECORD_SIZE);
    g_last_found = ref;
    return static_cast<int64_t>(offset);
}

// Writes the completed record back where lookup_song left work_file.
void write_back(const uint8_t* record) {
    if (dos_write(catalogue_state.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
        catalogue_report_write_failure(CAT_FILE_WORK);
    }
}

}  // namespace

void scan_media_tree(const char* root, const char* kind) {
    // The kind name picks the scanner by exact comparison, as it always has:
    // anything but SONG and LYRICS is scanned for cursor files.
    FolderScanner scanner = scan_cursor_folder;
    const char* pattern = "*.CUR";
    if (strcmp(kind, "SONG") == 0) {
        scanner = scan_midi_folder;
        pattern = "*.MID";
    } else if (strcmp(kind, "LYRICS") == 0) {
        scanner = scan_lyrics_folder;
        pattern = "*.LYR";
    }

    // A new code index starts with the songs.
    if (scanner == scan_midi_folder) guess_reset(true);

    char media[DOS_PATH_SIZE];
    if (song_path_join(media, sizeof media, root, kind) == 0) {
        report_too_long(root, kind);
        return;
    }
    scanner(media);

    DosFind f;
    // Names only: the files among the entries are not looked at one by one.
    const int16_t found = find_first_in(media, "*.*", FIND_FOLDERS | DOS_FIND_NAMES_ONLY, &f);
    catalogue_collect_skipped();
    if (found != 0) return;
    // Each subfolder is searched in turn: a card's folders are read ahead.
    dos_find_read_ahead_folders(&f);
    do {
        if (strcmp(f.name, ".") == 0 || strcmp(f.name, "..") == 0) continue;
        // Ordinary files come too; the scanner would find nothing inside
        // them, and is not asked to: only a path too long to search in is
        // named, as the scanner would name it.  A flat library of 200,000
        // files would otherwise cost a search each.
        char sub[DOS_PATH_SIZE];
        if (song_path_join(sub, sizeof sub, media, f.name) == 0) {
            report_too_long(media, f.name);
            continue;
        }
        if ((f.attrib & DOS_ATTR_FOLDER) == 0) {
            char search[DOS_PATH_SIZE];
            if (song_path_join(search, sizeof search, sub, pattern) == 0) report_too_long(sub, nullptr);
            continue;
        }
        scanner(sub);
        report_too_deep(sub, pattern, 0);  // what lies further down is named, not scanned
        catalogue_collect_skipped();
    } while (dos_find_next(&f) == 0);
}

void scan_midi_folder(const char* folder) {
    CatalogueState& s = catalogue_state;
    DosFind f;
    if (find_first_in(folder, "*.MID", FIND_FILE_NAMES, &f) != 0) return;
    progress_start();
    do {
        char stored[DOS_PATH_SIZE];
        if (stored_path_for(stored, folder, f.name, SONG_MIDI_PATH_WIDTH) == 0) continue;
        uint8_t record[SONG_RECORD_SIZE];
        song_record_init(record, f.name, stored);
        // Nothing else moves work_file during this scan: it stands at the end.
        const int64_t position = dos_tell(s.work_file);
        const RecordRef ref = static_cast<RecordRef>(position < 0 ? 0 : position) + 1;
        if (dos_write(s.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
            catalogue_report_write_failure(CAT_FILE_WORK);
        }
        // A code already there is refused: the first record with it stays
        // the one that lyrics and cursor files complete.
        if (idx_insert(s.code_index, record + SONG_CODE_OFFSET, ref, 1) != 0) {
            if (idx_failed(s.code_index) != 0) {
                catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
            } else {
                note_refused(ref);
                report_same_code(record, stored, ref);
            }
        }
        progress_step();
    } while (dos_find_next(&f) == 0);
}

void scan_lyrics_folder(const char* folder) {
    DosFind f;
    if (find_first_in(folder, "*.LYR", FIND_FILE_NAMES, &f) != 0) return;
    // Each file found is opened and its first lines read, in this order:
    // other cores may as well open and read them ahead.
    dos_find_read_ahead(&f);
    progress_start();
    do {
        char stored[DOS_PATH_SIZE];
        if (stored_path_for(stored, folder, f.name, SONG_LYRICS_PATH_WIDTH) == 0) continue;
        char full[DOS_PATH_SIZE];
        if (song_path_join(full, sizeof full, folder, f.name) == 0) {
            report_too_long(folder, f.name);
            continue;
        }
        const int16_t file = dos_open(full, DOS_OPEN_READ_ONLY);
        uint8_t code_key[SONG_CODE_WIDTH];
        song_code_key(code_key, f.name);
        uint8_t record[SONG_RECORD_SIZE];
        if (file < 0) {
            // DOS passed over such a file without a word; its song would
            // then stand untitled in the list with nobody told why.
            if (lookup_song(code_key, record) >= 0) report_unreadable(stored);
            continue;
        }
        if (lookup_song(code_key, record) < 0) {
            if (catalogue_state.read_failed == 0 && idx_failed(catalogue_state.code_index) == 0) {
                report_unused(stored, "lyrics", code_key, nullptr);
            }
            dos_close(file);
            continue;
        }
        char title[LINE_BUFFER_SIZE];
        g_line_read_failed = false;
        const int16_t first = read_text_line(file, title, FIRST_LINE_LIMIT);
        if (first < ALONE_LENGTH) {
            char second[LINE_BUFFER_SIZE];
            read_text_line(file, second, static_cast<int16_t>(ALONE_LENGTH - first));
            // At most 54 + 2 bytes: "->" is added even after an empty first line.
            const size_t second_length = strlen(second);
            const size_t at = static_cast<size_t>(first);
            memcpy(title + at, "->", 2);
            memcpy(title + at + 2, second, second_length + 1);
        }
        if (g_line_read_failed) {
            report_unreadable(stored);
            dos_close(file);
            continue;
        }
        if (record[SONG_LYRICS_PATH_OFFSET] != 0) {
            // The one handled later gives the title, as it always has.
            char earlier[SONG_LYRICS_PATH_WIDTH + 1];
            copy_field(earlier, record, SONG_LYRICS_PATH_OFFSET, SONG_LYRICS_PATH_WIDTH);
            report_unused(earlier, "lyrics", code_key, stored);
        }
        song_record_put_text(record, SONG_TITLE_OFFSET, SONG_TITLE_WIDTH, title);
        song_record_put_text(record, SONG_LYRICS_PATH_OFFSET, SONG_LYRICS_PATH_WIDTH, stored);
        write_back(record);
        progress_step();
        dos_close(file);
    } while (dos_find_next(&f) == 0);
}

void scan_cursor_folder(const char* folder) {
    DosFind f;
    if (find_first_in(folder, "*.CUR", FIND_FILE_NAMES, &f) != 0) return;
    progress_start();
    do {
        char stored[DOS_PATH_SIZE];
        if (stored_path_for(stored, folder, f.name, SONG_CURSOR_PATH_WIDTH) == 0) continue;
        uint8_t code_key[SONG_CODE_WIDTH];
        song_code_key(code_key, f.name);
        uint8_t record[SONG_RECORD_SIZE];
        if (lookup_song(code_key, record) < 0) {
            if (catalogue_state.read_failed == 0 && idx_failed(catalogue_state.code_index) == 0) {
                report_unused(stored, "cursor", code_key, nullptr);
            }
            continue;
        }
        if (record[SONG_CURSOR_PATH_OFFSET] != 0) {
            char earlier[SONG_CURSOR_PATH_WIDTH + 1];
            copy_field(earlier, record, SONG_CURSOR_PATH_OFFSET, SONG_CURSOR_PATH_WIDTH);
            report_unused(earlier, "cursor", code_key, stored);
        }
        song_record_put_text(record, SONG_CURSOR_PATH_OFFSET, SONG_CURSOR_PATH_WIDTH, stored);
        write_back(record);
        progress_step();
    } while (dos_find_next(&f) == 0);
}

int32_t scan_review_catalogue() {
    CatalogueState& s = catalogue_state;
    guess_reset(false);  // the lookups are over
    if (dos_seek(s.work_file, 0) < 0) {
        catalogue_report_read_failure();
        return 0;
    }
    int32_t songs = 0;
    RecordRef ref = 1;
    uint8_t record[SONG_RECORD_SIZE];
    for (;;) {
        const int32_t got = dos_read(s.work_file, record, SONG_RECORD_SIZE);
        if (got == 0) break;
        if (got != static_cast<int32_t>(SONG_RECORD_SIZE)) {
            catalogue_report_read_failure();
            break;
        }
        ++songs;
        const RecordRef at = ref;
        ref += SONG_RECORD_SIZE;
        // A record that got a lyrics file has a title ("->" at least).
        if (record[SONG_TITLE_OFFSET] != 0) continue;
        catalogue_count_untitled();
        char midi[SONG_MIDI_PATH_WIDTH + 1];
        copy_field(midi, record, SONG_MIDI_PATH_OFFSET, SONG_MIDI_PATH_WIDTH);
        char line[4 * DOS_PATH_SIZE];
        // Only a record untitled can be a second one with its code: the
        // lookups of the lyrics and cursor scans never reach it.
        const RecordRef first = idx_find(s.code_index, record + SONG_CODE_OFFSET);
        if (first == 0 && idx_failed(s.code_index) != 0) catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
        uint8_t earlier[SONG_RECORD_SIZE];
        const bool shared = first != 0 && first != at;
        if (shared && (dos_seek(s.work_file, static_cast<uint64_t>(first) - 1) < 0 ||
                       dos_read(s.work_file, earlier, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE))) {
            catalogue_report_read_failure();
            break;
        }
        if (shared) {
            char code[SONG_CODE_WIDTH + 1];
            copy_field(code, earlier, SONG_CODE_OFFSET, SONG_CODE_WIDTH);
            for (size_t n = SONG_CODE_WIDTH; n > 0 && code[n - 1] == ' '; --n) code[n - 1] = '\0';
            char fields[4][SONG_CURSOR_PATH_WIDTH + 1];
            copy_field(fields[0], earlier, SONG_MIDI_PATH_OFFSET, SONG_MIDI_PATH_WIDTH);
            copy_field(fields[1], earlier, SONG_TITLE_OFFSET, SONG_TITLE_WIDTH);
            copy_field(fields[2], earlier, SONG_LYRICS_PATH_OFFSET, SONG_LYRICS_PATH_WIDTH);
            copy_field(fields[3], earlier, SONG_CURSOR_PATH_OFFSET, SONG_CURSOR_PATH_WIDTH);
            snprintf(line, sizeof line, "Code %s went to [%s]: title \"%s\", lyrics [%s], cursor [%s]", code, fields[0],
                     fields[1], fields[2][0] != 0 ? fields[2] : "none", fields[3][0] != 0 ? fields[3] : "none");
            rpt_line(line);
            snprintf(line, sizeof line, "Untitled [%s]: the files of its code went to [%s]", midi, fields[0]);
            if (dos_seek(s.work_file, static_cast<uint64_t>(ref) - 1) < 0) {
                catalogue_report_read_failure();
                break;
            }
        } else {
            snprintf(line, sizeof line, "Untitled [%s]: no lyrics file went to it", midi);
        }
        rpt_line(line);
    }
    return songs;
}

int16_t read_text_line(int16_t file, char* buffer, int16_t limit) {
    // The first limit - 1 bytes are kept; the rest of a long line is read
    // and dropped, so that the next call starts on the following line.
    const int16_t kept_most = limit > 1 ? static_cast<int16_t>(limit - 1) : 0;
    int16_t count = 0;
    for (;;) {
        uint8_t piece[LINE_BUFFER_SIZE];
        const int32_t got = dos_read_line(file, piece, sizeof piece);
        if (got < 0) g_line_read_failed = true;
        if (got <= 0) break;
        // Any control byte ends the line, tab included; it is consumed.
        const bool ended = piece[got - 1] < DOS_LINE_END_BELOW;
        const int32_t length = ended ? got - 1 : got;
        const int32_t room = kept_most - count;
        const int32_t taken = length < room ? length : room;
        if (taken > 0) {
            memcpy(buffer + count, piece, static_cast<size_t>(taken));
            count = static_cast<int16_t>(count + taken);
        }
        if (ended) break;
    }
    buffer[count] = '\0';
    return count;
}

int32_t lookup_song(const uint8_t* code_key, uint8_t* record) {
    CatalogueState& s = catalogue_state;
    const int64_t guessed = guess_song(code_key, record);
    if (guessed >= 0) return static_cast<int32_t>(guessed);
    const RecordRef ref = idx_find(s.code_index, code_key);
    if (ref == 0) {
        if (idx_failed(s.code_index) != 0) catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
        return -1;
    }
    const uint64_t offset = static_cast<uint64_t>(ref) - 1;
    uint8_t read_back[SONG_RECORD_SIZE];
    if (dos_seek(s.work_file, offset) < 0 ||
        dos_read(s.work_file, read_back, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE) ||
        dos_seek(s.work_file, offset) < 0) {
        // Writing back a record that was not read would spoil it.
        catalogue_report_read_failure();
        return -1;
    }
    memcpy(record, read_back, SONG_RECORD_SIZE);
    g_last_found = ref;
    return static_cast<int32_t>(offset);
}
