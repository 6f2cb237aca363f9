// Writes a large karaoke library for the whole-program benchmark:
//   catalogue_bench_library <folder> <songs> [flat]
// SONG, LYRICS and CURSOR, each with 100 subfolders (with "flat", none:
// every file directly in its media folder, as many operators keep them);
// one MIDI, one lyrics and one cursor file per song.  Most titles are Thai (TIS-620), a fifth of
// them begin with a leading vowel, a tenth are ASCII.  The same arguments
// always give the same library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int SUBFOLDERS = 100;

void write_whole(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
}

void make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(path.c_str());
        exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool flat = argc == 4 && std::string(argv[3]) == "flat";
    if (argc != 3 && !flat) {
        fprintf(stderr, "usage: %s <folder> <songs> [flat]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const long songs = strtol(argv[2], nullptr, 10);
    std::mt19937 random(20261222u);
    // TIS-620: consonants 0xA1..0xCE, leading vowels, following vowels and marks.
    const std::string leading = "\xe0\xe1\xe2\xe3\xe4";
    const std::string following = "\xd0\xd2\xd4\xd5\xd6\xd7\xd8\xd9";
    const std::string marks = "\xe8\xe9\xea\xeb";
    make_folder(root);
    const char* kinds[] = {"SONG", "LYRICS", "CURSOR"};
    for (const char* kind : kinds) {
        make_folder(root + "/" + kind);
        for (int f = 0; f < SUBFOLDERS && !flat; ++f) {
            char sub[16];
            snprintf(sub, sizeof sub, "/F%03d", f);
            make_folder(root + "/" + kind + sub);
        }
    }
    const std::string midi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xff\x2f\0", 26);
    for (long i = 0; i < songs; ++i) {
        char code[16];
        snprintf(code, sizeof code, "%07ld", (i * 7919) % 10000000);
        char sub[16];
        snprintf(sub, sizeof sub, flat ? "/" : "/F%03ld/", i % SUBFOLDERS);
        std::string title;
        const int kind = static_cast<int>(random() % 10);
        const size_t length = 8 + random() % 40;
        if (kind == 0) {
            while (title.size() < length) title += static_cast<char>('A' + random() % 26);
        } else {
            if (kind <= 2) title += leading[random() % leading.size()];  // a fifth of all titles
            while (title.size() < length) {
                title += static_cast<char>(0xA1 + random() % 46);
                if (random() % 3 == 0) title += following[random() % following.size()];
                if (random() % 4 == 0) title += marks[random() % marks.size()];
            }
        }
        const std::string artist = "\xca\xd8\xb9\xb7\xc3\xd2 " + std::to_string(random() % 500);
        write_whole(root + "/SONG" + sub + code + ".MID", midi);
        write_whole(root + "/LYRICS" + sub + code + ".LYR", title + "\r\n" + artist + "\r\nla la la\r\nla la la\r\n");
        write_whole(root + "/CURSOR" + sub + code + ".CUR", std::string(64, '\x01'));
    }
    return 0;
}
