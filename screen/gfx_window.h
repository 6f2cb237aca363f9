// Inside the screen services: the window that shows the graphics
// framebuffer (screen/gfx_window.cpp), below the framebuffer
// (screen/gfx_framebuffer.cpp) and the console's cells (screen/gfx_cells.cpp).
//
// The window has a thread of its own, which alone calls SDL's video
// functions.  The program hands it whole frames (640x480 palette indices
// and the colour of index 0) and reads the keys typed into it; it never
// waits for the display.  Nothing here knows what a frame shows.
#pragma once

#include <atomic>
#include <cstdint>

// Starts the window thread on a display that shows windows and waits until
// the display is known to be there (the window itself is still being made
// while the program goes on).  Returns false when there is none or SDL2
// cannot be loaded; nothing stays open then.  Call it with no window open.
bool gfx_window_open();
// Closes the window and ends its thread; without a window, leaves SDL's
// video as it found it.
void gfx_window_close();
// True from a successful gfx_window_open to gfx_window_close.
bool gfx_window_is_open();

// Copies the frame for the window thread to show: at once when urgent
// (the program is about to wait or end), else within a frame interval.
// Does nothing without a window.
void gfx_window_hand_over(const uint8_t* pixels, uint32_t background, bool urgent);
// True when the window thread would show a frame handed over now: a
// counter changing faster than about 30 times a second is read by nobody.
extern std::atomic<bool> gfx_window_due;
inline bool gfx_window_frame_due() { return gfx_window_due.load(std::memory_order_relaxed); }

// Waits for a key typed into the window, or for the window to close or a
// break.  Returns the key (ASCII, 0 for keys without one), or -1.  Keys
// typed before wait in a buffer of 15, as in DOS's, and are read first.
int16_t gfx_window_wait_key();
// Drops the keys typed into the window so far.
void gfx_window_flush_keys();

// Writes a frame in the palette it would be shown in to a BMP file at a
// Linux path; works with or without a window.  Returns 0, or -1 when the
// file could not be written or SDL2 cannot be loaded.
int16_t gfx_window_save_image(const uint8_t* pixels, uint32_t background, const char* linux_path);
