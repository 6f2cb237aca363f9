// The floor for the whole-program benchmark: the file-system work of a
// titlar run done as directly as Linux allows.  Run in a library folder it
// walks SONG, LYRICS and CURSOR and their direct subfolders with the same
// name rules (8.3 names shown upper-case, byte order, hidden names left
// out), reads the first lines of each lyrics file with the same line
// rules, keeps the 256-byte records in memory, orders them with
// std::stable_sort on the same 60-byte title key, and writes LIST.ZU2 and
// LIST.TXT.  No index files, no working file, no screen.  Folders are
// opened relative to their parent's descriptor and files relative to their
// folder's, so the kernel resolves one name per open.
//
//   catalogue_baseline                    the whole job
//   catalogue_baseline --lyrics-only      the lower bound under it: the
//       walk of LYRICS reading the first 128 bytes of every lyrics file,
//       and nothing else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
    std::string shown;  // the 8.3 name in upper case
    std::string disk;   // the Linux name
    bool folder;
};

bool valid_83(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string::npos && extension.empty()) return false;
    for (char ch : base + extension) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || isalnum(c) != 0) continue;
        if (strchr("!#$%&'()-@^_`{}~", c) == nullptr || c == 0) return false;
    }
    return true;
}

// The entries of a folder as a DOS search shows them, in byte order.  The
// folder is opened relative to its parent's descriptor and stays open in
// *fd (or -1), so that its files are opened by their names alone.
std::vector<Entry> list_folder(int parent_fd, const char* name, int* fd) {
    std::vector<Entry> out;
    *fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) return out;
    DIR* d = fdopendir(dup(*fd));
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry[0] == '.') continue;
        bool folder = e->d_type == DT_DIR;
        bool file = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            if (fstatat(*fd, entry.c_str(), &st, 0) != 0) continue;
            folder = S_ISDIR(st.st_mode);
            file = S_ISREG(st.st_mode);
        }
        if (!folder && !file) continue;
        if (!valid_83(entry)) continue;
        std::string shown = entry;
        for (char& c : shown) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        out.push_back({shown, entry, folder});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
    return out;
}

// One folder of a walk: its descriptor, DOS path without the drive, and
// entries.
struct Folder {
    int fd;
    std::string stored;
    std::vector<Entry> entries;
};

// Calls visit for the media folder and then each direct subfolder, in
// walk order; each folder is open only while it is visited.
template <typename Visit>
void walk(const std::string& root_stored, const char* kind, Visit visit) {
    Folder media;
    media.stored = root_stored + "\\" + kind;
    media.entries = list_folder(AT_FDCWD, kind, &media.fd);
    if (media.fd < 0) return;
    visit(media);
    for (const Entry& e : media.entries) {
        if (!e.folder) continue;
        Folder sub;
        sub.stored = media.stored + "\\" + e.shown;
        sub.entries = list_folder(media.fd, e.disk.c_str(), &sub.fd);
        if (sub.fd < 0) continue;
        visit(sub);
        close(sub.fd);
    }
    close(media.fd);
}

bool has_extension(const std::string& shown, const char* extension) {
    const size_t dot = shown.find('.');
    return dot != std::string::npos && shown.compare(dot + 1, std::string::npos, extension) == 0;
}

void code_key(char* key, const std::string& shown) {
    memset(key, ' ', 8);
    for (size_t i = 0; i < 8 && i < shown.size() && shown[i] != '.'; ++i) key[i] = shown[i];
}

bool put_text(uint8_t* record, size_t offset, size_t width, const std::string& text) {
    if (text.size() >= width) return false;
    memcpy(record + offset, text.data(), text.size());
    record[offset + text.size()] = 0;
    return true;
}

// The first bytes of a lyrics file in text mode: 0x1A ends it, CR LF is LF.
std::string read_lyrics_start(int folder_fd, const std::string& name) {
    std::string out;
    const int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == 0x1A) break;
        if (buffer[i] == '\r' && i + 1 < n && buffer[i + 1] == '\n') continue;
        out += buffer[i];
    }
    return out;
}

std::string take_line(const std::string& text, size_t& at, size_t limit) {
    std::string line;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at++]);
        if (c < 32) break;
        if (line.size() + 1 < limit) line += static_cast<char>(c);
    }
    return line;
}

void write_whole(const char* name, const std::string& bytes) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--lyrics-only") == 0) {
        size_t bytes = 0;
        walk("", "LYRICS", [&](const Folder& folder) {
            for (const Entry& e : folder.entries) {
                if (e.folder) continue;
                const int fd = openat(folder.fd, e.disk.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                char buffer[128];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) bytes += static_cast<size_t>(n);
                close(fd);
            }
        });
        printf("%zu\n", bytes);
        return 0;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    std::string root_stored;
    for (const char* p = cwd; *p != '\0'; ++p) {
        root_stored += *p == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
    for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) {
        struct stat st {};
        if (stat(kind, &st) != 0) {
            printf("Can not find [C:%s\\%s]", root_stored.c_str(), kind);
            return 1;
        }
    }

    using Record = std::array<uint8_t, 256>;
    std::vector<Record> records;
    std::unordered_map<std::string, size_t> by_code;
    walk(root_stored, "SONG", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "MID")) continue;
            Record r{};
            code_key(reinterpret_cast<char*>(r.data()), e.shown);
            r[8] = ':';
            r[254] = 0x0D;
            r[255] = 0x0A;
            if (!put_text(r.data(), 69, 61, folder.stored + "\\" + e.shown)) continue;
            by_code.emplace(std::string(reinterpret_cast<char*>(r.data()), 8), records.size());
            records.push_back(r);
        }
    });
    walk(root_stored, "LYRICS", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "LYR")) continue;
            const std::string stored = folder.stored + "\\" + e.shown;
            if (stored.size() > 60) continue;
            const std::string text = read_lyrics_start(folder.fd, e.disk);
            char key[8];
            code_key(key, e.shown);
            auto hit = by_code.find(std::string(key, 8));
            if (hit == by_code.end()) continue;
            size_t at = 0;
            std::string title = take_line(text, at, 60);
            if (title.size() < 55) title += "->" + take_line(text, at, 55 - title.size());
            put_text(records[hit->second].data(), 9, 60, title);
            put_text(records[hit->second].data(), 130, 61, stored);
        }
    });
    walk(root_stored, "CURSOR", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "CUR")) continue;
            char key[8];
            code_key(key, e.shown);
            auto hit = by_code.find(std::string(key, 8));
            if (hit == by_code.end()) continue;
            put_text(records[hit->second].data(), 191, 63, folder.stored + "\\" + e.shown);
        }
    });

    // The same title key as titlar's, without the record's position: the
    // stable sort keeps equal titles in the order found.
    using Key = std::array<uint8_t, 60>;
    std::vector<Key> keys(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Key& k = keys[i];
        k.fill(0);
        const uint8_t* title = records[i].data() + 9;
        size_t n = 0;
        while (n < 59 && title[n] != 0) ++n;
        memcpy(k.data(), title, n);
        if (n == 0) k[0] = 0xFF;
        if (k[0] == 0xE0 || k[0] == 0xE1 || k[0] == 0xE3 || k[0] == 0xE2 || k[0] == 0xE4) std::swap(k[0], k[1]);
    }
    std::vector<uint32_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return memcmp(keys[a].data(), keys[b].data(), 60) < 0; });

    std::string zu2;
    std::string txt;
    zu2.reserve(records.size() * 256);
    for (uint32_t i : order) {
        const uint8_t* r = records[i].data();
        zu2.append(reinterpret_cast<const char*>(r), 256);
        size_t n = 0;
        while (n < 59 && r[9 + n] != 0) ++n;
        txt.append(reinterpret_cast<const char*>(r), 9);
        txt.append(reinterpret_cast<const char*>(r) + 9, n);
        txt += "\r\n";
    }
    write_whole("LIST.ZU2", zu2);
    write_whole("LIST.TXT", txt);
    return 0;
}
