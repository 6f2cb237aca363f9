// Folders listed ahead on other cores (warm.cpp), so that the caller's
// searches of them find their listings made.  A listing taken here says
// what the folder held when it was read; the taker judges whether it
// still stands (dos/known.h), and reads the folder itself when not.
#pragma once

#include <string>
#include <vector>

#include "dos/listing.h"

// Lists the folders (Linux paths) on other cores, in this order, a few
// ahead of the caller's takes; what an earlier call listed is dropped.
// With fewer than two usable cores nothing is listed, and otherwise only
// once the caller's own opens of them come slowly (dos_warm_opened).
void dos_warm_folders(std::vector<std::string> paths);
// The caller read a folder itself, as long as times says: a slow open of
// one in the list, or a long read, starts the listing of the folders after it.
void dos_warm_opened(const char* linux_folder, const DosListingTimes& times);
// Whether the files of the last search read ahead came slowly (the search
// tells, from above): the next list is then listed ahead at once.
void dos_warm_files_came_slowly(bool slow);
// The listing of linux_folder, read whole ahead, moved into out; false when
// it is not among the next folders of the list or could not be read ahead
// (the caller reads it).  The folders of the list before it are passed
// over.  Waits for a worker that is reading it.
bool dos_warm_take(const std::string& linux_folder, DosListing* out);
// Stops the workers and drops what they listed.
void dos_warm_stop();
// Turns the switch dos_fault_list_ahead_at_once off (part of
// dos_fault_reset).
void dos_fault_reset_warm();
