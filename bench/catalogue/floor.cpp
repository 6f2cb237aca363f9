// The floor of the whole-program benchmark: the least a titlar run must
// ask of the device, done with many reads in flight.  Run in a library
// folder it lists LYRICS and its direct subfolders and reads the first
// 128 bytes of every lyrics file in them, with THREADS threads at once
// (32 unless told: enough for a local disk; 8 suits a card):
//
//   catalogue_floor [THREADS]
//
// The subfolders are listed by all threads, then the files read by all
// threads, each taking the next one not yet taken.  It prints the number
// of files and of bytes read.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Folder {
    int fd = -1;
    std::string name;                 // relative to LYRICS ("." for itself)
    std::vector<std::string> files;   // its lyrics files
    std::vector<std::string> folders; // its subfolders (LYRICS only)
};

bool is_lyrics(const char* name) {
    const size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".LYR") == 0;
}

void list(int parent_fd, Folder* folder) {
    folder->fd = openat(parent_fd, folder->name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd < 0) return;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        const ssize_t got = getdents64(folder->fd, buffer.get(), 1 << 16);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const dirent64* e = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += e->d_reclen;
            if (e->d_name[0] == '.') continue;
            if (e->d_type == DT_DIR) {
                folder->folders.emplace_back(e->d_name);
            } else if (is_lyrics(e->d_name)) {
                folder->files.emplace_back(e->d_name);
            }
        }
    }
}

// Runs work(i) for every i below count on threads threads, each taking the
// next i not yet taken.
template <typename Work>
void share(size_t count, unsigned threads, Work work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 32;
    if (argc == 2) {
        char* end = nullptr;
        const unsigned long n = strtoul(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || n == 0 || n > 1024) {
            fprintf(stderr, "usage: %s [threads]\n", argv[0]);
            return 2;
        }
        threads = static_cast<unsigned>(n);
    } else if (argc > 2) {
        fprintf(stderr, "usage: %s [threads]\n", argv[0]);
        return 2;
    }
    Folder lyrics;
    lyrics.name = "LYRICS";
    list(AT_FDCWD, &lyrics);
    if (lyrics.fd < 0) {
        perror("LYRICS");
        return 1;
    }
    std::vector<Folder> folders(lyrics.folders.size() + 1);
    for (size_t i = 0; i < lyrics.folders.size(); ++i) folders[i + 1].name = lyrics.folders[i];
    share(lyrics.folders.size(), threads, [&](size_t i) { list(lyrics.fd, &folders[i + 1]); });
    folders[0].fd = lyrics.fd;
    folders[0].files = std::move(lyrics.files);

    struct File {
        int folder_fd;
        const char* name;
    };
    std::vector<File> files;
    for (const Folder& f : folders) {
        for (const std::string& name : f.files) files.push_back({f.fd, name.c_str()});
    }
    std::atomic<uint64_t> bytes{0};
    share(files.size(), threads, [&](size_t i) {
        const int fd = openat(files[i].folder_fd, files[i].name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[128];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        if (n > 0) bytes += static_cast<uint64_t>(n);
    });
    for (const Folder& f : folders) {
        if (f.fd >= 0) close(f.fd);
    }
    printf("%zu %llu\n", files.size(), static_cast<unsigned long long>(bytes.load()));
    return 0;
}
