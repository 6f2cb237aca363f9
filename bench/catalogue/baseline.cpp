// The walk: the yardstick of the whole-program benchmark.  Run in a
// library folder it does a titlar run's job as leanly as one thread can:
// it lists SONG, LYRICS and CURSOR and their direct subfolders with the
// same name rules (8.3 names shown upper-case, byte order, hidden names
// left out), opens, reads and closes each lyrics file in turn, keeps the
// 256-byte records in memory, orders them with one sort on the same
// 60-byte title key, and writes the same LIST.ZU2 and LIST.TXT.  No index
// files, no working file, no screen, no flush to the disk.
//
// What makes it lean, each measured against a plainer walk:
//   - folders are read with getdents64 into one reused buffer, opened
//     relative to their parent's descriptor (one name resolved per open),
//     with no DIR stream (no dup, fcntl or fstat per folder);
//   - a name that passes the 8.3 rule is at most 12 bytes, so entries are
//     fixed-size values: no allocation per file;
//   - records live in fixed chunks that never move (no copy on growth, no
//     page touched twice), and the code lookup is an open-addressing table
//     of 8-byte codes made once the song scan knows how many there are;
//   - a lyrics file is read only when its song is listed, and its lines
//     are taken from the read buffer in place;
//   - the sort moves 16-byte items ordered by the key's first eight bytes,
//     comparing whole keys only on a tie;
//   - both lists are written in one pass through two reused buffers.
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
#include <memory>
#include <vector>

namespace {

constexpr size_t NAME_BYTES = 13;   // an 8.3 name and its terminator
constexpr size_t PATH_BYTES = 128;  // a stored path, with room to spare
constexpr size_t RECORD_BYTES = 256;
constexpr size_t CHUNK_RECORDS = 4096;
constexpr size_t KEY_BYTES = 60;

struct Entry {
    char shown[NAME_BYTES];  // the 8.3 name in upper case, zero-filled
    char disk[NAME_BYTES];   // the Linux name
    bool folder;
};

bool valid_83(const char* name, size_t length) {
    const char* dot = static_cast<const char*>(memchr(name, '.', length));
    const size_t base = dot == nullptr ? length : static_cast<size_t>(dot - name);
    const size_t extension = dot == nullptr ? 0 : length - base - 1;
    if (base == 0 || base > 8 || extension > 3) return false;
    if (dot != nullptr && extension == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (name + i == dot || c >= 0x80 || isalnum(c) != 0) continue;
        if (strchr("!#$%&'()-@^_`{}~", c) == nullptr) return false;
    }
    return true;
}

// Entries of the folder `name` (relative to parent_fd) as a DOS search
// shows them, in byte order, into *out.  Returns the folder's descriptor,
// kept open so that its files are opened by their names alone, or -1.
int list_folder(int parent_fd, const char* name, std::vector<Entry>* out) {
    static std::unique_ptr<char[]> buffer(new char[1 << 20]);
    out->clear();
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.get(), 1 << 20);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const dirent64* e = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += e->d_reclen;
            const size_t length = strlen(e->d_name);
            if (e->d_name[0] == '.' || !valid_83(e->d_name, length)) continue;
            bool folder = e->d_type == DT_DIR;
            bool file = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st {};
                if (fstatat(fd, e->d_name, &st, 0) != 0) continue;
                folder = S_ISDIR(st.st_mode);
                file = S_ISREG(st.st_mode);
            }
            if (!folder && !file) continue;
            Entry entry{};
            memcpy(entry.disk, e->d_name, length);
            for (size_t i = 0; i < length; ++i) {
                entry.shown[i] = static_cast<char>(toupper(static_cast<unsigned char>(e->d_name[i])));
            }
            entry.folder = folder;
            out->push_back(entry);
        }
    }
    std::sort(out->begin(), out->end(),
              [](const Entry& a, const Entry& b) { return memcmp(a.shown, b.shown, NAME_BYTES) < 0; });
    return fd;
}

// One folder of a walk: its descriptor, DOS path without the drive, and
// entries.
struct Folder {
    int fd;
    char stored[PATH_BYTES];
    size_t stored_length;
    std::vector<Entry> entries;
};

// Writes folder's path, a backslash and name into out; false when it does
// not fit `width` bytes with its terminator.
bool join(const Folder& folder, const char* name, char* out, size_t width, size_t* length) {
    const size_t n = strlen(name);
    if (folder.stored_length + 1 + n >= width) return false;
    memcpy(out, folder.stored, folder.stored_length);
    out[folder.stored_length] = '\\';
    memcpy(out + folder.stored_length + 1, name, n + 1);
    *length = folder.stored_length + 1 + n;
    return true;
}

// Calls visit for the media folder and then each direct subfolder, in
// walk order; each folder is open only while it is visited.
template <typename Visit>
void walk(const char* root_stored, const char* kind, Visit visit) {
    Folder media;
    Folder sub;
    media.stored_length = static_cast<size_t>(snprintf(media.stored, PATH_BYTES, "%s\\%s", root_stored, kind));
    media.fd = list_folder(AT_FDCWD, kind, &media.entries);
    if (media.fd < 0) return;
    visit(media);
    for (const Entry& e : media.entries) {
        if (!e.folder) continue;
        if (!join(media, e.shown, sub.stored, PATH_BYTES, &sub.stored_length)) continue;
        sub.fd = list_folder(media.fd, e.disk, &sub.entries);
        if (sub.fd < 0) continue;
        visit(sub);
        close(sub.fd);
    }
    close(media.fd);
}

bool has_extension(const char* shown, const char* extension) {
    const char* dot = strchr(shown, '.');
    return dot != nullptr && strcmp(dot + 1, extension) == 0;
}

uint64_t code_of(const char* shown) {
    char key[8];
    memset(key, ' ', 8);
    for (size_t i = 0; i < 8 && shown[i] != '\0' && shown[i] != '.'; ++i) key[i] = shown[i];
    uint64_t code;
    memcpy(&code, key, 8);
    return code;
}

using Record = std::array<uint8_t, RECORD_BYTES>;

// The records, in fixed chunks that never move.
struct Records {
    std::vector<std::unique_ptr<Record[]>> chunks;
    size_t count = 0;
    Record& operator[](size_t i) { return chunks[i / CHUNK_RECORDS][i % CHUNK_RECORDS]; }
    Record& add() {
        if (count % CHUNK_RECORDS == 0) chunks.emplace_back(new Record[CHUNK_RECORDS]);
        Record& r = (*this)[count++];
        r.fill(0);
        return r;
    }
};

// Song codes to record numbers: open addressing over a power of two at
// least twice the songs; 0 marks a free slot, so slots hold number + 1.
struct CodeTable {
    std::vector<uint64_t> codes;
    std::vector<uint32_t> slots;
    size_t mask = 0;

    size_t home(uint64_t code) const { return static_cast<size_t>((code * 0x9E3779B97F4A7C15ull) >> 20) & mask; }
    void build(Records& records) {
        size_t size = 16;
        while (size < 2 * records.count) size *= 2;
        mask = size - 1;
        codes.assign(size, 0);
        slots.assign(size, 0);
        for (size_t i = 0; i < records.count; ++i) {
            uint64_t code;
            memcpy(&code, records[i].data(), 8);
            size_t at = home(code);
            while (slots[at] != 0 && codes[at] != code) at = (at + 1) & mask;
            if (slots[at] != 0) continue;  // the first song of a code keeps it
            codes[at] = code;
            slots[at] = static_cast<uint32_t>(i + 1);
        }
    }
    // The record number of code, or -1.
    long find(uint64_t code) const {
        for (size_t at = home(code); slots[at] != 0; at = (at + 1) & mask) {
            if (codes[at] == code) return static_cast<long>(slots[at]) - 1;
        }
        return -1;
    }
};

// The first bytes of a lyrics file as text mode shows them: 0x1A ends
// the text and a CR before an LF is dropped.
struct Text {
    char bytes[512];
    size_t length = 0;
    size_t at = 0;
    int next() {
        while (at < length) {
            const char c = bytes[at++];
            if (c == 0x1A) {
                length = at = 0;
                return -1;
            }
            if (c == '\r' && at < length && bytes[at] == '\n') continue;
            return static_cast<unsigned char>(c);
        }
        return -1;
    }
};

// Appends to out (at *n) the next line of text, up to the first control
// character, keeping at most limit - 1 bytes of it.
void take_line(Text* text, char* out, size_t* n, size_t limit) {
    size_t kept = 0;
    for (int c = text->next(); c >= 32; c = text->next()) {
        if (kept + 1 < limit) out[(*n)++] = static_cast<char>(c), ++kept;
    }
}

// The title field of a song: the first line, and "->" and as much of the
// second as fits in 55 bytes.
void read_title(int folder_fd, const char* name, uint8_t* field) {
    Text text;
    const int fd = openat(folder_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = read(fd, text.bytes, sizeof text.bytes);
    close(fd);
    if (n < 0) return;
    text.length = static_cast<size_t>(n);
    char title[64];
    size_t length = 0;
    take_line(&text, title, &length, 60);
    if (length < 55) {
        const size_t first = length;
        title[length++] = '-';
        title[length++] = '>';
        take_line(&text, title, &length, 55 - first);
    }
    memcpy(field, title, length);
    field[length] = 0;
}

// titlar's title key, without the record's position: untitled songs take
// 0xFF so they sort last, and a leading vowel sorts after the consonant
// it is written before.
void title_key(const Record& r, uint8_t* key) {
    memset(key, 0, KEY_BYTES);
    size_t n = 0;
    while (n < 59 && r[9 + n] != 0) ++n;
    memcpy(key, r.data() + 9, n);
    if (n == 0) key[0] = 0xFF;
    if (key[0] >= 0xE0 && key[0] <= 0xE4) std::swap(key[0], key[1]);
}

struct Item {
    uint64_t head;  // the key's first eight bytes, most significant first
    uint32_t index;
};

bool write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done <= 0) return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

int main() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    char root_stored[PATH_BYTES];
    size_t root_length = 0;
    for (const char* p = cwd; *p != '\0' && root_length + 1 < PATH_BYTES; ++p) {
        root_stored[root_length++] = *p == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
    root_stored[root_length] = '\0';
    for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) {
        if (faccessat(AT_FDCWD, kind, F_OK, 0) != 0) {
            printf("Can not find [C:%s\\%s]", root_stored, kind);
            return 1;
        }
    }

    Records records;
    char path[PATH_BYTES];
    size_t length = 0;
    walk(root_stored, "SONG", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "MID")) continue;
            if (!join(folder, e.shown, path, 61, &length)) continue;
            Record& r = records.add();
            const uint64_t code = code_of(e.shown);
            memcpy(r.data(), &code, 8);
            r[8] = ':';
            memcpy(r.data() + 69, path, length + 1);
            r[254] = 0x0D;
            r[255] = 0x0A;
        }
    });
    CodeTable table;
    table.build(records);
    walk(root_stored, "LYRICS", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "LYR")) continue;
            if (!join(folder, e.shown, path, 61, &length)) continue;
            const long hit = table.find(code_of(e.shown));
            if (hit < 0) continue;
            Record& r = records[static_cast<size_t>(hit)];
            read_title(folder.fd, e.disk, r.data() + 9);
            memcpy(r.data() + 130, path, length + 1);
        }
    });
    walk(root_stored, "CURSOR", [&](const Folder& folder) {
        for (const Entry& e : folder.entries) {
            if (e.folder || !has_extension(e.shown, "CUR")) continue;
            const long hit = table.find(code_of(e.shown));
            if (hit < 0 || !join(folder, e.shown, path, 63, &length)) continue;
            memcpy(records[static_cast<size_t>(hit)].data() + 191, path, length + 1);
        }
    });

    // Equal keys keep the order found: the record number breaks ties, as
    // the record's position does in titlar's key.
    std::vector<Item> order(records.count);
    uint8_t key[KEY_BYTES];
    for (size_t i = 0; i < records.count; ++i) {
        title_key(records[i], key);
        uint64_t head = 0;
        for (size_t b = 0; b < 8; ++b) head = head << 8 | key[b];
        order[i] = {head, static_cast<uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) return a.head < b.head;
        uint8_t ka[KEY_BYTES];
        uint8_t kb[KEY_BYTES];
        title_key(records[a.index], ka);
        title_key(records[b.index], kb);
        const int c = memcmp(ka, kb, KEY_BYTES);
        return c != 0 ? c < 0 : a.index < b.index;
    });

    const int zu2 = open("LIST.ZU2", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int txt = open("LIST.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (zu2 < 0 || txt < 0) return 1;
    constexpr size_t BUFFER_BYTES = 1 << 20;
    std::unique_ptr<char[]> zu2_buffer(new char[BUFFER_BYTES]);
    std::unique_ptr<char[]> txt_buffer(new char[BUFFER_BYTES]);
    size_t zu2_fill = 0;
    size_t txt_fill = 0;
    bool ok = true;
    for (const Item& item : order) {
        const Record& r = records[item.index];
        if (zu2_fill + RECORD_BYTES > BUFFER_BYTES) ok = write_all(zu2, zu2_buffer.get(), zu2_fill) && ok, zu2_fill = 0;
        if (txt_fill + 80 > BUFFER_BYTES) ok = write_all(txt, txt_buffer.get(), txt_fill) && ok, txt_fill = 0;
        memcpy(zu2_buffer.get() + zu2_fill, r.data(), RECORD_BYTES);
        zu2_fill += RECORD_BYTES;
        size_t n = 0;
        while (n < 59 && r[9 + n] != 0) ++n;
        memcpy(txt_buffer.get() + txt_fill, r.data(), 9 + n);
        txt_fill += 9 + n;
        txt_buffer[txt_fill++] = '\r';
        txt_buffer[txt_fill++] = '\n';
    }
    ok = write_all(zu2, zu2_buffer.get(), zu2_fill) && ok;
    ok = write_all(txt, txt_buffer.get(), txt_fill) && ok;
    ok = close(zu2) == 0 && ok;
    ok = close(txt) == 0 && ok;
    return ok ? 0 : 1;
}
