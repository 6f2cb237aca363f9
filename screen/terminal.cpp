// The back ends that show the virtual text screen: a terminal drawn with
// ECMA-48 sequences, or plain lines for a pipe or a file.
//
// Families:
//   scr_glyph_*   a cell byte as UTF-8 (TIS-620 through a table of our own)
//   scr_out_*     the back end the text side talks to
//   out_*, term_*, plain_*   file-local functions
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
// resized terminal gets the same: its rows may have been moved or cut.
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
// Thai marks: the upper and lower vowels and tone marks take a cell each in
// the virtual screen but no column in a terminal, where they combine with
// the letter before them; they take no column in the layout either, so a
// marked word is followed by just the blanks the program wrote, not by a
// gap.  A mark with no letter before it in its word is drawn over a space,
// taking a column.
//
// Plain.  No escape sequences and no clearing: each line the text side
// hands over (screen/text.cpp says when) is written once, trailing blanks
// trimmed, in UTF-8, ending with "\n"; a wrapped row is written whole as
// the first part of its line, which its next row completes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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
const std::string ROW_BLANK = "\x1b[K";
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
    int16_t sgr;                      // colour in effect while drawing, -1 the default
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

// ---- the UTF-8 table ---------------------------------------------------------

constexpr uint32_t glyph_code_point(unsigned b) {
    if (b < 0x20 || b == 0x7F) return 0x20;  // never a raw control byte
    if (b < 0x80) return b;
    if ((b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB)) return b + 0x0D60;
    return 0xFFFD;  // undefined in TIS-620; 0x9B would start a control sequence
}

struct GlyphTable {
    char utf8[256][4];
    uint8_t length[256];
};

constexpr GlyphTable make_glyph_table() {
    GlyphTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        const uint32_t cp = glyph_code_point(b);
        if (cp < 0x80) {
            t.utf8[b][0] = static_cast<char>(cp);
            t.length[b] = 1;
        } else {
            // Every code point here is below U+10000: three bytes.
            t.utf8[b][0] = static_cast<char>(0xE0 | (cp >> 12));
            t.utf8[b][1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t.utf8[b][2] = static_cast<char>(0x80 | (cp & 0x3F));
            t.length[b] = 3;
        }
    }
    return t;
}

constexpr GlyphTable glyph_table = make_glyph_table();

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

void out_glyph(uint8_t ch) { out_bytes(glyph_table.utf8[ch], glyph_table.length[ch]); }

// ---- plain -----------------------------------------------------------------------

int16_t row_last_text_column(const ScrCell* cells) {
    for (int16_t c = SCR_COLUMNS; c >= 1; --c)
        if (!scr_glyph_is_blank(cells[c - 1].ch)) return c;
    return 0;
}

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
    const int16_t last = wrapped ? scr_text.right : row_last_text_column(cells);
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
        out.term_rows = rows;
        out.term_columns = columns;
    }
}

// ---- laying cells out in the terminal's rows --------------------------------

struct TermLine {
    std::string text;
    int16_t width;  // terminal columns taken
    int16_t sgr;    // colour in effect at its end, -1 the default
    bool has_text;
};

// Lays a sequence of cells out in rows of the terminal's width; each row
// is drawn whole: glyphs, colours, and an erase of the rest of the row.
struct TermLiner {
    std::vector<std::string>* rows;
    TermLine line;
    bool base;       // a letter stands before us in this word
    int32_t placed;  // columns of the logical line laid out so far
    int64_t last_text;  // index in rows of the last row with text, -1 none
};

void line_colour(TermLine* line, uint8_t colour) {
    if (!out.colours) return;
    const unsigned c = colour & 0x0F;
    // The DOS default is the terminal's default.
    const int16_t sgr = c == 7 ? int16_t{-1} : static_cast<int16_t>(c);
    if (line->sgr == sgr) return;
    const unsigned ansi = (c & 0x0A) | ((c & 1) << 2) | ((c & 4) >> 2);
    line->text += "\x1b[";
    line->text += sgr == -1 ? std::string("39") : std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
    line->text += "m";
    line->sgr = sgr;
}

void liner_start(TermLiner* l) {
    l->line = TermLine{std::string(), 0, -1, false};
    l->base = false;
    l->placed = 0;
}

void liner_end_row(TermLiner* l) {
    TermLine& line = l->line;
    if (line.sgr != -1) line.text += "\x1b[0m";
    // With line wrap off the cursor stays on the last column after writing
    // it, where an erase would take that column away.
    if (line.width < out.term_columns) line.text += ROW_BLANK;
    if (line.has_text) l->last_text = static_cast<int64_t>(l->rows->size());
    l->rows->push_back(std::move(line.text));
    line = TermLine{std::string(), 0, -1, false};
}

void liner_cell(TermLiner* l, ScrCell cell) {
    TermLine& line = l->line;
    const uint8_t ch = cell.ch;
    const bool mark = scr_glyph_is_mark(ch) != 0 && l->base;
    if (!mark && line.width == out.term_columns) liner_end_row(l);
    if (scr_glyph_is_blank(ch)) {
        line.text += ' ';
        ++line.width;
        ++l->placed;
        l->base = false;
        return;
    }
    line_colour(&line, cell.colour);
    if (!mark) {
        if (scr_glyph_is_mark(ch) != 0) line.text += ' ';  // a lone mark over a space
        ++line.width;
        ++l->placed;
    }
    line.text.append(glyph_table.utf8[ch], glyph_table.length[ch]);
    line.has_text = true;
    l->base = true;
}

void liner_cells(TermLiner* l, const std::vector<ScrCell>& cells) {
    liner_start(l);
    for (const ScrCell& c : cells) liner_cell(l, c);
    liner_end_row(l);
}

struct TermLive {
    int64_t cursor_row;  // index in the rows
    int16_t cursor_column;
};

// Lays out the virtual rows first..last (one logical line), after the
// cells of its part that already left the screen.
void layout_line(TermLiner* l, TermLive* live, const std::vector<ScrCell>* before, int16_t first, int16_t last) {
    const int16_t width = out.term_columns;
    liner_start(l);
    const size_t line_start = l->rows->size();
    if (before != nullptr)
        for (const ScrCell& c : *before) liner_cell(l, c);
    int32_t cursor = -1;  // the cursor's column in the line, when it is on it
    for (int16_t v = first; v <= last; ++v) {
        const ScrCell* cells = scr_text.cells[v - 1];
        const int16_t end = v < last ? SCR_COLUMNS : row_last_text_column(cells);
        for (int16_t c = 1; c <= end || (v == scr_text.row && c <= scr_text.column); ++c) {
            if (v == scr_text.row && c == scr_text.column) cursor = l->placed;
            if (c > end) {
                ++l->placed;  // blanks the cursor stands behind
                continue;
            }
            liner_cell(l, cells[c - 1]);
        }
    }
    liner_end_row(l);
    if (cursor >= 0) {
        // The line's rows so far, and rows enough for a cursor beyond its text.
        const auto row_in_line = static_cast<size_t>(cursor / width);
        while (l->rows->size() < line_start + row_in_line + 1) l->rows->push_back(ROW_BLANK);
        live->cursor_row = static_cast<int64_t>(line_start + row_in_line);
        live->cursor_column = static_cast<int16_t>(cursor % width + 1);
    }
}

// Rows are joined only where a wrap across the whole width made them one
// line; inside a narrower window each row stands alone.
bool rows_join() { return scr_text.left == 1 && scr_text.right == SCR_COLUMNS; }

// The live rows: the virtual screen down to its last text or the cursor,
// whichever is lower, after what left the screen of its first line.
void layout_live(TermLiner* l, TermLive* live) {
    const size_t first_row = l->rows->size();
    const int64_t text_before = l->last_text;
    l->last_text = -1;
    live->cursor_row = static_cast<int64_t>(first_row);
    live->cursor_column = 1;
    const bool join = rows_join();
    int16_t first = 1;
    for (int16_t v = 1; v <= SCR_TEXT_ROWS; ++v) {
        if (join && v < SCR_TEXT_ROWS && scr_text.row_continues[v - 1]) continue;
        layout_line(l, live, first == 1 ? &out.open_line : nullptr, first, v);
        first = static_cast<int16_t>(v + 1);
    }
    const int64_t used = std::max(live->cursor_row, l->last_text) + 1;
    l->rows->resize(static_cast<size_t>(std::max(used, static_cast<int64_t>(first_row + 1))));
    if (l->last_text < 0) l->last_text = text_before;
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
            out.shown.push_back(ROW_BLANK);
            out.redraw_first = std::max(out.redraw_first, out.drawn_end - out.term_rows);
        }
        return;
    }
    if (row < out.cursor) term_move_by("A", out.cursor - row);
    if (row > out.cursor) term_move_by("B", row - out.cursor);
    out_bytes("\r", 1);
    out.cursor = row;
}

// Everything drawn stays as it is; what follows starts on a new row below.
void term_restart_below(bool erase) {
    term_goto(out.drawn_end - 1);
    out_text(erase ? "\r\n\x1b[J" : "\r\n");
    ++out.drawn_end;
    out.cursor = out.drawn_end - 1;
    out.redraw_first = out.cursor;
    out.live_base = out.cursor;
    out.shown_base = out.cursor;
    out.shown.assign(1, ROW_BLANK);
}

void term_update(bool ending) {
    const bool text = scr_text.mode == SCR_MODE_TEXT;
    term_query_size();
    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const size_t start = out.length;
    out_text("\x1b[?25l\x1b[?7l\x1b[0m");
    bool drawn = false;
    if (out.resized) {
        out.resized = 0;
        term_restart_below(true);
        drawn = true;
    }

    std::vector<std::string> rows;
    TermLiner liner{&rows, TermLine{}, false, 0, -1};
    for (const std::vector<ScrCell>& line : out.gone) liner_cells(&liner, line);
    const size_t gone_rows = rows.size();
    TermLive live{static_cast<int64_t>(gone_rows), 1};
    if (text) layout_live(&liner, &live);
    // A live row that may have left the screen and no longer reads as it
    // was drawn: all of it again below.
    for (size_t i = 0; i < rows.size() && out.live_base + static_cast<int64_t>(i) < out.redraw_first; ++i) {
        if (shown_at(out.live_base + static_cast<int64_t>(i)) != rows[i]) {
            term_restart_below(false);
            drawn = true;
            break;
        }
    }
    const int64_t end = out.live_base + static_cast<int64_t>(rows.size());
    const int64_t cursor = out.live_base + live.cursor_row;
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
        if (shown_at(t) == ROW_BLANK) continue;
        term_goto(t);
        out_text(ROW_BLANK.c_str());
        shown_at(t) = ROW_BLANK;
        drawn = true;
    }
    out.last_text = liner.last_text < 0 ? -1 : out.live_base + liner.last_text;
    // What left the screen is written for good.
    out.live_base += static_cast<int64_t>(gone_rows);
    out.gone.clear();
    out.gone_cells = 0;
    while (out.shown_base < std::min(out.live_base, out.redraw_first) && !out.shown.empty()) {
        out.shown.pop_front();
        ++out.shown_base;
    }

    const int64_t crow = std::max(cursor, out.redraw_first);
    const int16_t ccol = live.cursor_column;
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
    const int16_t last = wrapped ? scr_text.right : row_last_text_column(cells);
    gone_add_cells(cells, first, last);
    if (wrapped)
        out.log_open = 1;
    else
        gone_push_open_line();
}

}  // namespace

// ---- the UTF-8 form of a cell byte ---------------------------------------------

uint32_t scr_glyph_code_point(uint8_t ch) { return glyph_code_point(ch); }

int16_t scr_glyph_is_mark(uint8_t ch) {
    return (ch == 0xD1 || (ch >= 0xD4 && ch <= 0xDA) || (ch >= 0xE7 && ch <= 0xEE)) ? 1 : 0;
}

int16_t scr_glyph_is_blank(uint8_t ch) { return (ch <= 0x20 || ch == 0x7F) ? 1 : 0; }

size_t scr_glyph_utf8(uint8_t ch, char* dest) {
    std::memcpy(dest, glyph_table.utf8[ch], glyph_table.length[ch]);
    return glyph_table.length[ch];
}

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
    out.sgr = -1;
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
    const bool join = rows_join();
    for (int16_t r = 1; r <= last_text; ++r) {
        const ScrCell* cells = scr_text.cells[r - 1];
        const bool goes_on = join && r < SCR_TEXT_ROWS && scr_text.row_continues[r - 1] != 0;
        gone_add_cells(cells, 1, goes_on ? SCR_COLUMNS : row_last_text_column(cells));
        if (!goes_on || r == last_text) gone_push_open_line();
    }
    if (!out.open_line.empty()) gone_push_open_line();
}

void scr_out_row_leaves(int16_t row) {
    if (out.kind != SCR_OUT_TERMINAL || scr_text.mode != SCR_MODE_TEXT) return;
    // Only the whole screen's top row has a place in the terminal's history:
    // a narrower window scrolls in place, as on DOS.
    if (row != 1 || !rows_join()) return;
    if (out.gone_cells > GONE_CELLS_LIMIT) out_update();
    const ScrCell* cells = scr_text.cells[0];
    const bool goes_on = scr_text.row_continues[0] != 0;
    gone_add_cells(cells, 1, goes_on ? SCR_COLUMNS : row_last_text_column(cells));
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
    out_update();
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
