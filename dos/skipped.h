// The queue of what the searches passed over (skipped.cpp): names DOS
// cannot show, entries that are not regular files, hidden names, folders
// that could not be read.  The searches queue lines; the program takes
// them with dos_take_skipped (dos.h).
//
// Invariant: a Linux path is queued once while the searches stay in one
// folder; memory holds the paths of one folder at most.
#pragma once

#include <cstdint>
#include <string>

// Queues a message line of a kind (DOS_SKIPPED_*) unless a line for the
// same Linux path was queued since the last line of another folder than
// linux_folder, the folder that holds it (for a folder that could not be
// read, the folder itself).  The searches of one folder come one after
// another, so each name is named once.
void dos_skipped_queue(const std::string& linux_folder, const std::string& linux_path, const std::string& line,
                       int16_t kind);
// Queues "Can not read folder [dos_folder]: <reason>" for a folder whose
// listing failed with error (ENOTDIR: "not a folder").
void dos_skipped_unreadable(const std::string& linux_folder, const std::string& dos_folder, int error);
// For a search whose pattern's folder could not be resolved: names that
// folder when it is there but is no folder (a file named SONG, say).
void dos_skipped_not_a_folder(const char* pattern);
// Shows the control bytes of a line (a Linux name may hold any byte but
// "/" and zero) as '?', so that none breaks the message or writes over it.
void dos_skipped_mask_control(std::string* line);
