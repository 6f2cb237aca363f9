// The text console: the virtual text screen, its window and cursor, and the
// Linux side's start, flush, finish and key wait.
//
// Every operation changes the grid in scr_text first and then tells the
// back end (screen/terminal.cpp) that something changed; in graphics mode
// the cells are also painted into the framebuffer through screen_internal.h.
//
// Families:
//   scr_clear .. scr_set_text_position   the console library
//   scr_start, scr_flush, scr_finish, scr_wait_key, scr_mode, scr_read_cell
//   scr_text_*                            grid bookkeeping (file-local)
//
// A blank cell is a space in the current text colour (DOS blanks with the
// current attribute; the background is not modelled in text mode); in
// graphics mode a blank is a space in colour 0, as its pixels are.
//
// Mode 18 keeps the same grid, 30 rows deep, beside the framebuffer: the
// window is the display, and both back ends log the window's text as it
// stands in its columns, so a log of a framed run reads like one of a text
// run and the terminal holds the run's text when the window closes.
//
// The terminal keeps what leaves the screen: the back end is told of each
// row about to scroll out of the window and of a screen about to be
// blanked, while the cells still hold its text.
//
// Lines for the plain back end: a row becomes pending when a cell of it is
// written, or when a line break brings the cursor onto it.  It is written
// out as a line when a line break leaves it (blank rows too: the program
// asked for an empty line), when the cursor wraps off its last column, when
// the cursor is moved down off it or it scrolls out of the window while it
// holds text, and when the screen is cleared or the program ends while it
// holds text.  A row rewritten after it was written out is pending again
// and is written once more when it is left again.  A row that wrapped is
// handed over as the first part of a line that goes on in the next row, so
// a log holds each logical line whole, however long.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"
#include "screen/text_internal.h"

ScrTextScreen scr_text;

namespace {

bool text_ready = false;

bool graphics() { return scr_text.mode == SCR_MODE_GRAPHICS; }

ScrCell blank_cell() {
    return ScrCell{0x20, graphics() ? uint8_t{0} : scr_text.colour};
}

int16_t clamp16(int16_t v, int16_t lo, int16_t hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

void scr_text_paint(int16_t row, int16_t column) {
    if (graphics()) {
        const ScrCell c = scr_text.cells[row - 1][column - 1];
        scr_gfx_paint_cell(static_cast<int16_t>(row - 1), static_cast<int16_t>(column - 1), c.ch,
                           c.colour);
    }
}

// Writes every pending row that holds text, top to bottom.
void scr_text_emit_pending() {
    for (int16_t r = 1; r <= scr_text.rows; ++r) {
        if (scr_text.row_pending[r - 1] && !scr_text_row_blank(r)) scr_out_line(r);
        scr_text.row_pending[r - 1] = 0;
    }
}

void scr_text_blank_cells() {
    const ScrCell b = blank_cell();
    for (auto& row : scr_text.cells)
        for (auto& c : row) c = b;
    std::memset(scr_text.row_pending, 0, sizeof scr_text.row_pending);
    std::memset(scr_text.row_continues, 0, sizeof scr_text.row_continues);
    if (graphics())
        scr_gfx_clear_cells(0, 0, static_cast<int16_t>(scr_text.rows - 1), SCR_COLUMNS - 1);
}

// Blanks the grid and the framebuffer; the window stays as it is.  The
// back ends see the text first: it is the transcript's, not lost.
void scr_text_blank_all() {
    scr_text_emit_pending();
    scr_out_clearing();
    scr_text_blank_cells();
}

void scr_text_whole_window() {
    scr_text.top = 1;
    scr_text.left = 1;
    scr_text.bottom = scr_text.rows;
    scr_text.right = SCR_COLUMNS;
}

void scr_text_home() {
    scr_text.row = scr_text.top;
    scr_text.column = scr_text.left;
}

// The mode's fresh screen: cleared, whole window, cursor home.
void scr_text_enter_mode(int16_t mode) {
    scr_text_emit_pending();
    scr_out_clearing();
    scr_text.mode = mode;
    scr_text.rows = mode == SCR_MODE_GRAPHICS ? SCR_GRAPHICS_ROWS : SCR_TEXT_ROWS;
    scr_text.colour = mode == SCR_MODE_GRAPHICS ? 15 : 7;
    scr_text_whole_window();
    scr_text_blank_cells();
    scr_text_home();
    scr_text.row_pending[scr_text.row - 1] = 1;
}

void scr_text_ensure_ready() {
    if (text_ready) return;
    text_ready = true;
    scr_out_start(-1, SCR_OUT_NONE, 0);
    scr_text_enter_mode(SCR_MODE_TEXT);
}

// Moves the window's rows up one; the top row's text goes out first.
void scr_text_scroll_window() {
    const int16_t top = scr_text.top, bottom = scr_text.bottom;
    const int16_t left = scr_text.left, right = scr_text.right;
    scr_out_row_leaves(top);
    if (scr_text.row_pending[top - 1] && !scr_text_row_blank(top)) scr_out_line(top);
    const size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScrCell);
    for (int16_t r = top; r < bottom; ++r) {
        std::memcpy(&scr_text.cells[r - 1][left - 1], &scr_text.cells[r][left - 1], width);
        scr_text.row_pending[r - 1] = scr_text.row_pending[r];
        scr_text.row_continues[r - 1] = scr_text.row_continues[r];
    }
    const ScrCell b = blank_cell();
    for (int16_t c = left; c <= right; ++c) scr_text.cells[bottom - 1][c - 1] = b;
    scr_text.row_pending[bottom - 1] = 0;
    scr_text.row_continues[bottom - 1] = 0;
    if (graphics())
        scr_gfx_scroll_up(static_cast<int16_t>(top - 1), static_cast<int16_t>(left - 1),
                          static_cast<int16_t>(bottom - 1), static_cast<int16_t>(right - 1));
}

// Column 1 of the next row, scrolling at the bottom of the window.
void scr_text_next_line() {
    scr_text.column = scr_text.left;
    if (scr_text.row < scr_text.bottom)
        ++scr_text.row;
    else
        scr_text_scroll_window();
    scr_text.row_pending[scr_text.row - 1] = 1;
}

// The cursor jumps to new_row: moving down leaves the current row behind,
// a complete line if it holds text.
void scr_text_leave_row(int16_t new_row) {
    if (new_row <= scr_text.row) return;
    if (scr_text.row_pending[scr_text.row - 1] && !scr_text_row_blank(scr_text.row))
        scr_out_line(scr_text.row);
    scr_text.row_pending[scr_text.row - 1] = 0;
}

}  // namespace

int16_t scr_text_row_blank(int16_t row) {
    for (const ScrCell& c : scr_text.cells[row - 1])
        if (!scr_glyph_is_blank(c.ch)) return 0;
    return 1;
}

// ---- the console library ---------------------------------------------------

void scr_clear() {
    scr_text_ensure_ready();
    scr_text_blank_all();
    scr_text_home();
    scr_text.row_pending[scr_text.row - 1] = 1;
    if (graphics()) scr_gfx_changed();
    scr_out_changed();
}

int16_t scr_set_video_mode(int16_t mode) {
    scr_text_ensure_ready();
    if (mode == SCR_MODE_GRAPHICS) {
        if (!graphics() && !scr_gfx_open()) return 0;
        scr_text_enter_mode(SCR_MODE_GRAPHICS);
        scr_gfx_set_background(0);
        scr_gfx_changed();
    } else if (mode == SCR_MODE_TEXT) {
        if (graphics()) {
            // Text written in the window goes to the log before the grid
            // changes size under it.
            scr_text_emit_pending();
            scr_gfx_close();
        }
        scr_text_enter_mode(SCR_MODE_TEXT);
    } else {
        return 0;
    }
    scr_out_changed();
    return scr_text.rows;
}

void scr_set_text_window(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    scr_text_ensure_ready();
    top = clamp16(top, 1, scr_text.rows);
    bottom = clamp16(bottom, 1, scr_text.rows);
    left = clamp16(left, 1, SCR_COLUMNS);
    right = clamp16(right, 1, SCR_COLUMNS);
    // An inverted window is ignored, as the DOS console library does.
    if (top > bottom || left > right) return;
    scr_text_leave_row(top);
    scr_text.top = top;
    scr_text.left = left;
    scr_text.bottom = bottom;
    scr_text.right = right;
    scr_text_home();
    scr_out_changed();
}

void scr_set_background(int32_t colour) {
    scr_text_ensure_ready();
    if (!graphics()) return;  // text mode keeps its black background
    scr_gfx_set_background(static_cast<uint32_t>(colour));
    scr_gfx_changed();
}

void scr_set_text_colour(int16_t colour) {
    scr_text_ensure_ready();
    // Only the 16 foreground colours; DOS's blink bit has no meaning here.
    scr_text.colour = static_cast<uint8_t>(colour & 0x0F);
}

void scr_out_text(const char* text) {
    scr_text_ensure_ready();
    if (text == nullptr) return;
    bool painted = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto ch = static_cast<uint8_t>(*p);
        if (ch == '\n') {
            if (scr_text.row_pending[scr_text.row - 1]) {
                scr_out_line(scr_text.row);
                scr_text.row_pending[scr_text.row - 1] = 0;
            }
            scr_text_next_line();
            painted = painted || graphics();
        } else if (ch == '\r') {
            scr_text.column = scr_text.left;
        } else {
            scr_text.cells[scr_text.row - 1][scr_text.column - 1] = ScrCell{ch, scr_text.colour};
            scr_text.row_pending[scr_text.row - 1] = 1;
            scr_text_paint(scr_text.row, scr_text.column);
            painted = painted || graphics();
            if (scr_text.column < scr_text.right) {
                ++scr_text.column;
            } else {
                // Line wrap: the logical line goes on in the next row, and
                // the back ends show it as one line.
                scr_text.row_continues[scr_text.row - 1] = 1;
                scr_out_line_wrapped(scr_text.row);
                scr_text.row_pending[scr_text.row - 1] = 0;
                scr_text_next_line();
            }
        }
    }
    if (painted) scr_gfx_changed();
    scr_out_changed();
}

ScrTextPosition scr_get_text_position() {
    scr_text_ensure_ready();
    return ScrTextPosition{static_cast<int16_t>(scr_text.row - scr_text.top + 1),
                           static_cast<int16_t>(scr_text.column - scr_text.left + 1)};
}

void scr_set_text_position(int16_t row, int16_t column) {
    scr_text_ensure_ready();
    const int16_t height = static_cast<int16_t>(scr_text.bottom - scr_text.top + 1);
    const int16_t width = static_cast<int16_t>(scr_text.right - scr_text.left + 1);
    const auto new_row = static_cast<int16_t>(scr_text.top + clamp16(row, 1, height) - 1);
    const auto new_column = static_cast<int16_t>(scr_text.left + clamp16(column, 1, width) - 1);
    scr_text_leave_row(new_row);
    scr_text.row = new_row;
    scr_text.column = new_column;
    scr_out_changed();
}

// ---- the Linux side --------------------------------------------------------

void scr_text_start_on(int fd, int16_t kind, int16_t colours) {
    if (text_ready && graphics()) scr_gfx_close();
    text_ready = true;
    scr_text.mode = SCR_MODE_TEXT;
    // Nothing from an earlier start goes to the new back end: the grid is
    // made fresh before it starts.
    scr_out_start(-1, SCR_OUT_NONE, 0);
    scr_text_enter_mode(SCR_MODE_TEXT);
    scr_out_start(fd, kind, colours);
}

void scr_start() {
    const int16_t kind = isatty(1) ? SCR_OUT_TERMINAL : SCR_OUT_PLAIN;
    const char* no_color = std::getenv("NO_COLOR");
    const int16_t colours = (no_color != nullptr && no_color[0] != '\0') ? 0 : 1;
    scr_text_start_on(1, kind, colours);
}

void scr_flush() {
    scr_text_ensure_ready();
    if (graphics()) scr_gfx_present();
    scr_out_flush();
}

void scr_finish() {
    scr_text_ensure_ready();
    if (scr_out_kind() == SCR_OUT_NONE && !graphics()) return;
    if (graphics()) scr_gfx_close();
    // What is still pending on the screen is the end of the transcript.
    scr_text_emit_pending();
    scr_out_finish();
    if (graphics()) {
        // The window is gone; the grid keeps its size for what tests read.
        scr_text.mode = SCR_MODE_TEXT;
        scr_text.rows = SCR_TEXT_ROWS;
        scr_text_whole_window();
        scr_text.row = clamp16(scr_text.row, 1, scr_text.rows);
        scr_text.column = clamp16(scr_text.column, 1, SCR_COLUMNS);
    }
}

int16_t scr_wait_key() {
    scr_text_ensure_ready();
    scr_flush();
    // Keys typed while the run went on were not meant for this wait: it
    // waits for a key pressed from now on.  (The terminal's typed-ahead
    // keys are dropped as the keyboard is set up for the read.)
    if (graphics()) {
        scr_gfx_flush_keys();
        return scr_gfx_wait_key();
    }
    return dos_read_key();
}

// ---- what tests read -------------------------------------------------------

int16_t scr_mode() {
    scr_text_ensure_ready();
    return scr_text.mode;
}

void scr_read_cell(int16_t row, int16_t column, uint8_t* ch, uint8_t* colour) {
    scr_text_ensure_ready();
    ScrCell c{0, 0};
    if (row >= 1 && row <= scr_text.rows && column >= 1 && column <= SCR_COLUMNS)
        c = scr_text.cells[row - 1][column - 1];
    if (ch != nullptr) *ch = c.ch;
    if (colour != nullptr) *colour = c.colour;
}
