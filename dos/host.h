// The host calls of the DOS layer: the one place where its files and
// folders meet Linux.
//
// What it holds: thin wrappers over the system calls the layer makes on
// files and folders.  Every other file of the layer reaches the host
// through them (clock, keyboard, signals and threads are system.cpp's).
//
// Invariants every wrapper keeps:
//   1. A call interrupted by a signal (EINTR) is made again, except close:
//      on Linux the descriptor is gone whatever close returns.
//   2. Every descriptor handed out is 3 or above and close-on-exec, so
//      descriptors 0 to 2 stay for the standard streams even when the
//      process began with them closed: the program never reads its keys
//      from, or prints into, one of its own files.
//   3. Transfers (dos_host_pread, dos_host_pwrite, dos_host_write_all) loop
//      over partial counts; the _once forms make one call.
//   4. The fault switch of host writes (dos_fault_fail_host_writes_after)
//      acts here, under every write of a file, held or not.
//   5. Each returns what the system call returns (-1 with errno on failure)
//      unless its comment says otherwise.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// ---- opening ---------------------------------------------------------------------
// open(2) with O_CLOEXEC added.  Returns the descriptor, or -1.
int dos_host_open(const char* path, int flags, mode_t mode = 0);
// openat(2) of a name in the folder dir_fd for reading, non-blocking (a
// pipe would block).  Returns the descriptor, or -1.
int dos_host_open_read_at(int dir_fd, const char* name);
// A folder, for reading its entries, flushing it or locking it.
int dos_host_open_folder(const char* path);
// An ordinary file only (DOS cannot open a folder), opened non-blocking so
// that a pipe in its place cannot block; st is filled in.  -1 with errno
// EISDIR when something else is there.
int dos_host_open_regular(const char* path, int flags, mode_t mode, struct stat* st);
int dos_host_open_regular_at(int dir_fd, const char* name, struct stat* st);
// Keeps fd, just opened here, when it is an ordinary file: returns it with
// st filled in; else closes it and returns -1 with errno EISDIR.
int dos_host_keep_regular(int fd, struct stat* st);
int dos_host_close(int fd);

// ---- transfers -------------------------------------------------------------------
// pread and pwrite looped over partial transfers.  Return the count moved;
// -1 only when an error came before any byte moved.
int64_t dos_host_pread(int fd, uint8_t* buf, size_t n, uint64_t off);
int64_t dos_host_pwrite(int fd, const uint8_t* buf, size_t n, uint64_t off);
// Whether the fault switch counts the host's writes: they are then all
// made on the program's own thread, in the order it asks for them.
bool dos_host_writes_counted();
// One pread: a count, 0 at the end, or -1.
int64_t dos_host_pread_once(int fd, uint8_t* buf, size_t n, uint64_t off);
// One read at the descriptor's position.
int64_t dos_host_read_once(int fd, uint8_t* buf, size_t n);
// Writes all n bytes at the descriptor's position; false when the host
// took no more (an error, or nowhere to write to).
bool dos_host_write_all(int fd, const char* bytes, size_t n);
int dos_host_fsync(int fd);
// The disk asked to start writing what the kernel holds of the file, with
// no wait for it to be done (sync_file_range).
int dos_host_start_writeback(int fd);

// ---- names and their kinds ----------------------------------------------------------
int dos_host_stat(const char* path, struct stat* st);
int dos_host_lstat(const char* path, struct stat* st);
int dos_host_fstat(int fd, struct stat* st);
int dos_host_fstatat(int dir_fd, const char* name, struct stat* st, int flags);
int dos_host_unlink(const char* path);
int dos_host_rename(const char* from, const char* to);
int dos_host_link(const char* from, const char* to);
// getdents64(2): the folder's next entries into buf.
int64_t dos_host_read_folder(int fd, uint8_t* buf, size_t n);
// flock(2).
int dos_host_flock(int fd, int operation);
// The working folder as the host reports it; false when it cannot tell
// (or reports no absolute path).
bool dos_host_getcwd(std::string* out);
// The path with its links resolved; false when it cannot be.
bool dos_host_realpath(const char* path, std::string* out);

// ---- fault switch ---------------------------------------------------------------------
// Turns the host write switch off (part of dos_fault_reset).
void dos_fault_reset_host();
