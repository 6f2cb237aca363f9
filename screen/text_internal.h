// Inside the screen services: the virtual text screen that screen/text.cpp
// keeps, and the back ends (screen/terminal.cpp) that show it.
//
// The virtual screen is the one truth about the console: a grid of cells
// (a byte and a colour), the cursor and the text window, all absolute and
// 1-based here.  In mode 3 the grid is 80x25; in mode 18 it is 80x30 and
// also painted into the framebuffer.  The back ends only read it.
//
// Families:
//   scr_text_*   the virtual screen's own bookkeeping        (text.cpp)
//   scr_out_*    the back end: terminal, plain or none       (terminal.cpp)
//   scr_rows_*   lines laid out in a terminal's rows         (terminal_rows.cpp)
//   scr_glyph_*  how one cell byte is shown as UTF-8         (terminal_rows.cpp)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"

struct ScrCell {
    uint8_t ch;
    uint8_t colour;  // 0..15
};

struct ScrTextScreen {
    int16_t mode;  // SCR_MODE_TEXT or SCR_MODE_GRAPHICS
    int16_t rows;  // SCR_TEXT_ROWS or SCR_GRAPHICS_ROWS
    // The text window, absolute 1-based, both ends included.
    int16_t top, left, bottom, right;
    // The cursor, absolute 1-based, always inside the window.
    int16_t row, column;
    uint8_t colour;  // colour of later text
    ScrCell cells[SCR_GRAPHICS_ROWS][SCR_COLUMNS];
    // A row is pending from the moment it is written (or reached by a line
    // break) until the plain back end has written it out as a line.
    uint8_t row_pending[SCR_GRAPHICS_ROWS];
    // 1 when text wrapped off the row's last column onto the next row, so
    // both rows hold one logical line (the back ends show it as one).
    uint8_t row_continues[SCR_GRAPHICS_ROWS];
};

// The process-wide virtual screen.
extern ScrTextScreen scr_text;

// scr_start on a given file descriptor and back end: what scr_start does
// with standard output, and what tests use to watch a back end at work.
void scr_text_start_on(int fd, int16_t kind, int16_t colours);

// 1 when every cell of the absolute row (1-based) shows as blank.
int16_t scr_text_row_blank(int16_t row);

// ---- back ends ---------------------------------------------------------------
constexpr int16_t SCR_OUT_NONE = 0;      // shows nothing (tests of the grid)
constexpr int16_t SCR_OUT_PLAIN = 1;     // complete lines, no escape sequences
constexpr int16_t SCR_OUT_TERMINAL = 2;  // the grid drawn with ECMA-48

// Starts the back end on the file descriptor.  colours 0 leaves every
// colour out (NO_COLOR); the terminal back end ignores it otherwise.
void scr_out_start(int fd, int16_t kind, int16_t colours);
int16_t scr_out_kind();
// The whole grid is about to be blanked (scr_clear, a mode change): what it
// holds is the transcript's, which the terminal keeps above its later text.
void scr_out_clearing();
// The absolute row (1-based) is about to scroll out of the top of the text
// window: on a terminal, a row leaving the top of the whole screen goes on
// into the terminal's history.
void scr_out_row_leaves(int16_t row);
// The plain back end writes the absolute row (1-based) as one line.
void scr_out_line(int16_t row);
// The row is full and its line goes on in the next row: the plain back end
// writes it whole without ending the line.
void scr_out_line_wrapped(int16_t row);
// Something may have changed: updates the display when the last update is
// old enough (about 30 a second), else leaves it for later.
void scr_out_changed();
// Updates the display now.
void scr_out_flush();
// The last update: the cursor below the last text, colours reset, the
// cursor shown.  The back end then shows nothing more.
void scr_out_finish();

// ---- lines in a terminal's rows (screen/terminal_rows.cpp) ----------------------
// Rows of a terminal `width` columns wide, each drawn whole from column 1:
// its glyphs, their colours (none when colours is 0), SGR 0 after a colour,
// and an erase of the rest of the row, SCR_ROW_BLANK, when it is shorter.
// A logical line takes as many rows as its columns need; Thai marks take
// none.  Light grey (7) is the terminal's default colour.
constexpr const char* SCR_ROW_BLANK = "\x1b[K";
struct ScrTermRows {
    std::vector<std::string> rows;
    int64_t last_text;      // index of the last row with text, -1 for none
    int64_t cursor_row;     // scr_rows_live: the index of the cursor's row
    int16_t cursor_column;  // and its column, 1-based
};
// Adds the rows of one logical line of cells.
void scr_rows_cells(ScrTermRows* out, const std::vector<ScrCell>& cells, int16_t width, int16_t colours);
// Adds the rows of the text-mode virtual screen, down to its last text or
// the cursor, whichever is lower; `before` is the part of its first line
// that already left the screen.
void scr_rows_live(ScrTermRows* out, const std::vector<ScrCell>& before, int16_t width, int16_t colours);
// The last column of the row that shows something, 0 for none.
int16_t scr_rows_last_text_column(const ScrCell* cells);
// 1 when the text window spans the whole width, where a row that wrapped
// and the next are one line.
int16_t scr_rows_join();

// ---- the UTF-8 form of a cell byte ---------------------------------------------
// 1 for the Thai vowels, tone marks and signs that a terminal draws over or
// under the letter before them, taking no column of their own (text_combines).
int16_t scr_glyph_is_mark(uint8_t ch);
// 1 when the byte shows as a blank (space or control byte).
int16_t scr_glyph_is_blank(uint8_t ch);
// Writes the UTF-8 form of the byte (1 to 3 bytes) to out, which holds at
// least 4; returns its length.  Control bytes (0x00..0x1F, 0x7F) show as a
// space, TIS-620 Thai as U+0E01..U+0E5B, bytes TIS-620 leaves undefined as
// U+FFFD.
size_t scr_glyph_utf8(uint8_t ch, char* out);
