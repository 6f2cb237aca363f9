// Title ordering and list output: every record's title key goes into
// LIST2.INX, and a walk of that index from first to last writes LIST.ZU2
// and LIST.TXT.  One record and one key are in memory at a time, whatever
// the size of the catalogue.  Formats: catalogue/song_record.h.
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/song_record.h"
#include "dos/dos.h"
#include "index/index.h"
#include "screen/screen.h"

namespace {

constexpr uint16_t OPEN_READ_WRITE_BINARY = DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY;  // 0x8002

// The five TIS-620 vowels written before the consonant they follow in
// speech, in the order they are tested, closed by a zero byte.
constexpr uint8_t LEADING_VOWELS[] = {0xE0, 0xE1, 0xE3, 0xE2, 0xE4, 0x00};

void say(int16_t colour, const char* text) {
    scr_set_text_colour(colour);
    scr_out_text(text);
}

void make_empty(const char* name) {
    const int16_t handle = dos_create(name, DOS_MODE_READ_WRITE);
    if (handle >= 0) dos_close(handle);
}

void write_or_report(int16_t handle, const void* bytes, uint32_t n, CatFile file) {
    if (dos_write(handle, bytes, n) != static_cast<int32_t>(n)) catalogue_report_write_failure(file);
}

// Ordering pass: LIST.TMP in file order, each record's key into LIST2.INX.
void enter_title_keys() {
    CatalogueState& s = catalogue_state;
    RecordRef ref = 1;
    dos_seek(s.work_file, 0);
    progress_start();
    while (dos_eof(s.work_file) == 0) {
        progress_step();
        uint8_t record[SONG_RECORD_SIZE];
        if (dos_read(s.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
            // A read that fails would not move on: stop rather than loop.
            catalogue_report_read_failure();
            break;
        }
        uint8_t key[SONG_TITLE_KEY_SIZE];
        song_title_key(record, ref, key);
        if (idx_insert(s.title_index, key, ref, 0) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
        ref += SONG_RECORD_SIZE;
    }
}

// Writing pass: the title index in key order, each record to both lists.
void write_in_title_order(int16_t list_file, int16_t text_file) {
    CatalogueState& s = catalogue_state;
    s.file_counter = 0;
    RecordRef ref = idx_first(s.title_index);
    progress_start();
    while (ref != 0) {
        progress_step();
        uint8_t record[SONG_RECORD_SIZE];
        if (dos_seek(s.work_file, static_cast<uint64_t>(ref) - 1) < 0 ||
            dos_read(s.work_file, record, SONG_RECORD_SIZE) != static_cast<int32_t>(SONG_RECORD_SIZE)) {
            // The buffer holds the previous record: writing it again would
            // list one song twice.
            catalogue_report_read_failure();
        } else {
            write_or_report(list_file, record, SONG_RECORD_SIZE, CAT_FILE_LIST);
            char line[SONG_TEXT_LINE_MAX];
            const uint32_t length = song_text_line(record, line, sizeof line);
            write_or_report(text_file, line, length, CAT_FILE_TEXT);
        }
        ref = idx_next(s.title_index);
    }
    if (idx_failed(s.title_index) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
}

}  // namespace

void thai_sort_key(uint8_t* key) {
    // Only the first byte is looked at, and one swap at most: a title is
    // filed under the consonant its leading vowel is written before.
    for (const uint8_t* vowel = LEADING_VOWELS; *vowel != 0; ++vowel) {
        if (key[0] == *vowel) {
            const uint8_t first = key[0];
            key[0] = key[1];
            key[1] = first;
            return;
        }
    }
}

void write_sorted_lists() {
    CatalogueState& s = catalogue_state;
    s.file_counter = 0;
    s.title_index = idx_open(CAT_TITLE_INDEX_FILE);
    if (s.title_index == -1) {
        // The lists of an earlier run stay as they were.
        say(CAT_COLOUR_FAILURE, "Can not create LIST2.INX\n");
        catalogue_mark_failed();
        return;
    }
    catalogue_title_index_opened(true);

    make_empty(CAT_TEXT_FILE);
    make_empty(CAT_LIST_FILE);
    const int16_t text_file = dos_open(CAT_TEXT_FILE, OPEN_READ_WRITE_BINARY);
    // DOS said nothing when a list could not be opened; a run that writes
    // no list must say why, in the words of the other working files.
    if (text_file < 0) {
        say(CAT_COLOUR_FAILURE, "Can not create LIST.TXT\n");
        catalogue_mark_failed();
    } else {
        const int16_t list_file = dos_open(CAT_LIST_FILE, OPEN_READ_WRITE_BINARY);
        if (list_file < 0) {
            say(CAT_COLOUR_FAILURE, "Can not create LIST.ZU2\n");
            catalogue_mark_failed();
        } else {
            enter_title_keys();
            say(CAT_COLOUR_CLOSING, " --> Sorted OK\n");
            catalogue_show_reports();
            say(CAT_COLOUR_PHASE, "Writting out put files.......\n");
            write_in_title_order(list_file, text_file);
            say(CAT_COLOUR_CLOSING, " --> Write OK\n");
            catalogue_show_reports();
            // Writes may reach the file only as it closes: a failure then
            // is a failure to write the list.
            if (dos_close(list_file) != 0) catalogue_report_write_failure(CAT_FILE_LIST);
        }
        if (dos_close(text_file) != 0) catalogue_report_write_failure(CAT_FILE_TEXT);
    }

    if (idx_close(s.title_index) != 0) catalogue_report_write_failure(CAT_FILE_TITLE_INDEX);
    catalogue_title_index_opened(false);
    dos_delete(CAT_TITLE_INDEX_FILE);
    s.created[CAT_FILE_TITLE_INDEX] = 0;
    catalogue_show_reports();
}
