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
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

void say(int16_t colour, const char* text) {
    if (colour == CAT_COLOUR_FAILURE) catalogue_note_failure(text);
    scr_set_text_colour(colour);
    scr_out_text(text);
}


}  // namespace

namespace {

// The end of every run that gets this far: the status, and when the
// console is not a terminal and the run did not end cleanly, one line on
// standard error saying why.
int end_run(int status) {
    if (status == CAT_EXIT_OK || isatty(1) != 0) return status;
    const CatCounts& c = catalogue_counts();
    const char* reason = catalogue_failure_reason();
    char line[2 * DOS_PATH_SIZE + 160];
    if (status == CAT_EXIT_LEFT_OUT) {
        char left_out[64] = "";
        char shared[64] = "";
        if (c.left_out > 0) {
            snprintf(left_out, sizeof left_out, "%ld %s left out of the lists", static_cast<long>(c.left_out),
                     c.left_out == 1 ? "file was" : "files were");
        }
        if (c.duplicate_codes > 0) {
            snprintf(shared, sizeof shared, "%ld MIDI %s the code of another", static_cast<long>(c.duplicate_codes),
                     c.duplicate_codes == 1 ? "file has" : "files have");
        }
        snprintf(line, sizeof line, "titlar: %s%s%s (each is named in the output and in %s)\n", left_out,
                 left_out[0] != '\0' && shared[0] != '\0' ? "; " : "", shared, RPT_FILE);
    } else if (reason[0] != '\0') {
        snprintf(line, sizeof line, "titlar: %s\n", reason);
    } else {
        snprintf(line, sizeof line, "titlar: the run failed (the output names what went wrong)\n");
    }
    fputs(line, stderr);
    fflush(stderr);
    return status;
}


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
    say(CAT_COLOUR_PHASE, phase_message);
    s.file_counter = 0;
    scan_media_tree(root, kind);
    say(CAT_COLOUR_CLOSING, closing_message);
    catalogue_show_reports();
}

// The frame's title, the banner and the notice lines under the rule are
// drawn with FONT18.DAT: without a whole font they are blank or broken,
// which is said once, in the window and on standard error.  A folder
// without a font of its own draws with the installed one, which is said
// once on standard error.  The run goes on.
void report_font_problem() {
    const int32_t bytes = font_loaded_bytes();
    const bool installed = font_loaded_source() == FontSource::installed;
    if (bytes == static_cast<int32_t>(FONT_TABLE_BYTES)) {
        if (installed) {
            fprintf(stderr, "titlar: no FONT18.DAT in this folder: the frame's text is drawn with %s\n",
                    font_installed_path);
        }
        return;
    }
    char message[96 + DOS_PATH_SIZE];
    if (bytes < 0) {
        snprintf(message, sizeof message,
                 "FONT18.DAT not found: the frame's title, banner and footer text cannot be drawn");
    } else {
        snprintf(message, sizeof message,
                 "%s is damaged (%ld of %lu bytes): the frame's title, banner and footer text cannot be drawn whole",
                 installed ? font_installed_path : "FONT18.DAT", static_cast<long>(bytes),
                 static_cast<unsigned long>(FONT_TABLE_BYTES));
    }
    fprintf(stderr, "titlar: %s\n", message);
    say(CAT_COLOUR_FAILURE, message);
    scr_out_text("\n");
}

constexpr const char* LISTS_KEPT = "LIST.ZU2 and LIST.TXT were not replaced: the earlier lists were kept\n";

// The report's totals and its place in the working folder, then the
// console's last lines: the totals and where the report is.  A run that
// ended before its scans has no totals to give: its console ends with the
// failure (whose message, as on DOS, may lack its line break).
void finish_report(const char* root, int32_t songs, bool on_console) {
    const CatalogueState& s = catalogue_state;
    const CatCounts& c = catalogue_counts();
    RptTotals t{};
    t.songs = songs;
    t.lists_replaced = s.lists_replaced != 0;
    t.left_out = c.left_out;
    t.untitled = c.untitled;
    t.duplicate_codes = c.duplicate_codes;
    t.folders_unread = c.folders_unread;
    t.unused = c.unused;
    char failure[DOS_PATH_SIZE + 96];
    const int16_t written = rpt_finish(t, failure, sizeof failure);
    if (!on_console) {
        if (written != 0) catalogue_mark_failed();
        return;
    }

    const auto plural = [](int32_t n, const char* one, const char* many) {
        std::string text = std::to_string(n) + " ";
        return text + (n == 1 ? one : many);
    };
    std::string line = t.lists_replaced ? plural(songs, "song listed", "songs listed")
                                        : std::string("No song listed (the earlier lists were kept)");
    line += ", " + plural(c.left_out, "file left out", "files left out");
    line += ", " + plural(c.untitled, "untitled song", "untitled songs");
    line += ", " + plural(c.duplicate_codes, "duplicate code", "duplicate codes") + "\n";
    say(CAT_COLOUR_PHASE, line.c_str());
    if (written == 0) {
        const char* folder = (root[0] != '\0' && root[1] == ':') ? root + 2 : root;
        const size_t n = strlen(folder);
        char where[DOS_PATH_SIZE + 64];
        snprintf(where, sizeof where, "The report of this run is in %s%s%s\n", folder,
                 n > 0 && folder[n - 1] == '\\' ? "" : "\\", RPT_FILE);
        say(CAT_COLOUR_PHASE, where);
    } else {
        // The lists are what they are; the run is not whole without its report.
        char message[sizeof failure + 64];
        snprintf(message, sizeof message, "%s: no report of this run%s\n", failure,
                 t.lists_replaced ? " (the new lists are in place)" : "");
        say(CAT_COLOUR_FAILURE, message);
        catalogue_mark_failed();
    }
}

// A run that ends before its scans says, as every failed run does, that
// the lists stay; the failure's own message has no line break, as on DOS.
void say_lists_kept_early() {
    scr_out_text("\n");
    say(CAT_COLOUR_FAILURE, LISTS_KEPT);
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
        say(CAT_COLOUR_FAILURE, line);
        scr_out_text("\n");
        if (all) note_failure(line, CAT_COLOUR_FAILURE);
        all = false;
    }
    if (!all) say(CAT_COLOUR_FAILURE, LISTS_KEPT);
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
    say(CAT_COLOUR_FAILURE, "Can not create LIST1.INX");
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
        say(CAT_COLOUR_FAILURE, line);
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

void show_banner() {
    if (catalogue_state.graphics_mode != 0) {
        // TIS-620: "99/9 Thanon Sommut, Khet Tua-yang, Krung Thep 10999",
        // "Tho. (telephone)" and "Faek (fax)" with the same numbers as the
        // English lines.
        constexpr const char* address_th =
            "99/9 \xb6\xb9\xb9\xca\xc1\xc1\xd8\xb5\xd4 \xe0\xa2\xb5\xb5\xd1\xc7\xcd\xc2\xe8\xd2\xa7 "
            "\xa1\xc3\xd8\xa7\xe0\xb7\xbe\xcf 10999";
        constexpr const char* telephone_th = "\xe2\xb7\xc3. (02) 555-0100, (02) 555-0101";
        constexpr const char* fax_th = "\xe1\xbf\xa1\xab\xec (02) 555-0199";
        font_draw_text(40, 40, "ZUNA Vocarino Karaoke", 10);
        font_draw_text(40, 58, "TITLAR version " TITLAR_VERSION, 13);
        font_draw_text(40, 76, "Copyright (C) 1996-1999 ZUNA Co., Ltd. (a fictitious maker)", 9);
        font_draw_text(40, 94, address_th, 3);
        font_draw_text(40, 112, telephone_th, 3);
        font_draw_text(40, 130, fax_th, 3);
        scr_set_text_position(10, 0);
        return;
    }
    say(10, "\nZUNA Vocarino Karaoke\n");
    say(13, "TITLAR version " TITLAR_VERSION "\n");
    say(9, "Copyright (C) 1996-1999 ZUNA Co., Ltd. (a fictitious maker)\n");
    say(8, "99/9 Nowhere Road, Example District, Bangkok 10999, Thailand\n");
    say(8, "Tel: (02) 555-0100, (02) 555-0101\n");
    say(8, "Fax: (02) 555-0199\n\n");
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

int catalogue_main(int argc, char** argv) {
    CatalogueState& s = catalogue_state;
    const CatArguments args = catalogue_read_arguments(argc, argv);
    if (args.unknown != nullptr) {
        fprintf(stderr, "titlar: unknown option %s\n", args.unknown);
        fputs(CAT_USAGE_TEXT, stderr);
        fflush(stderr);
        return CAT_EXIT_USAGE;
    }
    if (args.answer != nullptr) {
        // Asked for help or the version: that text alone, no file touched.
        if (fputs(args.answer, stdout) < 0 || fflush(stdout) != 0) return CAT_EXIT_FAILED;
        return CAT_EXIT_OK;
    }
    if (args.root_malformed) {
        fputs("titlar: --root needs a folder: --root=DIR (see titlar --help)\n", stderr);
        return CAT_EXIT_USAGE;
    }
    scr_start();
    dos_break_install();

    // A second run in the same folder would truncate this one's working
    // files: it is refused before it touches any, or clears the screen.
    if (dos_lock_folder() == -1) {
        catalogue_note_failure("Another TITLAR run is using this folder");
        scr_set_text_colour(CAT_COLOUR_FAILURE);
        scr_out_text("Another TITLAR run is using this folder\n");
        scr_set_text_colour(CAT_COLOUR_PHASE);
        scr_finish();
        return end_run(CAT_EXIT_FAILED);
    }

    if (args.root != nullptr) {
        const int16_t set = dos_set_drive_root(args.root);
        if (set != 0) {
            char message[2 * DOS_PATH_SIZE + 96];
            snprintf(message, sizeof message,
                     set == -2 ? "The --root folder %s is not the working folder or a folder above it"
                               : "Can not find the --root folder %s",
                     args.root);
            catalogue_note_failure(message);
            scr_set_text_colour(CAT_COLOUR_FAILURE);
            scr_out_text(message);
            scr_out_text("\n");
            scr_set_text_colour(CAT_COLOUR_PHASE);
            scr_finish();
            return end_run(CAT_EXIT_FOLDER_REFUSED);
        }
    }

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

    char root[DOS_PATH_SIZE];
    const int16_t cwd = dos_getcwd(root, sizeof root);
    if (cwd != 0) {
        // Refused before any file is touched; said in text mode, where the
        // user will still see it.
        end_screen();
        scr_set_text_colour(CAT_COLOUR_FAILURE);
        if (cwd == -2) {
            catalogue_note_failure("This folder's DOS path would pass 127 characters");
            scr_out_text("This folder's DOS path would pass 127 characters: run TITLAR in a folder nearer the drive root\n");
            s.exit_status = CAT_EXIT_FOLDER_REFUSED;
        } else if (cwd == -3) {
            // The stored paths would pass through a folder the player cannot
            // name: every song of the lists would be out of its reach.
            char folder[4 * DOS_PATH_SIZE];
            if (dos_cwd_unnamed_folder(folder, sizeof folder) != 0) snprintf(folder, sizeof folder, "?");
            char message[sizeof folder + 64];
            snprintf(message, sizeof message, "The folder [%s] has no DOS 8.3 name", folder);
            catalogue_note_failure(message);
            scr_out_text(message);
            scr_out_text(": the player could not open the paths through it\n"
                         "Rename it, or name the card's top folder below it with --root=DIR\n");
            s.exit_status = CAT_EXIT_FOLDER_REFUSED;
        } else {
            catalogue_note_failure("Can not find the working folder");
            scr_out_text("Can not find the working folder\n");
            s.exit_status = CAT_EXIT_FAILED;
        }
        scr_set_text_colour(CAT_COLOUR_PHASE);
        scr_finish();
        return end_run(s.exit_status);
    }
    s.path_skip = 2;
    show_banner();
    if (s.graphics_mode != 0) report_font_problem();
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
    if (!names_clear || s.lists_half_done != 0) {
        catalogue_mark_failed();
    } else if (check_media_folders(root) == 0) {
        catalogue_mark_failed();
    } else {
        catalogue_check_break();
        if (rpt_open(root) == 0) {
            // A working file like the others: a run that cannot account for
            // its files does not replace the lists.
            say(CAT_COLOUR_FAILURE, "Can not create LIST.LO$\n");
            catalogue_mark_failed();
        }
        bool reported = false;
        // Made anew, each of them: what had the name before is gone first.
        s.created[CAT_FILE_WORK] = 1;
        dos_delete(CAT_WORK_FILE);
        const int16_t created = dos_create(CAT_WORK_FILE, DOS_MODE_READ_WRITE);
        if (created >= 0) dos_close(created);
        s.created[CAT_FILE_CODE_INDEX] = 1;
        idx_create(CAT_CODE_INDEX_FILE, CAT_CODE_KEY_LENGTH);
        s.created[CAT_FILE_TITLE_INDEX] = 1;
        idx_create(CAT_TITLE_INDEX_FILE, CAT_TITLE_KEY_LENGTH);

        s.work_file = dos_open(CAT_WORK_FILE, OPEN_READ_WRITE_BINARY);
        if (s.work_file < 0) {
            say(CAT_COLOUR_FAILURE, "Can not create LIST.TMP");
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
                scan_phase(root, "SONG", "Scanning MIDI files........\n", " --> MIDI OK\n");
                scan_phase(root, "LYRICS", "Scanning LYRICS files........\n", " --> LYRICS OK\n");
                scan_phase(root, "CURSOR", "Scanning CURSOR files........\n", " --> CURSOR OK\n");
                const int32_t songs = scan_review_catalogue();

                if (idx_close(s.code_index) != 0) catalogue_report_write_failure(CAT_FILE_CODE_INDEX);
                code_index_open = false;
                catalogue_remove_working(CAT_FILE_CODE_INDEX);
                // The work file is only read from here on: the records the
                // file layer still holds back go in now, so that a full disk
                // is named with the scans that met it.
                if (dos_commit(s.work_file) != 0) catalogue_report_write_failure(CAT_FILE_WORK);
                catalogue_show_reports();
                catalogue_check_break();

                const CatCounts& counts = catalogue_counts();
                const bool order = s.exit_status == CAT_EXIT_OK && !(songs == 0 && counts.left_out > 0);
                if (!order) {
                    // The title index is made at the start and left to the
                    // ordering, which does not come.
                    catalogue_remove_working(CAT_FILE_TITLE_INDEX);
                }
                if (s.exit_status != CAT_EXIT_OK) {
                    // Lists made without what could not be read would stand
                    // for the library all the same: they are not made.
                    say(CAT_COLOUR_FAILURE, LISTS_KEPT);
                } else if (songs == 0 && counts.left_out > 0) {
                    // Empty lists in place of good ones, when every file
                    // was left out (a --root forgotten, say), help nobody.
                    char line[96];
                    snprintf(line, sizeof line, "No song to list: every file found was left out (%ld named above)\n",
                             static_cast<long>(counts.left_out));
                    say(CAT_COLOUR_FAILURE, line);
                    say(CAT_COLOUR_FAILURE, LISTS_KEPT);
                    catalogue_mark_failed();
                } else {
                    say(CAT_COLOUR_PHASE, "Sorting song list by name........\n");
                    write_sorted_lists();
                    catalogue_check_break();
                }

                say(CAT_COLOUR_PHASE, "\nFinished!!!!\n");
                finish_report(root, songs, true);
                reported = true;
                if (s.graphics_mode != 0) {
                    scr_out_text("Press any key to continue...");
                    scr_wait_key();
                    catalogue_check_break();
                }
            }
            if (dos_close(s.work_file) != 0) catalogue_report_write_failure(CAT_FILE_WORK);
            s.work_file_open = 0;
            catalogue_remove_working(CAT_FILE_WORK);
        }
        if (code_index_open) idx_close(s.code_index);
        code_index_open = false;
        remove_working_files();
        catalogue_show_reports();
        // A run that ended before its scans has a report all the same.
        if (!reported) finish_report(root, 0, false);
    }

    end_screen();
    scr_finish();
    // Lists written whole, but not with every file the scans found, or
    // with songs the player cannot tell apart by their code.
    const CatCounts& counts = catalogue_counts();
    if (s.exit_status == CAT_EXIT_OK && (counts.left_out > 0 || counts.duplicate_codes > 0)) {
        s.exit_status = CAT_EXIT_LEFT_OUT;
    }
    return end_run(s.exit_status);
}

// Used by write_sorted_lists, which owns the title index's life.
void catalogue_title_index_opened(bool open) { title_index_open = open; }
