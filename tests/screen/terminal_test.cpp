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
    const char* sgr[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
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
    EXPECT_EQ(lines[0].substr(0, 9), "\u0E01\u0E35\u0E49");
    EXPECT_EQ(column_of(lines[0], "|A"), 5);
    EXPECT_EQ(lines[1].find("\u0E19\u0E49\u0E33\u0E1B\u0E31\u0E48\u0E19"), 0u) << lines[1];
    EXPECT_EQ(column_of(lines[1], "|B"), 9);
    EXPECT_EQ(column_of(lines[2], "|C"), 3);  // the lone mark took its own column
    // Undefined bytes as U+FFFD; the escape byte of the cell as a space, so
    // its "[31m" is only text.
    EXPECT_EQ(lines[3], "\uFFFD\uFFFD\uFFFD [31m |D");
    EXPECT_EQ(lines[4].find("\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"), 0u) << lines[4];
    EXPECT_EQ(column_of(lines[4], "|E"), 20);
    EXPECT_EQ(lines[5], "PROMPT");
    const std::string coloured = capture(true);
    EXPECT_EQ(coloured.find("\x1b[31m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[93m\uFFFD"), std::string::npos);  // 14 for the undefined bytes
}

TEST_F(ScreenTerminal, ScrolledScreenFillsTheTopRowsAndThePromptFollows) {
    ASSERT_TRUE(start("scroll", 100, 30));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_GE(lines.size(), 26u);
    for (int r = 1; r <= 24; ++r) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02i", r + 16);
        EXPECT_EQ(lines[static_cast<size_t>(r - 1)], line) << "row " << r;
    }
    EXPECT_EQ(lines[24], "last");
    EXPECT_EQ(lines[25], "PROMPT");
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

TEST_F(ScreenTerminal, NarrowTerminalCutsRowsInsteadOfWrapping) {
    ASSERT_TRUE(start("phases", 20, 30));
    const std::vector<std::string> lines = split_lines(capture(false));
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[1], "ZUNA Vocarino Karaok");
    EXPECT_EQ(lines[3], "Scanning MIDI files.");
    EXPECT_EQ(lines[4], "00250 --> MIDI OK");
    EXPECT_EQ(lines[10], "PROMPT");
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

}  // namespace
