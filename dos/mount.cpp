// The drive root from the mount table: which file system holds the
// working folder, and whether a DOS machine reads it.
//
//   dos_mount_table       /proc/self/mountinfo as text
//   dos_mount_of          the mount that holds a path (pure)
//   dos_mount_is_fat      whether a mount's type is a FAT one (pure)
//   dos_boot_sector_fs    the file system a device's first sector names (pure)
//   dos_block_device_fs   the file system on a mount's device
//   dos_mount_drive_root  the drive root for a path (pure)
//
// A FAT or exFAT file system mounted through FUSE from a block device
// shows as "fuseblk", as NTFS does: the device itself says which it is,
// in its first sector, or, where an ordinary user cannot read the device,
// in udev's record of it.
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/mount.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool starts_path(const std::string& path, const std::string& prefix) {
    if (prefix == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool read_whole(const char* path, uint8_t* buffer, size_t n) {
    const int fd = dos_host_open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const int64_t got = dos_host_pread(fd, buffer, n, 0);
    dos_host_close(fd);
    return got == static_cast<int64_t>(n);
}

// A small text file of the system's whole ("" when it cannot be opened):
// these files are made as they are read, so they have no size to ask for.
std::string read_text(const char* path) {
    std::string text;
    const int fd = dos_host_open(path, O_RDONLY);
    if (fd < 0) return text;
    uint8_t buf[8192];
    for (;;) {
        const int64_t r = dos_host_read_once(fd, buf, sizeof buf);
        if (r <= 0) break;
        text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(r));
    }
    dos_host_close(fd);
    return text;
}

// The file system type udev found on the device, where the device cannot
// be read (an ordinary user): "E:ID_FS_TYPE=exfat" in its database record.
std::string udev_fs_type(unsigned major_number, unsigned minor_number) {
    const std::string path =
        "/run/udev/data/b" + std::to_string(major_number) + ":" + std::to_string(minor_number);
    const std::string text = read_text(path.c_str());
    const std::string key = "E:ID_FS_TYPE=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const size_t from = at + key.size();
        return text.substr(from, text.find('\n', from) - from);
    }
    return "";
}

}  // namespace

std::string dos_block_device_fs(const DosMount& m) {
    uint8_t sector[512];
    const std::string by_number = "/dev/block/" + std::to_string(m.major_number) + ":" + std::to_string(m.minor_number);
    if ((m.source.rfind("/dev/", 0) == 0 && read_whole(m.source.c_str(), sector, sizeof sector)) ||
        read_whole(by_number.c_str(), sector, sizeof sector)) {
        return dos_boot_sector_fs(sector, sizeof sector);
    }
    return udev_fs_type(m.major_number, m.minor_number);
}

std::string dos_mount_table() {
    return read_text("/proc/self/mountinfo");
}

int16_t dos_mount_of(const char* table, const char* path, DosMount* out) {
    const std::string target = path;
    bool found = false;
    const char* line = table;
    while (*line != 0) {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) end = line + std::strlen(line);
        // Fields are split by spaces; the mount point is the fifth and the
        // file system type and the source follow the lone "-" after the
        // optional fields.
        std::vector<std::string> fields;
        const char* p = line;
        while (p < end) {
            while (p < end && *p == ' ') ++p;
            const char* q = p;
            while (q < end && *q != ' ') ++q;
            if (q > p) fields.emplace_back(p, static_cast<size_t>(q - p));
            p = q;
        }
        line = *end != 0 ? end + 1 : end;
        if (fields.size() < 7) continue;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 1 >= fields.size()) continue;
        // Unescape the mount point: the kernel writes space, tab, newline and
        // backslash as three octal digits after a backslash.
        std::string mount;
        const std::string& raw = fields[4];
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3' && raw[i + 2] >= '0' && raw[i + 2] <= '7' &&
                raw[i + 3] >= '0' && raw[i + 3] <= '7') {
                mount.push_back(static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 +
                                                  (raw[i + 3] - '0')));
                i += 3;
            } else {
                mount.push_back(raw[i]);
            }
        }
        if (mount.empty() || mount[0] != '/' || !starts_path(target, mount)) continue;
        // The longest mount point holding the path wins; of equal ones the
        // later, which is mounted over the earlier.
        if (!found || mount.size() >= out->point.size()) {
            out->point = mount;
            out->type = fields[dash + 1];
            out->source = dash + 2 < fields.size() ? fields[dash + 2] : "";
            unsigned major_number = 0;
            unsigned minor_number = 0;
            if (std::sscanf(fields[2].c_str(), "%u:%u", &major_number, &minor_number) != 2) {
                major_number = 0;
                minor_number = 0;
            }
            out->major_number = major_number;
            out->minor_number = minor_number;
            found = true;
        }
    }
    return found ? 0 : -1;
}

bool dos_mount_is_fat(const char* type, const char* device_fs) {
    const std::string t = type;
    // Mounted by the kernel, or through FUSE by a FAT or exFAT driver of its own name.
    for (const char* fat : {"vfat", "msdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuse.fat"}) {
        if (t == fat) return true;
    }
    if (t != "fuseblk") return false;
    const std::string d = device_fs;
    return d == "vfat" || d == "msdos" || d == "exfat" || d == "fat" || d == "fat12" || d == "fat16" || d == "fat32";
}

const char* dos_boot_sector_fs(const uint8_t* sector, size_t n) {
    if (n < 512) return "";
    const auto holds = [sector](size_t at, const char* text) {
        return std::memcmp(sector + at, text, std::strlen(text)) == 0;
    };
    if (holds(3, "EXFAT   ")) return "exfat";
    if (sector[510] != 0x55 || sector[511] != 0xAA) return "";
    // FAT32 names itself in the extended boot record at 82, FAT12 and
    // FAT16 at 54; an NTFS boot sector names itself at 3 and neither.
    if (holds(82, "FAT32   ") || holds(54, "FAT12   ") || holds(54, "FAT16   ") || holds(54, "FAT     ")) {
        return "vfat";
    }
    return "";
}

int16_t dos_mount_drive_root(const char* table, const char* path, char* root, size_t size, const char* device_fs) {
    DosMount m;
    const bool fat = dos_mount_of(table, path, &m) == 0 && dos_mount_is_fat(m.type.c_str(), device_fs);
    const std::string answer = fat ? m.point : "/";
    if (answer.size() + 1 > size) return -1;
    std::memcpy(root, answer.c_str(), answer.size() + 1);
    return 0;
}

