// What the program asks of the DOS layer most often, at the sizes of a run
// over 100,000 songs: 8 KB page reads and writes on an index file (through
// the block cache, and straight from the host for comparison), pages
// changed over an index far larger than the cache (written behind or not), 256-byte
// record writes, byte-at-a-time text reads, and a search over one folder of
// many files.
#include "dos/dos.h"
#include "dos/cache_internal.h"
#include "dos/host.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A temporary working folder for one benchmark, removed afterwards.
struct Folder {
    std::string path;
    std::string old;
    Folder() {
        old = std::filesystem::current_path().string();
        path = std::filesystem::temp_directory_path().string() + "/DBXXXXXX";
        if (::mkdtemp(path.data()) == nullptr || ::chdir(path.c_str()) != 0) std::abort();
    }
    ~Folder() {
        if (::chdir(old.c_str()) != 0) std::perror("chdir");
        ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
};

int16_t index_file(uint32_t pages) {
    const int16_t c = dos_create("LIST2.INX", DOS_MODE_READ_WRITE);
    dos_close(c);
    const int16_t h = dos_open("LIST2.INX", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    std::vector<uint8_t> page(DOS_CACHE_BLOCK_SIZE, 0x5A);
    for (uint32_t i = 0; i < pages; ++i) dos_write(h, page.data(), DOS_CACHE_BLOCK_SIZE);
    return h;
}

// Page numbers as a B-tree visits them: the root and an upper level often,
// the leaves spread over the file.
uint32_t next_page(uint32_t* x, uint32_t pages, uint64_t i) {
    *x = *x * 1103515245u + 12345u;
    if (i % 3 == 0) return 1;
    if (i % 3 == 1) return 2 + (*x >> 8) % std::min<uint32_t>(pages - 2, 16);
    return 2 + (*x >> 8) % (pages - 2);
}

void BM_PageReadThroughCache(benchmark::State& state) {
    Folder folder;
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const int16_t h = index_file(pages);
    std::vector<uint8_t> page(DOS_CACHE_BLOCK_SIZE);
    uint32_t x = 1;
    uint64_t i = 0;
    const DosCacheCounts before = dos_cache_counts();
    for (auto _ : state) {
        dos_seek(h, uint64_t{next_page(&x, pages, i++)} * DOS_CACHE_BLOCK_SIZE);
        benchmark::DoNotOptimize(dos_read(h, page.data(), DOS_CACHE_BLOCK_SIZE));
    }
    const DosCacheCounts after = dos_cache_counts();
    const double looked = static_cast<double>(after.hits - before.hits + after.misses - before.misses);
    state.counters["hit_rate"] = looked > 0 ? static_cast<double>(after.hits - before.hits) / looked : 0;
    dos_close(h);
}
BENCHMARK(BM_PageReadThroughCache)->Arg(64)->Arg(1000)->Arg(4000);

void BM_PageReadFromHost(benchmark::State& state) {
    Folder folder;
    const uint32_t pages = static_cast<uint32_t>(state.range(0));
    const int16_t h = index_file(pages);
    dos_close(h);
    const int fd = ::open("LIST2.INX", O_RDONLY);
    std::vector<uint8_t> page(DOS_CACHE_BLOCK_SIZE);
    uint32_t x = 1;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint64_t at = uint64_t{next_page(&x, pages, i++)} * DOS_CACHE_BLOCK_SIZE;
        benchmark::DoNotOptimize(dos_host_pread(fd, page.data(), DOS_CACHE_BLOCK_SIZE, at));
    }
    ::close(fd);
}
BENCHMARK(BM_PageReadFromHost)->Arg(64)->Arg(1000)->Arg(4000);

void BM_PageWrite(benchmark::State& state) {
    Folder folder;
    const uint32_t pages = 1000;
    const int16_t h = index_file(pages);
    std::vector<uint8_t> page(DOS_CACHE_BLOCK_SIZE, 0x33);
    uint32_t x = 1;
    uint64_t i = 0;
    for (auto _ : state) {
        dos_seek(h, uint64_t{next_page(&x, pages, i++)} * DOS_CACHE_BLOCK_SIZE);
        benchmark::DoNotOptimize(dos_write(h, page.data(), DOS_CACHE_BLOCK_SIZE));
    }
    dos_close(h);
}
BENCHMARK(BM_PageWrite);

// The ordering pass of a million songs: each insert changes a random leaf
// of a title index some twelve times the cache, so nearly every page read
// pushes out one changed.  Arg 0: the caller writes those pages itself;
// 1: they are written behind by a worker.
void BM_PageChangeOverLargeIndex(benchmark::State& state) {
    Folder folder;
    const uint32_t pages = 12 * DOS_CACHE_BLOCKS;
    const int16_t h = index_file(pages);
    const uint64_t behind = dos_cache_counts().behind;
    dos_cache_write_behind(state.range(0) != 0);
    uint32_t x = 7;
    for (auto _ : state) {
        x = x * 1103515245u + 12345u;
        const uint64_t at = uint64_t{(x >> 8) % pages} * DOS_CACHE_BLOCK_SIZE;
        uint8_t* bytes = dos_view_for_change(h, at, 64);
        if (bytes != nullptr) bytes[x % 64] ^= 1;
        benchmark::DoNotOptimize(bytes);
    }
    dos_cache_write_behind(false);
    state.counters["behind"] = static_cast<double>(dos_cache_counts().behind - behind);
    dos_close(h);
}
BENCHMARK(BM_PageChangeOverLargeIndex)->Arg(0)->Arg(1);

void BM_RecordAppend(benchmark::State& state) {
    Folder folder;
    const int16_t c = dos_create("LIST.TMP", DOS_MODE_READ_WRITE);
    dos_close(c);
    const int16_t h = dos_open("LIST.TMP", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    uint8_t record[256] = {};
    uint64_t n = 0;
    for (auto _ : state) {
        if (++n % 100000 == 0) dos_seek(h, 0);  // keep the file at a run's size
        benchmark::DoNotOptimize(dos_write(h, record, sizeof record));
    }
    dos_close(h);
}
BENCHMARK(BM_RecordAppend);

// The line reader of the lyrics scan reads one byte per call.
void BM_TextReadByByte(benchmark::State& state) {
    Folder folder;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a title line of a song\r\nthe singer\r\n";
    FILE* f = std::fopen("00042.LYR", "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    for (auto _ : state) {
        const int16_t h = dos_open("00042.LYR", DOS_OPEN_READ_ONLY);
        char c;
        while (dos_read(h, &c, 1) == 1) benchmark::DoNotOptimize(c);
        dos_close(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextReadByByte);

// One search over a folder of many songs, every entry handed out.
void BM_FindInLargeFolder(benchmark::State& state) {
    Folder folder;
    const int files = static_cast<int>(state.range(0));
    ::mkdir("SONG", 0777);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SONG/%06d.mid", (i * 7919) % 1000000);
        const int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    for (auto _ : state) {
        DosFind f;
        int64_t found = 0;
        for (int16_t r = dos_find_first("SONG\\*.MID", 0x21, &f); r == 0; r = dos_find_next(&f)) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}
BENCHMARK(BM_FindInLargeFolder)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
