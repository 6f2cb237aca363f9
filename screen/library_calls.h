// Inside the screen services: SDL2 and FreeType, opened the first time the
// graphics screen needs them (screen/library_calls.cpp).
//
// Text mode is the common run and uses neither library, yet linking them
// makes the loader map and relocate some sixty shared libraries before
// main: several milliseconds and megabytes for nothing.  So the screen code
// calls them through process-wide tables of function pointers, filled by
// dlopen and dlsym, and the program does not link them.  The headers still
// come from the -dev packages, for the types and constants, and each
// pointer takes the type of the function it stands for.
//
// Each list names the functions the screen code calls, written once.  The
// names are the libraries' exported symbols: a header macro standing for
// another function is listed as that function (SDL_BlitSurface is
// SDL_UpperBlit; SDL_SaveBMP is SDL_SaveBMP_RW over SDL_RWFromFile).
#pragma once

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#define SCR_SDL_CALLS(X)                 \
    X(SDL_CreateRGBSurfaceWithFormat)     \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRenderer)                 \
    X(SDL_CreateTexture)                  \
    X(SDL_CreateWindow)                   \
    X(SDL_DestroyRenderer)                \
    X(SDL_DestroyTexture)                 \
    X(SDL_DestroyWindow)                  \
    X(SDL_FreeSurface)                    \
    X(SDL_GetCurrentVideoDriver)          \
    X(SDL_GetDisplayUsableBounds)         \
    X(SDL_GetNumVideoDrivers)             \
    X(SDL_GetVideoDriver)                 \
    X(SDL_InitSubSystem)                  \
    X(SDL_PollEvent)                      \
    X(SDL_PushEvent)                      \
    X(SDL_Quit)                           \
    X(SDL_QuitSubSystem)                  \
    X(SDL_RWFromFile)                     \
    X(SDL_RegisterEvents)                 \
    X(SDL_RenderClear)                    \
    X(SDL_RenderCopy)                     \
    X(SDL_RenderPresent)                  \
    X(SDL_RenderSetIntegerScale)          \
    X(SDL_RenderSetLogicalSize)           \
    X(SDL_SaveBMP_RW)                     \
    X(SDL_SetHint)                        \
    X(SDL_SetPaletteColors)               \
    X(SDL_SetRenderDrawColor)             \
    X(SDL_ShowWindow)                     \
    X(SDL_UpdateTexture)                  \
    X(SDL_UpperBlit)                      \
    X(SDL_WaitEventTimeout)               \
    X(SDL_WasInit)

#define SCR_FT_CALLS(X)  \
    X(FT_Done_Face)       \
    X(FT_Done_FreeType)   \
    X(FT_Get_Char_Index)  \
    X(FT_Init_FreeType)   \
    X(FT_Load_Glyph)      \
    X(FT_New_Face)        \
    X(FT_Select_Size)     \
    X(FT_Set_Charmap)

#define SCR_CALL_POINTER(name) decltype(&::name) name;
struct ScrSdlCalls {
    SCR_SDL_CALLS(SCR_CALL_POINTER)
};
struct ScrFtCalls {
    SCR_FT_CALLS(SCR_CALL_POINTER)
};
#undef SCR_CALL_POINTER

// Filled by the loads below; every pointer is null until its load succeeds.
extern ScrSdlCalls scr_sdl;
extern ScrFtCalls scr_ft;

// Opens libSDL2-2.0.so.0 and finds every function of the list.  Returns
// true when all are there; false when the library or one of them is
// missing, and the table then stays empty.  Only the first call does the
// work: later ones return its result.  Call it from one thread, before any
// other thread uses the table.
bool scr_sdl_load();
// True once scr_sdl_load has succeeded; never opens the library.
bool scr_sdl_loaded();
// The same for libfreetype.so.6.
bool scr_ft_load();
