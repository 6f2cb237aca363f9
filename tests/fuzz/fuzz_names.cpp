// Fuzz target: the DOS view of names on arbitrary bytes.
//
// The input is split at its first zero byte into two strings, a and b.
// Each is put through the name rules (TIS-620 and UTF-8 both ways, the 8.3
// check, the shown form, the order, wildcard matching), the mount-table
// parser (a as the table, b as the path) and path resolution and directory
// searches in a small folder tree made once per process.  Besides the
// sanitizers' checks, each call is held to what its contract promises:
// bounded, terminated output; conversions that give back what they took;
// the 8.3 rule as the platform states it; searches that return only valid
// names that match, in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "dos/known.h"
#include "dos/mount.h"
#include "dos/names.h"
#include "dos/paths.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "fuzz_names: %s\n  a (%zu bytes):", what, a.size());
    for (unsigned char c : a) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n  b (%zu bytes):", b.size());
    for (unsigned char c : b) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

#define CHECK(cond) \
    do {            \
        if (!(cond)) fail(#cond, a, b); \
    } while (0)

// The 8.3 rule as the platform states it, written apart from the layer.
bool reference_83(const std::string& s) {
    auto allowed = [](unsigned char c) {
        if (c >= 0x80) return true;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
        return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
    };
    const size_t dot = s.find('.');
    const std::string base = s.substr(0, dot);
    if (base.empty() || base.size() > 8) return false;
    for (unsigned char c : base)
        if (!allowed(c)) return false;
    if (dot == std::string::npos) return true;
    const std::string ext = s.substr(dot + 1);
    if (ext.empty() || ext.size() > 3) return false;
    for (unsigned char c : ext)
        if (!allowed(c)) return false;  // a second dot is not allowed either
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += len;
    }
    return true;
}

bool tis620_defined(unsigned char c) {
    return c < 0x80 || (c >= 0xA1 && c <= 0xDA) || (c >= 0xDF && c <= 0xFB);
}

std::string upper_ascii(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string lower_ascii(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return u;
}

int sign(int v) { return (v > 0) - (v < 0); }

void check_conversions(const std::string& a, const std::string& b) {
    // Linux name -> TIS-620.
    char big[8192];
    const int16_t all = dos_tis620_from_utf8(a.c_str(), big, sizeof big);
    CHECK(all == 0 || all == 1);
    CHECK(std::strlen(big) <= a.size());
    if (all == 1) {
        // Every character mapped: the form converts back to the same bytes.
        for (const char* p = big; *p != 0; ++p) CHECK(tis620_defined(static_cast<unsigned char>(*p)));
        char back[8192 * 3];
        dos_tis620_to_utf8(big, back, sizeof back);
        CHECK(a == back);
    }
    for (size_t size : {size_t{1}, size_t{2}, size_t{5}, size_t{9}, size_t{13}, size_t{64}}) {
        char small[64];
        std::memset(small, 0x55, sizeof small);
        const int16_t r = dos_tis620_from_utf8(a.c_str(), small, size);
        CHECK(r == 0 || r == 1);
        CHECK(memchr(small, 0, size) != nullptr);  // terminated inside its room
        CHECK(std::strncmp(small, big, std::strlen(small)) == 0);  // a prefix of the whole form
        if (r == 1) CHECK(std::strcmp(small, big) == 0);
    }

    // TIS-620 -> UTF-8, and back: every defined byte returns as it was, and
    // an undefined one comes back as a character that did not map.
    char utf8[8192 * 3];
    const size_t length = dos_tis620_to_utf8(a.c_str(), utf8, sizeof utf8);
    CHECK(length == std::strlen(utf8));
    CHECK(valid_utf8(utf8));
    char again[8192];
    const int16_t mapped = dos_tis620_from_utf8(utf8, again, sizeof again);
    std::string expected = a;
    bool every = true;
    for (char& c : expected) {
        if (!tis620_defined(static_cast<unsigned char>(c))) {
            c = '?';
            every = false;
        }
    }
    CHECK(expected == again);
    CHECK(mapped == (every ? 1 : 0));
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{64}}) {
        char small[64];
        std::memset(small, 0x55, sizeof small);
        const size_t n = dos_tis620_to_utf8(a.c_str(), small, size);
        CHECK(n < size);
        CHECK(small[n] == 0);
        CHECK(std::strncmp(small, utf8, n) == 0);
        CHECK(valid_utf8(std::string(small, n)));  // never cut inside a character
    }
    (void)b;
}

void check_name_rules(const std::string& a, const std::string& b) {
    const bool a83 = dos_name_is_83(a.c_str()) == 1;
    CHECK(a83 == reference_83(a));

    char shown[DOS_NAME_SIZE];
    std::memset(shown, 0x55, sizeof shown);
    const int16_t valid = dos_name_shown(a.c_str(), shown, sizeof shown);
    CHECK(memchr(shown, 0, sizeof shown) != nullptr);
    if (valid == 1) {
        CHECK(dos_name_is_83(shown) == 1);
        CHECK(upper_ascii(shown) == shown);
    }

    CHECK(dos_name_compare(a.c_str(), a.c_str()) == 0);
    CHECK(sign(dos_name_compare(a.c_str(), b.c_str())) == -sign(dos_name_compare(b.c_str(), a.c_str())));

    // Wildcards.  A valid name has no '*' or '?', so it is a pattern for
    // itself alone, in either letter case.
    const int16_t m = dos_name_matches(a.c_str(), b.c_str());
    CHECK(m == 0 || m == 1);
    CHECK(m == dos_name_matches(upper_ascii(a).c_str(), b.c_str()));
    CHECK(m == dos_name_matches(a.c_str(), lower_ascii(b).c_str()));
    const bool b83 = dos_name_is_83(b.c_str()) == 1;
    if (b83) {
        CHECK(dos_name_matches("*.*", b.c_str()) == 1);
        CHECK(dos_name_matches(b.c_str(), b.c_str()) == 1);
        CHECK(dos_name_matches(lower_ascii(b).c_str(), upper_ascii(b).c_str()) == 1);
        if (a83) CHECK(m == (upper_ascii(a) == upper_ascii(b) ? 1 : 0));
    }
}

void check_mount_table(const std::string& a, const std::string& b) {
    char root[4096];
    if (dos_mount_drive_root(a.c_str(), b.c_str(), root, sizeof root) == 0) {
        const std::string r = root;
        CHECK(!r.empty() && r[0] == '/');
        if (r != "/") {
            // A FAT mount point that holds the path, on a part boundary.
            CHECK(b.compare(0, r.size(), r) == 0);
            CHECK(b.size() == r.size() || b[r.size()] == '/' || r.back() == '/');
        }
    }
    char tiny[2];
    const int16_t t = dos_mount_drive_root(a.c_str(), b.c_str(), tiny, sizeof tiny);
    CHECK(t == 0 || t == -1);
    if (t == 0) CHECK(std::strcmp(tiny, "/") == 0);
}

// A small tree to resolve paths in: names with and without 8.3 forms, a
// clash, Thai, a subfolder, a dangling link and a pipe.
std::string g_sandbox;

void make_sandbox() {
    std::string pattern = (fs::temp_directory_path() / "FZXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_sandbox = pattern;
    const fs::path d = g_sandbox;
    fs::create_directories(d / "SONG" / "POP");
    fs::create_directories(d / "lyrics" / "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2");  // ไทย
    for (const char* name : {"SONG/00001.MID", "SONG/a.mid", "SONG/A.MID", "SONG/My Song.mid",
                             "SONG/POP/00002.MID", "lyrics/00001.lyr",
                             "lyrics/\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2/\xe0\xb8\x81.LYR",
                             "SONG/caf\xc3\xa9.mid", "SONG/.hidden.mid"}) {
        const int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
    }
    std::error_code ignored;
    fs::create_symlink("nowhere", d / "SONG" / "LOST.MID", ignored);
    ::mkfifo((d / "SONG" / "PIPE.MID").c_str(), 0644);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_sandbox, ec);
    });
}

// Relative paths resolve in the sandbox; the fuzzer's own folder (corpus,
// crash files) stays the working folder between inputs.
void check_paths(const std::string& a, const std::string& b) {
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(g_sandbox.c_str()) != 0) std::abort();
    for (int how : {DOS_RESOLVE_EXISTING, DOS_RESOLVE_CREATE, DOS_RESOLVE_FOLDER_ONLY}) {
        DosResolved r{};
        const int16_t result = dos_path_resolve(a.c_str(), how, &r);
        CHECK(result == 0 || result == -1);
        if (result != 0) continue;
        struct stat st {};
        CHECK(::stat(r.linux_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (how == DOS_RESOLVE_FOLDER_ONLY) continue;
        const std::string& folder = r.linux_folder;
        CHECK(r.linux_path.compare(0, folder.size(), folder) == 0);
        std::string leaf = r.linux_path.substr(folder.size());
        if (!leaf.empty() && leaf[0] == '/') leaf.erase(0, 1);
        // The file is named in its own folder: one part, not a way out of it.
        CHECK(!leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos);
        if (r.exists) {
            CHECK(::stat(r.linux_path.c_str(), &st) == 0);
            CHECK(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
        }
    }
    dos_known_forget(nullptr);

    for (uint8_t mask : {uint8_t{0x10}, uint8_t{0x21}}) {
        DosFind f{};
        if (dos_find_first(a.c_str(), mask, &f) != 0) continue;
        std::string previous;
        bool dots = true;
        for (int n = 0; n < 200; ++n) {
            CHECK(memchr(f.name, 0, sizeof f.name) != nullptr);
            const std::string name = f.name;
            if (dots && (name == "." || name == "..")) {
                CHECK(mask == 0x10);
            } else {
                dots = false;
                CHECK(dos_name_is_83(f.name) == 1);
                CHECK(upper_ascii(name) == name);
                CHECK(previous.empty() || dos_name_compare(previous.c_str(), f.name) < 0);
                if (mask == 0x21) CHECK((f.attrib & DOS_ATTR_FOLDER) == 0);
                previous = name;
            }
            if (dos_find_next(&f) != 0) break;
        }
        dos_find_close(&f);
        CHECK(f.search == -1);
    }
    char line[512];
    while (dos_take_skipped(line, sizeof line) != 0) CHECK(memchr(line, 0, sizeof line) != nullptr);
    if (::fchdir(home) != 0) std::abort();
    ::close(home);
    (void)b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = memchr(bytes, 0, size);
    const size_t split = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size;
    const std::string a(bytes, split);
    const std::string b = split < size ? std::string(bytes + split + 1, size - split - 1).c_str() : std::string();
    check_conversions(a, b);
    check_conversions(b, a);
    check_name_rules(a, b);
    check_name_rules(b, a);
    check_mount_table(a, b);
    check_paths(a, b);
    return 0;
}
