// Inside the screen services: where the text console (screen/text.cpp)
// hands graphics-mode work to the window and its framebuffer (screen/graphics.cpp
// says which file holds what).
//
// The text side owns the mode, the text window, the cursor and the text
// colour.  In graphics mode it paints and scrolls character cells through
// the calls below; cell coordinates here are absolute and 0-based
// (row 0..29, column 0..79), each cell 8x16 pixels.
#pragma once

#include <cstdint>

// Opens the window with a cleared framebuffer and the VGA palette.  Returns 1,
// or 0 when no display can show it or SDL2 cannot be loaded (nothing stays
// open then).
int16_t scr_gfx_open();
// Closes the window; the framebuffer keeps its pixels for tests.
void scr_gfx_close();
// Palette index 0 takes this colour (0x00BBGGRR, 6-bit components).
void scr_gfx_set_background(uint32_t colour);
// Paints one cell whole: the character's pixels in colour, the rest in 0.
// A Thai vowel or tone mark is drawn over the cell of the character before
// it instead, and the row's later characters close up by one cell.
void scr_gfx_paint_cell(int16_t row, int16_t column, uint8_t ch, uint8_t colour);
// Fills the cells of the rectangle of cells with colour 0.
void scr_gfx_clear_cells(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Moves the pixels of the cell rectangle up one cell row; its new bottom
// row is colour 0.  The pixel rows beside the rectangle move with it, so
// that what was drawn beside a line goes with it; their new bottom row is
// the pixel row just below the rectangle (the margin as it continues).
void scr_gfx_scroll_up(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Puts one pixel into the framebuffer (clipped to the screen).
void scr_gfx_put_pixel(int16_t x, int16_t y, uint8_t colour);
// Notes a change; the window shows it within about a 30th of a second.
void scr_gfx_changed();
// Presents the framebuffer now.
void scr_gfx_present();
// Waits for a key in the window, or for the window to close.  Returns the
// key, or -1 (window closed, a break).  Keys typed before wait in a buffer
// of 15, as in DOS's, and are read first.
int16_t scr_gfx_wait_key();
// Drops the keys typed into the window so far.
void scr_gfx_flush_keys();

// Writes the framebuffer, with the palette it is shown in, to a BMP file
// at a Linux path, for tests and for people to look at.  Works with or
// without a window.  Returns 0, or -1 when the file could not be written
// or SDL2 cannot be loaded.
int16_t scr_gfx_save_image(const char* linux_path);
