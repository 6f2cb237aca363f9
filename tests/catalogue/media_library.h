// Test libraries for the catalogue builder: a generator that writes SONG,
// LYRICS and CURSOR trees with chosen contents into a temporary folder, an
// independent model of the lists that titlar must write for such a tree,
// and ways to run the program on it (the real binary, or in process in a
// forked child).
//
// The model knows the record layout and the ordering rules as the user's
// manual states them; it shares no code with the catalogue builder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace media {

// One file of a test library.  disk is the Linux path below the library's
// folder ("SONG/pop/a.mid"); folder and name are how the DOS view shows it
// ("SONG\\POP", "A.MID").  Files that the DOS view must not show (hidden,
// too deep, no 8.3 form) are written with listed = false and stay out of
// the model.
struct MediaFile {
    std::string disk;
    std::string folder;
    std::string name;
    std::string bytes;
    bool listed = true;
};

struct Library {
    std::vector<MediaFile> files;
    std::vector<std::string> extra_folders;  // Linux paths of folders to make, empty or not

    // A file the DOS view shows under the same names as on disk (upper case).
    void add(const std::string& folder_dos, const std::string& name, const std::string& bytes = "");
    void add_hidden(const std::string& disk, const std::string& bytes = "");
};

// A fresh folder under the system's temporary folder, with an 8.3 name so
// that its DOS form is plain ("TLABCDEF"); removed by remove_tree.
std::string make_temp_folder();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Writes every file of the library under root, and SONG, LYRICS and CURSOR
// themselves unless skip_media_folders.
void write_library(const std::string& root, const Library& library, bool skip_media_folders = false);

// The DOS form of a Linux folder on a non-FAT file system: "C:" and the
// parts in upper case with backslashes.
std::string dos_folder_of(const std::string& linux_path);
// A folder below dir (not yet made) whose DOS form is exactly dos_length
// characters long; "" when dir's own form is too close to that length.
std::string padded_folder(const std::string& dir, size_t dos_length);

// ---- the model ---------------------------------------------------------------
struct ModelRecord {
    std::string bytes;  // 256
};

struct ExpectedLists {
    std::string zu2;
    std::string txt;
    int32_t midi_count = 0;
    int32_t lyrics_count = 0;
    int32_t cursor_count = 0;
    std::vector<ModelRecord> work;  // LIST.TMP order
};

// What text-mode reading and the two-line title rule make of lyrics bytes.
std::string model_title(const std::string& lyrics_bytes);
// The lists for library under a working folder whose DOS form is root_dos.
ExpectedLists model_lists(const Library& library, const std::string& root_dos);

// The lines of the run's report (LIST.LOG in folder), without their line
// ends; empty when there is none.
std::vector<std::string> report_lines(const std::string& folder);

// A title of a record in LIST.TXT order, for readable checks.
std::vector<std::string> titles_of(const std::string& txt);

// ---- running the program -----------------------------------------------------
struct RunResult {
    int status = -1;        // exit status, or 128 + signal
    std::string output;     // standard output
    std::string errors;     // standard error
};


// Runs the real titlar binary in folder with the arguments, standard output
// a pipe.  With stdin_closed the program starts with descriptor 0 closed.
// With as_user not 0 (the tests run as root) the program runs as that
// user and its group, so that permissions bind; status 121 then says the
// binary could not be started as that user.
RunResult run_titlar(const std::string& folder, const std::vector<std::string>& args, bool stdin_closed = false,
                     unsigned as_user = 0);

// The virtual screen as the program left it, from an in-process run.
struct ScreenDump {
    int status = -1;
    std::string output;               // the plain back end's transcript
    std::string text[25];             // 80 bytes a row
    std::string colour[25];           // 80 colour bytes a row
    int end_colour = -1;              // the text colour the program left set
};

// Runs catalogue_main in a forked child in folder; before the run the child
// sets write faults after fail_writes_after writes (< 0: none), and host
// write faults (the DOS layer's own, which may come after the dos_write
// that gave the bytes) after fail_host_writes_after host writes.
// With display not empty the child runs on that X display.
ScreenDump run_in_process(const std::string& folder, const std::vector<std::string>& args,
                          int32_t fail_writes_after = -1, const std::string& display = "",
                          int32_t fail_host_writes_after = -1);

// The seed of randomized tests: TITLAR_TEST_SEED when set, else from the
// clock; printed so that a failing run can be repeated.
uint32_t test_seed();

}  // namespace media
