// Graphics mode: until the SDL2 window is in, no display can show mode 18,
// so setting it fails and the program stays in text mode.
#include "screen/screen.h"
#include "screen/screen_internal.h"

int16_t scr_gfx_open() { return 0; }
void scr_gfx_close() {}
void scr_gfx_set_background(uint32_t) {}
void scr_gfx_paint_cell(int16_t, int16_t, uint8_t, uint8_t) {}
void scr_gfx_clear_cells(int16_t, int16_t, int16_t, int16_t) {}
void scr_gfx_scroll_up(int16_t, int16_t, int16_t, int16_t) {}
void scr_gfx_put_pixel(int16_t, int16_t, uint8_t) {}
void scr_gfx_changed() {}
void scr_gfx_present() {}
int16_t scr_gfx_wait_key() { return -1; }
void scr_set_colour(int16_t) {}
void scr_rectangle(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void scr_move_to(int16_t, int16_t) {}
void scr_line_to(int16_t, int16_t) {}
uint8_t scr_read_pixel(int16_t, int16_t) { return 0; }
