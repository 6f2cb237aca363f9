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
// from then on virtual row r is drawn on terminal row r, from the top.  A
// terminal taller than the screen keeps its lower rows blank; a shorter one
// shows as many rows as it has, scrolled so that the cursor's row is in
// view (at the end: so that the last text row is).  A narrower terminal
// shows the columns it has; line wrap is off while we draw so nothing
// spills.  Each update compares every shown row with what the terminal
// shows already and redraws only the rows that differ, ending with SGR 0,
// line wrap on and the cursor shown at the virtual cursor, so that even a
// killed program leaves a usable terminal.  The alternate screen is not
// used: what the program wrote stays in the terminal after it ends.
//
// Colours: DOS colour index c is ANSI colour (c with bits 0 and 2 swapped),
// sent as SGR 30..37 for 0..7 and 90..97 for 8..15; cells have no
// background (the terminal's own shows, as black does on DOS).  NO_COLOR
// leaves every colour out.
//
// Thai marks: the upper and lower vowels and tone marks take a cell each in
// the virtual screen but no column in a terminal, where they combine with
// the letter before them.  A row is drawn left to right with its marks
// combined, so Thai words read as Thai; the terminal's cursor then falls
// behind the virtual column by one for each mark, and at each blank cell it
// is brought back level with spaces.  A word with marks thus shows a little
// shorter, followed by a wider gap, and every word after a blank starts at
// its own virtual column.  A mark with no letter before it in its word is
// drawn over a space, taking a column.
//
// Plain.  No escape sequences and no clearing: each line the text side
// hands over (screen/text.cpp says when) is written once, trailing blanks
// trimmed, in UTF-8, ending with "\n".
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    int16_t offset;       // virtual rows above terminal row 1
    int16_t shown_count;  // terminal rows that show virtual rows
    int16_t sgr;          // colour in effect while drawing, -1 the default
    int16_t cursor_row, cursor_column;  // where the last update left the cursor
    ScrCell shown[SCR_TEXT_ROWS][SCR_COLUMNS];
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

void plain_line(int16_t row) {
    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const ScrCell* cells = scr_text.cells[row - 1];
    const int16_t last = row_last_text_column(cells);
    for (int16_t c = 1; c <= last; ++c) out_glyph(cells[c - 1].ch);
    out_bytes("\n", 1);
}

// ---- terminal --------------------------------------------------------------------

void term_move(int16_t row, int16_t column) {
    out_text("\x1b[");
    out_number(static_cast<unsigned>(row));
    out_bytes(";", 1);
    out_number(static_cast<unsigned>(column));
    out_bytes("H", 1);
}

void term_colour(uint8_t colour) {
    if (!out.colours || out.sgr == colour) return;
    const unsigned c = colour & 0x0F;
    const unsigned ansi = (c & 0x0A) | ((c & 1) << 2) | ((c & 4) >> 2);
    out_text("\x1b[");
    out_number(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
    out_bytes("m", 1);
    out.sgr = colour;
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

// Draws virtual row vrow (1-based) on terminal row trow, whole.
void term_draw_row(int16_t trow, int16_t vrow) {
    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const ScrCell* cells = scr_text.cells[vrow - 1];
    const int16_t width = out.term_columns < SCR_COLUMNS ? out.term_columns : SCR_COLUMNS;
    int16_t last = row_last_text_column(cells);
    if (last > width) last = width;
    term_move(trow, 1);
    int16_t at = 1;  // the terminal's column
    bool base = false;  // a letter stands before us in this word
    for (int16_t v = 1; v <= last; ++v) {
        const uint8_t ch = cells[v - 1].ch;
        if (scr_glyph_is_blank(ch)) {
            while (at <= v) {
                out_bytes(" ", 1);
                ++at;
            }
            base = false;
            continue;
        }
        term_colour(cells[v - 1].colour);
        if (scr_glyph_is_mark(ch)) {
            if (!base) {
                out_bytes(" ", 1);
                ++at;
                base = true;
            }
            out_glyph(ch);
        } else {
            out_glyph(ch);
            ++at;
            base = true;
        }
    }
    // With line wrap off the cursor stays on the last column after writing
    // it, where an erase would take that column away.
    if (at <= width) {
        term_reset_colour();
        out_text("\x1b[K");
    }
}

int16_t grid_last_text_row() {
    for (int16_t r = SCR_TEXT_ROWS; r >= 1; --r)
        if (!scr_text_row_blank(r)) return r;
    return 0;
}

void term_update(bool ending) {
    if (scr_text.mode != SCR_MODE_TEXT) return;  // the window shows graphics mode
    term_query_size();
    const int16_t count = out.term_rows < SCR_TEXT_ROWS ? out.term_rows : SCR_TEXT_ROWS;
    // Keep the cursor's row in view (at the end, the last text row).
    int16_t want = scr_text.row;
    if (ending) {
        const int16_t last = grid_last_text_row();
        if (last > want) want = last;
    }
    int16_t offset = out.offset;
    if (want > offset + count) offset = static_cast<int16_t>(want - count);
    if (!ending && want <= offset) offset = static_cast<int16_t>(want - 1);
    if (offset > SCR_TEXT_ROWS - count) offset = static_cast<int16_t>(SCR_TEXT_ROWS - count);
    if (offset < 0) offset = 0;

    if (out.length + OUT_ROW_RESERVE > OUT_BUFFER_SIZE) out_write_now();
    const size_t start = out.length;
    out_text("\x1b[?25l\x1b[?7l\x1b[0m");
    out.sgr = -1;
    bool drawn = false;
    if (out.clear_pending || !out.shown_valid) {
        out_text("\x1b[H\x1b[2J");
        for (auto& row : out.shown)
            for (auto& c : row) c = ScrCell{0x20, 7};
        out.clear_pending = 0;
        out.shown_valid = 1;
        drawn = true;
    }
    out.offset = offset;
    out.shown_count = count;
    for (int16_t t = 1; t <= count; ++t) {
        const int16_t v = static_cast<int16_t>(offset + t);
        if (std::memcmp(out.shown[t - 1], scr_text.cells[v - 1], sizeof out.shown[0]) == 0)
            continue;
        term_draw_row(t, v);
        std::memcpy(out.shown[t - 1], scr_text.cells[v - 1], sizeof out.shown[0]);
        drawn = true;
    }
    // At the end the last text row wins the view over the cursor's row.
    int16_t crow = static_cast<int16_t>(scr_text.row - offset);
    if (crow < 1) crow = 1;
    if (crow > count) crow = count;
    const int16_t ccol =
        scr_text.column < out.term_columns ? scr_text.column : out.term_columns;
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
        int16_t last = 0;
        for (int16_t t = out.shown_count; t >= 1 && last == 0; --t)
            if (row_last_text_column(out.shown[t - 1]) > 0) last = t;
        if (last == 0) {
            term_move(1, 1);
        } else {
            // CR LF rather than a move: below a full terminal it scrolls.
            term_move(last, 1);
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
    out.shown_count = 0;
    out.sgr = -1;
    out.cursor_row = 0;
    out.cursor_column = 0;
}

int16_t scr_out_kind() { return out.kind; }

void scr_out_cleared() { out.clear_pending = 1; }

void scr_out_line(int16_t row) {
    if (out.kind == SCR_OUT_PLAIN) plain_line(row);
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
    if (out.kind != SCR_OUT_NONE) out_write_now();
    out.kind = SCR_OUT_NONE;
}
