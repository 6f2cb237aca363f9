// What a person sees: the plain back end's transcript in a pipe, the
// virtual screen after an in-process run, and the terminal back end in a
// real terminal under tmux.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>
#include <string>
#include <thread>

#include "tests/catalogue/media_library.h"

namespace {

using media::Library;

const std::string BANNER =
    "\n"
    "ZUNA Vocarino Karaoke\n"
    "TITLAR version 1.23\n"
    "Copyright (C) 1996-1999 ZUNA Co., Ltd. (a fictitious maker)\n"
    "99/9 Nowhere Road, Example District, Bangkok 10999, Thailand\n"
    "Tel: (02) 555-0100, (02) 555-0101\n"
    "Fax: (02) 555-0199\n"
    "\n";

// Three songs in two folders, two with lyrics, no cursor files.
Library small_library() {
    Library library;
    library.add("SONG", "00001.MID");
    library.add("SONG", "00002.MID");
    library.add("SONG\\POP", "00003.MID");
    library.add("LYRICS", "00001.LYR", "ONE\r\n");
    library.add("LYRICS\\POP", "00003.LYR", "THREE\r\n");
    return library;
}

const std::string SMALL_TRANSCRIPT = BANNER +
    "Scanning MIDI files........\n"
    "00003 --> MIDI OK\n"
    "Scanning LYRICS files........\n"
    "00002 --> LYRICS OK\n"
    "Scanning CURSOR files........\n"
    " --> CURSOR OK\n"
    "Sorting song list by name........\n"
    "00003 --> Sorted OK\n"
    "Writting out put files.......\n"
    "00003 --> Write OK\n"
    "\n"
    "Finished!!!!\n";

// The last lines: the totals and where the report is.
std::string small_transcript(const std::string& dir) {
    return SMALL_TRANSCRIPT + "3 songs listed, 0 files left out, 1 untitled song, 0 duplicate codes\n" +
           "The report of this run is in " + media::dos_folder_of(dir).substr(2) + "\\LIST.LOG\n";
}

class CatalogueConsole : public ::testing::Test {
protected:
    void SetUp() override { dir = media::make_temp_folder(); }
    void TearDown() override { media::remove_tree(dir); }
    std::string dir;
};

// The row of the screen that holds text, or -1.
int row_with(const media::ScreenDump& screen, const std::string& text) {
    for (int row = 0; row < 25; ++row) {
        if (screen.text[row].compare(0, text.size(), text) == 0) return row;
    }
    return -1;
}

TEST_F(CatalogueConsole, PlainTranscriptHoldsEachLineOnceAsItEnded) {
    media::write_library(dir, small_library());
    const media::RunResult result = media::run_titlar(dir, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, small_transcript(dir));
}

// Without a display "/g" (either case) runs on the console, as on a PC
// without the 640x480 mode: the same text, no key wait.
TEST_F(CatalogueConsole, GraphicsOptionWithoutDisplayStaysOnTheConsole) {
    media::write_library(dir, small_library());
    for (const char* option : {"/g", "-G"}) {
        const media::RunResult result = media::run_titlar(dir, {option}, true);
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.output, small_transcript(dir)) << option;
    }
}

// Each closing message continues the line of its phase's last count, in
// green behind the grey digits; a phase that counted nothing has it at
// column 1.  The banner keeps its colours and the program leaves colour 7.
TEST_F(CatalogueConsole, VirtualScreenHoldsClosingMessagesBehindTheCount) {
    media::write_library(dir, small_library());
    const media::ScreenDump screen = media::run_in_process(dir, {});
    ASSERT_EQ(screen.status, 0) << screen.output;
    EXPECT_EQ(screen.end_colour, 7);

    const struct {
        const char* text;
        int colour;
    } banner[] = {{"ZUNA Vocarino Karaoke", 10}, {"TITLAR version 1.23", 13}, {"Copyright (C)", 9},
                  {"99/9 Nowhere Road", 8}, {"Tel: (02)", 8}, {"Fax: (02)", 8}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(screen.text[i + 1].substr(0, strlen(banner[i].text)), banner[i].text);
        EXPECT_EQ(screen.colour[i + 1][0], banner[i].colour) << banner[i].text;
    }
    const struct {
        const char* phase;
        const char* closing;
    } phases[] = {{"Scanning MIDI files........", "00003 --> MIDI OK"},
                  {"Scanning LYRICS files........", "00002 --> LYRICS OK"},
                  {"Scanning CURSOR files........", " --> CURSOR OK"},
                  {"Sorting song list by name........", "00003 --> Sorted OK"},
                  {"Writting out put files.......", "00003 --> Write OK"}};
    for (const auto& p : phases) {
        const int row = row_with(screen, p.phase);
        ASSERT_GE(row, 0) << p.phase;
        EXPECT_EQ(screen.colour[row][0], 7) << p.phase;
        const std::string& next = screen.text[row + 1];
        EXPECT_EQ(next.substr(0, strlen(p.closing)), p.closing) << p.phase;
        EXPECT_EQ(next.find_first_not_of(' ', strlen(p.closing)), std::string::npos) << next;
        const size_t arrow = next.find(" --> ");
        for (size_t column = 0; column < arrow; ++column) EXPECT_EQ(screen.colour[row + 1][column], 7) << p.phase;
        EXPECT_EQ(screen.colour[row + 1][arrow], 2) << p.phase;
        EXPECT_EQ(screen.colour[row + 1][strlen(p.closing) - 1], 2) << p.phase;
    }
    const int finished = row_with(screen, "Finished!!!!");
    ASSERT_GT(finished, 0);
    EXPECT_EQ(screen.text[finished - 1].find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(screen.colour[finished][0], 7);
}

// Names left out stand in light red right under their phase's closing
// message, each on a row of its own, and do not break the count's line.
TEST_F(CatalogueConsole, SkippedNamesStandInRedUnderTheClosingMessage) {
    Library library = small_library();
    library.add_hidden("SONG/My Song.mid");
    library.add_hidden("SONG/POP/toolongname.mid");
    media::write_library(dir, library);
    const media::ScreenDump screen = media::run_in_process(dir, {});
    ASSERT_EQ(screen.status, 3) << screen.output;
    EXPECT_EQ(screen.end_colour, 7);
    const int closing = row_with(screen, "00003 --> MIDI OK");
    ASSERT_GT(closing, 0);
    const std::string root = media::dos_folder_of(dir).substr(2);
    const std::string first = "Skipped [" + root + "\\SONG\\My Song.mid]";
    const std::string second = "Skipped [" + root + "\\SONG\\POP\\toolongname.mid]";
    EXPECT_EQ(screen.text[closing + 1].substr(0, first.size()), first);
    EXPECT_EQ(screen.text[closing + 2].substr(0, second.size()), second);
    EXPECT_EQ(screen.colour[closing + 1][0], 12);
    EXPECT_EQ(screen.colour[closing + 2][0], 12);
    EXPECT_EQ(screen.text[closing + 3].substr(0, 27), "Scanning LYRICS files......");
    EXPECT_EQ(screen.colour[closing + 3][0], 7);
}

TEST_F(CatalogueConsole, NothingCountedPutsEveryClosingMessageAtColumnOne) {
    media::write_library(dir, Library{});
    const media::ScreenDump screen = media::run_in_process(dir, {});
    ASSERT_EQ(screen.status, 0) << screen.output;
    EXPECT_EQ(screen.end_colour, 7);
    for (const char* closing : {" --> MIDI OK", " --> LYRICS OK", " --> CURSOR OK", " --> Sorted OK", " --> Write OK"}) {
        const int row = row_with(screen, closing);
        ASSERT_GE(row, 1) << closing;
        EXPECT_EQ(screen.colour[row][1], 2);
    }
    EXPECT_TRUE(media::exists(dir + "/LIST.TXT"));
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), "");
    EXPECT_EQ(media::read_file(dir + "/LIST.ZU2"), "");
}

// ---- a real terminal ---------------------------------------------------------

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A line of a pane captured with escapes: its characters and the
// foreground colour of each as an SGR number (39 for the default).
struct PaneLine {
    std::string text;
    std::vector<int> colour;
};

std::vector<PaneLine> parse_pane(const std::string& captured) {
    std::vector<PaneLine> lines(1);
    int colour = 39;
    bool bold = false;
    for (size_t i = 0; i < captured.size(); ++i) {
        const char c = captured[i];
        if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
            const size_t end = captured.find('m', i);
            if (end == std::string::npos) break;
            std::string params = captured.substr(i + 2, end - i - 2);
            if (params.empty()) params = "0";
            size_t at = 0;
            while (at <= params.size()) {
                size_t next = params.find(';', at);
                if (next == std::string::npos) next = params.size();
                const int p = std::atoi(params.substr(at, next - at).c_str());
                if (p == 0) {
                    colour = 39;
                    bold = false;
                } else if (p == 1) {
                    bold = true;
                } else if (p == 22) {
                    bold = false;
                } else if ((p >= 30 && p <= 37) || p == 39 || (p >= 90 && p <= 97)) {
                    colour = p;
                }
                at = next + 1;
            }
            i = end;
            continue;
        }
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back().text += c;
        lines.back().colour.push_back(bold && colour >= 30 && colour <= 37 ? colour + 60 : colour);
    }
    return lines;
}

const PaneLine* pane_line(const std::vector<PaneLine>& pane, const std::string& start) {
    for (const PaneLine& line : pane) {
        if (line.text.compare(0, start.size(), start) == 0) return &line;
    }
    return nullptr;
}

// One tmux server of our own, with a shell in an 80x25 pane.
struct Tmux {
    std::string socket;
    explicit Tmux(const std::string& folder) {
        // A server of its own for each terminal: kill-server returns before
        // the old server is gone, and a new session on its socket would die
        // with it.
        static int servers = 0;
        socket = "titlar-test-" + std::to_string(getpid()) + "-" + std::to_string(++servers);
        shell_output("tmux -L " + socket + " -f /dev/null new-session -d -x 80 -y 25 -c '" + folder +
                     "' 'env -u NO_COLOR PS1=\"$ \" bash --norc --noprofile' 2>&1");
    }
    ~Tmux() { shell_output("tmux -L " + socket + " kill-server 2>/dev/null"); }
    void send(const std::string& keys) { shell_output("tmux -L " + socket + " send-keys " + keys); }
    std::string capture(bool escapes) {
        return shell_output("tmux -L " + socket + " capture-pane -p -J" + std::string(escapes ? " -e" : ""));
    }
    // The terminal's history and screen, from the pane's first row on.
    std::string capture_all() { return shell_output("tmux -L " + socket + " capture-pane -p -S -"); }
    std::string query(const std::string& format) {
        return shell_output("tmux -L " + socket + " display-message -p '" + format + "'");
    }
    // Waits until the pane shows text (up to about 20 s).
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (capture(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(CatalogueConsole, TerminalShowsTheRunInColourAndGivesTheTerminalBack) {
    media::write_library(dir, small_library());
    Tmux tmux(dir);
    tmux.send(std::string("'") + TITLAR_BINARY + "; echo STATUS=$?' Enter");
    ASSERT_TRUE(tmux.wait_for("\nSTATUS=")) << tmux.capture(false);
    const std::string plain = tmux.capture(false);
    const std::vector<PaneLine> pane = parse_pane(tmux.capture(true));

    EXPECT_NE(plain.find("STATUS=0"), std::string::npos) << plain;
    for (const char* line : {"ZUNA Vocarino Karaoke", "00003 --> MIDI OK", " --> CURSOR OK", "00003 --> Write OK",
                             "Finished!!!!"}) {
        EXPECT_NE(plain.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << plain;
    }
    // ANSI colours: DOS 2 is 32, 10 is 92 (bright 32), 13 is 95, 9 is 94,
    // 8 is 90; 7, the DOS default, is the terminal's default (39), as the
    // shell's own line is, so the main text reads on a light terminal too.
    const struct {
        const char* text;
        size_t column;
        int colour;
    } colours[] = {{"ZUNA Vocarino Karaoke", 0, 92}, {"TITLAR version", 0, 95},  {"Copyright", 0, 94},
                   {"99/9 Nowhere", 0, 90},          {"Fax: ", 0, 90},          {"Scanning MIDI", 0, 39},
                   {"00003 --> MIDI OK", 0, 39},     {"00003 --> MIDI OK", 6, 32}, {" --> CURSOR OK", 1, 32},
                   {"Finished!!!!", 0, 39},          {"STATUS=0", 0, 39}};
    for (const auto& c : colours) {
        const PaneLine* line = pane_line(pane, c.text);
        ASSERT_NE(line, nullptr) << c.text;
        EXPECT_EQ(line->colour[c.column], c.colour) << c.text;
    }
    EXPECT_LT(plain.find("Finished!!!!"), plain.find("STATUS=0"));
    EXPECT_EQ(tmux.query("#{cursor_flag}"), "1\n");
}

// A run that names a few hundred skipped files in an 80x25 terminal: every
// one of them, and every message of the run, can be read back from the
// terminal's history, once, after the run.
TEST_F(CatalogueConsole, TerminalHistoryHoldsEverySkippedName) {
    Library library = small_library();
    constexpr int SKIPPED = 250;
    for (int i = 0; i < SKIPPED; ++i) library.add_hidden("SONG/My Song " + std::to_string(1000 + i) + ".mid");
    media::write_library(dir, library);
    Tmux tmux(dir);
    tmux.send(std::string("'") + TITLAR_BINARY + "; echo STATUS=$?' Enter");
    ASSERT_TRUE(tmux.wait_for("\nSTATUS=")) << tmux.capture(false);
    std::vector<std::string> rows;
    const std::string all = tmux.capture_all();
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        rows.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    const auto count = [&rows](const std::string& line) {
        size_t n = 0;
        for (const std::string& row : rows) n += row == line ? 1 : 0;
        return n;
    };
    const std::string folder = media::dos_folder_of(dir).substr(2);  // paths leave the drive out
    for (int i = 0; i < SKIPPED; ++i) {
        const std::string line =
            "Skipped [" + folder + "\\SONG\\My Song " + std::to_string(1000 + i) + ".mid]: not a DOS 8.3 name";
        EXPECT_EQ(count(line), 1u) << line;
    }
    for (const char* line : {"ZUNA Vocarino Karaoke", "00003 --> MIDI OK", "00002 --> LYRICS OK", " --> CURSOR OK",
                             "00003 --> Write OK", "Finished!!!!", "STATUS=3"}) {
        EXPECT_EQ(count(line), 1u) << line;
    }
}

// In a terminal the run's own messages are what the user reads: no extra
// line on standard error, whatever the status.  With the output sent to a
// log, a failed run still says why on the terminal, in one line.
TEST_F(CatalogueConsole, TerminalGetsTheReasonOnlyWhenTheOutputGoesElsewhere) {
    Library library = small_library();
    library.add_hidden("SONG/POP/ROCK/00200.MID");
    media::write_library(dir, library);
    Tmux tmux(dir);
    tmux.send(std::string("'") + TITLAR_BINARY + " 2> ERRORS; echo STATUS=$?' Enter");
    ASSERT_TRUE(tmux.wait_for("\nSTATUS=")) << tmux.capture(false);
    std::string plain = tmux.capture(false);
    EXPECT_NE(plain.find("\nSTATUS=3\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\\SONG\\POP\\ROCK\\00200.MID]: too deep for the song list\n"), std::string::npos) << plain;
    EXPECT_EQ(media::read_file(dir + "/ERRORS"), "");

    media::remove_tree(dir + "/SONG");
    tmux.send(std::string("'clear; ") + TITLAR_BINARY + " > LOG.TXT; echo STATUS=$?' Enter");
    ASSERT_TRUE(tmux.wait_for("\nSTATUS=1")) << tmux.capture(false);
    plain = tmux.capture(false);
    const std::string reason = "titlar: Can not find [" + media::dos_folder_of(dir) + "\\SONG]\n";
    EXPECT_NE(plain.find(reason + "STATUS=1\n"), std::string::npos) << plain;
    EXPECT_NE(media::read_file(dir + "/LOG.TXT").find("Can not find [" + media::dos_folder_of(dir) + "\\SONG]"),
              std::string::npos);
}

// Ctrl-C in the middle of a run: the shell sees 130, the terminal is
// given back (default colour, cursor shown) and no working file is left.
TEST_F(CatalogueConsole, CtrlCGivesTheTerminalBackAndRemovesTheWorkingFiles) {
    Library library;
    for (int i = 0; i < 20000; ++i) {
        const std::string code = std::to_string(10000 + i);
        library.add("SONG\\F" + std::to_string(i % 40), code + ".MID");
        library.add("LYRICS\\F" + std::to_string(i % 40), code + ".LYR", "TITLE " + code + "\r\n");
    }
    media::write_library(dir, library);
    Tmux tmux(dir);
    tmux.send(std::string("'") + TITLAR_BINARY + "' Enter");
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        started = media::read_file(dir + "/LIST.TMP").size() > 0;
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(started);
    tmux.send("C-c");
    // An interactive shell drops the rest of a command line whose program a
    // SIGINT ended, so the status is asked for on a line of its own.
    ASSERT_TRUE(tmux.wait_for("\n$ ")) << tmux.capture(false);
    tmux.send("'echo STATUS=$?' Enter");
    ASSERT_TRUE(tmux.wait_for("\nSTATUS=")) << tmux.capture(false);
    const std::string plain = tmux.capture(false);
    EXPECT_NE(plain.find("\nSTATUS=130\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Finished!!!!"), std::string::npos) << "the run ended before Ctrl-C: make the library larger";
    const std::vector<PaneLine> pane = parse_pane(tmux.capture(true));
    const PaneLine* status = pane_line(pane, "STATUS=130");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->colour[0], 39);
    EXPECT_EQ(tmux.query("#{cursor_flag}"), "1\n");
    for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX"}) {
        EXPECT_FALSE(media::exists(dir + "/" + name)) << name;
    }
}

// A graphics run that ends before its key wait closes the window at once;
// the failure it showed there is said again on the console.
TEST_F(CatalogueConsole, GraphicsRunEndingEarlySaysItsFailureOnTheConsole) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
        GTEST_SKIP() << "Xvfb is not there";
    }
    media::write_library(dir, small_library());
    media::remove_tree(dir + "/LYRICS");
    const media::ScreenDump screen = media::run_in_process(dir, {"/G"}, -1, ":" + number);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    EXPECT_EQ(screen.status, 1);
    EXPECT_EQ(screen.end_colour, 7);
    const std::string message = "Can not find [" + media::dos_folder_of(dir) + "\\LYRICS]";
    EXPECT_EQ(screen.text[0].substr(0, message.size()), message) << screen.output;
    EXPECT_EQ(screen.colour[0][0], 7);
}

}  // namespace
