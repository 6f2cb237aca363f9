// The end of a run: the report's totals, the console's last lines, and the
// one line on standard error that says why a run did not end cleanly when
// no terminal shows the console.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "dos/dos.h"
#include "report/report.h"

// The report's totals and its place in the working folder, then the
// console's last lines: the totals and where the report is.  A run that
// ended before its scans has no totals to give: its console ends with the
// failure (whose message, as on DOS, may lack its line break).
void catalogue_finish_report(const char* root, int32_t songs, bool on_console) {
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
    catalogue_say(CAT_COLOUR_PHASE, line.c_str());
    if (written == 0) {
        const char* folder = (root[0] != '\0' && root[1] == ':') ? root + 2 : root;
        const size_t n = strlen(folder);
        char where[DOS_PATH_SIZE + 64];
        snprintf(where, sizeof where, "The report of this run is in %s%s%s\n", folder,
                 n > 0 && folder[n - 1] == '\\' ? "" : "\\", RPT_FILE);
        catalogue_say(CAT_COLOUR_PHASE, where);
    } else {
        // The lists are what they are; the run is not whole without its report.
        char message[sizeof failure + 64];
        snprintf(message, sizeof message, "%s: no report of this run%s\n", failure,
                 t.lists_replaced ? " (the new lists are in place)" : "");
        catalogue_say(CAT_COLOUR_FAILURE, message);
        catalogue_mark_failed();
    }
}

// The end of every run that gets this far: the status, and when the
// console is not a terminal and the run did not end cleanly, one line on
// standard error saying why.
int catalogue_end_run(int status) {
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
