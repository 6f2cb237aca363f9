// The report of a run, LIST.LOG.  It is written under LIST.LO$ line by
// line as the run goes (nothing of it is held in memory, however many
// lines it has), and renamed over LIST.LOG once whole and on the disk, so
// that LIST.LOG is always one run's whole report: the earlier one until a
// run has finished its own.  A run ended by Ctrl-C or SIGTERM removes
// LIST.LO$; after a kill the next run does.
//
// LIST.LOG: UTF-8 text (TIS-620 names and titles converted), CR LF line
// ends, no byte order mark.
//
// | Line                                                   | Written                                         |
// |--------------------------------------------------------|-------------------------------------------------|
// | TITLAR version <version>: report of the run in <folder>, <date> <time> | first; <folder> the working folder without the drive |
// | (empty)                                                 |                                                 |
// | Skipped [<path>]: <reason>                             | each file left out of the lists, as the scans meet it |
// | Can not read folder [<path>]: <reason>                 | each folder whose listing could not be read     |
// | Can not read [<path>]: ... and the run's other failures | as the console gives them                      |
// | Same code as [<MIDI path>]: [<MIDI path>] is listed without a title | each MIDI file whose code an earlier one has |
// | Not used [<path>]: <why>                               | each lyrics or cursor file no song uses         |
// | Code <code> went to [<MIDI path>]: title "<title>", lyrics [<path>], cursor [<path>] | after the scans, for each shared code, the record its files went to |
// | Untitled [<MIDI path>]: no lyrics file went to it      | after the scans, each song without a title      |
// | (empty)                                                 |                                                 |
// | Songs listed: <n>   (or: none (<n> found; the earlier lists were kept)) | the totals, last            |
// | Files left out: <n>                                    |                                                 |
// | Untitled songs: <n>                                    |                                                 |
// | Duplicate codes: <n>                                   |                                                 |
// | Folders not read: <n>                                  |                                                 |
// | Files no song uses: <n>                                |                                                 |
//
// <path> is a DOS path without the drive ("\KARAOKE\SONG\POP\00001.MID");
// "[none]" stands for a path a record does not have.
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dos/dos.h"

namespace {

constexpr uint16_t OPEN_READ_WRITE_BINARY = DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY;
// A line is at most a few paths and a title: 3 bytes of UTF-8 for each
// TIS-620 byte, and the line end.
constexpr size_t LINE_BYTES = 3 * 1024 + 2;

struct Report {
    bool open;
    int16_t handle;
    int error;  // errno of the first write that failed, or 0
};

Report g_report;

void write_bytes(const char* bytes, size_t n) {
    Report& r = g_report;
    if (!r.open || r.error != 0) return;
    if (dos_write(r.handle, bytes, static_cast<uint32_t>(n)) != static_cast<int32_t>(n)) {
        r.error = errno != 0 ? errno : EIO;
    }
}

void close_report() {
    Report& r = g_report;
    if (!r.open) return;
    if (dos_close(r.handle) != 0 && r.error == 0) r.error = errno != 0 ? errno : EIO;
    r.open = false;
}

}  // namespace

int16_t rpt_open(const char* root) {
    Report& r = g_report;
    r = Report{};
    r.error = 0;
    const int16_t handle = dos_create(RPT_WORK_FILE, DOS_MODE_READ_WRITE);
    if (handle < 0) {
        r.error = errno != 0 ? errno : EIO;
        return 0;
    }
    dos_close(handle);
    r.handle = dos_open(RPT_WORK_FILE, OPEN_READ_WRITE_BINARY);
    if (r.handle < 0) {
        r.error = errno != 0 ? errno : EIO;
        dos_delete(RPT_WORK_FILE);
        return 0;
    }
    r.open = true;
    const time_t now = time(nullptr);
    struct tm local {};
    char when[32] = "";
    if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    // The folder as the stored paths spell it: without the drive.
    const char* folder = (root[0] != '\0' && root[1] == ':') ? root + 2 : root;
    char heading[DOS_PATH_SIZE + 96];
    snprintf(heading, sizeof heading, "TITLAR version " TITLAR_VERSION ": report of the run in %s, %s", folder, when);
    rpt_line(heading);
    rpt_line("");
    return 1;
}

void rpt_line(const char* text) {
    if (!g_report.open || g_report.error != 0) return;
    char line[LINE_BYTES];
    // Undefined TIS-620 bytes become U+FFFD: the file stays valid UTF-8.
    size_t n = dos_tis620_to_utf8(text, line, sizeof line - 2);
    line[n++] = '\r';
    line[n++] = '\n';
    write_bytes(line, n);
}

int16_t rpt_finish(const RptTotals& t, char* text, size_t size) {
    Report& r = g_report;
    if (!r.open) {
        snprintf(text, size, "Can not create %s: %s", RPT_WORK_FILE, strerror(r.error != 0 ? r.error : EIO));
        return -1;
    }
    char line[160];
    rpt_line("");
    if (t.lists_replaced) {
        snprintf(line, sizeof line, "Songs listed: %ld", static_cast<long>(t.songs));
    } else {
        snprintf(line, sizeof line, "Songs listed: none (%ld found; the earlier lists were kept)", static_cast<long>(t.songs));
    }
    rpt_line(line);
    const struct {
        const char* label;
        int32_t count;
    } counts[] = {
        {"Files left out", t.left_out},     {"Untitled songs", t.untitled},
        {"Duplicate codes", t.duplicate_codes}, {"Folders not read", t.folders_unread},
        {"Files no song uses", t.unused},
    };
    for (const auto& c : counts) {
        snprintf(line, sizeof line, "%s: %ld", c.label, static_cast<long>(c.count));
        rpt_line(line);
    }
    if (r.error == 0 && dos_flush(r.handle) != 0) r.error = errno != 0 ? errno : EIO;
    close_report();
    if (r.error != 0) {
        snprintf(text, size, "Can not write %s: %s", RPT_WORK_FILE, strerror(r.error));
        dos_delete(RPT_WORK_FILE);
        return -1;
    }
    // Replaced in one step; where the file system will not rename onto an
    // existing name, the earlier report goes first: it is only a report.
    if (dos_rename(RPT_WORK_FILE, RPT_FILE) != 0) {
        const int error = errno;
        if (error != EEXIST || dos_delete(RPT_FILE) != 0 || dos_rename(RPT_WORK_FILE, RPT_FILE) != 0) {
            snprintf(text, size, "Can not rename %s to %s: %s", RPT_WORK_FILE, RPT_FILE, strerror(error));
            dos_delete(RPT_WORK_FILE);
            return -1;
        }
    }
    dos_flush_folder(RPT_FILE);
    if (size > 0) text[0] = '\0';
    return 0;
}

void rpt_discard() {
    if (!g_report.open) return;
    close_report();
    dos_delete(RPT_WORK_FILE);
}

void rpt_clear_leftover() {
    DosFind f;
    // Asked as a folder search, which names nothing it passes over: a
    // folder of that name is not a left-out file, and rpt_open says it.
    if (dos_find_first(RPT_WORK_FILE, DOS_ATTR_FOLDER, &f) != 0) return;
    dos_find_close(&f);
    if ((f.attrib & DOS_ATTR_FOLDER) == 0) dos_delete(RPT_WORK_FILE);
}
