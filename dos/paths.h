// DOS paths to Linux paths (folder.cpp): the working folder, the drive
// root, and the resolution of each part of a path.
//
// The rules of resolution are in folder.cpp's header comment; what is
// remembered between paths (the folders of the last path, the names of
// folders looked through) belongs to dos/known.h.
#pragma once

#include <cstdint>
#include <string>

// How a DOS path was resolved.  `linux_path` is the Linux path of the whole
// path (or, with DOS_RESOLVE_FOLDER_ONLY, of the folder holding its last
// part); `dos_folder` is the DOS path of that folder without drive letter
// and colon ("" at the drive root, else "\PART\PART"); `last` is the last
// part as it was spelt; `at_drive_root` tells whether the folder is the
// drive root.
struct DosResolved {
    std::string linux_path;
    std::string linux_folder;
    std::string dos_folder;
    std::string last;
    bool at_drive_root;
    bool exists;  // the last part names an existing entry (not for FOLDER_ONLY)
};

constexpr int DOS_RESOLVE_EXISTING = 0;     // every part must exist
constexpr int DOS_RESOLVE_CREATE = 1;       // the last part may be new
constexpr int DOS_RESOLVE_FOLDER_ONLY = 2;  // the last part is a pattern

// Resolves a DOS path against the working folder and the drive root.
// Returns 0, or -1 when a folder on the way cannot be found, the path names
// another drive, or ".." would leave the drive root.
int16_t dos_path_resolve(const char* dos_path, int how, DosResolved* out);
// The same Linux path from the working folder ("./PART/NAME") when it lies
// below it, so that the host walks fewer parts; else the path as it stands.
// For use right after dos_path_resolve, which has just read the working
// folder.
std::string dos_path_from_cwd(const std::string& linux_path);
