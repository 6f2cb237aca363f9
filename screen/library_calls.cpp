// SDL2 and FreeType opened at run time: the tables of screen/library_calls.h.
//
// The libraries are named by their runtime sonames, which Debian's runtime
// packages install without the -dev packages.  A library is opened with
// RTLD_NOW, so that a function the table does not list but a listed one
// needs is found at once rather than failing in the middle of a run, and
// RTLD_LOCAL, so that nothing else in the program binds to it by accident.
// It stays open to the end of the run: SDL's threads and exit handlers
// refer to it.
#include "screen/library_calls.h"

#include <dlfcn.h>

ScrSdlCalls scr_sdl;
ScrFtCalls scr_ft;

namespace {

// 0 not tried, 1 loaded, -1 failed.
int calls_sdl_state;
int calls_ft_state;

// One function of a library into its pointer; false when it is missing.
template <typename Pointer>
bool calls_find(void* library, const char* name, Pointer* slot) {
    void* found = dlsym(library, name);
    *slot = reinterpret_cast<Pointer>(found);
    return found != nullptr;
}

// Opens the library and fills a table with find_all(library, &table),
// once: the table is set only when every function is there.
template <typename Table, typename FindAll>
bool calls_load(const char* soname, int* state, Table* table, FindAll find_all) {
    if (*state != 0) return *state > 0;
    *state = -1;
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    Table found{};
    if (!find_all(library, &found)) {
        dlclose(library);
        return false;
    }
    *table = found;
    *state = 1;
    return true;
}

#define SCR_CALL_FIND(name) all = calls_find(library, #name, &t->name) && all;

}  // namespace

bool scr_sdl_load() {
    return calls_load("libSDL2-2.0.so.0", &calls_sdl_state, &scr_sdl, [](void* library, ScrSdlCalls* t) {
        bool all = true;
        SCR_SDL_CALLS(SCR_CALL_FIND)
        return all;
    });
}

bool scr_sdl_loaded() { return calls_sdl_state > 0; }

bool scr_ft_load() {
    return calls_load("libfreetype.so.6", &calls_ft_state, &scr_ft, [](void* library, ScrFtCalls* t) {
        bool all = true;
        SCR_FT_CALLS(SCR_CALL_FIND)
        return all;
    });
}
