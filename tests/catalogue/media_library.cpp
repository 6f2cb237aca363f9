/*
 * Builds media trees on disk, predicts the lists that a run over such a tree should give, and
 * starts the program to get the real ones. One Library value feeds both sides: write_library puts
 * its files below a root, while model_lists works from the same entries in memory and never looks
 * at the disk. Both ways of running fork a child, pass its results back through a pipe or through
 * files named after the folder, and delete those files after reading them. The folder therefore
 * has to exist before a run, and its DOS form from dos_folder_of is what the model needs as
 * root_dos.
 */
#include "tests/catalogue/media_library.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalogue/catalogue.h"
#include "dos/dos.h"
#include "screen/screen.h"

namespace media {

namespace fs = std::filesystem;

// The disk path is the DOS path with its separators turned, so "SONG\\POP" and "A.MID" are written
// as SONG/POP/A.MID and both views agree on upper case.
void Library::add(const std::string& folder_dos, const std::string& name, const std::string& bytes) {
    std::string disk = folder_dos;
    std::replace(disk.begin(), disk.end(), '\\', '/');
    files.push_back({disk + "/" + name, folder_dos, name, bytes, true});
}

void Library::add_hidden(const std::string& disk, const std::string& bytes) {
    // The DOS names stay empty because walk passes over entries that are not listed; only the disk
    // path and the bytes matter here.
    files.push_back({disk, "", "", bytes, false});
}

std::string make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "TLXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable array with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    return std::string(buffer.data());
}

void remove_tree(const std::string& path) {
    // With an error code remove_all does not throw, so cleaning up a tree that is already gone or
    // cannot be removed does not end the test.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    // Parent folders are made on demand, so a library entry in a deep subfolder needs no entry in
    // extra_folders.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string. run_in_process relies on this when the
// child ended before it wrote its report.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // present.
    return fs::exists(fs::symlink_status(path, ignored));
}

void write_library(const std::string& root, const Library& library, bool skip_media_folders) {
    // Skipping leaves out only the three bare folders. A library file stored in SONG still brings
    // that folder into being through write_file.
    if (!skip_media_folders) {
        for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) fs::create_directories(fs::path(root) / kind);
    }
    for (const std::string& folder : library.extra_folders) fs::create_directories(fs::path(root) / folder);
    for (const MediaFile& f : library.files) write_file(root + "/" + f.disk, f.bytes);
}

std::string dos_folder_of(const std::string& linux_path) {
    std::string out = "C:";
    for (const auto& part : fs::path(linux_path)) {
        const std::string p = part.string();
        // Iterating an absolute path yields "/" first, and a trailing slash yields an empty part;
        // neither is a folder name. "/tmp/TLab" becomes "C:\\TMP\\TLAB".
        if (p == "/" || p.empty()) continue;
        out += "\\";
        for (char c : p) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Only the root itself leaves no parts, and a drive root keeps its backslash.
    if (out == "C:") out += "\\";
    return out;
}

std::string padded_folder(const std::string& dir, size_t dos_length) {
    const size_t base = dos_folder_of(dir).size();
    // The shortest addition is a backslash and one character, so fewer than two free places cannot
    // be filled.
    if (base + 2 > dos_length) return "";
    size_t room = dos_length - base;
    std::string out = dir;
    while (room > 0) {
        // Parts of at most 8 characters, one backslash each; never a last
        // part of nothing.
        const size_t part = room > 9 ? (room - 9 >= 2 ? 8 : 7) : room - 1;
        out += "/" + std::string(part, 'P');
        room -= part + 1;
    }
    return out;
}

// ---- the model ---------------------------------------------------------------

namespace {

// Text mode: the first 0x1A ends the file, CR LF reads as LF.
std::string text_mode(const std::string& bytes) {
    // Without a 0x1A find returns npos, and substr then keeps the whole text.
    std::string cut = bytes.substr(0, bytes.find('\x1a'));
    std::string out;
    for (size_t i = 0; i < cut.size(); ++i) {
        // Only a CR directly before LF is dropped. A lone CR stays and ends a line in take_line,
        // being below 32.
        if (cut[i] == '\r' && i + 1 < cut.size() && cut[i + 1] == '\n') continue;
        out += cut[i];
    }
    return out;
}

// A line ends at any byte below 32; only limit - 1 bytes of it are kept.
std::string take_line(const std::string& text, size_t& at, size_t limit) {
    std::string line;
    while (at < text.size()) {
        // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and
        // would end the line.
        const unsigned char c = static_cast<unsigned char>(text[at++]);
        if (c < 32) break;
        // Bytes beyond the limit are still consumed, so the next call starts at the next line and
        // not in the rest of this one. A limit of 60 keeps 59 bytes, and a limit of 1 keeps none.
        if (line.size() + 1 < limit) line += static_cast<char>(c);
    }
    return line;
}

std::string extension_of(const std::string& name) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string code_of(const std::string& name) {
    // The cut is at the first dot or at 8 characters, whichever comes first; npos loses against 8.
    // "A.MID" gives "A" and seven spaces, the fixed width that the record and the code lookup both
    // use.
    std::string code = name.substr(0, std::min<size_t>(name.find('.'), 8));
    code.resize(8, ' ');
    return code;
}

// Nothing is checked here: the caller must make sure that the text and its zero fit the field.
// Bytes of a longer earlier text stay behind the new zero.
void put_text(std::string& record, size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) record[offset + i] = text[i];
    record[offset + text.size()] = '\0';
}

std::string title_in(const std::string& record) {
    // The title field is bytes 9 to 68, so a title has at most 59 characters before its zero.
    const std::string field = record.substr(9, 60);
    return field.substr(0, field.find('\0'));
}

// The kind's folders in the order of the walk, each with its files in the
// order of the search: the media folder, then its subfolders by name bytes.
std::vector<std::vector<const MediaFile*>> walk(const Library& library, const std::string& kind,
                                                const std::string& extension) {
    // The pointers lead into library.files, so the library must outlive the result and must not
    // grow meanwhile.
    std::map<std::string, std::vector<const MediaFile*>> by_folder;
    for (const MediaFile& f : library.files) {
        if (!f.listed || extension_of(f.name) != extension) continue;
        // The kind is the first part of the folder, so "SONG\\POP" belongs to SONG; a folder
        // without a backslash is compared whole.
        const std::string top = f.folder.substr(0, f.folder.find('\\'));
        if (top != kind) continue;
        by_folder[f.folder].push_back(&f);
    }
    std::vector<std::vector<const MediaFile*>> out;
    for (auto& [folder, files] : by_folder) {  // std::map: "SONG" < "SONG\\X" by bytes
        std::sort(files.begin(), files.end(), [](const MediaFile* a, const MediaFile* b) { return a->name < b->name; });
        out.push_back(files);
    }
    return out;
}

}  // namespace

std::string model_title(const std::string& lyrics_bytes) {
    const std::string text = text_mode(lyrics_bytes);
    size_t at = 0;
    const std::string first = take_line(text, at, 60);
    // A first line of 55 to 59 bytes stands alone. A shorter one is joined to the second line,
    // which gets what is left: after 50 bytes the limit is 5, so 4 bytes follow the arrow and the
    // title has 56. At 54 the limit is 1 and the title ends in the arrow.
    if (first.size() >= 55) return first;
    return first + "->" + take_line(text, at, 55 - first.size());
}

ExpectedLists model_lists(const Library& library, const std::string& root_dos) {
    ExpectedLists out;
    // Stored paths carry no drive, so "C:" is cut off; root_dos must have at least these two
    // characters.
    const std::string stored_root = root_dos.substr(2);
    const auto stored = [&](const MediaFile& f) { return stored_root + "\\" + f.folder + "\\" + f.name; };
    std::map<std::string, size_t> first_with_code;

    for (const auto& folder : walk(library, "SONG", "MID")) {
        for (const MediaFile* f : folder) {
            const std::string path = stored(*f);
            // The path field runs from 69 to 129, so 60 characters and their zero just fill it. A
            // longer path gives no record and is not counted.
            if (path.size() > 60) continue;
            std::string record(256, '\0');
            const std::string code = code_of(f->name);
            record.replace(0, 8, code);
            record[8] = ':';
            record[254] = '\r';
            record[255] = '\n';
            put_text(record, 69, path);
            // emplace keeps the first entry for a code. A second song with the same code still
            // gets a record, but lyrics and cursor files go to the first one. Positions are stored
            // because push_back may move the records.
            first_with_code.emplace(code, out.work.size());
            out.work.push_back({record});
            ++out.midi_count;
        }
    }
    for (const auto& folder : walk(library, "LYRICS", "LYR")) {
        for (const MediaFile* f : folder) {
            const std::string path = stored(*f);
            if (path.size() > 60) continue;
            auto hit = first_with_code.find(code_of(f->name));
            // Lyrics without a song of the same code are neither stored nor counted.
            if (hit == first_with_code.end()) continue;
            std::string& record = out.work[hit->second].bytes;
            // When two lyrics files share a code, the later one in the walk overwrites title and
            // path, yet both are counted.
            put_text(record, 9, model_title(f->bytes));
            put_text(record, 130, path);
            ++out.lyrics_count;
        }
    }
    for (const auto& folder : walk(library, "CURSOR", "CUR")) {
        for (const MediaFile* f : folder) {
            const std::string path = stored(*f);
            // This field has two places more than the other paths: 191 plus 62 puts the zero at
            // 253, right before the CR at 254.
            if (path.size() > 62) continue;
            auto hit = first_with_code.find(code_of(f->name));
            if (hit == first_with_code.end()) continue;
            put_text(out.work[hit->second].bytes, 191, path);
            ++out.cursor_count;
        }
    }

    // Ordering: the title with a leading vowel moved behind the next
    // letter, untitled songs last, equal titles in the order found.
    const auto order_key = [](const std::string& record) {
        std::string key = title_in(record);
        // memcmp compares unsigned bytes, so 0xFF puts untitled songs behind titles that start
        // with a lower byte.
        if (key.empty()) key = "\xff";
        const std::string vowels = "\xe0\xe1\xe3\xe2\xe4";
        if (vowels.find(key[0]) != std::string::npos) {
            // A title of just one such vowel has no next letter, so a zero is added to swap with.
            // Its key then starts with zero and sorts to the front.
            if (key.size() == 1) key += '\0';
            std::swap(key[0], key[1]);
        }
        // The comparison reads 60 bytes of both keys, so each must be that long.
        key.resize(60, '\0');
        return key;
    };
    std::vector<size_t> order(out.work.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::string> keys;
    for (const auto& r : out.work) keys.push_back(order_key(r.bytes));
    // Positions are sorted, not records, so out.work keeps the order found while zu2 and txt
    // follow the titles.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::memcmp(keys[a].data(), keys[b].data(), 60) < 0;
    });
    for (size_t i : order) {
        const std::string& record = out.work[i].bytes;
        out.zu2 += record;
        // The first nine bytes are the code and its colon; titles_of skips the same nine, so the
        // two must change together.
        out.txt += record.substr(0, 9) + title_in(record) + "\r\n";
    }
    return out;
}

std::vector<std::string> titles_of(const std::string& txt) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < txt.size()) {
        const size_t end = txt.find("\r\n", at);
        // Unlike in report_lines, a last line without CR LF is dropped here.
        if (end == std::string::npos) break;
        out.push_back(txt.substr(at + 9, end - at - 9));
        at = end + 2;
    }
    return out;
}

// ---- running the program -----------------------------------------------------

namespace {

std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // Follows the shell's convention: a child killed by signal 11 gives 139.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

}  // namespace

RunResult run_titlar(const std::string& folder, const std::vector<std::string>& args, bool stdin_closed,
                     unsigned as_user) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) abort();
    // The error file lies beside the folder, not in it, so the program does not meet it in its
    // working folder.
    const std::string errors = folder + ".err";
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], 1);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (stdin_closed) close(0);
        if (chdir(folder.c_str()) != 0) _exit(120);
        std::vector<char*> argv;
        std::string program = TITLAR_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        // No display: "/g" falls back to the console, as on a text-only PC.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (as_user != 0) {
            const passwd* user = getpwuid(as_user);
            const gid_t group = user != nullptr ? user->pw_gid : as_user;
            // The groups go first, because after setuid the process no longer has the right to
            // change them.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(as_user) != 0) _exit(121);
        }
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    // The parent must give up its own write end, or read_all would never see the end of the pipe.
    close(out_pipe[1]);
    RunResult result;
    // The pipe is emptied before waitpid. Waiting first could hang both sides once the child had
    // filled the pipe and blocked in its write.
    result.output = read_all(out_pipe[0]);
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = status_of(wait_status);
    result.errors = read_file(errors);
    std::remove(errors.c_str());
    return result;
}

ScreenDump run_in_process(const std::string& folder, const std::vector<std::string>& args, int32_t fail_writes_after,
                          const std::string& display, int32_t fail_host_writes_after) {
    const std::string report = folder + ".screen";
    const std::string transcript = folder + ".out";
    // The fork keeps the screen state, the fault switches and the changed environment out of the
    // test process, so one run cannot affect the next.
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        close(out);
        if (chdir(folder.c_str()) != 0) _exit(120);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        std::string program = "titlar";
        argv.push_back(program.data());
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (fail_writes_after >= 0) dos_fault_fail_writes_after(fail_writes_after);
        if (fail_host_writes_after >= 0) dos_fault_fail_host_writes_after(fail_host_writes_after);
        // The closing null pointer is in the vector but does not count as an argument, hence the
        // minus one.
        const int status = catalogue_main(static_cast<int>(argv.size()) - 1, argv.data());
        // The faults end with the run, before the probe is drawn and the screen is read back. The
        // position is taken before the probe, since writing moves it.
        dos_fault_reset();
        // The colour the program left set shows in the next character written.
        const ScrTextPosition at = scr_get_text_position();
        scr_out_text("#");
        std::string dump;
        for (int16_t row = 1; row <= 25; ++row) {
            for (int16_t column = 1; column <= 80; ++column) {
                uint8_t ch = 0;
                uint8_t colour = 0;
                scr_read_cell(row, column, &ch, &colour);
                dump += static_cast<char>(ch);
                dump += static_cast<char>(colour);
            }
        }
        // The probe's cell, found by its position (the window is the whole
        // screen in text mode).
        uint8_t ch = 0;
        uint8_t colour = 0;
        scr_read_cell(at.row, at.column, &ch, &colour);
        dump += static_cast<char>(ch == '#' ? colour : 0xFF);
        // The stream is a temporary, so it is flushed and closed at the end of this statement;
        // _exit would not do that for a named one.
        std::ofstream(report, std::ios::binary).write(dump.data(), static_cast<std::streamsize>(dump.size()));
        _exit(status);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    ScreenDump result;
    result.status = status_of(wait_status);
    result.output = read_file(transcript);
    const std::string dump = read_file(report);
    // The report is 4000 bytes of character and colour pairs plus the probe's colour. Any other
    // size means that the child did not finish it, and the rows then stay empty and end_colour
    // stays -1. Row 1, column 2 lies at (80 + 2) * 2 = 164, its colour at 165.
    if (dump.size() == 25 * 80 * 2 + 1) {
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                result.text[row] += dump[static_cast<size_t>((row * 80 + column) * 2)];
                result.colour[row] += dump[static_cast<size_t>((row * 80 + column) * 2 + 1)];
            }
        }
        const unsigned char probe = static_cast<unsigned char>(dump.back());
        // 0xFF is the child's mark for a probe that was not found at its position.
        result.end_colour = probe == 0xFF ? -1 : probe;
    }
    std::remove(report.c_str());
    std::remove(transcript.c_str());
    return result;
}

uint32_t test_seed() {
    uint32_t seed = 0;
    // An empty variable counts as unset. Text that is not a number gives seed 0, which is still
    // printed and can be repeated.
    if (const char* given = std::getenv("TITLAR_TEST_SEED"); given != nullptr && *given != '\0') {
        seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    } else {
        seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    std::cout << "seed " << seed << " (repeat with TITLAR_TEST_SEED=" << seed << ")\n";
    return seed;
}

std::vector<std::string> report_lines(const std::string& folder) {
    const std::string text = exists(folder + "/LIST.LOG") ? read_file(folder + "/LIST.LOG") : "";
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));  // a last line without its end shows as it is
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace media
