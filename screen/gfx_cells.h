// Inside the screen services: console text in graphics mode, laid out in
// 8x16 cells with Thai marks over the letter before them
// (screen/gfx_cells.cpp).  The text side paints cells through
// scr_gfx_paint_cell, scr_gfx_clear_cells and scr_gfx_scroll_up
// (screen/screen_internal.h); the calls here are the mode's.
#pragma once

// Reads the console's glyphs the first time it is asked.  Returns false
// when the VGA font cannot be used: console text cannot be shown.
bool gfx_cells_ready();
// Every cell a blank that the framebuffer shows as painted, no row laid
// out: the console's state over a cleared framebuffer.
void gfx_cells_reset();
