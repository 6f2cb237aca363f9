// Clock, standard output, key reads (from a pipe and from a real
// pseudo-terminal) and break handling, each in a child process where the
// test changes the process's standard streams or signals.
#include "dos/dos.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Runs body in a child and returns its wait status.
template <typename Body>
int in_child(Body body, pid_t* child = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (child != nullptr) *child = pid;
    int status = 0;
    if (child == nullptr) ::waitpid(pid, &status, 0);
    return status;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(DosSystem, ClockCountsFromTheStart) {
    const uint32_t a = dos_clock_ms();
    timespec pause{0, 30 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    const uint32_t b = dos_clock_ms();
    EXPECT_GE(b - a, 30u);
    EXPECT_LT(a, 600u * 1000u);  // counted from the start of this process
}

TEST(DosSystem, PrintWritesAllToStandardOutput) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = 0;
    in_child([&] {
        ::dup2(p[1], 1);
        ::close(p[0]);
        std::string big(100000, 'x');  // more than a pipe holds at once
        dos_print("Can not find [C:\\X\\SONG]");
        dos_print(big.c_str());
        return 0;
    }, &pid);
    ::close(p[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    // The child blocks until the pipe is read, so read first, then reap.
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(got, "Can not find [C:\\X\\SONG]" + std::string(100000, 'x'));
}

TEST(DosSystem, KeyFromAPipe) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "ab", 2), 2);
    ::close(p[1]);
    const int status = in_child([&] {
        ::dup2(p[0], 0);
        if (dos_read_key() != 'a') return 1;
        if (dos_read_key() != 'b') return 2;
        if (dos_read_key() != -1) return 3;  // end of input
        ::close(0);
        if (dos_read_key() != -1) return 4;  // no input at all
        return 0;
    });
    ::close(p[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A real terminal: the key is read without echo and without waiting for a
// line, and the terminal is as it was afterwards, also after a break.
TEST(DosSystem, KeyFromATerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = 0;
    in_child([&] {
        ::close(master);
        ::close(ready[0]);
        ::dup2(slave, 0);
        termios before{};
        ::tcgetattr(0, &before);
        dos_break_install();
        if (::write(ready[1], "r", 1) != 1) return 10;
        const int16_t key = dos_read_key();
        termios after{};
        ::tcgetattr(0, &after);
        if (key != 'k') return 1;
        if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag) return 2;
        if (::write(ready[1], "r", 1) != 1) return 10;
        const int16_t broken = dos_read_key();  // the parent sends SIGINT
        ::tcgetattr(0, &after);
        if (broken != -1) return 3;
        if (dos_break_pending() != SIGINT) return 4;
        if (after.c_lflag != before.c_lflag) return 5;
        return 0;
    }, &pid);
    ::close(slave);
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    timespec pause{0, 100 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);  // let the child reach its read
    ASSERT_EQ(::write(master, "k", 1), 1);  // no line break: raw mode takes it
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Break until the child is done: a signal just before its read would be
    // noted but not end the wait.
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        ::kill(pid, SIGINT);
        ::nanosleep(&pause, nullptr);
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nothing came back: the key was not echoed.
    pollfd pf{master, POLLIN, 0};
    std::string echoed;
    while (::poll(&pf, 1, 50) > 0 && (pf.revents & POLLIN) != 0) {
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        echoed.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(echoed.find('k'), std::string::npos) << echoed;
    ::close(master);
    ::close(ready[0]);
}

// A break that came before the wait ends it at once, with keys waiting.
TEST(DosSystem, KeyAfterABreak) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "a", 1), 1);
    const int status = in_child([&] {
        ::dup2(p[0], 0);
        dos_break_install();
        ::raise(SIGINT);
        return dos_read_key() == -1 ? 0 : 1;
    });
    ::close(p[0]);
    ::close(p[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosSystem, BreakIsNotedThenRaised) {
    for (int sig : {SIGINT, SIGTERM}) {
        const int status = in_child([sig] {
            dos_break_install();
            if (dos_break_pending() != 0) return 1;
            ::raise(sig);
            if (dos_break_pending() != sig) return 2;  // noted, the process lives on
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, sig);
            sigprocmask(SIG_BLOCK, &block, nullptr);  // even when blocked meanwhile
            dos_break_raise(sig);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

}  // namespace
