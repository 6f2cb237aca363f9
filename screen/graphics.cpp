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
//   scr_gfx_wait_key                     keys typed into the window
//   scr_gfx_save_image, scr_read_pixel   what tests read
//
// Console text uses the 8x16 VGA font Lat15-VGA16.psf.gz of Debian's
// console-setup-linux.  Each byte finds its glyph through the font's Unicode
// table: ASCII as itself, 0x01..0x1F and 0x7F as the symbols the VGA ROM
// shows there (code page 437), TIS-620 Thai 0xA1..0xFB as U+0E01..U+0E5B.
// That font has no Thai glyphs, so Thai in console text (and every byte
// TIS-620 leaves undefined) shows the font's replacement glyph U+FFFD, or
// '?' in a font without one; byte 0 is a blank cell.
//
// PSF1, the console font's format (gzip-compressed on disk):
//
//   | Offset       | Width         | Field     | Meaning                                   |
//   |--------------|---------------|-----------|-------------------------------------------|
//   | 0            | 2             | magic     | 0x36 0x04                                 |
//   | 2            | 1             | mode      | bit 0: 512 glyphs (else 256); bit 1 or 2: |
//   |              |               |           | a Unicode table follows the glyphs        |
//   | 3            | 1             | charsize  | bytes per glyph = rows (8 pixels a row)   |
//   | 4            | n x charsize  | glyphs    | row 0 first, bit 7 the leftmost pixel     |
//   | 4 + n x cs   | to the end    | table     | per glyph: 16-bit LE code points, 0xFFFE  |
//   |              |               |           | before combining sequences, 0xFFFF ends   |
//
// The window counts as shown only on a real display: Debian's SDL falls back
// quietly to its invisible "offscreen" video driver where there is none, so
// unless SDL_VIDEODRIVER names a driver only the visible ones are tried, and
// "offscreen", "dummy" and "evdev" (dummy with evdev input) count as no
// display.  Tests name "dummy" to have a window without a display.
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include "dos/dos.h"

#include <SDL.h>
#include <zlib.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kWidth = SCR_WIDTH;
constexpr int32_t kHeight = SCR_HEIGHT;
constexpr int32_t kCellWidth = 8;
constexpr int32_t kCellHeight = 16;
constexpr int32_t kCellRows = SCR_GRAPHICS_ROWS;
constexpr int32_t kCellColumns = SCR_COLUMNS;

// A present costs a blit, a texture upload and the display's own work; the
// window is shown at most about 60 times a second however fast the program
// writes, and less often where presents are dear (a software display
// such as Xvfb takes some 3 ms a frame), so that they take at most about a
// tenth of the run; but at least 10 times a second, so the counter is seen
// counting.
constexpr uint32_t kPresentIntervalMinUs = 16000;
constexpr uint32_t kPresentIntervalMaxUs = 100000;
constexpr uint32_t kPresentCostShare = 9;  // waiting time per unit of present time
// How long one wait for an event lasts before a pending break is looked at.
constexpr int kWaitSliceMs = 50;

constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/Lat15-VGA16.psf.gz";
constexpr size_t kConsoleFontMaxBytes = 64 * 1024;
constexpr uint32_t kGlyphBytes = 16;  // one byte per row, 16 rows

// The VGA palette of the 640x480 mode as 6-bit DAC values (R, G, B).
constexpr uint8_t kVgaDac[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
    {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
    {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
    {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F},
};

// Code page 437's symbols for the control bytes, which the VGA ROM font
// draws as pictures rather than leaving blank.
constexpr uint16_t kCp437Controls[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint16_t kCp437House = 0x2302;  // byte 0x7F

// The DOS keyboard buffer holds 15 keys; keys beyond that were lost there too.
constexpr int kKeyBufferSize = 16;

struct ConsoleFont {
    bool tried;                   // loading was attempted (once per run)
    bool loaded;
    uint8_t glyphs[256][kGlyphBytes];  // the glyph each byte value shows
    bool blank[256];              // byte values shown as an empty cell
};

struct Window {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Surface* indexed;  // 8 bits a pixel, over gfx_framebuffer
    SDL_Surface* rgb;      // 32 bits a pixel, the texture's source
    uint64_t last_present_us;  // when the last present ended
    uint32_t interval_us;      // the time to leave between presents
    bool dirty;            // changed since the last present
    bool closed;           // the user closed the window
    int16_t keys[kKeyBufferSize];
    int key_count;
};

uint8_t gfx_framebuffer[kWidth * kHeight];
uint32_t gfx_background;  // 0x00BBGGRR, 6-bit components
uint8_t gfx_colour = 15;
int32_t gfx_pen_x;
int32_t gfx_pen_y;
ConsoleFont gfx_font;
Window gfx_window;

uint8_t gfx_dac_to_8bit(uint32_t v) {
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

void gfx_palette(SDL_Color* colours) {
    for (int i = 0; i < 16; ++i) {
        colours[i].r = gfx_dac_to_8bit(kVgaDac[i][0]);
        colours[i].g = gfx_dac_to_8bit(kVgaDac[i][1]);
        colours[i].b = gfx_dac_to_8bit(kVgaDac[i][2]);
        colours[i].a = 255;
    }
    colours[0].r = gfx_dac_to_8bit(gfx_background);
    colours[0].g = gfx_dac_to_8bit(gfx_background >> 8);
    colours[0].b = gfx_dac_to_8bit(gfx_background >> 16);
}

// The framebuffer as an 8-bit SDL surface with the current palette.
SDL_Surface* gfx_indexed_surface() {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(gfx_framebuffer, kWidth, kHeight, 8,
                                                        kWidth, SDL_PIXELFORMAT_INDEX8);
    if (s == nullptr) return nullptr;
    SDL_Color colours[16];
    gfx_palette(colours);
    SDL_SetPaletteColors(s->format->palette, colours, 0, 16);
    return s;
}

// ---- the console font -----------------------------------------------------

// TIS-620 byte to Unicode, 0 where TIS-620 has no character.
uint16_t gfx_tis620_code_point(uint8_t b) {
    if (b < 0xA1 || b > 0xFB || (b >= 0xDB && b <= 0xDE)) return 0;
    return static_cast<uint16_t>(b + 0x0D60);
}

uint16_t gfx_code_point(uint8_t b) {
    if (b < 0x20) return kCp437Controls[b];
    if (b < 0x7F) return b;
    if (b == 0x7F) return kCp437House;
    return gfx_tis620_code_point(b);
}

// Reads and maps the console font; false when it cannot be used.
bool gfx_font_read(ConsoleFont* font) {
    static uint8_t data[kConsoleFontMaxBytes];
    gzFile in = gzopen(kConsoleFontPath, "rb");
    if (in == nullptr) return false;
    int got = gzread(in, data, sizeof data);
    gzclose(in);
    if (got < 4) return false;
    const size_t size = static_cast<size_t>(got);
    if (data[0] != 0x36 || data[1] != 0x04) return false;
    const uint32_t glyph_count = (data[2] & 0x01) ? 512 : 256;
    const bool has_table = (data[2] & 0x06) != 0;
    const uint32_t charsize = data[3];
    if (charsize != kGlyphBytes || !has_table) return false;
    const size_t table_start = 4 + static_cast<size_t>(glyph_count) * charsize;
    if (table_start > size) return false;

    // The first glyph listing each code point, or -1.
    static int32_t glyph_of[0x10000];
    std::fill(std::begin(glyph_of), std::end(glyph_of), -1);
    uint32_t glyph = 0;
    bool in_sequence = false;
    for (size_t i = table_start; i + 1 < size && glyph < glyph_count; i += 2) {
        const uint16_t v = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        if (v == 0xFFFF) {
            ++glyph;
            in_sequence = false;
        } else if (v == 0xFFFE) {
            in_sequence = true;  // combining sequences name no single character
        } else if (!in_sequence && glyph_of[v] < 0) {
            glyph_of[v] = static_cast<int32_t>(glyph);
        }
    }

    int32_t replacement = glyph_of[0xFFFD] >= 0 ? glyph_of[0xFFFD] : glyph_of['?'];
    for (int b = 0; b < 256; ++b) {
        const uint16_t cp = gfx_code_point(static_cast<uint8_t>(b));
        font->blank[b] = (b == 0);
        int32_t g = cp != 0 ? glyph_of[cp] : -1;
        if (g < 0 && b != 0) g = replacement;
        if (g < 0) {
            font->blank[b] = true;
            continue;
        }
        std::memcpy(font->glyphs[b], data + 4 + static_cast<size_t>(g) * charsize, kGlyphBytes);
    }
    return true;
}

bool gfx_font_ready() {
    if (!gfx_font.tried) {
        gfx_font.tried = true;
        gfx_font.loaded = gfx_font_read(&gfx_font);
    }
    return gfx_font.loaded;
}

// ---- drawing --------------------------------------------------------------

inline void gfx_plot(int32_t x, int32_t y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    gfx_framebuffer[y * kWidth + x] = colour;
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

// ---- the window -------------------------------------------------------------

// Microseconds of a monotonic clock, to pace the presents.
uint64_t gfx_now_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void gfx_present_now() {
    Window& w = gfx_window;
    if (w.window == nullptr) return;
    SDL_Color colours[16];
    gfx_palette(colours);
    const uint64_t start = gfx_now_us();
    SDL_SetPaletteColors(w.indexed->format->palette, colours, 0, 16);
    SDL_BlitSurface(w.indexed, nullptr, w.rgb, nullptr);
    SDL_UpdateTexture(w.texture, nullptr, w.rgb->pixels, w.rgb->pitch);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
    w.last_present_us = gfx_now_us();
    const uint64_t cost = w.last_present_us - start;
    w.interval_us = static_cast<uint32_t>(
        std::clamp<uint64_t>(cost * kPresentCostShare, kPresentIntervalMinUs, kPresentIntervalMaxUs));
    w.dirty = false;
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

void gfx_take_event(const SDL_Event& e) {
    Window& w = gfx_window;
    switch (e.type) {
        case SDL_QUIT:
            w.closed = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) w.closed = true;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                w.dirty = true;
            }
            break;
        case SDL_KEYDOWN: {
            const int16_t value = gfx_key_value(e.key.keysym);
            if (value == 3) {
                // Ctrl-C typed into the window breaks the run, as on the console.
                std::raise(SIGINT);
                break;
            }
            if (value == -2 || w.key_count == kKeyBufferSize) break;
            w.keys[w.key_count++] = value;
            break;
        }
        default:
            break;
    }
}

// Keeps the window responsive: takes what the user did, drops the rest.
void gfx_pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) gfx_take_event(e);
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

}  // namespace

// ---- the window -------------------------------------------------------------

int16_t scr_gfx_open() {
    Window& w = gfx_window;
    if (w.window != nullptr) scr_gfx_close();
    if (!gfx_font_ready()) return 0;  // console text could not be shown

    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are ours
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const bool driver_asked = gfx_env_set("SDL_VIDEODRIVER");
    if (!driver_asked) {
        // Only drivers that show something are tried, so SDL never falls
        // back to an invisible one (whose EGL start-up is costly besides).
        std::string drivers;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char* name = SDL_GetVideoDriver(i);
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
        if (drivers.empty()) return 0;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SDL_Quit();
        return 0;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_asked && (driver == nullptr || gfx_driver_is_invisible(driver))) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return 0;
    }

    // The largest whole factor that fits the display.
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        scale = std::max(1, std::min(usable.w / kWidth, usable.h / kHeight));
    }
    w.window = SDL_CreateWindow("TITLAR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kWidth * scale, kHeight * scale,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (w.window != nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer != nullptr) {
        SDL_RenderSetLogicalSize(w.renderer, kWidth, kHeight);
        SDL_RenderSetIntegerScale(w.renderer, SDL_TRUE);
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    }
    w.indexed = gfx_indexed_surface();
    w.rgb = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (w.texture == nullptr || w.indexed == nullptr || w.rgb == nullptr) {
        scr_gfx_close();
        return 0;
    }

    // Shown only now: a renderer may have to make the window afresh.
    SDL_ShowWindow(w.window);
    std::memset(gfx_framebuffer, 0, sizeof gfx_framebuffer);
    gfx_background = 0;
    gfx_colour = 15;
    gfx_pen_x = 0;
    gfx_pen_y = 0;
    w.closed = false;
    w.key_count = 0;
    gfx_pump();
    gfx_present_now();
    return 1;
}

void scr_gfx_close() {
    Window& w = gfx_window;
    const bool was_open = w.window != nullptr;
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    if (w.window != nullptr) SDL_DestroyWindow(w.window);
    if (w.indexed != nullptr) SDL_FreeSurface(w.indexed);
    if (w.rgb != nullptr) SDL_FreeSurface(w.rgb);
    w = Window{};
    if (was_open || SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
}

void scr_gfx_set_background(uint32_t colour) {
    gfx_background = colour;
    gfx_window.dirty = true;
    scr_gfx_changed();
}

// ---- console text cells ---------------------------------------------------

void scr_gfx_paint_cell(int16_t row, int16_t column, uint8_t ch, uint8_t colour) {
    if (row < 0 || row >= kCellRows || column < 0 || column >= kCellColumns) return;
    const bool ready = gfx_font_ready();
    const bool blank = !ready || gfx_font.blank[ch];
    colour &= 0x0F;
    const int32_t x0 = column * kCellWidth;
    const int32_t y0 = row * kCellHeight;
    for (int32_t r = 0; r < kCellHeight; ++r) {
        const uint8_t bits = blank ? 0 : gfx_font.glyphs[ch][r];
        uint8_t* p = gfx_framebuffer + (y0 + r) * kWidth + x0;
        for (int32_t k = 0; k < kCellWidth; ++k) {
            p[k] = (bits & (0x80 >> k)) ? colour : 0;
        }
    }
    scr_gfx_changed();
}

void scr_gfx_clear_cells(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    gfx_fill(left * kCellWidth, top * kCellHeight, (right + 1) * kCellWidth - 1,
             (bottom + 1) * kCellHeight - 1, 0);
    scr_gfx_changed();
}

void scr_gfx_scroll_up(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    const int32_t x = left * kCellWidth;
    const size_t width = static_cast<size_t>((right - left + 1) * kCellWidth);
    for (int32_t y = top * kCellHeight; y < bottom * kCellHeight; ++y) {
        std::memmove(gfx_framebuffer + y * kWidth + x,
                     gfx_framebuffer + (y + kCellHeight) * kWidth + x, width);
    }
    gfx_fill(x, bottom * kCellHeight, (right + 1) * kCellWidth - 1,
             (bottom + 1) * kCellHeight - 1, 0);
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
    Window& w = gfx_window;
    if (w.window == nullptr) return;
    w.dirty = true;
    if (gfx_now_us() - w.last_present_us < w.interval_us) return;
    gfx_pump();
    gfx_present_now();
}

void scr_gfx_present() {
    if (gfx_window.window == nullptr) return;
    gfx_pump();
    gfx_present_now();
}

int16_t scr_gfx_wait_key() {
    Window& w = gfx_window;
    if (w.window == nullptr) return -1;
    gfx_pump();
    gfx_present_now();
    for (;;) {
        // Keys typed during the run wait in the buffer, as in DOS's.
        if (w.key_count > 0) {
            const int16_t key = w.keys[0];
            std::memmove(w.keys, w.keys + 1, sizeof(int16_t) * static_cast<size_t>(w.key_count - 1));
            --w.key_count;
            return key;
        }
        if (w.closed || dos_break_pending() != 0) return -1;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, kWaitSliceMs)) {
            gfx_take_event(e);
            gfx_pump();
        }
        if (w.dirty) gfx_present_now();
    }
}

// ---- what tests read ----------------------------------------------------------

uint8_t scr_read_pixel(int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
    return gfx_framebuffer[y * kWidth + x];
}

int16_t scr_gfx_save_image(const char* linux_path) {
    SDL_Surface* s = gfx_indexed_surface();
    if (s == nullptr) return -1;
    const int result = SDL_SaveBMP(s, linux_path);
    SDL_FreeSurface(s);
    return result == 0 ? 0 : -1;
}
