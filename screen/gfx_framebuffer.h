// Inside the screen services: the graphics framebuffer
// (screen/gfx_framebuffer.cpp), which the console's cells
// (screen/gfx_cells.cpp) and the Thai font (screen/font.cpp) draw into and
// the window (screen/gfx_window.h) shows.
//
// One byte per pixel, a palette index 0..15, in a process-wide array that
// outlives the window, so tests read what was drawn without any display.
// Beside it, one flag per 8x16 console cell says whether the cell still
// shows just what console text last painted there: any pixel drawn over a
// cell clears it, so that the console paints such a cell again.
#pragma once

#include <cstdint>

#include "screen/screen.h"

constexpr int32_t GFX_CELL_WIDTH = 8;
constexpr int32_t GFX_CELL_HEIGHT = 16;

extern uint8_t gfx_framebuffer[SCR_WIDTH * SCR_HEIGHT];
extern bool gfx_cell_intact[SCR_GRAPHICS_ROWS][SCR_COLUMNS];

// A cleared screen: every pixel 0, palette index 0 black, drawing colour
// 15, the pen at (0, 0).  The cells' flags are the console's to set.
void gfx_framebuffer_reset();
// Fills the rectangle (both corners included, clipped to the screen) with
// colour; its cells are no longer intact.
void gfx_fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour);
