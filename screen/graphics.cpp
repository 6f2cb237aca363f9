// Graphics mode on Linux: the 640x480 16-colour screen, shown in an SDL2
// window.  Three floors, each a file with its header:
//
//   | File                       | Holds                                       | Calls down to |
//   |----------------------------|---------------------------------------------|---------------|
//   | screen/gfx_cells.cpp       | console text in 8x16 cells, the Thai layout | framebuffer   |
//   | screen/gfx_framebuffer.cpp | pixels, lines, rectangles; frames handed on | window        |
//   | screen/gfx_window.cpp      | the window's thread, its frames, its keys   | SDL (dlopen)  |
//
// This file opens and closes the mode over the three and waits for keys in
// it.  The text side (screen/text.cpp) and the Thai font (screen/font.cpp)
// draw through screen/screen_internal.h and screen/screen.h; a change to the
// window (how frames are paced, which drivers count as a display) stays in
// gfx_window.cpp, a change to how Thai is laid out in gfx_cells.cpp.
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include "screen/gfx_cells.h"
#include "screen/gfx_framebuffer.h"
#include "screen/gfx_window.h"
#include "screen/library_calls.h"

int16_t scr_gfx_open() {
    if (gfx_window_is_open()) scr_gfx_close();
    // Without SDL there is no window to be had, as without a display.
    if (!scr_sdl_load()) return 0;
    if (!gfx_cells_ready()) return 0;  // console text could not be shown
    if (!gfx_window_open()) return 0;
    gfx_framebuffer_reset();
    gfx_cells_reset();
    scr_gfx_present();
    return 1;
}

void scr_gfx_close() { gfx_window_close(); }

void scr_gfx_flush_keys() { gfx_window_flush_keys(); }

int16_t scr_gfx_wait_key() {
    if (!gfx_window_is_open()) return -1;
    scr_gfx_present();
    return gfx_window_wait_key();
}
