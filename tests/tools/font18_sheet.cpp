// font18_sheet OUT.bmp < LINES
//
// Draws lines of TIS-620 text with the FONT18.DAT of the working folder
// through the program's own renderer, yellow on the panel's blue, one line
// every 24 pixel rows of the 640x480 screen, and saves the screen as a BMP:
// a picture of what a FONT18.DAT made by mkfont18 looks like on the
// graphics screen.  No window is opened.
#include <cstdio>
#include <cstring>

#include "screen/font.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: font18_sheet OUT.bmp < LINES\n");
        return 2;
    }
    if (font_load() != 0) {
        std::fprintf(stderr, "font18_sheet: no FONT18.DAT in the working folder\n");
        return 1;
    }
    scr_gfx_set_background(1);
    scr_set_colour(1);
    scr_rectangle(SCR_FILL, 0, 0, SCR_WIDTH - 1, SCR_HEIGHT - 1);
    char line[256];
    int16_t y = 8;
    while (y + 24 <= SCR_HEIGHT && std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        font_draw_text(16, y, line, line[0] == '#' ? 15 : 14);
        y = static_cast<int16_t>(y + 24);
    }
    if (scr_gfx_save_image(argv[1]) != 0) {
        std::fprintf(stderr, "font18_sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
