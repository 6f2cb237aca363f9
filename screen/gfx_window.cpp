// The graphics screen's window: an SDL2 window with a thread of its own,
// showing the frames the program hands over (screen/gfx_window.h).
//
// The window never makes the program wait for it.  Its thread alone calls
// SDL's video functions: it opens the window, takes the user's keys and
// shows frames.  The program draws into its framebuffer; about 30 times a
// second, when it changes something, it copies the framebuffer here for
// the window thread to show, and at once when it is about to wait or end.
// A slow display (Xvfb's software GL) thus shows fewer frames, never a
// slower run.
//
// The window shows a frame scaled by a whole factor: SDL has no indexed
// textures, so an 8-bit surface over the frame (with the VGA palette) is
// blitted to a 32-bit surface and streamed into a texture.
//
// SDL is opened at run time (screen/library_calls.h), the first time a
// window is asked for: a run that never opens one never loads it.
//
// The window counts as shown only on a real display: Debian's SDL falls back
// quietly to its invisible "offscreen" video driver where there is none, so
// unless SDL_VIDEODRIVER names a driver only the visible ones are tried, and
// "offscreen", "dummy" and "evdev" (dummy with evdev input) count as no
// display.  Tests name "dummy" to have a window without a display.
//
// Families:
//   gfx_window_open, _close, _is_open      the window and its thread
//   gfx_window_hand_over, _frame_due       frames to show
//   gfx_window_wait_key, _flush_keys       keys typed into the window
//   gfx_window_save_image                  a frame as a BMP file
#include "screen/gfx_window.h"

#include "dos/dos.h"
#include "screen/library_calls.h"
#include "screen/screen.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

std::atomic<bool> gfx_window_due;

namespace {

constexpr int32_t kWidth = SCR_WIDTH;
constexpr int32_t kHeight = SCR_HEIGHT;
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

bool gfx_open;  // the program's view: a window thread runs
// A plain thread handle: nothing runs at exit for it, should the program
// end without closing the window.
pthread_t gfx_thread;
std::mutex gfx_lock;
std::condition_variable gfx_signal;  // open_state, keys and closed changed
uint32_t gfx_wake_event;             // an SDL user event that wakes the window thread
Handover gfx_handover;
WindowParts gfx_parts;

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
    gfx_window_due.store(true, std::memory_order_relaxed);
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
        if (gfx_now_us() - last_frame >= kFrameIntervalUs) gfx_window_due.store(true, std::memory_order_relaxed);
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


}  // namespace

// ---- the window -------------------------------------------------------------

bool gfx_window_open() {
    // Without SDL there is no window to be had, as without a display.
    if (!scr_sdl_load()) return false;
    gfx_handover.open_state = 0;
    gfx_handover.quit = false;
    gfx_handover.fresh = false;
    gfx_handover.urgent = false;
    gfx_handover.closed = false;
    gfx_handover.key_count = 0;
    gfx_window_due.store(false, std::memory_order_relaxed);
    // The window thread and the threads SDL starts from it take no signal:
    // a break reaches the program's own thread, which acts on it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const int created = pthread_create(&gfx_thread, nullptr, gfx_window_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (created != 0) return false;
    int state = 0;
    {
        std::unique_lock<std::mutex> hold(gfx_lock);
        gfx_signal.wait(hold, [] { return gfx_handover.open_state != 0; });
        state = gfx_handover.open_state;
    }
    if (state != 1) {
        pthread_join(gfx_thread, nullptr);
        return false;
    }
    gfx_open = true;
    return true;
}

void gfx_window_close() {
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
    } else if (scr_sdl_loaded() && scr_sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
        scr_sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scr_sdl.SDL_Quit();
    }
}

bool gfx_window_is_open() { return gfx_open; }

// ---- frames -------------------------------------------------------------------

void gfx_window_hand_over(const uint8_t* pixels, uint32_t background, bool urgent) {
    if (!gfx_open) return;
    {
        std::lock_guard<std::mutex> hold(gfx_lock);
        Handover& h = gfx_handover;
        std::memcpy(h.frame, pixels, sizeof h.frame);
        h.background = background;
        h.fresh = true;
        h.urgent = h.urgent || urgent;
    }
    gfx_window_due.store(false, std::memory_order_relaxed);
    gfx_wake_window_thread();
}

// ---- keys -----------------------------------------------------------------------

void gfx_window_flush_keys() {
    std::lock_guard<std::mutex> hold(gfx_lock);
    gfx_handover.key_count = 0;
}

int16_t gfx_window_wait_key() {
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

// ---- a frame as a file ----------------------------------------------------------

int16_t gfx_window_save_image(const uint8_t* pixels, uint32_t background, const char* linux_path) {
    if (!scr_sdl_load()) return -1;
    // SDL reads the pixels only: the surface is freed before we return.
    SDL_Surface* s = gfx_indexed_surface(const_cast<uint8_t*>(pixels), background);
    if (s == nullptr) return -1;
    const int result = scr_sdl.SDL_SaveBMP_RW(s, scr_sdl.SDL_RWFromFile(linux_path, "wb"), 1);
    scr_sdl.SDL_FreeSurface(s);
    return result == 0 ? 0 : -1;
}
