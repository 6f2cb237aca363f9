// Graphics mode on Linux: the 640x480 16-colour screen as an SDL2 window.
//
// The framebuffer is one byte per pixel, a palette index 0..15, kept in a
// process-wide array that outlives the window, so tests read what was drawn
// without any display.  The window shows it scaled by a whole factor: SDL has
// no indexed textures, so an 8-bit surface over the framebuffer (with the
// VGA palette) is blitted to a 32-bit surface and streamed into a texture.
//
// Families:
//   scr_gfx_open, scr_gfx_close          the window (these files' own state)
//   scr_gfx_paint_cell .. scroll_up      console text cells, 8x16
//   scr_gfx_put_pixel, scr_set_colour, scr_rectangle, scr_move_to,
//   scr_line_to                          drawing into the framebuffer
//   scr_gfx_changed, scr_gfx_present     showing the framebuffer
//   scr_gfx_wait_key, scr_gfx_flush_keys keys typed into the window
//   scr_gfx_save_image, scr_read_pixel   what tests read
//
// Console text takes its glyphs from screen/console_glyphs.cpp: the VGA
// font for ASCII, a Thai bitmap font for TIS-620 Thai.  A Thai vowel or tone
// mark is drawn over the cell of the letter before it, as the Thai font
// drawing places them, and takes no cell of its own: a row holding marks is
// laid out again, from its first painted cell, whenever one of its cells
// changes.  What each cell shows is kept beside the framebuffer, so a cell
// written again with what it holds (most digits of a running count) costs
// nothing; drawing over a cell with pixels forgets what it holds.
//
// The window never makes the program wait for it.  It has a thread of its
// own, which alone calls SDL's video functions: it opens the window, takes
// the user's keys and shows frames.  The program draws into the
// framebuffer; about 30 times a second, when it changes something, it
// copies the framebuffer for the window thread to show, and at once when
// it is about to wait or end.  A slow display (Xvfb's software GL) thus
// shows fewer frames, never a slower run.
//
// SDL is opened at run time (screen/library_calls.h), the first time a
// window is asked for: a run that never opens one never loads it.
//
// The window counts as shown only on a real display: Debian's SDL falls back
// quietly to its invisible "offscreen" video driver where there is none, so
// unless SDL_VIDEODRIVER names a driver only the visible ones are tried, and
// "offscreen", "dummy" and "evdev" (dummy with evdev input) count as no
// display.  Tests name "dummy" to have a window without a display.
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include "dos/dos.h"
#include "screen/console_glyphs.h"
#include "screen/gfx_font.h"
#include "screen/library_calls.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int32_t kWidth = SCR_WIDTH;
constexpr int32_t kHeight = SCR_HEIGHT;
constexpr int32_t kCellWidth = 8;
constexpr int32_t kCellHeight = 16;
constexpr int32_t kCellRows = SCR_GRAPHICS_ROWS;
constexpr int32_t kCellColumns = SCR_COLUMNS;

// At most about 30 frames a second: a counter changing faster is read by
// nobody, and each frame costs a copy, a conversion and an upload.
constexpr uint64_t kFrameIntervalUs = 33000;
constexpr int kFrameIntervalMs = 33;
// How long one wait for a key lasts before a pending break is looked at.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// The VGA palette of the 640x480 mode as 6-bit DAC values (R, G, B).
constexpr uint8_t kVgaDac[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
    {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
    {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
    {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F},
};

// The DOS keyboard buffer holds 15 keys; keys beyond that were lost there too.
constexpr int kKeyBufferSize = 16;

// What a cell of console text shows, as last painted.
struct CellShown {
    uint8_t ch;
    uint8_t colour;
    bool known;  // false once pixels were drawn over the cell
};

// The cells of one row that console text has painted since the row was
// cleared: a row with marks is laid out again over this span, which lies
// inside the text window it was written in.
struct RowSpan {
    int16_t first;  // -1: none
    int16_t last;
    int16_t marks;  // mark bytes among the row's cells
    // How far the pixels show the span laid out: its cells up to laid
    // (-1: not laid out), the next base going to cell at; whether a base
    // came last.  A character written just after the span's end is then
    // placed alone, as a whole layout would place it.
    int16_t laid;
    int16_t at;
    bool after_base;
};
constexpr RowSpan kNoSpan = RowSpan{-1, -1, 0, -1, 0, false};

// Only the window thread touches these.
struct WindowParts {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Surface* indexed;  // 8 bits a pixel, over shown
    SDL_Surface* rgb;      // 32 bits a pixel, the texture's source
    uint8_t shown[kWidth * kHeight];  // the frame on show
    uint32_t shown_background;
};

// Between the program and the window thread, under gfx_lock.
struct Handover {
    int open_state;  // 0 while opening, 1 open, -1 it could not open
    bool quit;       // the window thread is to close the window and end
    bool fresh;      // frame holds a frame not yet shown
    bool urgent;     // show it now: the program waits or ends
    uint8_t frame[kWidth * kHeight];
    uint32_t background;
    bool closed;     // the user closed the window
    int16_t keys[kKeyBufferSize];
    int key_count;
};

uint8_t gfx_framebuffer[kWidth * kHeight];
uint32_t gfx_background;  // 0x00BBGGRR, 6-bit components
uint8_t gfx_colour = 15;
int32_t gfx_pen_x;
int32_t gfx_pen_y;
bool gfx_glyphs_tried;
ScrConsoleGlyphs gfx_glyphs;
CellShown gfx_cells[kCellRows][kCellColumns];
RowSpan gfx_rows[kCellRows];

bool gfx_open;               // the program's view: a window thread runs
bool gfx_dirty;              // changed since the last frame handed over
// A plain thread handle: nothing runs at exit for it, should the program
// end without closing the window.
pthread_t gfx_thread;
std::mutex gfx_lock;
std::condition_variable gfx_signal;  // open_state, keys and closed changed
std::atomic<bool> gfx_frame_due;     // the window thread would show a frame now
uint32_t gfx_wake_event;             // an SDL user event that wakes the window thread
Handover gfx_handover;
WindowParts gfx_parts;

// Each glyph row byte as eight pixel masks, leftmost first.
struct RowMasks {
    uint8_t m[256][8];
};
constexpr RowMasks gfx_row_masks() {
    RowMasks t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) t.m[b][k] = (b & (0x80 >> k)) ? 0xFF : 0x00;
    return t;
}
constexpr RowMasks kRowMasks = gfx_row_masks();

uint8_t gfx_dac_to_8bit(uint32_t v) {
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

void gfx_palette(SDL_Color* colours, uint32_t background) {
    for (int i = 0; i < 16; ++i) {
        colours[i].r = gfx_dac_to_8bit(kVgaDac[i][0]);
        colours[i].g = gfx_dac_to_8bit(kVgaDac[i][1]);
        colours[i].b = gfx_dac_to_8bit(kVgaDac[i][2]);
        colours[i].a = 255;
    }
    colours[0].r = gfx_dac_to_8bit(background);
    colours[0].g = gfx_dac_to_8bit(background >> 8);
    colours[0].b = gfx_dac_to_8bit(background >> 16);
}

// Pixels as an 8-bit SDL surface with the palette of that background.
SDL_Surface* gfx_indexed_surface(uint8_t* pixels, uint32_t background) {
    SDL_Surface* s = scr_sdl.SDL_CreateRGBSurfaceWithFormatFrom(pixels, kWidth, kHeight, 8, kWidth,
                                                                SDL_PIXELFORMAT_INDEX8);
    if (s == nullptr) return nullptr;
    SDL_Color colours[16];
    gfx_palette(colours, background);
    scr_sdl.SDL_SetPaletteColors(s->format->palette, colours, 0, 16);
    return s;
}

bool gfx_glyphs_ready() {
    if (!gfx_glyphs_tried) {
        gfx_glyphs_tried = true;
        scr_console_glyphs_load(&gfx_glyphs);
    }
    return gfx_glyphs.loaded;
}

// ---- drawing --------------------------------------------------------------

// Pixels drawn over a cell make what it shows unknown.
inline void gfx_forget_cell(int32_t x, int32_t y) { gfx_cells[y / kCellHeight][x / kCellWidth].known = false; }

inline void gfx_plot(int32_t x, int32_t y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    gfx_framebuffer[y * kWidth + x] = colour;
    gfx_forget_cell(x, y);
}

void gfx_fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour) {
    x1 = std::max<int32_t>(x1, 0);
    y1 = std::max<int32_t>(y1, 0);
    x2 = std::min<int32_t>(x2, kWidth - 1);
    y2 = std::min<int32_t>(y2, kHeight - 1);
    if (x1 > x2 || y1 > y2) return;
    for (int32_t y = y1; y <= y2; ++y) {
        std::memset(gfx_framebuffer + y * kWidth + x1, colour, static_cast<size_t>(x2 - x1 + 1));
    }
    for (int32_t r = y1 / kCellHeight; r <= y2 / kCellHeight; ++r)
        for (int32_t c = x1 / kCellWidth; c <= x2 / kCellWidth; ++c) gfx_cells[r][c].known = false;
}

// Bresenham from (x1, y1) to (x2, y2), both ends included.
void gfx_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour) {
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = -std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        gfx_plot(x1, y1, colour);
        if (x1 == x2 && y1 == y2) break;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// Clamps a rectangle of cells to the screen; false when nothing is left.
bool gfx_clamp_cells(int16_t* top, int16_t* left, int16_t* bottom, int16_t* right) {
    *top = std::max<int16_t>(*top, 0);
    *left = std::max<int16_t>(*left, 0);
    *bottom = std::min<int16_t>(*bottom, kCellRows - 1);
    *right = std::min<int16_t>(*right, kCellColumns - 1);
    return *top <= *bottom && *left <= *right;
}

// ---- console text cells ----------------------------------------------------

bool gfx_is_mark(uint8_t ch) { return font_class(ch) != FontClass::base; }

// The whole cell: the glyph's pixels in colour, the rest in colour 0.
void gfx_put_cell(int32_t row, int32_t column, const uint8_t* glyph, uint8_t colour) {
    uint8_t* p = gfx_framebuffer + row * kCellHeight * kWidth + column * kCellWidth;
    for (int32_t r = 0; r < kCellHeight; ++r, p += kWidth) {
        const uint8_t* mask = kRowMasks.m[glyph != nullptr ? glyph[r] : 0];
        for (int32_t k = 0; k < kCellWidth; ++k) p[k] = mask[k] & colour;
    }
}

// A mark over a cell already painted: only its ink.
void gfx_put_ink(int32_t row, int32_t column, const uint8_t* glyph, uint8_t colour) {
    uint8_t* p = gfx_framebuffer + row * kCellHeight * kWidth + column * kCellWidth;
    for (int32_t r = 0; r < kCellHeight; ++r, p += kWidth) {
        const uint8_t* mask = kRowMasks.m[glyph[r]];
        for (int32_t k = 0; k < kCellWidth; ++k) p[k] = static_cast<uint8_t>((mask[k] & colour) | (~mask[k] & p[k]));
    }
}

const uint8_t* gfx_glyph_of(uint8_t ch) {
    return gfx_glyphs.loaded && !gfx_glyphs.blank[ch] ? gfx_glyphs.glyphs[ch] : nullptr;
}

// Lays the row's painted span out again: each base in the next cell, each
// mark over the cell before it (a tone mark right after a letter low, as
// the Thai font drawing puts it), the cells left over at the end blank.
void gfx_lay_out_row(int32_t row) {
    RowSpan& span = gfx_rows[row];
    if (span.first < 0) return;
    int32_t at = span.first;
    bool after_base = false;
    for (int32_t c = span.first; c <= span.last; ++c) {
        const CellShown& cell = gfx_cells[row][c];
        if (gfx_is_mark(cell.ch) && at > span.first) {
            const uint8_t* glyph = gfx_glyph_of(cell.ch);
            if (glyph != nullptr && after_base && font_class(cell.ch) == FontClass::tone_mark)
                glyph = gfx_glyphs.tone_low[cell.ch - 0xE8];
            if (glyph != nullptr) gfx_put_ink(row, at - 1, glyph, cell.colour);
            after_base = false;
            continue;
        }
        gfx_put_cell(row, at, gfx_glyph_of(cell.ch), cell.colour);
        after_base = !gfx_is_mark(cell.ch);
        ++at;
    }
    span.laid = span.last;
    span.at = static_cast<int16_t>(at);
    span.after_base = after_base;
    for (; at <= span.last; ++at) gfx_put_cell(row, at, nullptr, 0);
    for (int32_t c = span.first; c <= span.last; ++c) gfx_cells[row][c].known = true;
}

// The character just written after the end of a laid-out span, placed as
// gfx_lay_out_row would place it, without painting the rest again: a long
// Thai name is written a character at a time.
void gfx_lay_out_next(int32_t row, int32_t column) {
    RowSpan& span = gfx_rows[row];
    const CellShown& cell = gfx_cells[row][column];
    if (gfx_is_mark(cell.ch) && span.at > span.first) {
        const uint8_t* glyph = gfx_glyph_of(cell.ch);
        if (glyph != nullptr && span.after_base && font_class(cell.ch) == FontClass::tone_mark)
            glyph = gfx_glyphs.tone_low[cell.ch - 0xE8];
        if (glyph != nullptr) gfx_put_ink(row, span.at - 1, glyph, cell.colour);
        span.after_base = false;
    } else {
        gfx_put_cell(row, span.at, gfx_glyph_of(cell.ch), cell.colour);
        span.after_base = !gfx_is_mark(cell.ch);
        ++span.at;
    }
    if (span.at <= column) gfx_put_cell(row, column, nullptr, 0);
    span.last = static_cast<int16_t>(column);
    span.laid = static_cast<int16_t>(column);
}

// Cells outside a cleared or scrolled span: the row's span shrinks to what
// is left of it on the side away from the cleared columns.
void gfx_forget_span(int32_t row, int32_t left, int32_t right) {
    RowSpan& span = gfx_rows[row];
    if (span.first < 0 || right < span.first || left > span.last) return;
    span.laid = -1;
    if (left <= span.first && right >= span.last) {
        span.first = -1;
        span.last = -1;
    } else if (left <= span.first) {
        span.first = static_cast<int16_t>(right + 1);
    } else {
        span.last = static_cast<int16_t>(left - 1);
    }
}

void gfx_count_marks(int32_t row) {
    int16_t marks = 0;
    for (const CellShown& cell : gfx_cells[row]) marks = static_cast<int16_t>(marks + gfx_is_mark(cell.ch));
    gfx_rows[row].marks = marks;
}

void gfx_blank_cells(int32_t row, int32_t left, int32_t right) {
    for (int32_t c = left; c <= right; ++c) gfx_cells[row][c] = CellShown{' ', 0, true};
}

// ---- the window thread -----------------------------------------------------------

// Microseconds of a monotonic clock, to pace the frames.
uint64_t gfx_now_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void gfx_show_frame(WindowParts& w) {
    SDL_Color colours[16];
    gfx_palette(colours, w.shown_background);
    scr_sdl.SDL_SetPaletteColors(w.indexed->format->palette, colours, 0, 16);
    scr_sdl.SDL_UpperBlit(w.indexed, nullptr, w.rgb, nullptr);
    scr_sdl.SDL_UpdateTexture(w.texture, nullptr, w.rgb->pixels, w.rgb->pitch);
    scr_sdl.SDL_RenderClear(w.renderer);
    scr_sdl.SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    scr_sdl.SDL_RenderPresent(w.renderer);
}

// The byte a key gives, as DOS's key read returns it: ASCII, 0 for keys
// without one (arrows, function keys), -2 for keys that give nothing alone
// (Shift, Ctrl, Alt, the locks).
int16_t gfx_key_value(const SDL_Keysym& key) {
    const SDL_Keycode sym = key.sym;
    switch (sym) {
        case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
        case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
        case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK: case SDLK_MODE:
            return -2;
        default:
            break;
    }
    if (sym <= 0 || sym >= 0x80) return 0;
    int16_t value = static_cast<int16_t>(sym);
    if (sym >= 'a' && sym <= 'z') {
        if (key.mod & KMOD_CTRL) return static_cast<int16_t>(sym - 'a' + 1);
        const bool shift = (key.mod & KMOD_SHIFT) != 0;
        const bool caps = (key.mod & KMOD_CAPS) != 0;
        if (shift != caps) value = static_cast<int16_t>(sym - 'a' + 'A');
    }
    return value;
}

// Takes what the user did.  Returns true when the window must be shown
// again (uncovered or resized).
bool gfx_take_event(const SDL_Event& e) {
    Handover& h = gfx_handover;
    switch (e.type) {
        case SDL_QUIT: {
            std::lock_guard<std::mutex> hold(gfx_lock);
            h.closed = true;
            gfx_signal.notify_all();
            return false;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                std::lock_guard<std::mutex> hold(gfx_lock);
                h.closed = true;
                gfx_signal.notify_all();
            }
            return e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
        case SDL_KEYDOWN: {
            const int16_t value = gfx_key_value(e.key.keysym);
            if (value == 3) {
                // Ctrl-C typed into the window breaks the run, as on the
                // console.  This thread blocks every signal, so the signal
                // goes to the process and reaches the program's thread.
                kill(getpid(), SIGINT);
                return false;
            }
            std::lock_guard<std::mutex> hold(gfx_lock);
            if (value == -2 || h.key_count == kKeyBufferSize) return false;
            h.keys[h.key_count++] = value;
            gfx_signal.notify_all();
            return false;
        }
        default:
            return false;
    }
}

bool gfx_env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// SDL's drivers that show nothing: a window there is no window to a user.
bool gfx_driver_is_invisible(const char* name) {
    return strcasecmp(name, "offscreen") == 0 || strcasecmp(name, "dummy") == 0 ||
           strcasecmp(name, "evdev") == 0;
}

void gfx_destroy_window(WindowParts& w) {
    if (w.texture != nullptr) scr_sdl.SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) scr_sdl.SDL_DestroyRenderer(w.renderer);
    if (w.window != nullptr) scr_sdl.SDL_DestroyWindow(w.window);
    if (w.indexed != nullptr) scr_sdl.SDL_FreeSurface(w.indexed);
    if (w.rgb != nullptr) scr_sdl.SDL_FreeSurface(w.rgb);
    w.texture = nullptr;
    w.renderer = nullptr;
    w.window = nullptr;
    w.indexed = nullptr;
    w.rgb = nullptr;
}

// Starts SDL's video on a display that shows windows; false when there is
// none (nothing stays open then).
bool gfx_start_video() {
    scr_sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are ours
    scr_sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const bool driver_asked = gfx_env_set("SDL_VIDEODRIVER");
    if (!driver_asked) {
        // Only drivers that show something are tried, so SDL never falls
        // back to an invisible one (whose EGL start-up is costly besides).
        std::string drivers;
        for (int i = 0; i < scr_sdl.SDL_GetNumVideoDrivers(); ++i) {
            const char* name = scr_sdl.SDL_GetVideoDriver(i);
            if (name == nullptr || gfx_driver_is_invisible(name)) continue;
            // Without its runtime folder libwayland complains on stderr,
            // which is the terminal the program is writing to.
            if (strcasecmp(name, "wayland") == 0 && !gfx_env_set("WAYLAND_DISPLAY") &&
                !gfx_env_set("XDG_RUNTIME_DIR")) {
                continue;
            }
            if (!drivers.empty()) drivers += ',';
            drivers += name;
        }
        if (drivers.empty()) return false;
        scr_sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (scr_sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        scr_sdl.SDL_Quit();
        return false;
    }
    const char* driver = scr_sdl.SDL_GetCurrentVideoDriver();
    if (!driver_asked && (driver == nullptr || gfx_driver_is_invisible(driver))) {
        scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scr_sdl.SDL_Quit();
        return false;
    }
    gfx_wake_event = scr_sdl.SDL_RegisterEvents(1);
    if (gfx_wake_event == UINT32_MAX) {
        scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scr_sdl.SDL_Quit();
        return false;
    }
    return true;
}

// Opens the window on the display; false when it cannot be made.
bool gfx_make_window(WindowParts& w) {
    // The largest whole factor that fits the display.
    int scale = 1;
    SDL_Rect usable;
    if (scr_sdl.SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        scale = std::max(1, std::min(usable.w / kWidth, usable.h / kHeight));
    }
    w.window = scr_sdl.SDL_CreateWindow("TITLAR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        kWidth * scale, kHeight * scale,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (w.window != nullptr) w.renderer = scr_sdl.SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer != nullptr) {
        scr_sdl.SDL_RenderSetLogicalSize(w.renderer, kWidth, kHeight);
        scr_sdl.SDL_RenderSetIntegerScale(w.renderer, SDL_TRUE);
        scr_sdl.SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
        w.texture = scr_sdl.SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    }
    std::memset(w.shown, 0, sizeof w.shown);
    w.shown_background = 0;
    w.indexed = gfx_indexed_surface(w.shown, 0);
    w.rgb = scr_sdl.SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (w.texture == nullptr || w.indexed == nullptr || w.rgb == nullptr) {
        gfx_destroy_window(w);
        return false;
    }
    // Shown only now: a renderer may have to make the window afresh.
    scr_sdl.SDL_ShowWindow(w.window);
    return true;
}

// The window thread: opens the window, then shows the frames the program
// hands over, at most one a frame interval unless the program waits, and
// takes the user's keys, until the program closes the window.
//
// The program waits only until the display is known to be there: making
// the window and its renderer (some 50 ms with a software GL) goes on while
// the program starts its work.  A window that cannot be made then counts
// as closed by the user.
void* gfx_window_thread(void*) {
    WindowParts& w = gfx_parts;
    const bool started = gfx_start_video();
    {
        std::lock_guard<std::mutex> hold(gfx_lock);
        gfx_handover.open_state = started ? 1 : -1;
        gfx_signal.notify_all();
    }
    if (!started) return nullptr;
    if (!gfx_make_window(w)) {
        std::unique_lock<std::mutex> hold(gfx_lock);
        gfx_handover.closed = true;
        gfx_signal.notify_all();
        // The program still hands frames over until it closes the window.
        gfx_signal.wait(hold, [] { return gfx_handover.quit; });
        hold.unlock();
        scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scr_sdl.SDL_Quit();
        return nullptr;
    }
    {
        // What the program drew while the window was being made.
        std::lock_guard<std::mutex> hold(gfx_lock);
        std::memcpy(w.shown, gfx_handover.frame, sizeof w.shown);
        w.shown_background = gfx_handover.background;
        gfx_handover.fresh = false;
        gfx_handover.urgent = false;
    }
    gfx_show_frame(w);
    uint64_t last_frame = gfx_now_us();
    gfx_frame_due.store(true, std::memory_order_relaxed);
    for (;;) {
        bool show = false;
        SDL_Event e;
        if (scr_sdl.SDL_WaitEventTimeout(&e, kFrameIntervalMs) != 0) {
            show = gfx_take_event(e) || show;
            while (scr_sdl.SDL_PollEvent(&e) != 0) show = gfx_take_event(e) || show;
        }
        const uint64_t now = gfx_now_us();
        {
            std::lock_guard<std::mutex> hold(gfx_lock);
            Handover& h = gfx_handover;
            if (h.quit) break;
            if (h.fresh && (h.urgent || now - last_frame >= kFrameIntervalUs)) {
                std::memcpy(w.shown, h.frame, sizeof w.shown);
                w.shown_background = h.background;
                h.fresh = false;
                h.urgent = false;
                show = true;
            }
        }
        if (show) {
            gfx_show_frame(w);
            last_frame = gfx_now_us();
        }
        if (gfx_now_us() - last_frame >= kFrameIntervalUs) gfx_frame_due.store(true, std::memory_order_relaxed);
    }
    gfx_destroy_window(w);
    scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    scr_sdl.SDL_Quit();
    return nullptr;
}

void gfx_wake_window_thread() {
    SDL_Event e{};
    e.type = gfx_wake_event;
    scr_sdl.SDL_PushEvent(&e);
}

// Hands the framebuffer to the window thread; urgent: shown at once.
void gfx_hand_over(bool urgent) {
    if (!gfx_open) return;
    {
        std::lock_guard<std::mutex> hold(gfx_lock);
        Handover& h = gfx_handover;
        std::memcpy(h.frame, gfx_framebuffer, sizeof h.frame);
        h.background = gfx_background;
        h.fresh = true;
        h.urgent = h.urgent || urgent;
    }
    gfx_dirty = false;
    gfx_frame_due.store(false, std::memory_order_relaxed);
    gfx_wake_window_thread();
}

}  // namespace

// ---- the window -------------------------------------------------------------

int16_t scr_gfx_open() {
    if (gfx_open) scr_gfx_close();
    // Without SDL there is no window to be had, as without a display.
    if (!scr_sdl_load()) return 0;
    if (!gfx_glyphs_ready()) return 0;  // console text could not be shown

    gfx_handover.open_state = 0;
    gfx_handover.quit = false;
    gfx_handover.fresh = false;
    gfx_handover.urgent = false;
    gfx_handover.closed = false;
    gfx_handover.key_count = 0;
    gfx_frame_due.store(false, std::memory_order_relaxed);
    // The window thread and the threads SDL starts from it take no signal:
    // a break reaches the program's own thread, which acts on it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const int created = pthread_create(&gfx_thread, nullptr, gfx_window_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (created != 0) return 0;
    int state = 0;
    {
        std::unique_lock<std::mutex> hold(gfx_lock);
        gfx_signal.wait(hold, [] { return gfx_handover.open_state != 0; });
        state = gfx_handover.open_state;
    }
    if (state != 1) {
        pthread_join(gfx_thread, nullptr);
        return 0;
    }
    gfx_open = true;
    std::memset(gfx_framebuffer, 0, sizeof gfx_framebuffer);

    for (int32_t r = 0; r < kCellRows; ++r) {
        gfx_blank_cells(r, 0, kCellColumns - 1);
        gfx_rows[r] = kNoSpan;
    }
    gfx_background = 0;
    gfx_colour = 15;
    gfx_pen_x = 0;
    gfx_pen_y = 0;
    gfx_hand_over(true);
    return 1;
}

void scr_gfx_close() {
    if (gfx_open) {
        {
            // Woken while the lock is held, so the window thread cannot
            // have seen quit and ended SDL before the wake-up is queued.
            std::lock_guard<std::mutex> hold(gfx_lock);
            gfx_handover.quit = true;
            gfx_signal.notify_all();
            gfx_wake_window_thread();
        }
        pthread_join(gfx_thread, nullptr);
        gfx_open = false;
        gfx_dirty = false;
    } else if (scr_sdl_loaded() && scr_sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
        scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scr_sdl.SDL_Quit();
    }
}

void scr_gfx_set_background(uint32_t colour) {
    gfx_background = colour;
    scr_gfx_changed();
}

// ---- console text cells ---------------------------------------------------

void scr_gfx_paint_cell(int16_t row, int16_t column, uint8_t ch, uint8_t colour) {
    if (row < 0 || row >= kCellRows || column < 0 || column >= kCellColumns) return;
    gfx_glyphs_ready();
    colour &= 0x0F;
    CellShown& cell = gfx_cells[row][column];
    if (cell.known && cell.ch == ch && cell.colour == colour) return;
    RowSpan& span = gfx_rows[row];
    const int16_t marks_before = span.marks;
    span.marks = static_cast<int16_t>(span.marks - gfx_is_mark(cell.ch) + gfx_is_mark(ch));
    cell = CellShown{ch, colour, true};
    const bool next = span.first >= 0 && column == span.last + 1 && span.laid == span.last;
    if (span.first < 0) {
        span.first = column;
        span.last = column;
    } else {
        span.first = std::min<int16_t>(span.first, column);
        span.last = std::max<int16_t>(span.last, column);
    }
    if (marks_before == 0 && span.marks == 0) {
        gfx_put_cell(row, column, gfx_glyph_of(ch), colour);
        span.laid = -1;
    } else if (next) {
        gfx_lay_out_next(row, column);
    } else {
        gfx_lay_out_row(row);
    }
    scr_gfx_changed();
}

void scr_gfx_clear_cells(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    gfx_fill(left * kCellWidth, top * kCellHeight, (right + 1) * kCellWidth - 1,
             (bottom + 1) * kCellHeight - 1, 0);
    for (int32_t r = top; r <= bottom; ++r) {
        gfx_blank_cells(r, left, right);
        gfx_forget_span(r, left, right);
        gfx_count_marks(r);
        if (gfx_rows[r].marks > 0) gfx_lay_out_row(r);
    }
    scr_gfx_changed();
}

void scr_gfx_scroll_up(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    // Whole pixel rows move, the margins beside the window too: what was
    // drawn there beside a line of the window (the banner's first letters,
    // a mark over the window's first cell) goes up with that line.  The
    // margins' new bottom row takes the margin as it stands just below the
    // window, so the frame's upright edges stay as they are.
    const int32_t y_top = top * kCellHeight;
    const int32_t y_bottom = bottom * kCellHeight;  // the window's bottom cell row
    if (bottom > top) {
        std::memmove(gfx_framebuffer + y_top * kWidth, gfx_framebuffer + (y_top + kCellHeight) * kWidth,
                     static_cast<size_t>((y_bottom - y_top) * kWidth));
    }
    const int32_t x_left = left * kCellWidth;
    const int32_t x_right = (right + 1) * kCellWidth - 1;
    const int32_t y_source = bottom + 1 < kCellRows ? y_bottom + kCellHeight : y_bottom + kCellHeight - 1;
    for (int32_t y = y_bottom; y < y_bottom + kCellHeight; ++y) {
        uint8_t* line = gfx_framebuffer + y * kWidth;
        const uint8_t* source = gfx_framebuffer + y_source * kWidth;
        if (y != y_source) {
            std::memcpy(line, source, static_cast<size_t>(x_left));
            std::memcpy(line + x_right + 1, source + x_right + 1, static_cast<size_t>(kWidth - 1 - x_right));
        }
        std::memset(line + x_left, 0, static_cast<size_t>(x_right - x_left + 1));
    }
    for (int32_t r = top; r < bottom; ++r) {
        std::memcpy(gfx_cells[r], gfx_cells[r + 1], sizeof gfx_cells[r]);
        gfx_rows[r] = gfx_rows[r + 1];
    }
    gfx_blank_cells(bottom, left, right);
    gfx_rows[bottom] = kNoSpan;
    gfx_count_marks(bottom);
    // Cells outside the window moved as pixels only.
    for (int32_t r = top; r <= bottom; ++r) {
        for (int32_t c = 0; c < kCellColumns; ++c)
            if (c < left || c > right) gfx_cells[r][c].known = false;
    }
    scr_gfx_changed();
}

// ---- drawing ----------------------------------------------------------------

void scr_gfx_put_pixel(int16_t x, int16_t y, uint8_t colour) {
    gfx_plot(x, y, colour & 0x0F);
}

// A 16-colour screen has four planes: only the low four bits of a colour count.
void scr_set_colour(int16_t colour) { gfx_colour = static_cast<uint8_t>(colour & 0x0F); }

void scr_rectangle(int16_t fill, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    const int32_t left = std::min(x1, x2);
    const int32_t right = std::max(x1, x2);
    const int32_t top = std::min(y1, y2);
    const int32_t bottom = std::max(y1, y2);
    if (fill == SCR_FILL) {
        gfx_fill(left, top, right, bottom, gfx_colour);
    } else if (fill == SCR_OUTLINE) {
        gfx_fill(left, top, right, top, gfx_colour);
        gfx_fill(left, bottom, right, bottom, gfx_colour);
        gfx_fill(left, top, left, bottom, gfx_colour);
        gfx_fill(right, top, right, bottom, gfx_colour);
    } else {
        return;  // the library knows only these two
    }
    scr_gfx_changed();
}

void scr_move_to(int16_t x, int16_t y) {
    gfx_pen_x = x;
    gfx_pen_y = y;
}

void scr_line_to(int16_t x, int16_t y) {
    gfx_line(gfx_pen_x, gfx_pen_y, x, y, gfx_colour);
    gfx_pen_x = x;
    gfx_pen_y = y;
    scr_gfx_changed();
}

// ---- showing it -------------------------------------------------------------

void scr_gfx_changed() {
    if (!gfx_open) return;
    gfx_dirty = true;
    if (gfx_frame_due.load(std::memory_order_relaxed)) gfx_hand_over(false);
}

void scr_gfx_present() { gfx_hand_over(true); }

void scr_gfx_flush_keys() {
    std::lock_guard<std::mutex> hold(gfx_lock);
    gfx_handover.key_count = 0;
}

int16_t scr_gfx_wait_key() {
    if (!gfx_open) return -1;
    gfx_hand_over(true);
    std::unique_lock<std::mutex> hold(gfx_lock);
    Handover& h = gfx_handover;
    for (;;) {
        // Keys typed during the run wait in the buffer, as in DOS's.
        if (h.key_count > 0) {
            const int16_t key = h.keys[0];
            std::memmove(h.keys, h.keys + 1, sizeof(int16_t) * static_cast<size_t>(h.key_count - 1));
            --h.key_count;
            return key;
        }
        if (h.closed || dos_break_pending() != 0) return -1;
        gfx_signal.wait_for(hold, kWaitSlice);
    }
}

// ---- what tests read ----------------------------------------------------------

uint8_t scr_read_pixel(int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
    return gfx_framebuffer[y * kWidth + x];
}

int16_t scr_gfx_save_image(const char* linux_path) {
    if (!scr_sdl_load()) return -1;
    SDL_Surface* s = gfx_indexed_surface(gfx_framebuffer, gfx_background);
    if (s == nullptr) return -1;
    const int result = scr_sdl.SDL_SaveBMP_RW(s, scr_sdl.SDL_RWFromFile(linux_path, "wb"), 1);
    scr_sdl.SDL_FreeSurface(s);
    return result == 0 ? 0 : -1;
}
