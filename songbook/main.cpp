// songbook: writes the page for singers from a list that titlar wrote.
//   songbook [--title TEXT] [-o OUTPUT] [LIST]
// The whole list is read and checked before anything is written, and the
// page goes to a temporary file beside OUTPUT that is renamed over it only
// when complete: a refused list or a failed write leaves no page behind and
// an older page as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "songbook/songbook.h"

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "Usage: songbook [--title TEXT] [-o OUTPUT] [LIST]\n"
    "Writes a songbook page for singers from a song list made by titlar.\n"
    "\n"
    "  LIST            the list to read (default LIST.ZU2 in the current folder)\n"
    "  -o OUTPUT       the page to write (default songbook.html); - for standard output\n"
    "  --title TEXT    the page's heading (default \"Songbook\")\n"
    "  -h, --help      show this help and exit\n"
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

bool read_whole(const char* path, std::vector<uint8_t>& data) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("can not open", path);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "songbook: can not read %s: it is a folder\n", path);
        close(fd);
        return false;
    }
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail("can not read", path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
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
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strncmp(arg, "--title=", 8) == 0) {
            title = arg + 8;
        } else if (options && (std::strcmp(arg, "--title") == 0 || std::strcmp(arg, "-o") == 0)) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "songbook: %s needs a value\n%s", arg, USAGE);
                return EXIT_USAGE;
            }
            (arg[1] == 'o' ? output : title) = argv[++i];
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
    std::string page;
    book_write_page(data.data(), data.size(), title, page);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    return write_page(output, page);
}
