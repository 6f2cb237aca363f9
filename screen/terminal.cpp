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
// Terminal.  The first update clears the terminal (SGR 0, ESC[H, ESC[2J);
// from then on the virtual rows are laid out from terminal row 1 down.  A
// logical line that wrapped off a row's last column onto the next row
// (the text side marks such rows) is laid out as one line, and every line
// wraps at the terminal's own edge: a terminal narrower than 80 columns
// shows a long line on more rows, a wider one shows a line the virtual
// screen wrapped at 80 on one row, and no character is ever cut off.  A
// terminal taller than the layout keeps its lower rows blank; a shorter
// one shows as many rows as it has, scrolled so that the cursor's row is
// in view (at the end: so that the last text row is).  Line wrap is off
// while we draw, so the terminal never wraps on its own.  Each update lays
// the rows out afresh, compares each terminal row with what it shows
// already and redraws only the rows that differ, ending with SGR 0, line
// wrap on and the cursor shown at the virtual cursor's place, so that even
// a killed program leaves a usable terminal.  The alternate screen is not
// used: what the program wrote stays in the terminal after it ends.
//
// Colours: DOS colour index c is ANSI colour (c with bits 0 and 2 swapped),
// sent as SGR 30..37 for 0..7 and 90..97 for 8..15; cells have no
// background (the terminal's own shows, as black does on DOS).  NO_COLOR
// leaves every colour out.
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
#include <cstring>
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

struct ScrOutState {
    int fd;
    int16_t kind;
    int16_t colours;
    int16_t failed;  // a write failed: the display is given up, the run goes on
    int16_t updated_once;
    uint32_t last_update_ms;
    size_t length;
    char buffer[OUT_BUFFER_SIZE];

    // Terminal only.
    int16_t clear_pending;  // the next update starts by clearing
    int16_t shown_valid;    // 0 until the terminal has been cleared once
    int16_t term_rows, term_columns;
    int16_t offset;       // layout rows above terminal row 1
    int16_t sgr;          // colour in effect while drawing, -1 the default
    int16_t cursor_row, cursor_column;  // where the last update left the cursor
    int16_t last_text_row;  // terminal row of the last shown text, 0 for none
    std::vector<std::string> shown;  // what each terminal row shows, as drawn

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

void term_move(int16_t row, int16_t column) {
    out_text("\x1b[");
    out_number(static_cast<unsigned>(row));
    out_bytes(";", 1);
    out_number(static_cast<unsigned>(column));
    out_bytes("H", 1);
}

void term_reset_colour() {
    if (out.sgr != -1) out_text("\x1b[0m");
    out.sgr = -1;
}

void term_query_size() {
    winsize ws{};
    int16_t rows = 24, columns = 80;  // what a terminal that will not say is taken to be
    if (ioctl(out.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = static_cast<int16_t>(ws.ws_row > 1000 ? 1000 : ws.ws_row);
        columns = static_cast<int16_t>(ws.ws_col > 1000 ? 1000 : ws.ws_col);
    }
    if (rows != out.term_rows || columns != out.term_columns) {
        // A resized terminal has moved or lost what it showed: draw it anew.
        out.term_rows = rows;
        out.term_columns = columns;
        out.clear_pending = 1;
    }
}

// ---- the layout: the virtual rows as the terminal's rows -------------------

struct TermLayout {
    std::vector<std::string> rows;  // each drawn whole: glyphs, colours, erase
    int16_t cursor_row, cursor_column;  // 1-based, in the layout
    int16_t last_text_row;              // 0 when no row holds text
};

struct TermLine {
    std::string text;
    int16_t width;  // terminal columns taken
    int16_t sgr;    // colour in effect at its end, -1 the default
    bool has_text;
};

void line_colour(TermLine* line, uint8_t colour) {
    if (!out.colours || line->sgr == colour) return;
    const unsigned c = colour & 0x0F;
    const unsigned ansi = (c & 0x0A) | ((c & 1) << 2) | ((c & 4) >> 2);
    line->text += "\x1b[";
    line->text += std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
    line->text += "m";
    line->sgr = colour;
}

void line_end(TermLayout* layout, TermLine* line) {
    if (line->sgr != -1) line->text += "\x1b[0m";
    // With line wrap off the cursor stays on the last column after writing
    // it, where an erase would take that column away.
    if (line->width < out.term_columns) line->text += "\x1b[K";
    layout->rows.push_back(line->text);
    if (line->has_text) layout->last_text_row = static_cast<int16_t>(layout->rows.size());
    *line = TermLine{std::string(), 0, -1, false};
}

// Lays out the virtual rows first..last (one logical line) at the
// terminal's width.
void layout_line(TermLayout* layout, int16_t first, int16_t last) {
    const int16_t width = out.term_columns;
    TermLine line{std::string(), 0, -1, false};
    bool base = false;     // a letter stands before us in this word
    int32_t placed = 0;    // columns of the logical line laid out so far
    int32_t cursor = -1;   // the cursor's column in the line, when it is on it
    for (int16_t v = first; v <= last; ++v) {
        const ScrCell* cells = scr_text.cells[v - 1];
        const bool goes_on = v < last;
        const int16_t end = goes_on ? SCR_COLUMNS : row_last_text_column(cells);
        for (int16_t c = 1; c <= end || (v == scr_text.row && c <= scr_text.column); ++c) {
            if (v == scr_text.row && c == scr_text.column) cursor = placed;
            if (c > end) {
                ++placed;  // blanks the cursor stands behind
                continue;
            }
            const uint8_t ch = cells[c - 1].ch;
            const bool mark = scr_glyph_is_mark(ch) != 0 && base;
            if (!mark && line.width == width) line_end(layout, &line);
            if (scr_glyph_is_blank(ch)) {
                line.text += ' ';
                ++line.width;
                ++placed;
                base = false;
                continue;
            }
            line_colour(&line, cells[c - 1].colour);
            if (!mark) {
                if (scr_glyph_is_mark(ch) != 0) line.text += ' ';  // a lone mark over a space
                ++line.width;
                ++placed;
            }
            line.text.append(glyph_table.utf8[ch], glyph_table.length[ch]);
            line.has_text = true;
            base = true;
        }
    }
    const size_t start_row = layout->rows.size();
    line_end(layout, &line);
    // The line's rows so far, and rows enough for a cursor beyond its text.
    if (cursor >= 0) {
        const auto row_in_line = static_cast<size_t>(cursor / width);
        while (layout->rows.size() < start_row + row_in_line + 1) layout->rows.push_back("\x1b[K");
        layout->cursor_row = static_cast<int16_t>(start_row + row_in_line + 1);
        layout->cursor_column = static_cast<int16_t>(cursor % width + 1);
    }
}

void term_layout(TermLayout* layout) {
    layout->rows.clear();
    layout->cursor_row = 1;
    layout->cursor_column = 1;
    layout->last_text_row = 0;
    // Rows are joined only where a wrap across the whole width made them
    // one line; inside a narrower window each row stands alone.
    const bool join = scr_text.left == 1 && scr_text.right == SCR_COLUMNS;
    int16_t first = 1;
    for (int16_t v = 1; v <= SCR_TEXT_ROWS; ++v) {
        if (join && v < SCR_TEXT_ROWS && scr_text.row_continues[v - 1]) continue;
        layout_line(layout, first, v);
        first = static_cast<int16_t>(v + 1);
    }
}

void term_update(bool ending) {
    if (scr_text.mode != SCR_MODE_TEXT) return;  // the window shows graphics mode
    term_query_size();
    TermLayout layout;
    term_layout(&layout);
    const auto total = static_cast<int16_t>(layout.rows.size());
    const int16_t count = out.term_rows < total ? out.term_rows : total;
    // Keep the cursor's row in view (at the end, the last text row).
    int16_t want = layout.cursor_row;
    if (ending && layout.last_text_row > want) want = layout.last_text_row;
    int16_t offset = out.offset;
    if (want > offset + count) offset = static_cast<int16_t>(want - count);
    if (!ending && want <= offset) offset = static_cast<int16_t>(want - 1);
    if (offset > total - count) offset = static_cast<int16_t>(total - count);
    if (offset < 0) offset = 0;

    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const size_t start = out.length;
    out_text("\x1b[?25l\x1b[?7l\x1b[0m");
    out.sgr = -1;
    bool drawn = false;
    if (out.clear_pending || !out.shown_valid || out.shown.size() != static_cast<size_t>(out.term_rows)) {
        out_text("\x1b[H\x1b[2J");
        out.shown.assign(static_cast<size_t>(out.term_rows), std::string("\x1b[K"));
        out.clear_pending = 0;
        out.shown_valid = 1;
        drawn = true;
    }
    out.offset = offset;
    for (int16_t t = 1; t <= count; ++t) {
        const std::string& row = layout.rows[static_cast<size_t>(offset + t - 1)];
        std::string& shown = out.shown[static_cast<size_t>(t - 1)];
        if (shown == row) continue;
        if (out.length + row.size() + 16 > OUT_BUFFER_SIZE) out_write_now();
        term_move(t, 1);
        out_bytes(row.data(), row.size());
        shown = row;
        drawn = true;
    }
    out.last_text_row = static_cast<int16_t>(layout.last_text_row - offset);
    if (out.last_text_row < 0 || out.last_text_row > count) out.last_text_row = 0;
    int16_t crow = static_cast<int16_t>(layout.cursor_row - offset);
    if (crow < 1) crow = 1;
    if (crow > count) crow = count;
    const int16_t ccol = layout.cursor_column;
    if (!drawn && crow == out.cursor_row && ccol == out.cursor_column) {
        out.length = start;  // nothing changed on the terminal
        return;
    }
    term_reset_colour();
    term_move(crow, ccol);
    out.cursor_row = crow;
    out.cursor_column = ccol;
    out_text("\x1b[?7h\x1b[?25h");
}

void term_finish() {
    term_update(true);
    out_text("\x1b[0m");
    if (out.shown_valid) {
        if (out.last_text_row == 0) {
            term_move(1, 1);
        } else {
            // CR LF rather than a move: below a full terminal it scrolls.
            term_move(out.last_text_row, 1);
            out_text("\r\n");
        }
    }
    out_text("\x1b[?7h\x1b[?25h");
}

void out_update() {
    if (out.kind == SCR_OUT_TERMINAL) term_update(false);
    out_write_now();
    out.last_update_ms = dos_clock_ms();
    out.updated_once = 1;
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
    out.clear_pending = 1;
    out.shown_valid = 0;
    out.term_rows = 0;
    out.term_columns = 0;
    out.offset = 0;
    out.sgr = -1;
    out.cursor_row = 0;
    out.cursor_column = 0;
    out.last_text_row = 0;
    out.shown.clear();
    out.plain_open = 0;
}

int16_t scr_out_kind() { return out.kind; }

void scr_out_cleared() { out.clear_pending = 1; }

void scr_out_line(int16_t row) {
    if (out.kind == SCR_OUT_PLAIN) plain_line(row, false);
}

void scr_out_line_wrapped(int16_t row) {
    if (out.kind == SCR_OUT_PLAIN) plain_line(row, true);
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
