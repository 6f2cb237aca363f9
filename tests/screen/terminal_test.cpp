// The terminal back end as a person sees it: screen_text_probe run in a real
// terminal (a detached tmux session of its own), then the pane read back.
// After the program a marker is printed the way a shell prints its prompt,
// so the tests see where the prompt lands and in which colours.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

bool have_tmux() { return std::system("tmux -V > /dev/null 2>&1") == 0; }

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        std::string line = s.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The terminal column (1-based) at which needle starts in a captured line:
// Thai marks (U+0E31, U+0E34..U+0E3A, U+0E47..U+0E4E) take no column.
int column_of(const std::string& line, const std::string& needle) {
    const size_t at = line.find(needle);
    if (at == std::string::npos) return 0;
    int column = 1;
    for (size_t i = 0; i < at;) {
        const auto b = static_cast<unsigned char>(line[i]);
        size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = b;
        if (length == 3 && i + 2 < line.size())
            cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
        const bool mark = cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) ||
                          (cp >= 0x0E47 && cp <= 0x0E4E);
        if (!mark) ++column;
        i += length;
    }
    return column;
}

// One tmux server of our own per test, on its own socket, killed at the end.
class ScreenTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        socket = "screen_text_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (socket.empty()) return;
        // The server leaves its socket file behind when killed.
        const std::string path = display("#{socket_path}");
        run(tmux() + " kill-server 2>/dev/null");
        if (!path.empty()) unlink(path.c_str());
    }
    std::string tmux() const { return "tmux -L '" + socket + "' -f /dev/null"; }

    // Starts the probe with the scene in a width x height terminal; after it
    // ends the marker PROMPT is printed and the pane kept open.  Returns
    // once the marker is there.
    bool start(const std::string& scene, int width, int height, const std::string& env = "") {
        const std::string inner = "env LC_ALL=C.UTF-8 " + env + " " + SCREEN_TEXT_PROBE + " " + scene +
                                  "; printf %s PROMPT; sleep 60";
        run(tmux() + " new-session -d -x " + std::to_string(width) + " -y " +
            std::to_string(height) + " -s t '" + inner + "'");
        return wait_for("PROMPT");
    }
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (capture(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string capture(bool escapes) {
        return run(tmux() + " capture-pane -p " + (escapes ? "-e " : "") + "-t t");
    }
    // The terminal's history and screen, from the pane's first row on.
    std::string capture_all(bool escapes) {
        return run(tmux() + " capture-pane -p -S - " + (escapes ? "-e " : "") + "-t t");
    }
    std::string display(const std::string& format) {
        std::string s = run(tmux() + " display-message -p -t t '" + format + "' 2>/dev/null");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    std::string socket;
};

TEST_F(ScreenTerminal, PhasesShowAsOnDosAndThePromptFollows) {
    ASSERT_TRUE(start("phases", 100, 30));
    const std::vector<std::string> lines = split_lines(capture(false));
    const std::vector<std::string> expected = {
        "",
        "ZUNA Vocarino Karaoke",
        "TITLAR version 1.23",
        "Scanning MIDI files........",
        "00250 --> MIDI OK",
        "Scanning LYRICS files........",
        " --> LYRICS OK",
        "Can not create LIST2.INX",
        "",
        "Finished!!!!",
        "PROMPT",
    };
    ASSERT_GE(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "row " << i + 1;
    for (size_t i = expected.size(); i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << "row " << i + 1;
    // The cursor is shown again, right behind the prompt.
    EXPECT_EQ(display("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 6 10");

    const std::vector<std::string> coloured = split_lines(capture(true));
    ASSERT_GE(coloured.size(), expected.size());
    EXPECT_EQ(coloured[1], "\x1b[92mZUNA Vocarino Karaoke");  // 10: light green
    EXPECT_EQ(coloured[2], "\x1b[95mTITLAR version 1.23");    // 13: light magenta
    EXPECT_NE(coloured[4].find("\x1b[32m-->"), std::string::npos) << coloured[4];  // 2: green
    EXPECT_NE(coloured[7].find("\x1b[91mCan not"), std::string::npos) << coloured[7];  // 12
    // The prompt comes in the terminal's own colours (tmux may say so with
    // "default foreground", ESC[39m).
    std::string prompt = coloured[10];
    for (size_t at; (at = prompt.find("\x1b[39m")) != std::string::npos;) prompt.erase(at, 5);
    EXPECT_EQ(prompt, "PROMPT") << coloured[10];
}

TEST_F(ScreenTerminal, DosColoursMapToAnsiColours) {
    ASSERT_TRUE(start("colours", 100, 30));
    const std::string first = split_lines(capture(true)).at(0);
    // DOS 0..15 with bits 0 and 2 swapped: 0 4 2 6 1 5 3 7, then the bright half.
    // Light grey, the DOS default, is the terminal's own default colour.
    const char* sgr[16] = {"30", "34", "32", "36", "31", "35", "33", "39",
                           "90", "94", "92", "96", "91", "95", "93", "97"};
    std::string expected;
    for (int c = 0; c < 16; ++c)
        expected += std::string("\x1b[") + sgr[c] + "m" + static_cast<char>('a' + c);
    EXPECT_EQ(first.substr(0, expected.size()), expected);
}

TEST_F(ScreenTerminal, NoColorLeavesColoursOut) {
    ASSERT_TRUE(start("phases", 100, 30, "NO_COLOR=1"));
    const std::string screen = capture(true);
    EXPECT_EQ(screen.find("\x1b["), std::string::npos) << screen;
    EXPECT_NE(screen.find("00250 --> MIDI OK"), std::string::npos) << screen;
}

TEST_F(ScreenTerminal, ThaiShowsAsThaiAndColumnsStayInPlace) {
    ASSERT_TRUE(start("thai", 100, 30));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_GE(lines.size(), 6u);
    // Marks take no column and leave no gap: one blank, then the marker.
    EXPECT_EQ(lines[0], "\u0E01\u0E35\u0E49 |A");
    EXPECT_EQ(column_of(lines[0], "|A"), 3);
    EXPECT_EQ(lines[1], "\u0E19\u0E49\u0E33\u0E1B\u0E31\u0E48\u0E19 |B");
    EXPECT_EQ(column_of(lines[1], "|B"), 6);
    EXPECT_EQ(column_of(lines[2], "|C"), 3);  // the lone mark took its own column
    // Undefined bytes as U+FFFD; the escape byte of the cell as a space, so
    // its "[31m" is only text.
    EXPECT_EQ(lines[3], "\uFFFD\uFFFD\uFFFD [31m |D");
    EXPECT_EQ(lines[4].find("\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"), 0u) << lines[4];
    // Written at virtual column 20, behind 13 blanks after a word of six
    // cells that shows in four columns.
    EXPECT_EQ(column_of(lines[4], "|E"), 18);
    EXPECT_EQ(lines[5], "PROMPT");
    const std::string coloured = capture(true);
    EXPECT_EQ(coloured.find("\x1b[31m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[93m\uFFFD"), std::string::npos);  // 14 for the undefined bytes
}

// The rows a terminal of the width shows the lines on (ASCII text): each
// cut at the edge, trailing blanks dropped as a capture drops them.
std::vector<std::string> rows_at(const std::vector<std::string>& lines, size_t width) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        for (size_t at = 0; at == 0 || at < line.size(); at += width) {
            std::string row = line.substr(at, width);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<std::string> without_trailing_blank_rows(std::vector<std::string> rows) {
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::vector<std::string> history_scene_lines() {
    std::vector<std::string> lines = {"Scanning MIDI files........", "00250 --> MIDI OK"};
    for (int i = 1; i <= 300; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "Skipped [\\KARAOKE\\SONG\\F%03i\\My Song %03i%s.mid]: not a DOS 8.3 name",
                      i % 17, i, i % 9 == 0 ? " (live at the Lanna hall, second night, with the band and choir)" : "");
        lines.push_back(line);
    }
    lines.insert(lines.end(), {"", "Finished!!!!", "PROMPT"});
    return lines;
}

// Whatever scrolled off the screen is in the terminal's history, each line
// once, in order and whole, at any size of terminal; the count rewrote
// itself in place, leaving only its last value; a cleared screen's text
// stays above what follows; a change is never lost from view.
TEST_F(ScreenTerminal, HistoryHoldsEveryLineOnceInOrder) {
    std::vector<std::string> scroll_lines;
    for (int i = 1; i <= 40; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %02i", i);
        scroll_lines.push_back(line);
    }
    scroll_lines.insert(scroll_lines.end(), {"last", "PROMPT"});
    // A row written again after it left a short terminal's view: the screen
    // is shown once more below, with the change.
    std::vector<std::string> rows, rewritten_short, rewritten_tall = {"CHANGED"};
    for (int r = 1; r <= 25; ++r) {
        char row[16];
        std::snprintf(row, sizeof row, "row %02i", r);
        rows.push_back(row);
        if (r > 1) rewritten_tall.push_back(row);
    }
    rewritten_short = rows;
    rewritten_short.insert(rewritten_short.end(), rewritten_tall.begin(), rewritten_tall.end());
    rewritten_short.push_back("PROMPT");
    rewritten_tall.push_back("PROMPT");
    const struct {
        const char* scene;
        int width, height;
        std::vector<std::string> expected;
    } cases[] = {
        {"scroll", 100, 30, scroll_lines},
        {"scroll", 100, 10, scroll_lines},
        {"history", 100, 30, history_scene_lines()},
        {"history", 80, 24, history_scene_lines()},
        {"history", 57, 10, history_scene_lines()},
        {"clear", 80, 24, {"before 1", "before 2", "before 3", "after 1", "PROMPT"}},
        {"rewrite", 80, 30, rewritten_tall},
        {"rewrite", 80, 10, rewritten_short},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
        TearDown();
        SetUp();
        ASSERT_TRUE(start(c.scene, c.width, c.height));
        const auto width = static_cast<size_t>(c.width);
        EXPECT_EQ(without_trailing_blank_rows(split_lines(capture_all(false))), rows_at(c.expected, width));
        // The visible rows end with the prompt, below the last text.
        const std::vector<std::string> screen = without_trailing_blank_rows(split_lines(capture(false)));
        ASSERT_FALSE(screen.empty());
        EXPECT_EQ(screen.back(), "PROMPT");
        // The red of the skipped lines went into the history with them.
        if (std::string(c.scene) == "history") {
            EXPECT_NE(capture_all(true).find("\x1b[91mSkipped [\\KARAOKE\\SONG\\F001\\My Song 001.mid]"),
                      std::string::npos);
        }
    }
}

TEST_F(ScreenTerminal, ShortTerminalShowsTheRowsAroundTheCursor) {
    ASSERT_TRUE(start("scroll", 100, 10));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_EQ(lines.size(), 10u);
    // Rows 16..25 of the virtual screen, then the prompt scrolled the
    // terminal up by one.
    EXPECT_EQ(lines[0], "line 33");
    EXPECT_EQ(lines[7], "line 40");
    EXPECT_EQ(lines[8], "last");
    EXPECT_EQ(lines[9], "PROMPT");
}

TEST_F(ScreenTerminal, ShortTerminalEndsWithTheLastTextInView) {
    ASSERT_TRUE(start("up", 100, 10));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "row 17");
    EXPECT_EQ(lines[8], "row 25");
    EXPECT_EQ(lines[9], "PROMPT");
}

TEST_F(ScreenTerminal, NarrowTerminalWrapsRowsAtItsEdge) {
    ASSERT_TRUE(start("phases", 20, 30));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[1], "ZUNA Vocarino Karaok");
    EXPECT_EQ(lines[2], "e");
    EXPECT_EQ(lines[4], "Scanning MIDI files.");
    EXPECT_EQ(lines[5], ".......");
    EXPECT_EQ(lines[6], "00250 --> MIDI OK");
    EXPECT_EQ(lines[7], "Scanning LYRICS file");
    EXPECT_EQ(lines[8], "s........");
    EXPECT_EQ(lines[13], "Finished!!!!");
    EXPECT_EQ(lines[14], "PROMPT");
}

// Every character of a line longer than a row reaches the terminal, at
// its own width: wrapped at its edge when narrower than 80 columns, on
// one row where it is wide enough; the count before it stays in place and
// the Thai word after it leaves no gap.
TEST_F(ScreenTerminal, LongLineReachesTheScreenWholeAtAnyWidth) {
    const std::string long_line =
        "Skipped [\\KARAOKE1\\MACHINE2\\CARDCOPY\\SONG\\POP\\ROCK\\0123456789\\ABCDEFGHIJ\\"
        "KLMNOPQRST\\UVWXYZ0123\\00200.MID]: too deep for the song list (and a tail of words)";
    for (const size_t width : {size_t{60}, size_t{120}, size_t{200}}) {
        SCOPED_TRACE("width " + std::to_string(width));
        TearDown();
        SetUp();
        ASSERT_TRUE(start("long", static_cast<int>(width), 30));
        const std::vector<std::string> lines = split_lines(capture(false));
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], "Scanning MIDI files........");
        EXPECT_EQ(lines[1], "00250 --> MIDI OK");
        const size_t rows = (long_line.size() + width - 1) / width;
        std::string shown;
        for (size_t r = 0; r < rows; ++r) {
            // Every row but the last is filled to the terminal's edge (the
            // capture drops the blanks a row ends in).
            std::string row = lines[2 + r];
            EXPECT_LE(row.size(), width) << row;
            if (r + 1 < rows) row.resize(width, ' ');
            shown += row;
        }
        EXPECT_EQ(shown, long_line);
        EXPECT_EQ(lines[2 + rows], "\u0E01\u0E35\u0E49\u0E01\u0E35\u0E49\u0E01\u0E35\u0E49 |T");
        EXPECT_EQ(column_of(lines[2 + rows], "|T"), 5);
        EXPECT_EQ(lines[3 + rows], "end");
        EXPECT_EQ(lines[4 + rows], "PROMPT");
        const std::string coloured = capture(true);
        EXPECT_NE(coloured.find("\x1b[91mSkipped ["), std::string::npos) << coloured;
    }
}

TEST_F(ScreenTerminal, WaitShowsEverythingFirstThenReadsOneKey) {
    const std::string inner = std::string("env LC_ALL=C.UTF-8 ") + SCREEN_TEXT_PROBE +
                              " wait; printf %s PROMPT; sleep 60";
    run(tmux() + " new-session -d -x 100 -y 30 -s t '" + inner + "'");
    ASSERT_TRUE(wait_for("Press any key to continue..."));
    EXPECT_EQ(display("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 28 0");
    run(tmux() + " send-keys -t t x");
    ASSERT_TRUE(wait_for("PROMPT"));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Press any key to continue...");
    EXPECT_EQ(lines[1], "key=120");
    EXPECT_EQ(lines[2], "PROMPT");
}

TEST_F(ScreenTerminal, KeysTypedBeforeThePromptAreNotItsAnswer) {
    const std::string inner = std::string("env LC_ALL=C.UTF-8 ") + SCREEN_TEXT_PROBE +
                              " typeahead; printf %s PROMPT; sleep 60";
    run(tmux() + " new-session -d -x 100 -y 30 -s t '" + inner + "'");
    ASSERT_TRUE(wait_for("working"));
    run(tmux() + " send-keys -t t a b c");
    ASSERT_TRUE(wait_for("Press any key to continue..."));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(capture(false).find("key="), std::string::npos) << "the prompt did not wait";
    run(tmux() + " send-keys -t t x");
    ASSERT_TRUE(wait_for("PROMPT"));
    EXPECT_NE(capture(false).find("key=120\n"), std::string::npos) << capture(false);
}

// A terminal resized while the program works: nothing is lost; made wider,
// taller or shorter it keeps the text where it is; made narrower, whose
// rows may have been cut, it gets the live text once more below.
TEST_F(ScreenTerminal, ResizedTerminalLosesNothing) {
    const struct {
        int width, height;
        std::vector<std::string> expected;
    } cases[] = {
        {120, 40, {"working", "Press any key to continue...", "key=120", "PROMPT"}},
        {100, 12, {"working", "Press any key to continue...", "key=120", "PROMPT"}},
        {50, 12, {"working", "working", "Press any key to continue...", "key=120", "PROMPT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TearDown();
        SetUp();
        const std::string inner = std::string("env LC_ALL=C.UTF-8 ") + SCREEN_TEXT_PROBE +
                                  " typeahead; printf %s PROMPT; sleep 60";
        run(tmux() + " new-session -d -x 100 -y 30 -s t '" + inner + "'");
        ASSERT_TRUE(wait_for("working"));
        run(tmux() + " resize-window -t t -x " + std::to_string(c.width) + " -y " + std::to_string(c.height));
        ASSERT_TRUE(wait_for("Press any key to continue..."));
        run(tmux() + " send-keys -t t x");
        ASSERT_TRUE(wait_for("PROMPT"));
        std::vector<std::string> lines;
        for (const std::string& line : split_lines(capture_all(false)))
            if (!line.empty()) lines.push_back(line);
        EXPECT_EQ(lines, c.expected);
    }
}

}  // namespace
