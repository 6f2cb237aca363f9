// The back ends that show the virtual text screen: a terminal drawn with
// ECMA-48 sequences, or plain lines for a pipe or a file.
//
// Families:
//   scr_out_*     the back end the text side talks to
//   out_*, term_*, gone_*, plain_*   file-local functions
// How a line of cells looks in a terminal's rows is screen/terminal_rows.cpp's.
//
// Both back ends collect their bytes in one buffer and write it at most
// about 30 times a second (and whenever the program flushes, waits or
// ends), so that a count rewritten for each of 100,000 songs costs a
// memory write each time and no system call.  A change made within 33 ms
// of the last update is shown by the next call of the screen services after
// that time, or by a flush, a key wait or the end, whichever comes first.
//
// Terminal.  The run's text is written from the row the cursor stands on
// when the program starts, downwards, and scrolls the terminal as any Linux
// program's output does: a row that scrolls out of the top of the whole
// virtual screen is written on into the terminal's own history, so that
// nothing written is lost, while the rows still on the virtual screen (the
// live rows) are redrawn in place, a count rewriting itself.  The terminal
// is never cleared: a scr_clear or a mode change leaves what the screen
// held above the new text.  Rows are counted from the run's first row; the
// terminal is reached only by moves relative to where the cursor was left,
// so the program needs to know neither where it started nor what the
// terminal held before.  A row that may have scrolled off the terminal's
// top (more than its height above the lowest row written) is never drawn
// again; should such a live row change (a program writing far above a
// short terminal's view, a rare thing), the live rows are all written
// again below, so that the change is seen and nothing is overwritten.  A
// terminal made narrower gets the same, as its rows may have been cut or
// rewrapped; one made wider or only taller or shorter keeps the rows by the
// cursor where they are and redraws them in place.  While the size keeps
// changing (a window being dragged) the terminal is left alone, so that a
// resize costs one redraw, not one per step.
//
// A logical line that wrapped off a row's last column onto the next row
// (the text side marks such rows) is laid out as one line, and every line
// wraps at the terminal's own edge: a terminal narrower than 80 columns
// shows a long line on more rows, a wider one shows a line the virtual
// screen wrapped at 80 on one row, and no character is ever cut off.  A
// terminal shorter than the live rows shows as many as it has, those
// around the cursor's row.  Line wrap is off while we draw, so the terminal
// never wraps on its own.  Each update lays the rows out afresh, compares
// each with what the terminal shows already and redraws only the rows that
// differ, ending with SGR 0, line wrap on and the cursor shown at the
// virtual cursor's place, so that even a killed program leaves a usable
// terminal.  The alternate screen is not used.
//
// In graphics mode the window is the display: the terminal gets the
// window's text as the plain back end writes it, line by line as each is
// complete, so that it holds the run's text when the window closes.
//
// Colours: DOS colour index c is ANSI colour (c with bits 0 and 2 swapped),
// sent as SGR 30..37 for 0..7 and 90..97 for 8..15, but for the DOS
// default, light grey (7), which is the terminal's own default colour
// (SGR 39), so that the main text reads on a light terminal as on a dark
// one.  Cells have no background (the terminal's own shows, as black does
// on DOS).  NO_COLOR leaves every colour out.
//
// Plain.  No escape sequences and no clearing: each line the text side
// hands over (screen/text.cpp says when) is written once, trailing blanks
// trimmed, in UTF-8, ending with "\n"; a wrapped row is written whole as
// the first part of its line, which its next row completes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "screen/text_internal.h"

namespace {

constexpr uint32_t UPDATE_INTERVAL_MS = 33;  // about 30 updates a second
constexpr size_t OUT_BUFFER_SIZE = 32768;
// A row drawn in full needs at most 80 cells of 3 bytes with a colour
// change (5 bytes) and a space before each, plus its moves: well under this.
constexpr size_t OUT_ROW_RESERVE = 1024;
// Lines that left the screen are held as cells until the next update; past
// this many the update comes at once, so memory stays flat however fast
// the program writes.  A single line leaving row by row is ended there.
constexpr size_t GONE_CELLS_LIMIT = 65536;
// A terminal whose size changed within this time is still being resized.
constexpr uint32_t RESIZE_SETTLE_MS = 150;
const std::string ROW_UNKNOWN = "\x01";  // the row the run starts on: never taken as drawn

struct ScrOutState {
    int fd;
    int16_t kind;
    int16_t colours;
    int16_t failed;  // a write failed: the display is given up, the run goes on
    int16_t updated_once;
    uint32_t last_update_ms;
    size_t length;
    char buffer[OUT_BUFFER_SIZE];

    // Terminal only.  Rows are counted from the run's first row, 0.
    int16_t term_rows, term_columns;  // 0 until the terminal was asked
    int16_t resized;                  // the size changed since the last update
    int16_t drawn_columns;            // the width the rows on the terminal were drawn at
    uint32_t resized_ms;              // when the size last changed
    int16_t periodic;                 // this update is only the 30-a-second one
    int64_t drawn_end;     // rows reached so far: 0 .. drawn_end-1
    int64_t redraw_first;  // rows before it may have left the screen
    int64_t cursor;        // the terminal cursor's row
    int16_t cursor_column;
    int64_t live_base;     // the row of the first live row
    int64_t last_text;     // the last row with text after an update, -1 none
    int64_t shown_base;    // the row of shown[0]
    std::deque<std::string> shown;  // rows shown_base .. drawn_end-1 as drawn
    // Lines that left the virtual screen since the last update, and a line
    // that is leaving it row by row (or, in graphics mode, the window's
    // line that wrapped and goes on).
    std::vector<std::vector<ScrCell>> gone;
    size_t gone_cells;
    std::vector<ScrCell> open_line;
    int16_t log_open;  // graphics mode: open_line goes on in the cursor's row

    // Plain only: a wrapped row's line is open, to be completed by the next.
    int16_t plain_open;
};

ScrOutState out;

// ---- the buffer ----------------------------------------------------------------

void out_write_now() {
    size_t done = 0;
    while (done < out.length && !out.failed) {
        const ssize_t n = write(out.fd, out.buffer + done, out.length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.failed = 1;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    out.length = 0;
}

void out_bytes(const char* p, size_t n) {
    if (out.length + n > OUT_BUFFER_SIZE) out_write_now();
    if (n > OUT_BUFFER_SIZE) n = OUT_BUFFER_SIZE;
    std::memcpy(out.buffer + out.length, p, n);
    out.length += n;
}

void out_text(const char* s) { out_bytes(s, std::strlen(s)); }

void out_number(unsigned v) {
    char digits[12];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n] = static_cast<char>('0' + v % 10);
        v /= 10;
        ++n;
    } while (v != 0 && n < sizeof digits);
    out_bytes(digits + sizeof digits - n, n);
}

void out_glyph(uint8_t ch) {
    char utf8[4];
    out_bytes(utf8, scr_glyph_utf8(ch, utf8));
}

// ---- plain -----------------------------------------------------------------------

void plain_line(int16_t row, bool wrapped) {
    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    // An open line goes on in the cursor's row; any other row handed over
    // first (rare: a row scrolled out of the window) ends it.
    if (out.plain_open && row != scr_text.row) {
        out_bytes("\n", 1);
        out.plain_open = 0;
    }
    const ScrCell* cells = scr_text.cells[row - 1];
    const int16_t first = out.plain_open ? scr_text.left : 1;
    const int16_t last = wrapped ? scr_text.right : scr_rows_last_text_column(cells);
    for (int16_t c = first; c <= last; ++c) out_glyph(cells[c - 1].ch);
    if (wrapped) {
        out.plain_open = 1;
    } else {
        out_bytes("\n", 1);
        out.plain_open = 0;
    }
}

// ---- terminal --------------------------------------------------------------------

void term_query_size() {
    winsize ws{};
    int16_t rows = 24, columns = 80;  // what a terminal that will not say is taken to be
    if (ioctl(out.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = static_cast<int16_t>(ws.ws_row > 1000 ? 1000 : ws.ws_row);
        columns = static_cast<int16_t>(ws.ws_col > 1000 ? 1000 : ws.ws_col);
    }
    if (rows != out.term_rows || columns != out.term_columns) {
        out.resized = out.term_rows != 0;
        out.resized_ms = dos_clock_ms();
        if (out.term_rows == 0) out.drawn_columns = columns;
        out.term_rows = rows;
        out.term_columns = columns;
    }
}

// ---- what left the screen ----------------------------------------------------------

void gone_push_open_line() {
    out.gone_cells += out.open_line.size();
    out.gone.push_back(std::move(out.open_line));
    out.open_line.clear();
    out.log_open = 0;
}

void gone_add_cells(const ScrCell* cells, int16_t first, int16_t last) {
    for (int16_t c = first; c <= last; ++c) out.open_line.push_back(cells[c - 1]);
}

// ---- drawing -----------------------------------------------------------------------

std::string& shown_at(int64_t row) { return out.shown[static_cast<size_t>(row - out.shown_base)]; }

void term_move_by(const char* direction, int64_t rows) {
    out_text("\x1b[");
    out_number(static_cast<unsigned>(rows));
    out_text(direction);
}

// Takes the cursor to the row, column 1: a move to a row still on the
// screen, a line feed (scrolling the terminal at its bottom) to a new one.
void term_goto(int64_t row) {
    if (row < out.redraw_first) row = out.redraw_first;
    if (row >= out.drawn_end) {
        term_goto(out.drawn_end - 1);
        while (out.drawn_end <= row) {
            if (out.length + 16 > OUT_BUFFER_SIZE) out_write_now();
            out_text("\r\n");
            out.cursor = out.drawn_end;
            ++out.drawn_end;
            out.shown.push_back(SCR_ROW_BLANK);
            out.redraw_first = std::max(out.redraw_first, out.drawn_end - out.term_rows);
        }
        return;
    }
    if (row < out.cursor) term_move_by("A", out.cursor - row);
    if (row > out.cursor) term_move_by("B", row - out.cursor);
    out_bytes("\r", 1);
    out.cursor = row;
}

// Everything drawn stays as it is; what follows starts on the first row
// below the last one that shows something, and the rows below it are
// erased (a resized terminal may have moved rows there).
void term_restart_below() {
    int64_t start = out.drawn_end;
    while (start - 1 >= std::max(out.redraw_first, out.shown_base) && shown_at(start - 1) == SCR_ROW_BLANK) --start;
    term_goto(start);
    out_text("\x1b[J");
    out.drawn_end = start + 1;
    out.redraw_first = start;
    out.live_base = start;
    out.shown_base = start;
    out.shown.assign(1, SCR_ROW_BLANK);
}

void term_update(bool ending) {
    const bool text = scr_text.mode == SCR_MODE_TEXT;
    term_query_size();
    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const size_t start = out.length;
    out_text("\x1b[?25l\x1b[?7l\x1b[0m");
    bool drawn = false;
    if (out.resized) {
        if (out.periodic && dos_clock_ms() - out.resized_ms < RESIZE_SETTLE_MS && out.gone_cells <= GONE_CELLS_LIMIT) {
            out.length = start;  // still being resized
            return;
        }
        out.resized = 0;
        if (out.term_columns < out.drawn_columns) {
            term_restart_below();
        } else {
            // Rows below the cursor may have been cut off the bottom: they
            // are drawn again, the cursor's row with them.
            term_goto(out.cursor);
            out_text("\x1b[J");
            out.drawn_end = out.cursor + 1;
            out.shown.resize(static_cast<size_t>(out.drawn_end - out.shown_base));
            shown_at(out.cursor) = SCR_ROW_BLANK;
            out.redraw_first = std::max(out.redraw_first, out.drawn_end - out.term_rows);
        }
        out.drawn_columns = out.term_columns;
        drawn = true;
    }

    ScrTermRows laid{std::vector<std::string>(), -1, 0, 1};
    for (const std::vector<ScrCell>& line : out.gone) scr_rows_cells(&laid, line, out.term_columns, out.colours);
    const size_t gone_rows = laid.rows.size();
    laid.cursor_row = static_cast<int64_t>(gone_rows);
    if (text) scr_rows_live(&laid, out.open_line, out.term_columns, out.colours);
    const std::vector<std::string>& rows = laid.rows;
    // A live row that may have left the screen and no longer reads as it
    // was drawn: all of it again below.
    for (size_t i = 0; i < rows.size() && out.live_base + static_cast<int64_t>(i) < out.redraw_first; ++i) {
        if (shown_at(out.live_base + static_cast<int64_t>(i)) != rows[i]) {
            term_restart_below();
            drawn = true;
            break;
        }
    }
    const int64_t end = out.live_base + static_cast<int64_t>(rows.size());
    const int64_t cursor = out.live_base + laid.cursor_row;
    // Rows below the cursor's view wait, so that the cursor's row is seen.
    const int64_t limit = ending || !text ? end : std::min(end, cursor + out.term_rows);
    for (int64_t t = std::max(out.redraw_first, out.live_base); t < limit; ++t) {
        const std::string& row = rows[static_cast<size_t>(t - out.live_base)];
        if (t < out.drawn_end && shown_at(t) == row) continue;
        term_goto(t);
        if (out.length + row.size() + 16 > OUT_BUFFER_SIZE) out_write_now();
        out_bytes(row.data(), row.size());
        shown_at(t) = row;
        drawn = true;
    }
    // Rows below the text that show something from before are blanked.
    for (int64_t t = std::max(end, out.redraw_first); t < out.drawn_end; ++t) {
        if (shown_at(t) == SCR_ROW_BLANK) continue;
        term_goto(t);
        out_text(SCR_ROW_BLANK);
        shown_at(t) = SCR_ROW_BLANK;
        drawn = true;
    }
    out.last_text = laid.last_text < 0 ? -1 : out.live_base + laid.last_text;
    // What left the screen is written for good.
    out.live_base += static_cast<int64_t>(gone_rows);
    out.gone.clear();
    out.gone_cells = 0;
    while (out.shown_base < std::min(out.live_base, out.redraw_first) && !out.shown.empty()) {
        out.shown.pop_front();
        ++out.shown_base;
    }

    const int64_t crow = std::max(cursor, out.redraw_first);
    const int16_t ccol = laid.cursor_column;
    if (!drawn && crow == out.cursor && ccol == out.cursor_column) {
        out.length = start;  // nothing changed on the terminal
        return;
    }
    term_goto(crow);
    if (ccol > 1) {
        out_text("\x1b[");
        out_number(static_cast<unsigned>(ccol));
        out_text("G");
    }
    out.cursor_column = ccol;
    out_text("\x1b[0m\x1b[?7h\x1b[?25h");
}

void term_finish() {
    if (!out.open_line.empty() && scr_text.mode != SCR_MODE_TEXT) gone_push_open_line();
    term_update(true);
    // The shell's prompt goes below the last text (a line feed below a
    // full terminal scrolls it).
    if (out.last_text >= 0) term_goto(out.last_text + 1);
    out_text("\r\x1b[0m\x1b[?7h\x1b[?25h");
}

void out_update() {
    if (out.kind == SCR_OUT_TERMINAL) term_update(false);
    out_write_now();
    out.last_update_ms = dos_clock_ms();
    out.updated_once = 1;
}

// The window's text in graphics mode, a line at a time, as the plain back
// end writes it.
void term_log_line(int16_t row, bool wrapped) {
    if (scr_text.mode == SCR_MODE_TEXT) return;
    if (out.gone_cells > GONE_CELLS_LIMIT) out_update();
    if (out.log_open && row != scr_text.row) gone_push_open_line();
    const ScrCell* cells = scr_text.cells[row - 1];
    const int16_t first = out.log_open ? scr_text.left : 1;
    const int16_t last = wrapped ? scr_text.right : scr_rows_last_text_column(cells);
    gone_add_cells(cells, first, last);
    if (wrapped)
        out.log_open = 1;
    else
        gone_push_open_line();
}

}  // namespace

// ---- back ends -------------------------------------------------------------------

void scr_out_start(int fd, int16_t kind, int16_t colours) {
    out.fd = fd;
    out.kind = kind;
    out.colours = colours;
    out.failed = 0;
    out.updated_once = 0;
    out.last_update_ms = 0;
    out.length = 0;
    out.term_rows = 0;
    out.term_columns = 0;
    out.resized = 0;
    out.drawn_columns = 0;
    out.resized_ms = 0;
    out.periodic = 0;
    // The run begins on the row the cursor stands on, not yet drawn.
    out.drawn_end = 1;
    out.redraw_first = 0;
    out.cursor = 0;
    out.cursor_column = 0;
    out.live_base = 0;
    out.last_text = -1;
    out.shown_base = 0;
    out.shown.assign(1, ROW_UNKNOWN);
    out.gone.clear();
    out.gone_cells = 0;
    out.open_line.clear();
    out.log_open = 0;
    out.plain_open = 0;
}

int16_t scr_out_kind() { return out.kind; }

void scr_out_clearing() {
    if (out.kind != SCR_OUT_TERMINAL) return;
    if (scr_text.mode != SCR_MODE_TEXT) {
        if (!out.open_line.empty()) gone_push_open_line();
        return;
    }
    if (out.gone_cells > GONE_CELLS_LIMIT) out_update();
    // Every line down to the last one with text, as the live rows join them.
    int16_t last_text = 0;
    for (int16_t r = 1; r <= SCR_TEXT_ROWS; ++r)
        if (!scr_text_row_blank(r)) last_text = r;
    const bool join = (scr_rows_join() != 0);
    for (int16_t r = 1; r <= last_text; ++r) {
        const ScrCell* cells = scr_text.cells[r - 1];
        const bool goes_on = join && r < SCR_TEXT_ROWS && scr_text.row_continues[r - 1] != 0;
        gone_add_cells(cells, 1, goes_on ? SCR_COLUMNS : scr_rows_last_text_column(cells));
        if (!goes_on || r == last_text) gone_push_open_line();
    }
    if (!out.open_line.empty()) gone_push_open_line();
}

void scr_out_row_leaves(int16_t row) {
    if (out.kind != SCR_OUT_TERMINAL || scr_text.mode != SCR_MODE_TEXT) return;
    // Only the whole screen's top row has a place in the terminal's history:
    // a narrower window scrolls in place, as on DOS.
    if (row != 1 || !(scr_rows_join() != 0)) return;
    if (out.gone_cells > GONE_CELLS_LIMIT) out_update();
    const ScrCell* cells = scr_text.cells[0];
    const bool goes_on = scr_text.row_continues[0] != 0;
    gone_add_cells(cells, 1, goes_on ? SCR_COLUMNS : scr_rows_last_text_column(cells));
    if (!goes_on || out.open_line.size() > GONE_CELLS_LIMIT) gone_push_open_line();
}

void scr_out_line(int16_t row) {
    if (out.kind == SCR_OUT_PLAIN) plain_line(row, false);
    if (out.kind == SCR_OUT_TERMINAL) term_log_line(row, false);
}

void scr_out_line_wrapped(int16_t row) {
    if (out.kind == SCR_OUT_PLAIN) plain_line(row, true);
    if (out.kind == SCR_OUT_TERMINAL) term_log_line(row, true);
}

void scr_out_changed() {
    if (out.kind == SCR_OUT_NONE) return;
    if (out.kind == SCR_OUT_PLAIN && out.length == 0) return;
    const uint32_t now = dos_clock_ms();
    if (out.updated_once && now - out.last_update_ms < UPDATE_INTERVAL_MS) return;
    out.periodic = 1;
    out_update();
    out.periodic = 0;
}

void scr_out_flush() {
    if (out.kind != SCR_OUT_NONE) out_update();
}

void scr_out_finish() {
    if (out.kind == SCR_OUT_TERMINAL) term_finish();
    if (out.kind == SCR_OUT_PLAIN && out.plain_open) out_bytes("\n", 1);
    out.plain_open = 0;
    if (out.kind != SCR_OUT_NONE) out_write_now();
    out.kind = SCR_OUT_NONE;
}
