// Folders read ahead on other cores (warm.cpp), so that the caller's
// searches of them find them in the kernel's cache.  What the caller sees
// never depends on it: the folders are read and thrown away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the folders (Linux paths) on other cores, in this order.  With
// fewer than two usable cores nothing is read ahead, and otherwise only
// once the caller's own opens of them come slowly (dos_warm_opened).
void dos_warm_folders(std::vector<std::string> paths);
// The caller opened a folder, beginning at began_ns (dos_warm_clock): a
// slow open of one in the list may start its reading ahead.
void dos_warm_opened(const char* linux_folder, int64_t began_ns);
int64_t dos_warm_clock();
// Whether the files of the last search read ahead came slowly (the search
// tells, from above): the next list is then read ahead at once.
void dos_warm_files_came_slowly(bool slow);
