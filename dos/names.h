// The shown form and the order of names, for the layer's own use
// (names.cpp; the rest of the DOS view of names is public, in dos.h).
//
// Pure functions over bytes: no state, no host call.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of a shown 8.3 name with its terminator.
constexpr size_t DOS_NAME_SIZE = 13;

// Writes the name as a directory search would show it: the TIS-620 form
// with ASCII letters upper-cased.  Returns 1 when that is a valid 8.3 name;
// 0 when it is not (out then holds the form upper-cased as it stands, with
// '?' for characters that have no TIS-620 form, bounded by size).
int16_t dos_name_shown(const char* linux_name, char* out, size_t size);
// Orders two shown names by their bytes taken as unsigned; <0, 0, >0.
int dos_name_compare(const char* a, const char* b);
