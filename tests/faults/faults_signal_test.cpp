// Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGPIPE in each phase of a run, on
// the console and on the graphics screen: the run ends by the signal (a
// shell sees 128 + its number), the working files are gone, the window is
// closed, the terminal is as it was, and the next run is whole.
//
// Each phase is hit at an exact point, with no timing: in-process runs send
// the signal to themselves from a hook on the DOS services inside the phase (the
// search in a SONG subfolder, the opening of the 20th lyrics file, the
// search in a CURSOR subfolder, the 20th title entered into LIST2.INX, the
// 20th record written to the new LIST.ZU2); the wait for a key at the
// end of a graphics run lasts until a key comes, so there the signal comes
// from outside once "Finished!!!!" is shown.  That the signal landed in the
// phase is checked too: the phase's closing message is never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

using media::Library;

Library phase_library() {
    Library library;
    for (int i = 0; i < 400; ++i) {
        const std::string code = std::to_string(30000 + i);
        const std::string folder = "\\F" + std::to_string(i % 8);
        library.add("SONG" + folder, code + ".MID");
        library.add("LYRICS" + folder, code + ".LYR", "TITLE " + std::to_string(i * 7 % 400) + "\r\n");
        library.add("CURSOR" + folder, code + ".CUR");
    }
    return library;
}

struct Phase {
    const char* name;
    const char* closing;  // never written when the signal lands in the phase
};

constexpr Phase MIDI{"MIDI scan", " --> MIDI OK"};
constexpr Phase LYRICS{"lyrics scan", " --> LYRICS OK"};
constexpr Phase CURSOR{"cursor scan", " --> CURSOR OK"};
constexpr Phase ORDERING{"ordering pass", " --> Sorted OK"};
constexpr Phase WRITING{"writing pass", " --> Write OK"};

// ---- the hooks, in the child ---------------------------------------------------
// They watch the DOS services as the program calls them, so the point does
// not move with what the layer holds in memory.
int g_signal = 0;
int g_phase = 0;  // 0..4: MIDI, LYRICS, CURSOR, ORDERING, WRITING
int g_count = 0;
int16_t g_list_handle = -1;

bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s);
    const size_t t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

void send_once() {
    if (g_signal == 0) return;
    kill(getpid(), g_signal);
    g_signal = 0;
}

void arm_phase(int phase, int signal_number) {
    g_signal = signal_number;
    g_phase = phase;
    faults::before_find_first = [](const char* pattern) {
        if (g_phase == 0 && std::strstr(pattern, "\\SONG\\F3\\") != nullptr) send_once();
        if (g_phase == 2 && std::strstr(pattern, "\\CURSOR\\F3\\") != nullptr) send_once();
    };
    faults::after_dos_open = [](const char* path, int16_t handle) {
        if (std::strcmp(path, "LIST.ZU$") == 0 && handle >= 0) g_list_handle = handle;
        if (g_phase == 1 && ends_with(path, ".LYR") && ++g_count == 20) send_once();
    };
    // The new LIST.ZU2 is opened just before the ordering pass: the insertions from
    // then on are the titles'.
    faults::before_idx_insert = [](int16_t) {
        if (g_phase == 3 && g_list_handle >= 0 && ++g_count == 20) send_once();
    };
    faults::fail_dos_write = [](int16_t handle, uint32_t) {
        if (g_phase == 4 && handle == g_list_handle && ++g_count == 20) send_once();
        return 0;
    };
}

class FaultsSignal : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        library = phase_library();
        media::write_library(dir, library);
        expected = media::model_lists(library, media::dos_folder_of(dir));
    }
    void TearDown() override { media::remove_tree(dir); }

    void expect_ended_by(const faults::Ended& e, int signal_number, const Phase& phase) {
        ASSERT_FALSE(e.hung) << e.output;
        ASSERT_TRUE(e.signalled) << "exited with " << e.status << "\n" << e.output;
        EXPECT_EQ(e.signal, signal_number);
        EXPECT_EQ(e.shell_status(), 128 + signal_number);
        EXPECT_EQ(e.output.find(phase.closing), std::string::npos)
            << "the " << phase.name << " ended before the signal\n" << e.output;
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU$", "LIST.TX$"}) {
            EXPECT_FALSE(media::exists(dir + "/" + name)) << name << " left behind after the " << phase.name;
        }
    }

    void expect_next_run_whole() {
        faults::Run run = faults::start_binary(dir, {});
        const faults::Ended e = faults::finish(run, 60000);
        EXPECT_EQ(e.shell_status(), 0) << e.output;
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_TRUE(media::read_file(dir + "/LIST.ZU2") == expected.zu2);
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
    }

    void signal_each_phase(const std::vector<std::string>& args, const std::string& display) {
        const Phase phases[] = {MIDI, LYRICS, CURSOR, ORDERING, WRITING};
        // A terminal that went away and a reader of the output that is gone
        // end the run as Ctrl-C and SIGTERM do.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            for (int p = 0; p < 5; ++p) {
                SCOPED_TRACE(std::string(phases[p].name) + ", signal " + std::to_string(signal_number));
                faults::Run run = faults::start_in_process(dir, args, [p, signal_number] { arm_phase(p, signal_number); },
                                                           display);
                const faults::Ended e = faults::finish(run, 60000);
                expect_ended_by(e, signal_number, phases[p]);
                // The window's text is logged indented by its left column.
                if (!display.empty()) {
                    EXPECT_NE(e.output.find("       Scanning MIDI files"), std::string::npos) << e.output;
                }
                if (!display.empty()) {
                    EXPECT_EQ(faults::titlar_windows(display), 0);
                }
                expect_next_run_whole();
            }
        }
    }

    std::string dir;
    Library library;
    media::ExpectedLists expected;
};

TEST_F(FaultsSignal, ConsoleRunEndsByTheSignalInEachPhaseAndCleansUp) { signal_each_phase({}, ""); }

// "titlar | head -3": the reader goes after three lines, the next line
// written meets a closed pipe, and the run ends by SIGPIPE as a shell
// expects, with the working files removed and the earlier lists kept.
TEST_F(FaultsSignal, ReaderOfTheOutputThatGoesEndsTheRunCleanly) {
    Library big;
    for (int i = 0; i < 20000; ++i) {
        const std::string code = std::to_string(30000 + i);
        big.add("SONG\\F" + std::to_string(i % 10), code + ".MID");
        big.add("LYRICS\\F" + std::to_string(i % 10), code + ".LYR", "SONG " + std::to_string(i) + "\r\n");
    }
    media::write_library(dir, big);
    media::write_file(dir + "/LIST.ZU2", std::string(256, 'e'));
    media::write_file(dir + "/LIST.TXT", "00001   :EARLIER\r\n");
    const std::string command = "cd '" + dir + "' && { '" TITLAR_BINARY "'; echo $? > '" + dir +
                                ".status'; } | head -3 > '" + dir + ".head'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string status = media::read_file(dir + ".status");
    const std::string head = media::read_file(dir + ".head");
    std::remove((dir + ".status").c_str());
    std::remove((dir + ".head").c_str());
    EXPECT_EQ(status, std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(head, "\nZUNA Vocarino Karaoke\nTITLAR version 1.23\n");
    EXPECT_EQ(media::read_file(dir + "/LIST.ZU2"), std::string(256, 'e'));
    EXPECT_EQ(media::read_file(dir + "/LIST.TXT"), "00001   :EARLIER\r\n");
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
}

class FaultsSignalGraphics : public FaultsSignal {
protected:
    static void SetUpTestSuite() { display = faults::start_x(&server); }
    static void TearDownTestSuite() { faults::stop_x(server); }
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no Xvfb here";
        FaultsSignal::SetUp();
    }
    static std::string display;
    static pid_t server;
};
std::string FaultsSignalGraphics::display;
pid_t FaultsSignalGraphics::server = -1;

TEST_F(FaultsSignalGraphics, GraphicsRunEndsByTheSignalInEachPhaseWithTheWindowClosed) {
    signal_each_phase({"/g"}, display);
}

// The last phase of a graphics run waits for a key: the signal comes from
// outside, to the real binary, while the window is up.
TEST_F(FaultsSignalGraphics, SignalDuringTheKeyWaitClosesTheWindowAndCleansUp) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        faults::Run run = faults::start_binary(dir, {"/g"}, display);
        ASSERT_TRUE(faults::wait_for_output(run, "Finished!!!!", 60000)) << run.output;
        // The prompt is on the screen once the window's text is logged up
        // to it; the window is there until the signal.
        bool window = false;
        for (int i = 0; i < 200 && !window; ++i) {
            window = faults::titlar_windows(display) != 0;
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(window) << "no TITLAR window while waiting for a key";
        kill(run.pid, signal_number);
        const faults::Ended e = faults::finish(run, 60000);
        ASSERT_FALSE(e.hung);
        ASSERT_TRUE(e.signalled) << e.output;
        EXPECT_EQ(e.shell_status(), 128 + signal_number);
        EXPECT_EQ(faults::titlar_windows(display), 0);
        // The lists were finished before the wait; the working files go.
        EXPECT_EQ(faults::first_difference(media::read_file(dir + "/LIST.TXT"), expected.txt), "");
        EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
        expect_next_run_whole();
    }
}

// ---- a real terminal -------------------------------------------------------------

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// A tmux server of our own with a shell in an 80x25 pane.
struct Tmux {
    std::string socket;
    explicit Tmux(const std::string& folder) {
        // A server of its own for each terminal: kill-server returns before
        // the old server is gone, and a new session on its socket would die
        // with it.
        static int servers = 0;
        socket = "titlar-faults-" + std::to_string(getpid()) + "-" + std::to_string(++servers);
        shell("tmux -L " + socket + " -f /dev/null new-session -d -x 80 -y 25 -c '" + folder +
              "' 'env -u NO_COLOR PS1=\"$ \" bash --norc --noprofile' 2>&1");
    }
    ~Tmux() { shell("tmux -L " + socket + " kill-server 2>/dev/null"); }
    void send(const std::string& keys) { shell("tmux -L " + socket + " send-keys " + keys); }
    std::string capture(bool escapes) {
        return shell("tmux -L " + socket + " capture-pane -p -J" + std::string(escapes ? " -e" : ""));
    }
    std::string query(const std::string& format) { return shell("tmux -L " + socket + " display-message -p '" + format + "'"); }
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 1200; ++i) {
            if (capture(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

// The foreground colour (SGR number, 39 for the default) of the first
// character of the pane line that starts with text, or -1.
int colour_of_line(const std::string& captured, const std::string& text) {
    int colour = 39;
    bool at_line_start = true;
    for (size_t i = 0; i < captured.size(); ++i) {
        if (captured[i] == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
            const size_t end = captured.find('m', i);
            if (end == std::string::npos) return -1;
            std::string params = captured.substr(i + 2, end - i - 2);
            size_t at = 0;
            while (at <= params.size()) {
                size_t next = params.find(';', at);
                if (next == std::string::npos) next = params.size();
                const int p = params.empty() ? 0 : std::atoi(params.substr(at, next - at).c_str());
                if (p == 0 || p == 39) colour = 39;
                if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) colour = p;
                at = next + 1;
            }
            i = end;
            continue;
        }
        if (at_line_start && captured.compare(i, text.size(), text) == 0) return colour;
        at_line_start = captured[i] == '\n';
    }
    return -1;
}

class FaultsTerminal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display = faults::start_x(&server); }
    static void TearDownTestSuite() { faults::stop_x(server); }
    void SetUp() override {
        if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "no tmux here";
        dir = media::make_temp_folder();
        Library library;
        for (int i = 0; i < 20000; ++i) {
            const std::string code = std::to_string(40000 + i);
            library.add("SONG\\F" + std::to_string(i % 20), code + ".MID");
            library.add("LYRICS\\F" + std::to_string(i % 20), code + ".LYR", "T " + code + "\r\n");
        }
        media::write_library(dir, library);
    }
    void TearDown() override { media::remove_tree(dir); }

    // Runs titlar in the pane, breaks it with Ctrl-C typed at the terminal
    // (or SIGTERM) once the MIDI scan shows, and checks what the shell gets
    // back.
    void break_at_the_terminal(const std::string& args, const std::string& with_display, bool ctrl_c) {
        Tmux tmux(dir);
        // Sourced by the pane's interactive shell, which then owns the
        // terminal again as a user's shell would, and reports.
        const std::string base = dir + "/../" + pid_name();
        std::string script = "stty -g > '" + base + ".tty'\n";
        script += with_display.empty() ? "unset DISPLAY\n" : "export DISPLAY=" + with_display + "\n";
        script += "sh -c 'echo $$ > \"$0\"; exec \"$1\" $2' '" + base + "' '" + TITLAR_BINARY + "' '" + args + "'\n";
        media::write_file(base + ".sh", script);
        tmux.send("'. " + base + ".sh' Enter");
        // The run is under way once its working file is there (in graphics
        // mode the pane shows nothing of it).
        bool started = false;
        for (int i = 0; i < 4000 && !started; ++i) {
            started = media::exists(dir + "/LIST.TMP") && media::exists(base);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(started) << tmux.capture(false);
        const int pid = std::atoi(media::read_file(base).c_str());
        ASSERT_GT(pid, 0);
        if (!with_display.empty()) {
            bool window = false;
            for (int i = 0; i < 400 && !window; ++i) {
                window = faults::titlar_windows(with_display) == 1;
                if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(window) << "no TITLAR window came up";
        }
        if (ctrl_c) {
            tmux.send("C-c");
        } else {
            kill(pid, SIGTERM);
        }
        // A shell whose command was broken by Ctrl-C drops the rest of its
        // line, so the report is a command of its own, typed once the run
        // has ended.
        bool ended = false;
        for (int i = 0; i < 6000 && !ended; ++i) {
            ended = kill(pid, 0) != 0;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(ended) << "the run did not end\n" << tmux.capture(false);
        tmux.send("'echo STATUS=$?; stty -g | cmp -s - " + base + ".tty && echo TTY=SAME; echo AFTER' Enter");
        ASSERT_TRUE(tmux.wait_for("\nAFTER")) << tmux.capture(false);
        const std::string plain = tmux.capture(false);
        EXPECT_NE(plain.find(ctrl_c ? "STATUS=130" : "STATUS=143"), std::string::npos) << plain;
        EXPECT_NE(plain.find("TTY=SAME"), std::string::npos) << "terminal settings changed\n" << plain;
        EXPECT_EQ(tmux.query("#{cursor_flag}"), "1\n");
        EXPECT_EQ(colour_of_line(tmux.capture(true), "AFTER"), 39) << "colours not reset";
        for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX"}) {
            EXPECT_FALSE(media::exists(dir + "/" + name)) << name;
        }
        if (!with_display.empty()) {
            EXPECT_EQ(faults::titlar_windows(with_display), 0);
        }
        for (const char* ending : {"", ".tty", ".sh"}) std::remove((base + ending).c_str());
    }
    std::string pid_name() const { return dir.substr(dir.rfind('/') + 1) + ".pid"; }

    std::string dir;
    static std::string display;
    static pid_t server;
};
std::string FaultsTerminal::display;
pid_t FaultsTerminal::server = -1;

TEST_F(FaultsTerminal, CtrlCAndSigtermOnTheConsoleGiveTheTerminalBack) {
    break_at_the_terminal("", "", true);
    break_at_the_terminal("", "", false);
}

TEST_F(FaultsTerminal, CtrlCAndSigtermInGraphicsModeCloseTheWindowAndGiveTheTerminalBack) {
    if (display.empty()) GTEST_SKIP() << "no Xvfb here";
    break_at_the_terminal("/g", display, true);
    break_at_the_terminal("/g", display, false);
}

}  // namespace
