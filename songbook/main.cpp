// songbook: writes the page for singers from a list that titlar wrote.
//   songbook [--title TEXT] [--new-since EARLIER] [-o OUTPUT] [LIST]
// The whole list is read and checked before anything is written, and the
// page goes to a temporary file beside OUTPUT that is renamed over it only
// when complete: a refused list or a failed write leaves no page behind and
// an older page as it was.  Lists are regular files of a bounded size (a
// FIFO, a device or a folder could make the run wait or grow for ever);
// OUTPUT is a regular file or a name not yet taken, never a device, a
// folder or a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "songbook/songbook.h"

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
// The largest list read: four million songs and some room.
constexpr size_t LIST_LIMIT = size_t{1} << 30;

constexpr char USAGE[] =
    "Usage: songbook [--title TEXT] [--new-since EARLIER] [-o OUTPUT] [LIST]\n"
    "Writes a songbook page for singers from a song list made by titlar.\n"
    "\n"
    "  LIST                 the list to read (default LIST.ZU2 in the current folder)\n"
    "  -o OUTPUT            the page to write (default songbook.html); - for standard output\n"
    "  --title TEXT         the page's heading (default \"Songbook\")\n"
    "  --new-since EARLIER  mark as new the songs whose codes the list EARLIER lacks\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "The page is one HTML file with nothing to fetch: open it in a browser to\n"
    "search by code, song or singer, or print it as a book.\n"
    "Exit status: 0 when the page was written, 1 when the list could not be read\n"
    "or is not a song list, or the page could not be written, 2 for a wrong command line.\n";

// The temporary page, removed if a signal ends the run part way.
char temp_path[4096];

void on_signal(int signal_number) {
    if (temp_path[0] != '\0') unlink(temp_path);
    _exit(128 + signal_number);
}

void fail(const char* what, const char* name) {
    std::fprintf(stderr, "songbook: %s %s: %s\n", what, name, std::strerror(errno));
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a regular file";
}

// Reads a whole list: a regular file of at most LIST_LIMIT bytes.  The
// open does not wait for a FIFO's writer, and the read stops past the
// limit, so a list that grows while it is read is refused too.
bool read_whole(const char* path, std::vector<uint8_t>& data) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fail("can not open", path);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        fail("can not read", path);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "songbook: can not read %s: it is %s, not a song list file\n", path,
                     kind_of(st.st_mode));
        close(fd);
        return false;
    }
    const auto too_big = [path](size_t bytes) {
        std::fprintf(stderr,
                     "songbook: %s: %zu bytes or more is too long for a song list "
                     "(at most %zu bytes, %zu songs)\n",
                     path, bytes, LIST_LIMIT, LIST_LIMIT / 256);
    };
    if (static_cast<uint64_t>(st.st_size) > LIST_LIMIT) {
        too_big(static_cast<size_t>(st.st_size));
        close(fd);
        return false;
    }
    data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > LIST_LIMIT) {
                too_big(have);
                close(fd);
                return false;
            }
            data.resize(std::min(LIST_LIMIT + 1, have * 2));
        }
        const ssize_t n = read(fd, data.data() + have, data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail("can not read", path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(have);
    return true;
}

bool write_whole(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

int write_page(const char* output, const std::string& page) {
    if (std::strcmp(output, "-") == 0) {
        if (!write_whole(STDOUT_FILENO, page)) {
            fail("can not write", "the page to standard output");
            return EXIT_REFUSED;
        }
        return 0;
    }
    // The page replaces a regular file, or takes a name not yet taken:
    // never a device (as root a rename would put a file in its place), a
    // folder, or a link (whose target is someone else's file).
    struct stat st{};
    if (lstat(output, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "songbook: can not write %s: it is %s, not a regular file\n", output,
                     kind_of(st.st_mode));
        return EXIT_REFUSED;
    }
    const int length = std::snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", output);
    if (length < 0 || static_cast<size_t>(length) >= sizeof temp_path) {
        std::fprintf(stderr, "songbook: the name %s is too long\n", output);
        temp_path[0] = '\0';
        return EXIT_REFUSED;
    }
    const int fd = mkstemp(temp_path);
    if (fd < 0) {
        temp_path[0] = '\0';
        fail("can not create", output);
        return EXIT_REFUSED;
    }
    // mkstemp makes the file private; a page is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_whole(fd, page);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp_path, output) != 0) {
        fail("can not write", output);
        unlink(temp_path);
        temp_path[0] = '\0';
        return EXIT_REFUSED;
    }
    temp_path[0] = '\0';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* title = "Songbook";
    const char* output = "songbook.html";
    const char* list = nullptr;
    const char* earlier = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (options && std::strcmp(arg, "--version") == 0) {
            std::fputs("songbook (TITLAR) " TITLAR_VERSION "\n", stdout);
            return 0;
        }
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strncmp(arg, "--title=", 8) == 0) {
            title = arg + 8;
        } else if (options && std::strncmp(arg, "--new-since=", 12) == 0) {
            earlier = arg + 12;
        } else if (options && (std::strcmp(arg, "--title") == 0 || std::strcmp(arg, "-o") == 0 ||
                               std::strcmp(arg, "--new-since") == 0)) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "songbook: %s needs a value\n%s", arg, USAGE);
                return EXIT_USAGE;
            }
            const char* value = argv[++i];
            if (arg[1] == 'o') {
                output = value;
            } else if (arg[2] == 't') {
                title = value;
            } else {
                earlier = value;
            }
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "songbook: unknown option %s\n%s", arg, USAGE);
            return EXIT_USAGE;
        } else if (list == nullptr) {
            list = arg;
        } else {
            std::fprintf(stderr, "songbook: one list only (%s and %s given)\n%s", list, arg, USAGE);
            return EXIT_USAGE;
        }
    }
    if (list == nullptr) list = "LIST.ZU2";
    if (output[0] == '\0') {
        std::fprintf(stderr, "songbook: -o needs a file name or -\n");
        return EXIT_USAGE;
    }

    std::vector<uint8_t> data;
    if (!read_whole(list, data)) return EXIT_REFUSED;
    char message[512];
    if (!book_check_list(data.data(), data.size(), list, message, sizeof message)) {
        std::fprintf(stderr, "songbook: %s\n", message);
        return EXIT_REFUSED;
    }
    std::vector<uint8_t> earlier_data;
    if (earlier != nullptr) {
        if (earlier[0] == '\0') {
            std::fprintf(stderr, "songbook: --new-since needs a file name\n");
            return EXIT_USAGE;
        }
        if (!read_whole(earlier, earlier_data)) return EXIT_REFUSED;
        if (!book_check_list(earlier_data.data(), earlier_data.size(), earlier, message, sizeof message)) {
            std::fprintf(stderr, "songbook: %s\n", message);
            return EXIT_REFUSED;
        }
    }
    std::string page;
    // An empty earlier list is still a list: every song is new.
    static const uint8_t no_songs = 0;
    const uint8_t* earlier_songs = earlier_data.empty() ? &no_songs : earlier_data.data();
    book_write_page(data.data(), data.size(), title, earlier ? earlier_songs : nullptr,
                    earlier_data.size(), page);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    return write_page(output, page);
}
