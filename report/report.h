// The report of a run: a text file in the installation folder that names
// everything the console names and more, for the operator to read on any
// machine after the run (the console scrolls, a log may not be kept).
// Format: report/report.cpp.
//
// Families:
//   rpt_open, rpt_line, rpt_finish, rpt_discard   the report file
//   rpt_clear_leftover                            what a killed run left
#pragma once

#include <cstddef>
#include <cstdint>

// The report, and the working name it is written under until it is whole.
inline constexpr const char* RPT_FILE = "LIST.LOG";
inline constexpr const char* RPT_WORK_FILE = "LIST.LO$";

// The totals of a run, the report's last lines.
struct RptTotals {
    int32_t songs;            // records of the run's catalogue
    bool lists_replaced;      // the new lists took the names LIST.ZU2 and LIST.TXT
    int32_t left_out;         // files named "Skipped"
    int32_t untitled;         // songs listed without a title
    int32_t duplicate_codes;  // MIDI files whose code another MIDI file has
    int32_t folders_unread;   // folders named "Can not read folder"
    int32_t unused;           // lyrics and cursor files no song uses
};

// Starts the report of a run in the working folder (its DOS path root,
// drive included): makes RPT_WORK_FILE anew and writes the heading.
// Returns 1, or 0 when the file cannot be made (the run goes on without a
// report; rpt_finish then says so).
int16_t rpt_open(const char* root);
// Adds one line of TIS-620 text (no line break), written as UTF-8.  Lines
// go to the file as they come: memory holds none of them.  Does nothing
// when the report is not open or a write of it has failed.
void rpt_line(const char* text);
// Writes the totals and puts the report in place of RPT_FILE, replaced
// whole as the lists are.  Returns 0; -1 when the report could not be made
// or written whole (text then holds why, for the console), in which case
// RPT_FILE is as the earlier run left it.
int16_t rpt_finish(const RptTotals& totals, char* text, size_t size);
// Closes and removes the working name, after Ctrl-C or SIGTERM: the
// earlier report stays.
void rpt_discard();
// Removes what a run that was killed left under the working name.
void rpt_clear_leftover();
