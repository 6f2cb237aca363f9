// Builds song records, their keys and their LIST.TXT lines.  The formats
// are described in catalogue/song_record.h.
#include "catalogue/song_record.h"

#include <cstring>

#include "catalogue/catalogue.h"

int16_t song_path_join(char* out, size_t size, const char* folder, const char* name) {
    if (size == 0) return 0;
    out[0] = '\0';
    const size_t folder_length = strlen(folder);
    const size_t name_length = strlen(name);
    // At a drive root the folder already ends in a backslash; DOS would not
    // find "C:\\SONG", so none is doubled.
    const bool needs_separator = folder_length == 0 || folder[folder_length - 1] != '\\';
    const size_t total = folder_length + (needs_separator ? 1 : 0) + name_length;
    if (total + 1 > size) return 0;
    memcpy(out, folder, folder_length);
    size_t at = folder_length;
    if (needs_separator) out[at++] = '\\';
    memcpy(out + at, name, name_length);
    out[total] = '\0';
    return 1;
}

int32_t song_stored_path(char* out, size_t size, const char* folder, const char* name, int16_t skip) {
    const size_t folder_length = strlen(folder);
    const size_t drop = skip > 0 ? static_cast<size_t>(skip) : 0;
    const char* kept = folder + (drop < folder_length ? drop : folder_length);
    if (song_path_join(out, size, kept, name) == 0) return -1;
    return static_cast<int32_t>(strlen(out));
}

void song_code_key(uint8_t* key, const char* file_name) {
    memset(key, ' ', SONG_CODE_WIDTH);
    for (uint32_t i = 0; i < SONG_CODE_WIDTH && file_name[i] != '\0' && file_name[i] != '.'; ++i) {
        key[i] = static_cast<uint8_t>(file_name[i]);
    }
}

int16_t song_record_put_text(uint8_t* record, uint32_t offset, uint32_t width, const char* text) {
    const size_t length = strlen(text);
    if (length + 1 > width) return 0;
    memcpy(record + offset, text, length + 1);
    return 1;
}

int16_t song_record_init(uint8_t* record, const char* file_name, const char* stored_midi_path) {
    memset(record, 0, SONG_RECORD_SIZE);
    song_code_key(record + SONG_CODE_OFFSET, file_name);
    record[SONG_COLON_OFFSET] = ':';
    record[SONG_CR_OFFSET] = 0x0D;
    record[SONG_LF_OFFSET] = 0x0A;
    return song_record_put_text(record, SONG_MIDI_PATH_OFFSET, SONG_MIDI_PATH_WIDTH, stored_midi_path);
}

uint32_t song_record_title_length(const uint8_t* record) {
    const uint8_t* title = record + SONG_TITLE_OFFSET;
    uint32_t length = 0;
    while (length < SONG_TITLE_WIDTH - 1 && title[length] != 0) ++length;
    return length;
}

void song_title_key(const uint8_t* record, RecordRef ref, uint8_t* key) {
    // Cleared first: behind the title the key holds nothing that an earlier
    // record could have left, so equal titles are told apart only by ref.
    memset(key, 0, SONG_TITLE_KEY_SIZE);
    const uint32_t length = song_record_title_length(record);
    memcpy(key, record + SONG_TITLE_OFFSET, length);
    key[length] = 0;
    if (length == 0) key[0] = SONG_UNTITLED;
    if (length <= SONG_TITLE_KEY_REF_LIMIT) {
        // Big-endian, so that byte order of the keys is the order of LIST.TMP.
        key[SONG_TITLE_KEY_REF_OFFSET + 0] = static_cast<uint8_t>(ref >> 24);
        key[SONG_TITLE_KEY_REF_OFFSET + 1] = static_cast<uint8_t>(ref >> 16);
        key[SONG_TITLE_KEY_REF_OFFSET + 2] = static_cast<uint8_t>(ref >> 8);
        key[SONG_TITLE_KEY_REF_OFFSET + 3] = static_cast<uint8_t>(ref);
    }
    thai_sort_key(key);
}

uint32_t song_text_line(const uint8_t* record, char* out, size_t size) {
    const uint32_t title_length = song_record_title_length(record);
    const uint32_t length = 9 + title_length + 2;
    if (size < length) return 0;
    memcpy(out, record, 9);
    memcpy(out + 9, record + SONG_TITLE_OFFSET, title_length);
    out[9 + title_length] = '\r';
    out[9 + title_length + 1] = '\n';
    return length;
}
