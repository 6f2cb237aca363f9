// A small program over the screen services, run by the back-end tests with
// its standard output on a file (the plain back end) or in a terminal under
// tmux (the terminal back end).  The first argument names the scene.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "screen/screen.h"

namespace {

void say(int16_t colour, const char* text) {
    scr_set_text_colour(colour);
    scr_out_text(text);
}

// The program's own pattern: the count rewritten at column 1 of the row
// where the run began, the closing message continuing behind it.
void phase(const char* message, int count, const char* closing) {
    say(7, message);
    const int16_t row = scr_get_text_position().row;
    for (int i = 1; i <= count; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05i", i);
        scr_set_text_position(row, 1);
        scr_out_text(digits);
    }
    say(2, closing);
}

void scene_phases() {
    scr_clear();
    say(10, "\nZUNA Vocarino Karaoke\n");
    say(13, "TITLAR version 1.23\n");
    phase("Scanning MIDI files........\n", 250, " --> MIDI OK\n");
    phase("Scanning LYRICS files........\n", 0, " --> LYRICS OK\n");
    say(12, "Can not create LIST2.INX\n");
    say(7, "\nFinished!!!!\n");
}

// Thai words with upper vowels and tone marks, each followed by a marker
// at a column of its own, so the columns after them can be checked.
void scene_thai() {
    scr_clear();
    say(7, "\xA1\xD5\xE9 |A\n");            // "kii" with a tone mark: 3 cells
    say(7, "\xB9\xE9\xD3\xBB\xD1\xE8\xB9 |B\n");  // two marked words run together
    say(7, "\xE9 |C\n");                     // a tone mark with no letter
    say(14, "\x80\xDB\xFF\x1B[31m |D\n");   // undefined bytes and an escape
    scr_set_text_position(5, 1);
    say(7, "\xCA\xC7\xD1\xCA\xB4\xD5");  // "sawatdii"
    scr_set_text_position(5, 20);
    say(7, "|E");
    scr_set_text_position(6, 1);
}

// A line far longer than a row, a count rewritten in place before it and
// a Thai word with marks after it: what a terminal of any width must show
// whole.
constexpr const char* LONG_LINE =
    "Skipped [\\KARAOKE1\\MACHINE2\\CARDCOPY\\SONG\\POP\\ROCK\\0123456789\\ABCDEFGHIJ\\"
    "KLMNOPQRST\\UVWXYZ0123\\00200.MID]: too deep for the song list (and a tail of words)";

void scene_long() {
    scr_clear();
    phase("Scanning MIDI files........\n", 250, " --> MIDI OK\n");
    say(12, LONG_LINE);
    say(7, "\n");
    say(7, "\xA1\xD5\xE9\xA1\xD5\xE9\xA1\xD5\xE9 |T\n");  // three letters with two marks each
    say(7, "end\n");
}

void scene_scroll() {
    scr_clear();
    for (int i = 1; i <= 40; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02i\n", i);
        say(static_cast<int16_t>(i % 16 == 0 ? 7 : i % 16), line);
    }
    say(7, "last");
}

// A phase with its count, then a few hundred red "Skipped" lines, some of
// them longer than a row, that scroll far past the screen: what the
// terminal's history must hold, each line once.
void scene_history() {
    scr_clear();
    phase("Scanning MIDI files........\n", 250, " --> MIDI OK\n");
    for (int i = 1; i <= 300; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "Skipped [\\KARAOKE\\SONG\\F%03i\\My Song %03i%s.mid]: not a DOS 8.3 name\n",
                      i % 17, i, i % 9 == 0 ? " (live at the Lanna hall, second night, with the band and choir)" : "");
        say(12, line);
    }
    say(7, "\nFinished!!!!\n");
}

// Lines, a clear, and lines again: the first ones stay above the others.
void scene_clear() {
    scr_clear();
    say(7, "before 1\nbefore 2\n");
    say(14, "before 3");
    scr_clear();
    say(7, "after 1\n");
}

// Text down to the last row, then the cursor back at the top.
void scene_up() {
    scr_clear();
    for (int16_t r = 1; r <= SCR_TEXT_ROWS; ++r) {
        char line[32];
        std::snprintf(line, sizeof line, "row %02i", r);
        scr_set_text_position(r, 1);
        say(7, line);
    }
    scr_set_text_position(1, 1);
}

// Text down to the last row, shown, then the top row written again: on a
// terminal shorter than the screen that row has left the view.
void scene_rewrite() {
    scene_up();
    scr_set_text_position(SCR_TEXT_ROWS, 7);
    scr_flush();
    scr_set_text_position(1, 1);
    say(7, "CHANGED");
}

void scene_colours() {
    scr_clear();
    for (int16_t c = 0; c < 16; ++c) {
        char text[8];
        std::snprintf(text, sizeof text, "%c", 'a' + c);
        say(c, text);
    }
    say(7, "\n");
}

void scene_wait_prompt() {
    say(7, "Press any key to continue...");
    const int16_t key = scr_wait_key();
    char text[32];
    std::snprintf(text, sizeof text, "\nkey=%d\n", key);
    say(7, text);
}

void scene_wait() {
    scr_clear();
    scene_wait_prompt();
}

// Keys typed while the program works (the test types them during the
// pause) are not the answer to the prompt that follows.
void scene_typeahead() {
    scr_clear();
    say(7, "working\n");
    scr_flush();
    usleep(1500 * 1000);
    scene_wait_prompt();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    scr_start();
    if (std::strcmp(argv[1], "phases") == 0)
        scene_phases();
    else if (std::strcmp(argv[1], "thai") == 0)
        scene_thai();
    else if (std::strcmp(argv[1], "long") == 0)
        scene_long();
    else if (std::strcmp(argv[1], "scroll") == 0)
        scene_scroll();
    else if (std::strcmp(argv[1], "history") == 0)
        scene_history();
    else if (std::strcmp(argv[1], "clear") == 0)
        scene_clear();
    else if (std::strcmp(argv[1], "rewrite") == 0)
        scene_rewrite();
    else if (std::strcmp(argv[1], "up") == 0)
        scene_up();
    else if (std::strcmp(argv[1], "colours") == 0)
        scene_colours();
    else if (std::strcmp(argv[1], "wait") == 0)
        scene_wait();
    else if (std::strcmp(argv[1], "typeahead") == 0)
        scene_typeahead();
    else if (std::strcmp(argv[1], "nothing") != 0)
        return 2;
    scr_finish();
    scr_finish();  // harmless the second time
    return 0;
}
