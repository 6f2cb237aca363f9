// The virtual text screen read cell by cell, and the plain back end's
// transcript written into a real file.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/text_internal.h"
#include "tests/screen/text_test_util.h"

namespace {

using namespace screen_text_test;

// The screen is dirtied first, with colour 12 and text on two rows, so a restart that kept old
// cells, colour or cursor would fail here.
TEST_F(ScreenText, StartsOnABlankTextScreenInColourSeven) {
    scr_set_text_colour(12);
    scr_out_text("junk\nmore");
    scr_text_start_on(-1, SCR_OUT_NONE, 0);
    EXPECT_EQ(scr_mode(), SCR_MODE_TEXT);
    expect_position(1, 1);
    for (int16_t r = 1; r <= SCR_TEXT_ROWS; ++r) {
        EXPECT_EQ(cells_text(r), std::string(80, ' ')) << "row " << r;
        EXPECT_EQ(colour_at(r, 80), 7);
    }
    scr_out_text("x");
    EXPECT_EQ(colour_at(1, 1), 7);
    // Outside the screen nothing is read.
    uint8_t ch = 1, colour = 1;
    // Row 26 is one past the last row. Both outputs start at 1, so reading back 0 shows that the
    // call stores zeros for a cell off the screen and does not leave the variables untouched.
    scr_read_cell(26, 1, &ch, &colour);
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(colour, 0);
    scr_read_cell(1, 0, &ch, &colour);
    EXPECT_EQ(ch, 0);
}

TEST_F(ScreenText, LineBreakCarriageReturnAndColours) {
    scr_set_text_colour(12);
    // The carriage return goes back to column 1 without erasing: X and Y replace a and b while c
    // and d stay, giving "XYcd". The line break then leads to column 1 of row 2.
    scr_out_text("abcd\rXY\n");
    scr_set_text_colour(2);
    scr_out_text("de");
    EXPECT_EQ(row_text(1), "XYcd");
    EXPECT_EQ(row_text(2), "de");
    // Colour is kept per cell, so switching to 2 for the second row must leave the first row at
    // 12.
    EXPECT_EQ(colour_at(1, 1), 12);
    EXPECT_EQ(colour_at(1, 4), 12);
    EXPECT_EQ(colour_at(2, 2), 2);
    expect_position(2, 3);
    // Every other byte, control bytes and TIS-620 included, is a character.
    scr_out_text("\t\x1b\xA1\xE9\xFF");
    // Five bytes written from column 3 fill columns 3 to 7, one cell each: the tab does not expand
    // and the Thai tone mark E9 does not join the letter before it.
    EXPECT_EQ(cells_text(2, 3, 7), "\t\x1b\xA1\xE9\xFF");
    expect_position(2, 8);
}

TEST_F(ScreenText, WritingTheLastColumnWrapsToTheNextRow) {
    scr_out_text(std::string(79, 'a').c_str());
    expect_position(1, 80);
    scr_out_text("b");
    // The wrap happens as soon as column 80 is written, not when the next character arrives, so
    // the cursor already stands on row 2.
    expect_position(2, 1);
    EXPECT_EQ(cells_text(1, 79, 80), "ab");
    // A line break right after the wrap leaves an empty row, as DOS did.
    scr_out_text("\nc");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "c");
}

TEST_F(ScreenText, WindowConfinesClampsAndHomesTheCursor) {
    scr_out_text("keep");
    // The program's window; rows beyond the 25 of text mode are clamped.
    scr_set_text_window(3, 8, 26, 76);
    // Setting a window homes the cursor, and positions count from the window's corner: (1, 1) here
    // is the screen's row 3, column 8, where "in" is then found.
    expect_position(1, 1);
    scr_out_text("in");
    EXPECT_EQ(cells_text(3, 8, 9), "in");
    scr_set_text_position(100, 0);
    // The bottom row 26 was clamped to 25, which leaves 25 - 3 + 1 = 23 rows. Column 0 is raised
    // to 1.
    expect_position(23, 1);  // rows 3..25
    scr_set_text_position(0, 100);
    // Columns 8 to 76 make 76 - 8 + 1 = 69.
    expect_position(1, 69);  // columns 8..76
    scr_set_text_position(-5, -5);
    expect_position(1, 1);
    // Wrap inside the window: its last column leads to its first.
    scr_set_text_position(2, 68);
    // Column 68 of the window is screen column 75, so x and y take 75 and 76 and z goes on at the
    // window's left edge, screen column 8 of the next row. The blanks at columns 77 and 7 show
    // that nothing spilled over either edge.
    scr_out_text("xyz");
    EXPECT_EQ(cells_text(4, 75, 77), "xy ");
    EXPECT_EQ(cells_text(5, 7, 8), " z");
    expect_position(3, 2);
    EXPECT_EQ(row_text(1), "keep");

    // Values beyond the screen on every side give the whole screen.
    scr_set_text_window(-3, 0, 99, 200);
    scr_set_text_position(99, 99);
    const ScrTextPosition p = scr_get_text_position();
    EXPECT_EQ(p.row, 25);
    EXPECT_EQ(p.column, 80);
    // An inverted window is ignored, the cursor stays.
    scr_set_text_window(10, 10, 5, 20);
    // The top row 10 lies below the bottom row 5. An accepted window would have homed the cursor,
    // so finding it still at (25, 80) shows the call changed nothing.
    expect_position(25, 80);
}

TEST_F(ScreenText, ScrollingMovesOnlyTheWindow) {
    for (int16_t r = 1; r <= SCR_TEXT_ROWS; ++r) {
        scr_set_text_position(r, 1);
        // The bottom row gets 79 characters because an 80th would wrap and scroll the whole
        // screen, spoiling the pattern before the test begins.
        scr_out_text(std::string(r == SCR_TEXT_ROWS ? 79 : 80, '#').c_str());
    }
    scr_set_text_window(3, 8, 5, 12);
    scr_set_text_colour(4);
    // The window is three rows by five columns and each word is shorter than five, so no word
    // wraps. The third line break comes on the bottom row and scrolls the window once, dropping
    // "one". The "#" left behind a short word travels up with its row.
    scr_out_text("one\ntwo\nthre\nfour");
    // "one" has scrolled away; the rows keep their order.
    EXPECT_EQ(cells_text(3, 8, 12), "two##");
    EXPECT_EQ(cells_text(4, 8, 12), "thre#");
    EXPECT_EQ(cells_text(5, 8, 12), "four ");
    EXPECT_EQ(colour_at(5, 12), 4);  // the new bottom row blanks in the current colour
    expect_position(3, 5);
    // Nothing outside the window moved.
    EXPECT_EQ(cells_text(2), std::string(80, '#'));
    EXPECT_EQ(cells_text(6), std::string(80, '#'));
    for (int16_t r = 3; r <= 5; ++r) {
        EXPECT_EQ(cells_text(r, 1, 7), "#######") << "row " << r;
        EXPECT_EQ(cells_text(r, 13, 80), std::string(68, '#')) << "row " << r;
    }
    // The whole screen scrolls at its bottom row too.
    scr_set_text_window(1, 1, 25, 80);
    scr_set_text_position(25, 80);
    // Writing the bottom right corner wraps past the last row, so the screen scrolls at once: the
    // 79 "#" and the "!" move to row 24 and the cursor lands on an empty row 25.
    scr_out_text("!");
    expect_position(25, 1);
    EXPECT_EQ(row_text(24), std::string(79, '#') + "!");
    EXPECT_EQ(row_text(25), "");
    EXPECT_EQ(cells_text(1), std::string(80, '#'));  // row 2 moved up
}

TEST_F(ScreenText, ProgressCountIsFollowedByTheClosingMessage) {
    scr_set_text_window(3, 8, 26, 76);
    scr_out_text("Scanning MIDI files........\n");
    // count_items leaves the cursor behind its five digits, at window column 6, which is screen
    // column 13. The closing message starts there, with no positioning of its own.
    count_items(250);
    scr_set_text_colour(2);
    scr_out_text(" --> MIDI OK\n");
    EXPECT_EQ(cells_text(4, 8, 30), "00250 --> MIDI OK      ");
    EXPECT_EQ(colour_at(4, 12), 7);
    // Column 13 holds the blank that opens the closing message; a blank takes the current colour
    // like any other character.
    EXPECT_EQ(colour_at(4, 13), 2);
    // A phase that counted nothing: the closing message at column 1.
    scr_set_text_colour(7);
    scr_out_text("Scanning LYRICS files........\n");
    // With no items the helper just reads the cursor's row and writes nothing, so the cursor stays
    // at column 1 for the closing message.
    count_items(0);
    scr_set_text_colour(2);
    scr_out_text(" --> LYRICS OK\n");
    EXPECT_EQ(cells_text(6, 8, 22), " --> LYRICS OK ");
    expect_position(5, 1);
}

TEST_F(ScreenText, ProgressCountOnTheWindowsLastRowStaysThere) {
    scr_set_text_window(3, 8, 5, 76);
    scr_out_text("a\nb\nScanning........\n");
    // The third line break has already scrolled the window, so the row read by count_items is 3,
    // the last one. Twelve rewrites of five digits stay clear of the right edge and cause no
    // further scroll; otherwise "Scanning" would have left row 4.
    count_items(12);
    scr_out_text(" --> OK");
    EXPECT_EQ(cells_text(4, 8, 17), "Scanning..");
    EXPECT_EQ(cells_text(5, 8, 19), "00012 --> OK");
}

TEST_F(ScreenText, ClearBlanksInTheCurrentColourAndHomesInTheWindow) {
    scr_out_text("abc");
    scr_set_text_window(5, 10, 8, 20);
    scr_set_text_colour(3);
    scr_out_text("x");
    // The clear reaches all 25 rows although the window covers rows 5 to 8, and it fills them with
    // colour 3. The window itself survives: the "y" written afterwards appears at its corner, row
    // 5, column 10.
    scr_clear();
    for (int16_t r = 1; r <= SCR_TEXT_ROWS; ++r) {
        EXPECT_EQ(cells_text(r), std::string(80, ' '));
        EXPECT_EQ(colour_at(r, 40), 3);
    }
    expect_position(1, 1);
    scr_out_text("y");
    EXPECT_EQ(cells_text(5, 10, 10), "y");
}

TEST_F(ScreenText, VideoModes) {
    scr_set_text_colour(12);
    scr_set_text_window(3, 8, 20, 70);
    scr_out_text("abc");
    // No display here: mode 18 cannot be set and nothing changes.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    // A return of 0 means the mode was refused. The text, the window and the cursor behind "abc"
    // must all survive the attempt.
    EXPECT_EQ(scr_set_video_mode(SCR_MODE_GRAPHICS), 0);
    EXPECT_EQ(scr_mode(), SCR_MODE_TEXT);
    EXPECT_EQ(cells_text(3, 8, 10), "abc");
    expect_position(1, 4);
    // Neither does a mode that does not exist.
    EXPECT_EQ(scr_set_video_mode(4), 0);
    EXPECT_EQ(cells_text(3, 8, 10), "abc");
    // Mode 3 is a fresh screen: cleared, whole window, colour 7.
    EXPECT_EQ(scr_set_video_mode(SCR_MODE_TEXT), SCR_TEXT_ROWS);
    EXPECT_EQ(row_text(3), "");
    expect_position(1, 1);
    // The old window ended at row 20, column 70. Reaching (25, 80) shows that it is gone.
    scr_set_text_position(25, 80);
    expect_position(25, 80);
    scr_set_text_position(1, 1);
    scr_out_text("d");
    EXPECT_EQ(colour_at(1, 1), 7);
    // The background has no effect on the text screen.
    scr_set_background(0x3F);
    EXPECT_EQ(colour_at(1, 1), 7);
    EXPECT_EQ(row_text(1), "d");
}

// ---- the plain back end ------------------------------------------------------

TEST_F(ScreenPlain, EachLineOnceWhenComplete) {
    // The writes are kept as functions because they must run after transcript() has started the
    // back end on its file. The name is printed when a case fails.
    struct Case {
        const char* name;
        std::function<void()> writes;
        std::string expected;
    };
    const Case cases[] = {
        {"the counter's last count with its closing message",
         [] {
             scr_out_text("Scanning MIDI files........\n");
             count_items(250);
             scr_out_text(" --> MIDI OK\n");
             scr_out_text("Scanning LYRICS files........\n");
             count_items(0);
             scr_out_text(" --> LYRICS OK\n");
         },
         "Scanning MIDI files........\n00250 --> MIDI OK\n"
         "Scanning LYRICS files........\n --> LYRICS OK\n"},
        {"blank lines the program asked for are kept",
         [] { scr_out_text("\nZUNA\n\n\nFinished!!!!\n"); }, "\nZUNA\n\n\nFinished!!!!\n"},
        {"the last line without a break is written at the end",
         [] { scr_out_text("Can not create LIST.TMP"); }, "Can not create LIST.TMP\n"},
        {"nothing written, nothing out", [] {}, ""},
        {"a count never closed still shows at the end", [] { count_items(7); }, "00007\n"},
        {"trailing blanks trimmed, inner ones kept", [] { scr_out_text("a  b   \r\n"); },
         "a  b\n"},
        {"carriage return overwrites before the line is out",
         [] { scr_out_text("12345\rab\n"); }, "ab345\n"},
        {"a wrapped row is the first part of its line, written whole",
         [] { scr_out_text((std::string(80, 'w') + "rest").c_str()); },
         std::string(80, 'w') + "rest\n"},
        {"a line over three rows, blanks at the wraps kept, is one line",
         [] { scr_out_text((std::string(79, 'a') + " " + std::string(79, 'b') + " tail\nnext\n").c_str()); },
         std::string(79, 'a') + " " + std::string(79, 'b') + " tail\nnext\n"},
        {"a line of exactly a row's width then a break is one line",
         [] { scr_out_text((std::string(80, 'w') + "\nx\n").c_str()); },
         std::string(80, 'w') + "\nx\n"},
        {"a wrapped line scrolling the screen stays whole",
         [] {
             // Twenty-four breaks bring the cursor to row 25. The 100 characters then wrap after
             // 80 and scroll the screen in mid-line, yet the two parts must come out joined.
             for (int i = 1; i <= 24; ++i) scr_out_text("row\n");
             scr_out_text((std::string(100, 's') + "\nafter\n").c_str());
         },
         [] {
             std::string s;
             for (int i = 1; i <= 24; ++i) s += "row\n";
             return s + std::string(100, 's') + "\nafter\n";
         }()},
        {"a wrapped line the run ends in is ended",
         [] { scr_out_text(std::string(80, 'e').c_str()); }, std::string(80, 'e') + "\n"},
        {"inside a window a line wraps at its edge and goes on at its left",
         [] {
             // Columns 3 to 10 hold eight characters, so the text splits into "abcdefgh" and
             // "ijkl". The two blanks for columns 1 and 2 appear once, before the first part, not
             // again at the join.
             scr_set_text_window(1, 3, 25, 10);
             scr_out_text("abcdefghijkl\n");
         },
         "  abcdefghijkl\n"},
        {"rows that scroll away are written once each",
         [] {
             // Thirty breaks on 25 rows scroll six times. The rows pushed off were written when
             // their breaks came, so leaving the screen must not write them a second time.
             for (int i = 1; i <= 30; ++i)
                 scr_out_text(("l" + std::to_string(i) + "\n").c_str());
         },
         [] {
             std::string s;
             for (int i = 1; i <= 30; ++i) s += "l" + std::to_string(i) + "\n";
             return s;
         }()},
        {"a row rewritten after it was out is written again when left",
         [] {
             // Both rows are out after their breaks. The X changes row 1, which goes out again as
             // "Xbc" when the cursor moves to row 5. The rows jumped over add no blank lines.
             scr_out_text("abc\ndef\n");
             scr_set_text_position(1, 1);
             scr_out_text("X");
             scr_set_text_position(5, 1);
             scr_out_text("end");
         },
         "abc\ndef\nXbc\nend\n"},
        {"moving up and back without writing writes nothing again",
         [] {
             scr_out_text("abc\n");
             scr_set_text_position(1, 2);
             scr_set_text_position(3, 1);
             scr_out_text("z\n");
         },
         "abc\nz\n"},
        {"clearing writes what stood on the screen first",
         [] {
             // "half" has no break of its own; the clear ends it with one before the row is
             // blanked.
             scr_out_text("abc\nhalf");
             scr_clear();
             scr_out_text("def");
         },
         "abc\nhalf\ndef\n"},
        {"a window's scroll writes its top row's text",
         [] {
             // The second break scrolls the two-row window and pushes "one" out. Row 1, above the
             // window and untouched, gives no blank line.
             scr_set_text_window(2, 3, 3, 10);
             scr_out_text("one\ntwo\nthree");
         },
         "  one\n  two\n  three\n"},
        {"TIS-620 as UTF-8; undefined and control bytes never raw",
         [] { scr_out_text("\xA1\xD5\xE9 \xCA\xC7\xD1\xCA\xB4\xD5 \xDF\xFB\n\x80\xA0\xDB\xFF|\x1b[31m\t|\n"); },
         "\u0E01\u0E35\u0E49 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 \u0E3F\u0E5B\n"
         "\uFFFD\uFFFD\uFFFD\uFFFD| [31m |\n"},
    };
    // Each transcript() call restarts the screen and truncates the file, so no case sees another's
    // text. It also finishes twice, so a second finish that wrote anything would show up here.
    for (const Case& c : cases) EXPECT_EQ(transcript(c.writes), c.expected) << c.name;
}

TEST_F(ScreenPlain, ColoursAndEscapesNeverReachTheFile) {
    const std::string out = transcript([] {
        for (int16_t c = 0; c < 16; ++c) {
            scr_set_text_colour(c);
            scr_out_text("c");
        }
        scr_out_text("\n");
    });
    // Comparing the whole file leaves no room for an escape sequence between the sixteen letters,
    // each written in a different colour.
    EXPECT_EQ(out, std::string(16, 'c') + "\n");
}

#ifdef SCREEN_TEXT_PROBE
// The real program path: scr_start picks the plain back end itself when
// standard output is a file.
TEST_F(ScreenPlain, ProgramWritingToAFileGetsTheTranscript) {
    // The path is quoted for the shell in case the temporary folder's name has blanks. Standard
    // error goes into the same file, so any message there would break the exact comparison.
    const std::string command =
        std::string(SCREEN_TEXT_PROBE) + " phases > '" + path + "' 2>&1";
    const int status = std::system(command.c_str());
    // The value from std::system is a wait status; the exit code in it has a meaning just when the
    // process ended normally.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path),
              "\nZUNA Vocarino Karaoke\n"
              "TITLAR version 1.23\n"
              "Scanning MIDI files........\n"
              "00250 --> MIDI OK\n"
              "Scanning LYRICS files........\n"
              " --> LYRICS OK\n"
              "Can not create LIST2.INX\n"
              "\n"
              "Finished!!!!\n");
}

TEST_F(ScreenPlain, ProgramWritingToAPipeGetsTheTranscript) {
    const std::string command = std::string(SCREEN_TEXT_PROBE) + " scroll | cat > '" + path + "'";
    const int status = std::system(command.c_str());
    // For a pipe the shell reports the status of its last command, here cat. How the probe itself
    // fared shows in the transcript.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string expected;
    // The probe writes 40 lines, more than the screen's 25 rows, and changes colour for each; the
    // file must hold them all in order as bare text.
    for (int i = 1; i <= 40; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %02i\n", i);
        expected += line;
    }
    // The scene writes "last" without a break; finishing adds it.
    expected += "last\n";
    EXPECT_EQ(read_file(path), expected);
}
#endif

}  // namespace
