// Fuzz target: lyrics bytes, any bytes and any length, through the line
// reader and the title building.
//
// The input is the whole lyrics file 00001.LYR of a one-song library made
// once per process.  It is read twice, both times in text mode through the
// DOS layer: once line by line with read_text_line at changing limits,
// against a reference reader written here from the line rules; and once by
// the real lyrics scan, which builds the song's title and writes it into
// LIST.TMP, against the title model of the catalogue tests.  The record's
// title key and LIST.TXT line are then held to their formats.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/song_record.h"
#include "dos/dos.h"
#include "index/index.h"
#include "screen/text_internal.h"
#include "tests/catalogue/media_library.h"

namespace {

namespace fs = std::filesystem;

std::string g_sandbox;       // the working folder of the library (Linux)
std::string g_lyrics_dos;    // its LYRICS folder as a DOS path
std::string g_stored_path;   // the lyrics path as the record must hold it
uint8_t g_fresh[SONG_RECORD_SIZE];  // the song's record before the lyrics scan

[[noreturn]] void fail(const char* what, const std::string& data, const std::string& detail) {
    std::fprintf(stderr, "fuzz_lyrics: %s\n  %s\n  input (%zu bytes):", what, detail.c_str(), data.size());
    for (size_t i = 0; i < data.size() && i < 256; ++i) std::fprintf(stderr, " %02x", static_cast<unsigned char>(data[i]));
    std::fprintf(stderr, "%s\n", data.size() > 256 ? " ..." : "");
    std::abort();
}

#define CHECK(cond, detail) \
    do {                    \
        if (!(cond)) fail(#cond, data, detail); \
    } while (0)

std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// Text-mode reading as the platform fixes it: CR LF reads as LF, a lone CR
// stays, the first 0x1A ends the file.
std::string text_mode(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += c;
    }
    return out;
}

// One line at limit: every byte below 32 ends it and is consumed; at most
// limit - 1 bytes are kept, the rest of the line is dropped.
std::string reference_line(const std::string& text, size_t& at, int16_t limit) {
    std::string line;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at++]);
        if (c < 32) break;
        if (line.size() + 1 < static_cast<size_t>(limit)) line += static_cast<char>(c);
    }
    return line;
}

bool in_sandbox(int* home) {
    *home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *home >= 0 && ::chdir(g_sandbox.c_str()) == 0;
}

void leave_sandbox(int home) {
    if (::fchdir(home) != 0) std::abort();
    ::close(home);
}

void make_library() {
    std::string pattern = (fs::temp_directory_path() / "FZXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_sandbox = pattern;
    fs::create_directories(fs::path(g_sandbox) / "LYRICS");
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_sandbox, ec);
    });
    int home = -1;
    if (!in_sandbox(&home)) std::abort();
    // The screen is a virtual one with no back end: the counts go nowhere.
    scr_text_start_on(-1, SCR_OUT_NONE, 0);
    char root[DOS_PATH_SIZE];
    if (dos_getcwd(root, sizeof root) != 0) std::abort();
    g_lyrics_dos = std::string(root) + "\\LYRICS";
    g_stored_path = g_lyrics_dos.substr(2) + "\\00001.LYR";

    CatalogueState& s = catalogue_state;
    s.path_skip = 2;
    if (idx_create(CAT_CODE_INDEX_FILE, CAT_CODE_KEY_LENGTH) != 1) std::abort();
    s.code_index = idx_open(CAT_CODE_INDEX_FILE);
    const int16_t made = dos_create(CAT_WORK_FILE, DOS_MODE_READ_WRITE);
    if (s.code_index < 0 || made < 0) std::abort();
    dos_close(made);
    s.work_file = dos_open(CAT_WORK_FILE, DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    if (s.work_file < 0) std::abort();
    s.work_file_open = 1;
    if (song_record_init(g_fresh, "00001.MID", "\\SONG\\00001.MID") != 1) std::abort();
    if (idx_insert(s.code_index, g_fresh + SONG_CODE_OFFSET, 1, 1) != 0) std::abort();
    leave_sandbox(home);
}

void check_line_reader(const std::string& data) {
    const int16_t file = dos_open("LYRICS\\00001.LYR", DOS_OPEN_READ_ONLY);
    CHECK(file >= 0, "the lyrics file did not open");
    const std::string text = text_mode(data);
    size_t at = 0;
    constexpr int16_t limits[] = {60, 1, 2, 55, 128, 3, 59};
    // Each call takes one line; two more at the end must find nothing.
    for (size_t call = 0, after_end = 0; after_end < 2; ++call) {
        if (at >= text.size()) ++after_end;
        const int16_t limit = limits[call % (sizeof limits / sizeof limits[0])];
        char buffer[128];
        std::memset(buffer, 0x55, sizeof buffer);
        const int16_t n = read_text_line(file, buffer, limit);
        const std::string expected = reference_line(text, at, limit);
        CHECK(n >= 0 && n < limit, "count " + std::to_string(n) + " at limit " + std::to_string(limit));
        CHECK(buffer[n] == '\0', "no terminator behind the count");
        CHECK(std::string(buffer, static_cast<size_t>(n)) == expected,
              "line " + std::to_string(call) + " at limit " + std::to_string(limit) + ": got " +
                  hex(std::string(buffer, static_cast<size_t>(n))) + "expected " + hex(expected));
    }
    dos_close(file);
}

void check_title(const std::string& data) {
    CatalogueState& s = catalogue_state;
    CHECK(dos_seek(s.work_file, 0) == 0, "LIST.TMP seek");
    CHECK(dos_write(s.work_file, g_fresh, SONG_RECORD_SIZE) == static_cast<int32_t>(SONG_RECORD_SIZE), "LIST.TMP write");
    s.file_counter = 0;
    scan_lyrics_folder(g_lyrics_dos.c_str());
    CHECK(s.file_counter == 1, "the lyrics file was not counted once");
    CHECK(s.exit_status == 0, "the scan reported a failure");

    uint8_t record[SONG_RECORD_SIZE];
    CHECK(dos_seek(s.work_file, 0) == 0, "LIST.TMP seek");
    CHECK(dos_read(s.work_file, record, SONG_RECORD_SIZE) == static_cast<int32_t>(SONG_RECORD_SIZE), "LIST.TMP read");
    const char* title_field = reinterpret_cast<const char*>(record + SONG_TITLE_OFFSET);
    CHECK(memchr(title_field, 0, SONG_TITLE_WIDTH) != nullptr, "the title has no terminator in its field");
    const std::string title = title_field;
    const std::string expected = media::model_title(data);
    CHECK(title == expected, "title " + hex(title) + "expected " + hex(expected));
    CHECK(std::memcmp(record, g_fresh, SONG_TITLE_OFFSET) == 0, "code or colon changed");
    CHECK(record[SONG_CR_OFFSET] == '\r' && record[SONG_LF_OFFSET] == '\n', "line end changed");
    CHECK(std::memcmp(record + SONG_MIDI_PATH_OFFSET, g_fresh + SONG_MIDI_PATH_OFFSET, SONG_MIDI_PATH_WIDTH) == 0,
          "MIDI path changed");
    CHECK(std::string(reinterpret_cast<const char*>(record + SONG_LYRICS_PATH_OFFSET)) == g_stored_path,
          "lyrics path");

    // The title key: the title and its zero byte (0xFF for none), a leading
    // Thai vowel moved behind the letter after it.
    uint8_t key[SONG_TITLE_KEY_SIZE];
    song_title_key(record, 1, key);
    std::string want = title.empty() ? std::string(1, '\xff') : title + '\0';
    const auto lead = static_cast<unsigned char>(want[0]);
    if (lead == 0xE0 || lead == 0xE1 || lead == 0xE2 || lead == 0xE3 || lead == 0xE4) std::swap(want[0], want[1]);
    CHECK(std::memcmp(key, want.data(), want.size()) == 0, "title key " + hex(std::string(reinterpret_cast<char*>(key), 60)));

    char line[SONG_TEXT_LINE_MAX];
    const uint32_t length = song_text_line(record, line, sizeof line);
    CHECK(std::string(line, length) == "00001   :" + title + "\r\n", "LIST.TXT line");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    int home = -1;
    if (!in_sandbox(&home)) std::abort();
    const int fd = ::open("LYRICS/00001.LYR", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    ::close(fd);
    check_line_reader(data);
    check_title(data);
    leave_sandbox(home);
    return 0;
}
