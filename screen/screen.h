// The screen services: a colour text console with a text window, and the
// 640x480 16-colour graphics screen with lines and rectangles.
//
// Text rows and columns count from 1, relative to the text window; pixels
// count from 0 at the screen's top-left; colours are palette indices 0..15.
//
// On Linux the text screen is a virtual 80x25 screen of cells (a byte and
// a colour) in memory, shown on a terminal with ECMA-48 sequences, or
// written line by line when standard output is a pipe or a file.  Graphics
// mode is an SDL2 window showing a 640x480 indexed framebuffer.
//
// Families:
//   scr_* of the DOS console library     screen/text.cpp, screen/gfx_framebuffer.cpp
//   scr_start, scr_flush, scr_finish, scr_wait_key   the Linux side
//   scr_read_cell, scr_read_pixel, scr_mode          what tests read
//
// The room: this header is its public face; screen_internal.h is where the
// text console hands graphics work to the framebuffer and the window
// (graphics.cpp's header says which file holds what).  Only gfx_window.cpp
// calls SDL's video, through the table library_calls.cpp loads at run
// time.  The text console and its terminal rows may be
// changed without reading the graphics files; the screen tests read the
// cells and pixels back and must pass as they are.
#pragma once

#include <cstdint>

constexpr int16_t SCR_MODE_TEXT = 3;       // 80x25 colour text
constexpr int16_t SCR_MODE_GRAPHICS = 18;  // 640x480, 16 colours, 80x30 cells of 8x16
constexpr int16_t SCR_COLUMNS = 80;
constexpr int16_t SCR_TEXT_ROWS = 25;
constexpr int16_t SCR_GRAPHICS_ROWS = 30;
constexpr int16_t SCR_WIDTH = 640;
constexpr int16_t SCR_HEIGHT = 480;
constexpr int16_t SCR_FILL = 3;     // scr_rectangle: paint the whole rectangle
constexpr int16_t SCR_OUTLINE = 2;  // scr_rectangle: its border only

struct ScrTextPosition {
    int16_t row;     // 1-based, within the text window
    int16_t column;  // 1-based, within the text window
};

// ---- the console library -------------------------------------------------
// Blanks the whole screen; the cursor goes to row 1, column 1 of the window.
void scr_clear();
// 18 or 3.  Clears the screen, the window becomes the whole screen, colour
// 15 (mode 18) or 7 (mode 3), background 0.  Returns the number of text
// rows (30 or 25), or 0 when the mode cannot be set (the old mode stays).
int16_t scr_set_video_mode(int16_t mode);
// Confines text output; values beyond the screen are clamped to it.
void scr_set_text_window(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Graphics: RGB 0x00BBGGRR, 0..63 per component, shown by palette index 0.
void scr_set_background(int32_t colour);
void scr_set_text_colour(int16_t colour);
// Writes at the cursor: "\n" to column 1 of the next row, "\r" to column 1;
// other bytes are characters; the window scrolls up below its bottom row.
void scr_out_text(const char* text);
ScrTextPosition scr_get_text_position();
// Values outside the window are clamped into it (column 0 gives column 1).
void scr_set_text_position(int16_t row, int16_t column);
// Drawing colour, pen, lines and rectangles (graphics mode only).
void scr_set_colour(int16_t colour);
void scr_rectangle(int16_t fill, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void scr_move_to(int16_t x, int16_t y);
void scr_line_to(int16_t x, int16_t y);

// ---- the Linux side --------------------------------------------------------
// Picks the back end (terminal when standard output is one, else plain) and
// starts in mode 3.  Call once before any other scr_ call.
void scr_start();
// Shows every pending change now (the program is about to wait or end).
void scr_flush();
// Leaves the display as it was found apart from the text written: window
// closed, colours reset, cursor shown, the shell's prompt below our text.
// Safe to call more than once.
void scr_finish();
// Shows pending changes, then waits for one key without echo: a key in the
// window in graphics mode (or the window being closed), the terminal
// otherwise.  Keys typed before the call are dropped, so that a prompt
// shown before it waits.  Returns the key, or -1 (no input, window
// closed, a break).
int16_t scr_wait_key();

// ---- what tests read ---------------------------------------------------------
// The current mode, SCR_MODE_TEXT or SCR_MODE_GRAPHICS.
int16_t scr_mode();
// The cell at absolute row and column (1-based, not window-relative) of the
// virtual text screen.
void scr_read_cell(int16_t row, int16_t column, uint8_t* ch, uint8_t* colour);
// The palette index at pixel (x, y) of the graphics framebuffer.
uint8_t scr_read_pixel(int16_t x, int16_t y);
