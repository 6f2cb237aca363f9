/*
 * Puts test hooks in front of the host and DOS calls the program makes, and runs that program in
 * child processes whose output and exit a test can examine. The linker's wrap option sends a call
 * to its __wrap_ function, which consults a hook pointer in faults, then goes on to the __real_
 * function or fails with the hook's errno. start_in_process forks, so hooks set beforehand or in
 * setup act in the child; start_binary executes a separate program they do not reach. Either start
 * gives a Run, which wait_for_output may read and finish then drains and reaps. Other helpers
 * compare results and manage an X server.
 */
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "catalogue/catalogue.h"

namespace fs = std::filesystem;

// ---- the wrapped host calls --------------------------------------------------------
// The layer reads lyrics files ahead on threads of its own: the hooks run one
// at a time, so a test's hook needs no lock of its own (recursive, for a hook
// that opens a file itself).
namespace {
std::recursive_mutex g_hook_lock;
}

extern "C" {
// With the wrap option the linker resolves a __real_ name to the wrapped function itself, so
// calling it does not come back into the wrapper.
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir_fd, const char* path, int flags, ...);
ssize_t __real_pread(int fd, void* buffer, size_t n, off_t offset);
ssize_t __real_pwrite(int fd, const void* buffer, size_t n, off_t offset);

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument is there only when a file may be created, and reading it otherwise would
    // be undefined. O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; a plain
    // test for non-zero would take every O_DIRECTORY open for one with a mode.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (faults::before_open == nullptr && faults::after_open == nullptr) return __real_open(path, flags, mode);
    // Held over both hooks and the real open, so no other thread's open hooks come between a
    // before_open and its after_open.
    const std::lock_guard<std::recursive_mutex> hold(g_hook_lock);
    if (faults::before_open != nullptr) faults::before_open(path, flags);
    const int fd = __real_open(path, flags, mode);
    if (faults::after_open != nullptr) faults::after_open(path, flags, fd);
    return fd;
}

// The layer opens files relative to a folder it holds open too: the hooks
// see the whole path, the folder's as the host tells it.
int __wrap_openat(int dir_fd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (faults::before_open == nullptr && faults::after_open == nullptr) {
        return __real_openat(dir_fd, path, flags, mode);
    }
    const std::lock_guard<std::recursive_mutex> hold(g_hook_lock);
    // Only the hooks get the whole path; the real call keeps dir_fd and the relative path. With
    // dir_fd open on /tmp/a, the path B.TXT is shown as /tmp/a/B.TXT. A path relative to the
    // current folder is shown as it was passed, and so is one whose folder link can't be read.
    std::string whole = path;
    if (dir_fd != AT_FDCWD && path[0] != '/') {
        char folder[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
        const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
        // readlink puts no null at the end, so the string is built from the returned length.
        if (n > 0) whole = std::string(folder, static_cast<size_t>(n)) + "/" + path;
    }
    if (faults::before_open != nullptr) faults::before_open(whole.c_str(), flags);
    const int fd = __real_openat(dir_fd, path, flags, mode);
    if (faults::after_open != nullptr) faults::after_open(whole.c_str(), flags, fd);
    return fd;
}

ssize_t __wrap_pread(int fd, void* buffer, size_t n, off_t offset) {
    if (faults::fail_pread != nullptr) {
        const std::lock_guard<std::recursive_mutex> hold(g_hook_lock);
        // The hook answers 0 to let the read through, or the errno value to fail it with; on
        // failure the real call is not made and the buffer stays as it was.
        const int error = faults::fail_pread(fd, n, offset);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return __real_pread(fd, buffer, n, offset);
}

ssize_t __wrap_pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (faults::fail_pwrite != nullptr) {
        const std::lock_guard<std::recursive_mutex> hold(g_hook_lock);
        const int error = faults::fail_pwrite(fd, n);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return __real_pwrite(fd, buffer, n, offset);
}

// The DOS services and the index insertion, by their C++ names.
struct DosFind;
// These are the mangled C++ symbols, spelt out because the linker wraps by symbol name. The
// parameter types are part of the name (PKct is a const char* and an unsigned short), so changing
// a service's signature means renaming its __real_ and __wrap_ pair here and in the link options.
int16_t __real__Z10dos_createPKct(const char* path, uint16_t mode);
int16_t __real__Z8dos_openPKct(const char* path, uint16_t flags);
int32_t __real__Z9dos_writesPKvj(int16_t handle, const void* buffer, uint32_t n);
int32_t __real__Z8dos_readsPvj(int16_t handle, void* buffer, uint32_t n);
int16_t __real__Z14dos_find_firstPKchP7DosFind(const char* pattern, uint8_t mask, DosFind* f);
int16_t __real__Z10idx_insertsPKhjs(int16_t index, const uint8_t* key, uint32_t ref, int16_t refuse);
int16_t __real__Z10dos_renamePKcS0_(const char* from, const char* to);
int16_t __real__Z9dos_flushs(int16_t handle);
int16_t __real__Z16dos_flush_folderPKc(const char* path);
int16_t __real__Z10dos_deletePKc(const char* path);

int16_t __wrap__Z10dos_renamePKcS0_(const char* from, const char* to) {
    // The hook learns the service and the old name only, not the name the file is to get.
    if (faults::before_dos_service != nullptr) faults::before_dos_service("rename", from);
    return __real__Z10dos_renamePKcS0_(from, to);
}

int16_t __wrap__Z9dos_flushs(int16_t handle) {
    // A flush has a handle and no path, so the hook gets an empty one.
    if (faults::before_dos_service != nullptr) faults::before_dos_service("flush", "");
    return __real__Z9dos_flushs(handle);
}

int16_t __wrap__Z16dos_flush_folderPKc(const char* path) {
    if (faults::before_dos_service != nullptr) faults::before_dos_service("flush_folder", path);
    return __real__Z16dos_flush_folderPKc(path);
}

int16_t __wrap__Z10dos_deletePKc(const char* path) {
    if (faults::before_dos_service != nullptr) faults::before_dos_service("delete", path);
    return __real__Z10dos_deletePKc(path);
}

int16_t __wrap__Z10dos_createPKct(const char* path, uint16_t mode) {
    const int16_t h = __real__Z10dos_createPKct(path, mode);
    // Called after a failed open too, with the handle exactly as the service returned it.
    if (faults::after_dos_open != nullptr) faults::after_dos_open(path, h);
    return h;
}

int16_t __wrap__Z8dos_openPKct(const char* path, uint16_t flags) {
    const int16_t h = __real__Z8dos_openPKct(path, flags);
    if (faults::after_dos_open != nullptr) faults::after_dos_open(path, h);
    return h;
}

int32_t __wrap__Z9dos_writesPKvj(int16_t handle, const void* buffer, uint32_t n) {
    if (faults::fail_dos_write != nullptr) {
        // Works as the pread hook does, one level higher: a non-zero answer becomes errno and the
        // service itself never runs, so none of its own effects take place.
        const int error = faults::fail_dos_write(handle, n);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return __real__Z9dos_writesPKvj(handle, buffer, n);
}

int32_t __wrap__Z8dos_readsPvj(int16_t handle, void* buffer, uint32_t n) {
    if (faults::fail_dos_read != nullptr) {
        const int error = faults::fail_dos_read(handle, n);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return __real__Z8dos_readsPvj(handle, buffer, n);
}

int16_t __wrap__Z14dos_find_firstPKchP7DosFind(const char* pattern, uint8_t mask, DosFind* f) {
    if (faults::before_find_first != nullptr) faults::before_find_first(pattern);
    return __real__Z14dos_find_firstPKchP7DosFind(pattern, mask, f);
}

int16_t __wrap__Z10idx_insertsPKhjs(int16_t index, const uint8_t* key, uint32_t ref, int16_t refuse) {
    if (faults::before_idx_insert != nullptr) faults::before_idx_insert(index);
    return __real__Z10idx_insertsPKhjs(index, key, ref, refuse);
}
}

namespace faults {

// A null pointer means no hook, and the wrapper passes straight through. The pointers are plain
// globals: a hook stays set until it is cleared, and a forked child starts with a copy of them.
void (*after_dos_open)(const char*, int16_t) = nullptr;
int (*fail_dos_write)(int16_t, uint32_t) = nullptr;
int (*fail_dos_read)(int16_t, uint32_t) = nullptr;
void (*before_find_first)(const char*) = nullptr;
void (*before_idx_insert)(int16_t) = nullptr;
void (*before_dos_service)(const char*, const char*) = nullptr;

void (*before_open)(const char*, int) = nullptr;
void (*after_open)(const char*, int, int) = nullptr;
int (*fail_pread)(int, size_t, off_t) = nullptr;

// Tells a read that can return bytes from one that only meets the end of the file. For a file of
// 100 bytes offset 99 gives true and offset 100 gives false; a descriptor that fstat refuses gives
// false too.
bool reads_data(int fd, off_t offset) {
    struct stat st {};
    return fstat(fd, &st) == 0 && offset < st.st_size;
}
int (*fail_pwrite)(int, size_t) = nullptr;

namespace {

// Clears the variables that could steer the program to another display than the one asked for. An
// empty display removes DISPLAY altogether, so the run does not inherit the one the tests were
// started with.
void use_display(const std::string& display) {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
}

// The child's side of a run: output into the pipe, input from nowhere,
// in the folder.
void child_streams(int pipe_fds[2], const std::string& folder) {
    // Only standard output goes to the pipe; standard error stays that of the test. The original
    // pipe descriptors are closed once copied, so descriptor 1 is this process's only hold on the
    // write end.
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
        dup2(null_in, 0);
        close(null_in);
    }
    // Status 120 marks a folder that could not be entered, 121 in start_binary a program that
    // could not be executed.
    if (chdir(folder.c_str()) != 0) _exit(120);
}

// Waits for at most one piece of output and appends it to run.output. True means the pipe may
// still bring more, also when the time ran out with nothing read. At the end of output it closes
// the pipe and sets run.out to -1; false with run.out still open means that poll itself failed.
bool read_some(Run& run, int timeout_ms) {
    if (run.out < 0) return false;
    pollfd p{run.out, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return ready == 0;  // nothing yet: not the end
    char buffer[65536];
    const ssize_t n = read(run.out, buffer, sizeof buffer);
    if (n <= 0) {
        close(run.out);
        run.out = -1;
        return false;
    }
    run.output.append(buffer, static_cast<size_t>(n));
    return true;
}

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as waiting for ever.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The argument vector of a run: program, then args, then a null; words
// keeps the strings it points into.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& words) {
    words.clear();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only after all words are in place: a growing vector moves its strings,
    // which would leave earlier pointers dangling.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

Run start_in_process(const std::string& folder, const std::vector<std::string>& args,
                     const std::function<void()>& setup, const std::string& display,
                     const std::function<void()>& after) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Writes out pending stdio text before the fork; otherwise the child would inherit a copy and
    // could send it into its own pipe.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        child_streams(fds, folder);
        use_display(display);
        std::vector<std::string> words;
        std::vector<char*> argv = argv_of("titlar", args, words);
        // Runs in the child, so whatever it sets, hooks included, leaves the test process
        // unchanged.
        if (setup) setup();
        // The closing null is not counted: two args make three words, four entries in argv and a
        // count of 3.
        const int status = catalogue_main(static_cast<int>(argv.size()) - 1, argv.data());
        if (after) after();
        // _exit skips the exit handlers and static destructors that the child copied from the test
        // process.
        _exit(status);
    }
    // The parent must drop its write end, or the pipe would never report its end after the child
    // is gone.
    close(fds[1]);
    Run run;
    run.pid = child;
    run.out = fds[0];
    return run;
}

Run start_binary(const std::string& folder, const std::vector<std::string>& args, const std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        child_streams(fds, folder);
        use_display(display);
        std::vector<std::string> words;
        std::vector<char*> argv = argv_of(TITLAR_BINARY, args, words);
        // Reached after the change of folder, so a relative program path would be looked up from
        // the run's folder.
        execv(TITLAR_BINARY, argv.data());
        _exit(121);
    }
    close(fds[1]);
    Run run;
    run.pid = child;
    run.out = fds[0];
    return run;
}

bool wait_for_output(Run& run, const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches everything received so far, so text that came in an earlier call, or split over two
    // reads, is found as well.
    while (run.output.find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        if (!read_some(run, ms_left(deadline))) {
            // Gives up only when the pipe has ended; after a failed poll, as when a signal
            // interrupts it, the loop tries again until the deadline.
            if (run.out < 0) return run.output.find(text) != std::string::npos;
        }
    }
    return true;
}

// Reads first and waits second, because a child with more output than the pipe holds would block
// and never exit. Both steps share one deadline; a child still running then is killed and reported
// as hung.
Ended finish(Run& run, int timeout_ms) {
    Ended e;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (run.out >= 0 && Clock::now() < deadline) read_some(run, ms_left(deadline));
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    // wait4 is used for the resource usage it returns for this one child, which supplies
    // max_rss_kb.
    while ((done = wait4(run.pid, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        e.hung = true;
        kill(run.pid, SIGKILL);
        wait4(run.pid, &status, 0, &usage);
    }
    if (run.out >= 0) {
        while (read_some(run, 0)) {
        }
        if (run.out >= 0) close(run.out);
        run.out = -1;
    }
    // Exit status and signal exclude each other: status is -1 unless the child exited, and signal
    // is 0 unless one ended it. A hung child normally shows SIGKILL here.
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : -1;
    e.signalled = WIFSIGNALED(status);
    e.signal = e.signalled ? WTERMSIG(status) : 0;
    e.max_rss_kb = usage.ru_maxrss;
    e.output = run.output;
    return e;
}

std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t at = 0;
    size_t line = 1;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        if (got[at] == '\n') ++line;
        ++at;
    }
    // The search starts one byte before the difference, so that a line break which is itself the
    // difference does not count as the start of the line.
    const size_t start = got.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    auto line_at = [from](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
    return "line " + std::to_string(line) + ": got [" + line_at(got) + "] (" + std::to_string(got.size()) +
           " bytes in all), want [" + line_at(want) + "] (" + std::to_string(want.size()) + " bytes)";
}

std::set<std::string> files_of_the_run(const std::string& folder) {
    std::set<std::string> found;
    for (const char* name : {"LIST.TMP", "LIST1.INX", "LIST2.INX", "LIST.ZU2", "LIST.TXT", "LIST.ZU$", "LIST.TX$",
                             "LIST.ZU~", "LIST.TX~", "LIST.LO$"}) {
        std::error_code ignored;
        // symlink_status looks at the link itself, so a dangling link left under one of these
        // names is found too.
        if (fs::exists(fs::symlink_status(fs::path(folder) / name, ignored))) found.insert(name);
    }
    return found;
}

// One line for each entry below the folder, meant to be compared as a whole. The inode shows a
// file replaced by another of equal size and time; access times are left out, so merely reading a
// file changes nothing here.
std::string snapshot(const std::string& folder) {
    std::string s;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        // Nanoseconds are not padded, so 7 s and 5 ns reads 7.5: good for telling times apart, not
        // for ordering them.
        s += it->path().string() + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
             std::to_string(st.st_mode) + "\n";
    }
    return s;
}

std::string start_x(pid_t* server) {
    *server = -1;
    if (access("/usr/bin/Xvfb", X_OK) != 0) return "";
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // The write end keeps its number through execl, as pipe sets no close-on-exec flag, so the
        // server can be told it as text.
        const std::string fd_text = std::to_string(fds[1]);
        // -displayfd picks a free display and names it once the server is up.
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    // The number ends at a line break: 99 and a line break give the display :99. A server that
    // dies closes the pipe and ends the loop as well; the 20 seconds apply to each character.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Without a number the child is killed and reaped here, and the caller's pid stays -1, which
    // stop_x ignores.
    if (number.empty()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return "";
    }
    *server = child;
    return ":" + number;
}

void stop_x(pid_t server) {
    // kill treats 0 and negative values as process groups, and -1 as every process it may signal,
    // so these must not get through.
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

// Counts the lines xdotool prints, one for each window whose name is exactly TITLAR. -1 means that
// the question could not be asked, which differs from 0, no window found.
int titlar_windows(const std::string& display) {
    if (access("/usr/bin/xdotool", X_OK) != 0) return -1;
    const std::string command = "DISPLAY=" + display + " /usr/bin/xdotool search --name '^TITLAR$' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    int lines = 0;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr) ++lines;
    pclose(p);
    return lines;
}

}  // namespace faults
