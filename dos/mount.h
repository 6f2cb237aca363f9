// The drive root from the mount table (mount.cpp).
//
// dos_mount_of, dos_mount_is_fat, dos_boot_sector_fs and
// dos_mount_drive_root are pure: they read only what they are given.
// dos_mount_table and dos_block_device_fs read the system's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file system that holds a path, as the mount table gives it.
struct DosMount {
    std::string point;   // the mount point, unescaped
    std::string type;    // "vfat", "fuse.fusefat", "fuseblk", ...
    std::string source;  // "/dev/sdb1", or whatever the mounting program gave
    unsigned major_number;  // the device number of the file system
    unsigned minor_number;
};
// Finds the file system that holds path (an absolute Linux path) in a mount
// table in the text format of /proc/self/mountinfo: the longest mount point
// that holds it.  Returns 0, or -1 when none does.
int16_t dos_mount_of(const char* table, const char* path, DosMount* out);
// Whether a file system of that type is one a DOS machine reads: vfat,
// msdos, exfat, and the same through FUSE (fuse.fusefat, fuse.exfat,
// fuse.fat; fuseblk when device_fs, the type found on its device, is a FAT
// or exFAT one).
bool dos_mount_is_fat(const char* type, const char* device_fs);
// The type of the file system whose first sector is sector (n bytes):
// "exfat", "vfat" for FAT12, FAT16 and FAT32, or "" for anything else.
const char* dos_boot_sector_fs(const uint8_t* sector, size_t n);
// The text of /proc/self/mountinfo ("" when it cannot be read).
std::string dos_mount_table();
// The type of the file system on the device of a mount ("exfat", "vfat"),
// from its first sector or from udev's record; "" when neither says.
std::string dos_block_device_fs(const DosMount& m);
// Writes the drive root for path: the mount point of its file system when
// dos_mount_is_fat says so (device_fs as for it), else "/".  Returns 0, or
// -1 when the root does not fit in size.
int16_t dos_mount_drive_root(const char* table, const char* path, char* root, size_t size,
                             const char* device_fs = "");
