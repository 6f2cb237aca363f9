// Support for the fault tests: runs of the program that can be watched
// while they go on, hooks on the host calls of the DOS layer, a private X
// server, and the state of a working folder.
//
// The hooks come from the linker: the in-process test programs are linked
// with --wrap=open,--wrap=openat,--wrap=pread,--wrap=pwrite, so every open,
// pread and pwrite of the DOS layer passes through fault_support.cpp first
// (an openat with its folder's path put in front of the name).  A test
// sets the hook pointers below in the child it forks, before the run, to
// remove a file between the directory search and its opening, to fail the
// reads of one file, or to send a signal at an exact point of a phase.  The
// real binary is never hooked.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace faults {

// ---- hooks on the host calls (in-process runs only) ----------------------------
// Called before the real open with its path; may remove or change the file.
extern void (*before_open)(const char* path, int flags);
// Called after the real open with its path and result.
extern void (*after_open)(const char* path, int flags, int fd);
// Called before a real pread: a result other than 0 fails the read with
// that errno.
extern int (*fail_pread)(int fd, size_t n, off_t offset);
// 1 when a read at offset of fd would find data (it lies before the end):
// only such a read can meet a bad block.
bool reads_data(int fd, off_t offset);
// Called before a real pwrite: a result other than 0 fails the write with
// that errno.
extern int (*fail_pwrite)(int fd, size_t n);

// The same one level up, on the DOS file services as the program calls
// them (the layer may hold writes and serve reads from memory, so these
// count what the program asks for, not what reaches the disk).  Linked
// with --wrap on their C++ names.
// Called after dos_create and dos_open with the DOS path and the handle.
extern void (*after_dos_open)(const char* path, int16_t handle);
// Called before dos_write and dos_read: a result other than 0 fails the
// call (-1) with that errno.
extern int (*fail_dos_write)(int16_t handle, uint32_t n);
extern int (*fail_dos_read)(int16_t handle, uint32_t n);
// Called before dos_find_first with its pattern, and before idx_insert.
extern void (*before_find_first)(const char* pattern);
extern void (*before_idx_insert)(int16_t index);
// Called before dos_rename, dos_flush, dos_flush_folder and dos_delete with
// the service's name ("rename", "flush", "flush_folder", "delete") and its
// path ("" for dos_flush).
extern void (*before_dos_service)(const char* service, const char* path);

// ---- runs ----------------------------------------------------------------------
// A run in progress: its pid, the read end of its standard output, and the
// output read so far.
struct Run {
    pid_t pid = -1;
    int out = -1;
    std::string output;
};

// How a run ended.
struct Ended {
    bool hung = false;      // still running at the deadline: killed
    bool exited = false;
    int status = -1;        // exit status when exited
    bool signalled = false;
    int signal = 0;         // the signal that ended it
    long max_rss_kb = 0;    // peak resident set of the run
    std::string output;
    // What a shell shows as $?: the status, or 128 + the signal.
    int shell_status() const { return exited ? status : signalled ? 128 + signal : -1; }
};

// Runs catalogue_main in a forked child in folder with the arguments.  The
// child first runs setup (hooks, fault switches), then the program, then
// after (when the program returns); its standard output is a pipe.
// display is the X display to use ("" for none: graphics mode then falls
// back to the console).
Run start_in_process(const std::string& folder, const std::vector<std::string>& args,
                     const std::function<void()>& setup, const std::string& display = "",
                     const std::function<void()>& after = nullptr);
// Runs the real titlar binary the same way.
Run start_binary(const std::string& folder, const std::vector<std::string>& args, const std::string& display = "");
// Reads output until it holds text; false at the end of output or after
// timeout_ms.
bool wait_for_output(Run& run, const std::string& text, int timeout_ms);
// Reads the rest of the output and waits for the end, up to timeout_ms;
// a run still going then is killed and reported as hung.
Ended finish(Run& run, int timeout_ms);

// "" when the texts are equal, else their first differing line each, for
// messages that stay short however long the lists are.
std::string first_difference(const std::string& got, const std::string& want);

// ---- the working folder ----------------------------------------------------------
// The program's working files, lists, the lists' working and backup
// names, and the report's working name, that exist in folder.
std::set<std::string> files_of_the_run(const std::string& folder);
// Every entry below folder with its size and modification time, for
// proving that a run touched nothing.
std::string snapshot(const std::string& folder);

// ---- a private X server ----------------------------------------------------------
// Starts Xvfb on a free display and returns ":N", or "" when Xvfb cannot
// be started here.  stop_x ends it.
std::string start_x(pid_t* server);
void stop_x(pid_t server);
// The number of windows named "TITLAR" on the display, or -1 when xdotool
// is missing.
int titlar_windows(const std::string& display);

}  // namespace faults
