// The messages of a run that wait for the end of a counting run, so that
// they do not break its progress line, and the run's tallies of what was
// named: files left out, hidden names, folders not read, shared codes.
// Every message also goes to the report (report/report.h) as it comes, so
// the console may sum up what the report names one by one.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "dos/dos.h"
#include "report/report.h"
#include "screen/screen.h"

namespace {

// The queue is bounded so that memory stays flat however many files are
// named: a phase names up to this many on the console, and sums up the
// lines beyond them, which the report names one by one.  Slots not used
// are never touched, so a run pays for the lines it has.
constexpr size_t REPORT_SLOTS = 2048;
constexpr size_t REPORT_LENGTH = 3 * DOS_PATH_SIZE + 64;
// Hidden names come one per song where a Mac has copied the card (a
// "._" file beside each): a few are named, more are counted.
constexpr size_t HIDDEN_SHOWN = 3;

enum Origin : uint8_t {
    FROM_DOS,   // what the directory searches passed over: shown first
    FROM_SCAN,  // this program's own
};

struct ReportQueue {
    char lines[REPORT_SLOTS][REPORT_LENGTH];
    uint8_t origin[REPORT_SLOTS];
    size_t used;
    int32_t more_left_out;
    int32_t more_folders;
    int32_t more_same_code;
    char hidden[HIDDEN_SHOWN][REPORT_LENGTH];
    int32_t hidden_count;  // in this counting run
    uint8_t write_pending[CAT_FILE_COUNT];
    uint8_t read_pending;
};

ReportQueue report_queue;
CatCounts counts;
char failure_reason[2 * DOS_PATH_SIZE + 64];

constexpr size_t UNREADABLE_LENGTH = std::char_traits<char>::length(CAT_SKIP_UNREADABLE);

// Keeps the first failure of the run, without a line break at its end.
void keep_first_failure(const char* text) {
    if (failure_reason[0] != '\0') return;
    // A longer text keeps its start: the line names the failure first.
    const size_t n = strnlen(text, sizeof failure_reason - 1);
    memcpy(failure_reason, text, n);
    failure_reason[n] = '\0';
    if (n > 0 && failure_reason[n - 1] == '\n') failure_reason[n - 1] = '\0';
}

// Queues a line for the console; false when the queue is full.
bool queue_line(const char* text, Origin origin) {
    ReportQueue& q = report_queue;
    if (q.used >= REPORT_SLOTS) return false;
    snprintf(q.lines[q.used], REPORT_LENGTH, "%s", text);
    q.origin[q.used] = origin;
    ++q.used;
    return true;
}

const char* file_name_of(CatFile file) {
    switch (file) {
        case CAT_FILE_WORK: return CAT_WORK_FILE;
        case CAT_FILE_CODE_INDEX: return CAT_CODE_INDEX_FILE;
        case CAT_FILE_TITLE_INDEX: return CAT_TITLE_INDEX_FILE;
        case CAT_FILE_LIST: return CAT_LIST_WORK_FILE;
        case CAT_FILE_TEXT: return CAT_TEXT_WORK_FILE;
        case CAT_FILE_COUNT: break;
    }
    return "";
}

}  // namespace

const char* catalogue_file_name(CatFile file) { return file_name_of(file); }

void catalogue_note_failure(const char* text) {
    keep_first_failure(text);
    char line[REPORT_LENGTH];
    snprintf(line, sizeof line, "%s", text);
    const size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    rpt_line(line);
}

const char* catalogue_failure_reason() { return failure_reason; }

const CatCounts& catalogue_counts() { return counts; }

void catalogue_count_untitled() { ++counts.untitled; }

void catalogue_say(int16_t colour, const char* text) {
    if (colour == CAT_COLOUR_FAILURE) catalogue_note_failure(text);
    scr_set_text_colour(colour);
    scr_out_text(text);
}

void catalogue_mark_failed() {
    if (catalogue_state.exit_status == CAT_EXIT_OK) catalogue_state.exit_status = CAT_EXIT_FAILED;
}

void catalogue_report_skip(const char* path_without_drive, const char* reason) {
    char line[REPORT_LENGTH];
    snprintf(line, sizeof line, "Skipped [%s]: %s", path_without_drive, reason);
    rpt_line(line);
    ++counts.left_out;
    if (!queue_line(line, FROM_SCAN)) ++report_queue.more_left_out;
}

void catalogue_report_same_code(const char* first_path, const char* later_path) {
    char line[REPORT_LENGTH];
    snprintf(line, sizeof line, "Same code as [%s]: [%s] is listed without a title", first_path, later_path);
    rpt_line(line);
    ++counts.duplicate_codes;
    if (!queue_line(line, FROM_SCAN)) ++report_queue.more_same_code;
}

void catalogue_report_unused(const char* path_without_drive, const char* why) {
    char line[REPORT_LENGTH];
    snprintf(line, sizeof line, "Not used [%s]: %s", path_without_drive, why);
    rpt_line(line);
    ++counts.unused;
}

void catalogue_collect_skipped() {
    ReportQueue& q = report_queue;
    char line[REPORT_LENGTH];
    for (int16_t kind = dos_take_skipped(line, sizeof line); kind != 0; kind = dos_take_skipped(line, sizeof line)) {
        rpt_line(line);
        if (kind == DOS_SKIPPED_FOLDER) {
            // Its songs are missing from what the scan found: the run
            // cannot stand for the library, and the earlier lists stay.
            ++counts.folders_unread;
            keep_first_failure(line);
            catalogue_mark_failed();
            if (!queue_line(line, FROM_DOS)) ++q.more_folders;
        } else if (kind == DOS_SKIPPED_HIDDEN) {
            ++counts.left_out;
            ++counts.hidden;
            if (static_cast<size_t>(q.hidden_count) < HIDDEN_SHOWN) {
                snprintf(q.hidden[q.hidden_count], REPORT_LENGTH, "%s", line);
            }
            ++q.hidden_count;
        } else {
            ++counts.left_out;
            if (!queue_line(line, FROM_DOS)) ++q.more_left_out;
        }
    }
}

void catalogue_report_write_failure(CatFile file) {
    CatalogueState& s = catalogue_state;
    catalogue_mark_failed();
    if (s.write_failed[file] != 0) return;
    s.write_failed[file] = 1;
    report_queue.write_pending[file] = 1;
}

void catalogue_report_read_failure() {
    CatalogueState& s = catalogue_state;
    catalogue_mark_failed();
    if (s.read_failed != 0) return;
    s.read_failed = 1;
    report_queue.read_pending = 1;
}

void catalogue_show_reports() {
    catalogue_collect_skipped();
    ReportQueue& q = report_queue;
    char line[REPORT_LENGTH + 2];
    bool colour_set = false;
    const auto show = [&](const char* text) {
        if (!colour_set) {
            scr_set_text_colour(CAT_COLOUR_FAILURE);
            colour_set = true;
        }
        snprintf(line, sizeof line, "%s\n", text);
        scr_out_text(line);
    };
    // What the DOS view passed over first, then this program's own lines.
    // The one "Skipped" line that is a failure (a listed song's lyrics that
    // cannot be read) has marked the run failed already and is the reason
    // given for it.
    for (const uint8_t origin : {FROM_DOS, FROM_SCAN}) {
        for (size_t i = 0; i < q.used; ++i) {
            if (q.origin[i] != origin) continue;
            show(q.lines[i]);
            const size_t n = strlen(q.lines[i]);
            if (n >= UNREADABLE_LENGTH && strcmp(q.lines[i] + n - UNREADABLE_LENGTH, CAT_SKIP_UNREADABLE) == 0)
                keep_first_failure(q.lines[i]);
        }
    }
    q.used = 0;
    if (q.hidden_count > 0 && static_cast<size_t>(q.hidden_count) <= HIDDEN_SHOWN) {
        for (int32_t i = 0; i < q.hidden_count; ++i) show(q.hidden[i]);
    } else if (q.hidden_count > 0) {
        char summary[REPORT_LENGTH];
        snprintf(summary, sizeof summary, "Skipped %ld hidden names (beginning with \".\"): each is named in %s",
                 static_cast<long>(q.hidden_count), RPT_FILE);
        show(summary);
    }
    q.hidden_count = 0;
    const struct {
        int32_t* count;
        const char* one;
        const char* many;
    } sums[] = {
        {&q.more_folders, "Can not read %ld more folder (named in %s)", "Can not read %ld more folders (each is named in %s)"},
        {&q.more_left_out, "Skipped %ld more file for the same reasons (named in %s)",
         "Skipped %ld more files for the same reasons (each is named in %s)"},
        {&q.more_same_code, "%ld more MIDI file has the same code as another (named in %s)",
         "%ld more MIDI files have the same code as another (each is named in %s)"},
    };
    for (const auto& sum : sums) {
        if (*sum.count == 0) continue;
        char more[REPORT_LENGTH];
        snprintf(more, sizeof more, *sum.count == 1 ? sum.one : sum.many, static_cast<long>(*sum.count), RPT_FILE);
        show(more);
        *sum.count = 0;
    }
    for (int i = 0; i < CAT_FILE_COUNT; ++i) {
        if (q.write_pending[i] == 0) continue;
        q.write_pending[i] = 0;
        char message[32];
        snprintf(message, sizeof message, "Can not write %s", file_name_of(static_cast<CatFile>(i)));
        catalogue_note_failure(message);
        show(message);
    }
    if (q.read_pending != 0) {
        q.read_pending = 0;
        catalogue_note_failure("Can not read LIST.TMP");
        show("Can not read LIST.TMP");
    }
}
