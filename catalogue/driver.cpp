// The program driver: one pass through the fixed sequence of phases, the
// banner, the media folder check, the running count, the messages that
// wait for the end of a counting run, and the clean-up after Ctrl-C.
//
// Working files, each named relative to the working folder:
//   LIST.TMP   created (0x180) and closed, then opened read/write binary as
//              work_file; closed and deleted at the end
//   LIST1.INX  idx_create with 8-byte keys, opened as code_index; closed and
//              deleted after the cursor scan
//   LIST2.INX  idx_create with 60-byte keys; opened, closed and deleted by
//              write_sorted_lists
//   LIST.ZU$, LIST.TX$   the new lists, written by write_sorted_lists and
//              renamed over LIST.ZU2 and LIST.TXT when whole; removed after
//              a failure or a signal, and by the next run after a kill
//   LIST.LO$   the report of the run (report/report.h), renamed over
//              LIST.LOG at the end of every run that made its working files
// Each of these names, the lists', their backups' and the report's must be
// an ordinary file or free before the run touches any: a link there would
// lead the writes out of the installation folder.  Each is made anew, and
// a run that fails removes every one it may have made, saying so when it
// cannot.
//
// A run that fails in any way keeps the earlier lists and says so; so does
// one whose every file found was left out.
#include <cstdio>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/song_record.h"
#include "dos/dos.h"
#include "index/index.h"
#include "report/report.h"
#include "screen/font.h"
#include "screen/frame.h"
#include "screen/screen.h"

CatalogueState catalogue_state;

namespace {

constexpr uint16_t OPEN_READ_WRITE_BINARY = DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY;  // 0x8002

// Each working file this run may have made is in created[]; these flags
// say which index is open, since handle 0 is a valid one.
bool code_index_open = false;
bool title_index_open = false;
// After a break the screen is the shell's again: messages go to standard error.
bool screen_given_back = false;

// Every name the program writes in the working folder.  Each must be an
// ordinary file or nothing: a link there would lead the writes out of the
// folder, and another kind of entry is not the program's to remove.
constexpr const char* OWN_NAMES[] = {CAT_WORK_FILE,        CAT_CODE_INDEX_FILE, CAT_TITLE_INDEX_FILE,
                                     CAT_LIST_WORK_FILE,   CAT_TEXT_WORK_FILE,  CAT_LIST_BACKUP_FILE,
                                     CAT_TEXT_BACKUP_FILE, CAT_LIST_FILE,       CAT_TEXT_FILE,
                                     RPT_WORK_FILE,        RPT_FILE};

const char* file_name_of(CatFile file) { return catalogue_file_name(file); }

// A failure that ends a graphics run early is shown in the window, which
// closes at once; it is said again on the console so that it is not lost.
struct FailureNote {
    char text[DOS_PATH_SIZE + 32];
    int16_t colour;
};
FailureNote failure_note;

void note_failure(const char* text, int16_t colour) {
    snprintf(failure_note.text, sizeof failure_note.text, "%s", text);
    failure_note.colour = colour;
}

// Back to the 80x25 text mode when the graphics screen was set up; the
// text colour is 7 on every way out.
void end_screen() {
    CatalogueState& s = catalogue_state;
    if (s.graphics_mode != 0) {
        scr_set_video_mode(SCR_MODE_TEXT);
        s.graphics_mode = 0;
        if (failure_note.text[0] != '\0') {
            scr_set_text_colour(failure_note.colour);
            scr_out_text(failure_note.text);
            scr_out_text("\n");
        }
    }
    scr_set_text_colour(CAT_COLOUR_PHASE);
}

void scan_phase(const char* root, const char* kind, const char* phase_message, const char* closing_message) {
    CatalogueState& s = catalogue_state;
    catalogue_check_break();
    catalogue_say(CAT_COLOUR_PHASE, phase_message);
    s.file_counter = 0;
    scan_media_tree(root, kind);
    catalogue_say(CAT_COLOUR_CLOSING, closing_message);
    catalogue_show_reports();
}

constexpr const char* LISTS_KEPT = "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n";

// A run that ends before its scans says, as every failed run does, that
// the lists stay; the failure's own message has no line break, as on DOS.
void say_lists_kept_early() {
    scr_out_text("\n");
    catalogue_say(CAT_COLOUR_FAILURE, LISTS_KEPT);
}

const char* entry_kind_name(int16_t kind) {
    switch (kind) {
        case DOS_ENTRY_FOLDER: return "a folder";
        case DOS_ENTRY_LINK: return "a link";
        case DOS_ENTRY_PIPE: return "a pipe";
        case DOS_ENTRY_SOCKET: return "a socket";
        default: return "a device";
    }
}

// Looks at each of the program's names before any is touched.  Returns
// true when each is an ordinary file or free; else names each one that is
// not, and the run writes nothing.
bool own_names_are_files() {
    bool all = true;
    for (const char* name : OWN_NAMES) {
        const int16_t kind = dos_entry_kind(name);
        if (kind == DOS_ENTRY_NONE || kind == DOS_ENTRY_FILE) continue;
        char line[96];
        snprintf(line, sizeof line, "%s is %s, not a file: remove it and run TITLAR again", name,
                 entry_kind_name(kind));
        catalogue_say(CAT_COLOUR_FAILURE, line);
        scr_out_text("\n");
        if (all) note_failure(line, CAT_COLOUR_FAILURE);
        all = false;
    }
    if (!all) catalogue_say(CAT_COLOUR_FAILURE, LISTS_KEPT);
    return all;
}

// The working files this run may have made that are still there, after a
// failure as after a whole run.
void remove_working_files() {
    CatalogueState& s = catalogue_state;
    const CatFile working[] = {CAT_FILE_CODE_INDEX, CAT_FILE_TITLE_INDEX, CAT_FILE_WORK, CAT_FILE_TEXT, CAT_FILE_LIST};
    for (CatFile file : working) {
        if (s.created[file] == 0 || (file == CAT_FILE_TEXT && s.lists_half_done != 0)) continue;
        catalogue_remove_working(file);
    }
}

void open_code_index_failed() {
    catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST1.INX");
    note_failure("Can not create LIST1.INX", CAT_COLOUR_FAILURE);
    catalogue_mark_failed();
    say_lists_kept_early();
}

}  // namespace

int16_t catalogue_remove_working(CatFile file) {
    CatalogueState& s = catalogue_state;
    const char* name = file_name_of(file);
    s.created[file] = 0;
    // Only an ordinary file is the program's to remove.
    if (dos_entry_kind(name) != DOS_ENTRY_FILE || dos_delete(name) == 0) return 0;
    catalogue_mark_failed();
    if (s.remove_failed[file] != 0) return -1;
    s.remove_failed[file] = 1;
    char line[64];
    snprintf(line, sizeof line, "Can not remove %s\n", name);
    if (screen_given_back) {
        fprintf(stderr, "titlar: %s", line);
    } else {
        catalogue_say(CAT_COLOUR_FAILURE, line);
        // Said once more on the console when a window that closes took it.
        line[strcspn(line, "\n")] = '\0';
        if (failure_note.text[0] == '\0') note_failure(line, CAT_COLOUR_FAILURE);
    }
    return -1;
}

void catalogue_check_break() {
    const int signal_number = dos_break_pending();
    if (signal_number == 0) return;
    CatalogueState& s = catalogue_state;
    // The terminal first, so that the shell gets it back as it was even if
    // a clean-up step below goes wrong.
    scr_finish();
    if (s.work_file_open != 0) {
        dos_close(s.work_file);
        s.work_file_open = 0;
    }
    if (code_index_open) idx_close(s.code_index);
    if (title_index_open) idx_close(s.title_index);
    code_index_open = false;
    title_index_open = false;
    // The new lists too: the earlier ones keep their names.  Also what a
    // killed run left of these names before this one made its own: the run
    // holds the folder's lock, so they are no other run's.  LIST.TX$ goes
    // before LIST.ZU$, and stays while the new LIST.ZU2 is in place without
    // it: the next run then gives it its name.
    screen_given_back = true;
    const CatFile working[] = {CAT_FILE_WORK, CAT_FILE_CODE_INDEX, CAT_FILE_TITLE_INDEX, CAT_FILE_TEXT, CAT_FILE_LIST};
    for (CatFile file : working) {
        if (file == CAT_FILE_TEXT && s.lists_half_done != 0) continue;
        catalogue_remove_working(file);
    }
    rpt_discard();  // the earlier report stays
    dos_break_raise(signal_number);
}

void progress_start() {
    catalogue_state.progress_row = scr_get_text_position().row;
}

void progress_step() {
    CatalogueState& s = catalogue_state;
    ++s.file_counter;
    // As "%05ld" writes the count (never below 0): snprintf, once a file,
    // cost more than the rest of the step.
    char count[16];
    char* end = count + sizeof count - 1;
    *end = '\0';
    char* at = end;
    for (uint32_t left = static_cast<uint32_t>(s.file_counter); left != 0 || end - at < 5; left /= 10) {
        *--at = static_cast<char>('0' + left % 10);
    }
    scr_set_text_position(s.progress_row, 1);
    scr_out_text(at);
    catalogue_check_break();
}

int16_t check_media_folders(const char* root) {
    const char* names[] = {"SONG", "LYRICS", "CURSOR"};
    for (const char* name : names) {
        char path[DOS_PATH_SIZE];
        bool found = false;
        if (song_path_join(path, sizeof path, root, name) != 0) {
            DosFind f;
            // Mask 0x10 also finds an ordinary file of that name, as DOS does.
            if (dos_find_first(path, 0x10, &f) == 0) {
                dos_find_close(&f);
                found = true;
            }
        } else {
            // A folder that DOS could not name is as good as missing.
            snprintf(path, sizeof path, "%s\\%s", root, name);
        }
        if (!found) {
            // DOS wrote this with formatted output to standard output.  Here
            // the screen services own standard output (the terminal shows
            // the virtual screen, a pipe gets its finished lines), so the
            // text goes through them, in whatever colour is current, with
            // no line break, as the original gave it.
            char message[DOS_PATH_SIZE + 2 * 8 + 16];
            snprintf(message, sizeof message, "Can not find [%s]", path);
            catalogue_note_failure(message);
            scr_out_text(message);
            note_failure(message, CAT_COLOUR_PHASE);
            return 0;
        }
    }
    return 1;
}

namespace {

// A run refused before it touches a file: the reason (noted as the run's
// failure) and what follows it on the console, the screen given back, and
// the status.
int refuse_run(int status, const char* reason, const char* more) {
    catalogue_state.exit_status = status;
    catalogue_note_failure(reason);
    scr_set_text_colour(CAT_COLOUR_FAILURE);
    scr_out_text(reason);
    scr_out_text(more);
    scr_set_text_colour(CAT_COLOUR_PHASE);
    scr_finish();
    return catalogue_end_run(status);
}

// Steps that may end the run return its status, or RUN_GOES_ON.
constexpr int RUN_GOES_ON = -1;

// Before the screen is started: a mistake in the command line, or a
// question (help, version) that is answered alone, no file touched.
int answer_command_line(const CatArguments& args) {
    if (args.unknown != nullptr) {
        fprintf(stderr, "titlar: unknown option %s\n", args.unknown);
        fputs(CAT_USAGE_TEXT, stderr);
        fflush(stderr);
        return CAT_EXIT_USAGE;
    }
    if (args.answer != nullptr) {
        if (fputs(args.answer, stdout) < 0 || fflush(stdout) != 0) return CAT_EXIT_FAILED;
        return CAT_EXIT_OK;
    }
    if (args.root_malformed) {
        fputs("titlar: --root needs a folder: --root=DIR (see titlar --help)\n", stderr);
        return CAT_EXIT_USAGE;
    }
    return RUN_GOES_ON;
}

// The folder for this run alone, and the drive root it is seen from.
int claim_folder(const CatArguments& args) {
    // A second run in the same folder would truncate this one's working
    // files: it is refused before it touches any, or clears the screen.
    if (dos_lock_folder() == -1) return refuse_run(CAT_EXIT_FAILED, "Another TITLAR run is using this folder", "\n");
    if (args.root == nullptr) return RUN_GOES_ON;
    const int16_t set = dos_set_drive_root(args.root);
    if (set == 0) return RUN_GOES_ON;
    char message[2 * DOS_PATH_SIZE + 96];
    snprintf(message, sizeof message,
             set == -2 ? "The --root folder %s is not the working folder or a folder above it"
                       : "Can not find the --root folder %s",
             args.root);
    return refuse_run(CAT_EXIT_FOLDER_REFUSED, message, "\n");
}

void start_screen(const CatArguments& args) {
    CatalogueState& s = catalogue_state;
    scr_clear();
    if (args.graphics && scr_set_video_mode(SCR_MODE_GRAPHICS) != 0) {
        scr_set_text_window(3, 8, 26, 76);
        scr_set_background(1);
        font_load();
        draw_title_frame("ZUNA KARAOKE", 0, 0, 639, 479);
        s.graphics_mode = 1;
    } else if (args.graphics) {
        fprintf(stderr, "titlar: no display for the graphics screen; running on the console\n");
    }
}

// The working folder's DOS path into root.  A folder the player could not
// reach is refused before any file is touched, in text mode, where the
// user will still see it.
int find_working_folder(char* root, size_t size) {
    const int16_t cwd = dos_getcwd(root, size);
    if (cwd == 0) return RUN_GOES_ON;
    end_screen();
    if (cwd == -2) {
        return refuse_run(CAT_EXIT_FOLDER_REFUSED, "This folder's DOS path would pass 127 characters",
                          ": run TITLAR in a folder nearer the drive root\n");
    }
    if (cwd == -3) {
        // The stored paths would pass through a folder the player cannot
        // name: every song of the lists would be out of its reach.
        char folder[4 * DOS_PATH_SIZE];
        if (dos_cwd_unnamed_folder(folder, sizeof folder) != 0) snprintf(folder, sizeof folder, "?");
        char message[sizeof folder + 64];
        snprintf(message, sizeof message, "The folder [%s] has no DOS 8.3 name", folder);
        return refuse_run(CAT_EXIT_FOLDER_REFUSED, message,
                          ": the player could not open the paths through it\n"
                          "Rename it, or name the card's top folder below it with --root=DIR\n");
    }
    return refuse_run(CAT_EXIT_FAILED, "Can not find the working folder", "\n");
}

// Whether the run may make its working files: its names are clear, what
// a killed run left is put right, and the media folders are there.
bool ready_to_scan(const char* root) {
    const CatalogueState& s = catalogue_state;
    const bool names_clear = own_names_are_files();
    // Before anything else: an earlier list that a killed run left under
    // its backup name is the one the player must find, and a LIST.TX$ that
    // a run stopped between its renames left is the new LIST.TXT.
    if (names_clear) {
        clear_list_leftovers();
        rpt_clear_leftover();
    }
    // A LIST.TX$ that could not be given its name stays for the next run:
    // this one must not make its own under that name.
    if (!names_clear || s.lists_half_done != 0 || check_media_folders(root) == 0) {
        catalogue_mark_failed();
        return false;
    }
    return true;
}

// The report and the working files, each made anew: what had the name
// before is gone first.
void make_working_files(const char* root) {
    CatalogueState& s = catalogue_state;
    if (rpt_open(root) == 0) {
        // A working file like the others: a run that cannot account for
        // its files does not replace the lists.
        catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST.LO$\n");
        catalogue_mark_failed();
    }
    s.created[CAT_FILE_WORK] = 1;
    dos_delete(CAT_WORK_FILE);
    const int16_t created = dos_create(CAT_WORK_FILE, DOS_MODE_READ_WRITE);
    if (created >= 0) dos_close(created);
    s.created[CAT_FILE_CODE_INDEX] = 1;
    idx_create(CAT_CODE_INDEX_FILE, CAT_CODE_KEY_LENGTH);
    s.created[CAT_FILE_TITLE_INDEX] = 1;
    idx_create(CAT_TITLE_INDEX_FILE, CAT_TITLE_KEY_LENGTH);
}

// After the scans: the lists are written only from a whole scan that found
// songs; otherwise the earlier lists stay, and the console says why.
void write_lists_or_keep(int32_t songs) {
    const CatalogueState& s = catalogue_state;
    const CatCounts& counts = catalogue_counts();
    const bool order = s.exit_status == CAT_EXIT_OK && !(songs == 0 && counts.left_out > 0);
    if (!order) {
        // The title index is made at the start and left to the ordering,
        // which does not come.
        catalogue_remove_working(CAT_FILE_TITLE_INDEX);
    }
    if (s.exit_status != CAT_EXIT_OK) {
        // Lists made without what could not be read would stand for the
        // library all the same: they are not made.
        catalogue_say(CAT_COLOUR_FAILURE, LISTS_KEPT);
    } else if (songs == 0 && counts.left_out > 0) {
        // Empty lists in place of good ones, when every file was left out
        // (a --root forgotten, say), help nobody.
        char line[96];
        snprintf(line, sizeof line, "No song to list: every file found was left out (%ld named above)\n",
                 static_cast<long>(counts.left_out));
        catalogue_say(CAT_COLOUR_FAILURE, line);
        catalogue_say(CAT_COLOUR_FAILURE, LISTS_KEPT);
        catalogue_mark_failed();
    } else {
        catalogue_say(CAT_COLOUR_PHASE, "Sorting song list by name........\n");
        write_sorted_lists();
        catalogue_check_break();
    }
}

// The scans, the lists and the run's last lines, with LIST1.INX open.
void scan_and_list(const char* root) {
    CatalogueState& s = catalogue_state;
    scan_phase(root, "SONG", "Scanning MIDI files........\n", " --> MIDI OK\n");
    scan_phase(root, "LYRICS", "Scanning LYRICS files........\n", " --> LYRICS OK\n");
    scan_phase(root, "CURSOR", "Scanning CURSOR files........\n", " --> CURSOR OK\n");
    const int32_t songs = scan_review_catalogue();

    if (idx_close(s.code_index) != 0) catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
    code_index_open = false;
    catalogue_remove_working(CAT_FILE_CODE_INDEX);
    // The work file is only read from here on: the records the file layer
    // still holds back go in now, so that a full disk is named with the
    // scans that met it.
    if (dos_commit(s.work_file) != 0) catalogue_report_write_failure(CAT_FILE_WORK);
    catalogue_show_reports();
    catalogue_check_break();

    write_lists_or_keep(songs);

    catalogue_say(CAT_COLOUR_PHASE, "\nFinished!!!!\n");
    catalogue_finish_report(root, songs, true);
    if (s.graphics_mode != 0) {
        scr_out_text("Press any key to continue...");
        scr_wait_key();
        catalogue_check_break();
    }
}

// Everything between the working files made and removed.  Returns whether
// the run's report was finished on the console.
bool run_in_folder(const char* root) {
    CatalogueState& s = catalogue_state;
    bool reported = false;
    make_working_files(root);
    s.work_file = dos_open(CAT_WORK_FILE, OPEN_READ_WRITE_BINARY);
    if (s.work_file < 0) {
        catalogue_say(CAT_COLOUR_FAILURE, "Can not create LIST.TMP");
        note_failure("Can not create LIST.TMP", CAT_COLOUR_FAILURE);
        catalogue_mark_failed();
        say_lists_kept_early();
    } else {
        s.work_file_open = 1;
        s.code_index = idx_open(CAT_CODE_INDEX_FILE);
        if (s.code_index == -1) {
            open_code_index_failed();
        } else {
            code_index_open = true;
            scan_and_list(root);
            reported = true;
        }
        if (dos_close(s.work_file) != 0) catalogue_report_write_failure(CAT_FILE_WORK);
        s.work_file_open = 0;
        catalogue_remove_working(CAT_FILE_WORK);
    }
    if (code_index_open) idx_close(s.code_index);
    code_index_open = false;
    remove_working_files();
    catalogue_show_reports();
    return reported;
}

}  // namespace

int catalogue_main(int argc, char** argv) {
    CatalogueState& s = catalogue_state;
    const CatArguments args = catalogue_read_arguments(argc, argv);
    if (const int answered = answer_command_line(args); answered != RUN_GOES_ON) return answered;
    scr_start();
    dos_break_install();
    if (const int refused = claim_folder(args); refused != RUN_GOES_ON) return refused;
    start_screen(args);
    char root[DOS_PATH_SIZE];
    if (const int refused = find_working_folder(root, sizeof root); refused != RUN_GOES_ON) return refused;

    s.path_skip = 2;
    show_banner();
    if (s.graphics_mode != 0) catalogue_report_font();
    // A run that ended before its scans has a report all the same.
    if (ready_to_scan(root) && !run_in_folder(root)) catalogue_finish_report(root, 0, false);

    end_screen();
    scr_finish();
    // Lists written whole, but not with every file the scans found, or
    // with songs the player cannot tell apart by their code.
    const CatCounts& counts = catalogue_counts();
    if (s.exit_status == CAT_EXIT_OK && (counts.left_out > 0 || counts.duplicate_codes > 0)) {
        s.exit_status = CAT_EXIT_LEFT_OUT;
    }
    return catalogue_end_run(s.exit_status);
}

// Used by write_sorted_lists, which owns the title index's life.
void catalogue_title_index_opened(bool open) { title_index_open = open; }
