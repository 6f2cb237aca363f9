// The block cache behind binary handles: every read returns what the file
// holds, whatever the mix of handles, positions, creates and failures.
#include "dos/dos.h"
#include "dos/cache_internal.h"
#include "dos/threads.h"
#include "tests/dos/dos_test_folder.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <csignal>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each test starts from a table with nothing taken, whatever ran before it
// in this process: where a file's blocks land in the table is part of what
// some of them check.
struct DosCache : DosTestFolder {
    void SetUp() override {
        DosTestFolder::SetUp();
        ASSERT_EQ(dos_cache_limit(1), 0);
        ASSERT_EQ(dos_cache_limit(DOS_CACHE_BLOCKS), 0);
    }
    void failed_eviction_write(bool behind);
    void random_against_model(bool behind);
};

constexpr uint16_t RW = DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY;

std::string read_at(int16_t h, uint64_t pos, uint32_t n) {
    std::string out(n, '\0');
    EXPECT_EQ(dos_seek(h, pos), static_cast<int64_t>(pos));
    const int32_t r = dos_read(h, out.data(), n);
    EXPECT_GE(r, 0);
    out.resize(r < 0 ? 0 : static_cast<size_t>(r));
    return out;
}

void write_at(int16_t h, uint64_t pos, const std::string& bytes) {
    ASSERT_EQ(dos_seek(h, pos), static_cast<int64_t>(pos));
    ASSERT_EQ(dos_write(h, bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
}

int16_t make(const char* name) {
    const int16_t c = dos_create(name, DOS_MODE_READ_WRITE);
    EXPECT_GE(c, 5);
    dos_close(c);
    const int16_t h = dos_open(name, RW);
    EXPECT_GE(h, 5);
    return h;
}

TEST_F(DosCache, HandlesOnOneFileSeeEachOther) {
    const int16_t a = make("A.INX");
    const int16_t b = dos_open("A.INX", RW);
    write_at(a, 0, std::string(8192, 'p'));
    EXPECT_EQ(read_at(b, 0, 8192), std::string(8192, 'p'));
    write_at(b, 100, "xyz");                       // into a block both have cached
    EXPECT_EQ(read_at(a, 98, 7), "ppxyzpp");

    // The tail block grows: first read at the end, then written past it.
    write_at(a, 8192, "tail");
    EXPECT_EQ(read_at(b, 8192, 100), "tail");
    write_at(a, 8196, "more");
    EXPECT_EQ(read_at(b, 8192, 100), "tailmore");
    // A write far past the end leaves a hole that reads as zeros.
    write_at(b, 8192 * 3 + 10, "far");
    EXPECT_EQ(read_at(a, 8192 + 6, 20), "re" + std::string(18, '\0'));
    EXPECT_EQ(read_at(a, 8192 * 3, 13), std::string(10, '\0') + "far");

    // Created again while both are open: both see an empty file.
    const int16_t c = dos_create("A.INX", DOS_MODE_READ_WRITE);
    EXPECT_EQ(read_at(a, 0, 10), "");
    EXPECT_EQ(read_at(b, 100, 10), "");
    dos_close(c);
    dos_close(a);
    dos_close(b);
}

TEST_F(DosCache, OtherWritersAfterTheLastClose) {
    const int16_t a = make("B.INX");
    write_at(a, 0, std::string(8192, 'a'));
    EXPECT_EQ(read_at(a, 0, 4), "aaaa");
    dos_close(a);
    put("B.INX", std::string(8192, 'b'));      // another program, between runs of ours
    const int16_t r = dos_open("B.INX", RW);
    EXPECT_EQ(read_at(r, 0, 4), "bbbb");
    // A text-mode write through this layer reaches binary readers too.
    const int16_t t = dos_open("B.INX", DOS_OPEN_READ_WRITE);
    ASSERT_GE(t, 5);
    ASSERT_EQ(dos_write(t, "t\n", 2), 2);
    EXPECT_EQ(read_at(r, 0, 4), "t\r\nb");
    dos_close(t);
    dos_close(r);
    // Removed and made again under the same name: the new file's bytes.
    ASSERT_EQ(dos_delete("B.INX"), 0);
    const int16_t n = make("B.INX");
    write_at(n, 0, "new");
    EXPECT_EQ(read_at(n, 0, 8192), "new");
    dos_close(n);
}

TEST_F(DosCache, FailedWriteLeavesTheOldBytes) {
    const int16_t a = make("C.INX");
    write_at(a, 0, std::string(8192, 'o'));
    EXPECT_EQ(read_at(a, 0, 2), "oo");
    dos_fault_fail_writes_after(0);
    dos_seek(a, 0);
    EXPECT_EQ(dos_write(a, "NN", 2), -1);
    dos_fault_reset();
    EXPECT_EQ(read_at(a, 0, 2), "oo");
    dos_fault_fail_reads_after(0);
    dos_seek(a, 0);
    char c;
    EXPECT_EQ(dos_read(a, &c, 1), -1);               // a cached block fails too when told to
    dos_fault_reset();
    dos_close(a);
    EXPECT_EQ(get("C.INX"), std::string(8192, 'o'));
}

// Writes are held back and reach the file at a commit, at a close, before a
// text handle looks, and when their block leaves the cache.
TEST_F(DosCache, HeldWritesReachTheFile) {
    const int16_t a = make("H.INX");
    write_at(a, 0, "held");
    EXPECT_EQ(get("H.INX"), "");  // not yet: that is the point of holding
    EXPECT_EQ(dos_commit(a), 0);
    EXPECT_EQ(get("H.INX"), "held");

    write_at(a, 4, "more");
    const int16_t t = dos_open("H.INX", DOS_OPEN_READ_ONLY);  // text mode
    ASSERT_GE(t, 5);
    char text[16] = {};
    EXPECT_EQ(dos_read(t, text, sizeof text), 8);
    EXPECT_EQ(std::string(text, 8), "heldmore");
    dos_close(t);

    // Many more blocks than the cache holds: the early ones are written as
    // they leave it, and all are there after the close.
    std::string model = "heldmore";
    for (uint32_t i = 0; i < 3 * static_cast<uint32_t>(DOS_CACHE_BLOCKS) * (DOS_CACHE_BLOCK_SIZE / 256); ++i) {
        const std::string record(256, static_cast<char>('a' + i % 26));
        write_at(a, 8 + 256ull * i, record);
        model += record;
    }
    EXPECT_GT(get("H.INX").size(), 8u);
    EXPECT_EQ(dos_eof(a), 1);
    EXPECT_EQ(dos_close(a), 0);
    EXPECT_EQ(get("H.INX"), model);

    // Deleted while a handle is open: that handle still reads what it wrote.
    const int16_t d = make("D.INX");
    write_at(d, 0, "kept");
    ASSERT_EQ(dos_delete("D.INX"), 0);
    EXPECT_EQ(read_at(d, 0, 10), "kept");
    EXPECT_EQ(dos_close(d), 0);

    // A read-only binary handle cannot write.
    put("R.INX", "ro");
    const int16_t r = dos_open("R.INX", DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
    ASSERT_GE(r, 5);
    EXPECT_EQ(dos_write(r, "x", 1), -1);
    EXPECT_EQ(dos_close(r), 0);
    EXPECT_EQ(get("R.INX"), "ro");
}

// A held write that fails on its way to the file (a full disk at eviction,
// commit or close) is reported by the file's next write, commit and close.
TEST_F(DosCache, FailedHeldWriteIsReportedLater) {
    // At the close.
    const int16_t a = make("A.INX");
    write_at(a, 0, "lost");
    dos_fault_fail_host_writes_after(0);
    errno = 0;
    EXPECT_EQ(dos_close(a), -1);
    EXPECT_EQ(errno, ENOSPC);
    dos_fault_reset();
    EXPECT_EQ(get("A.INX"), "");

    // At a commit, and on every write and close after it.
    const int16_t b = make("B.INX");
    write_at(b, 0, "first");
    dos_fault_fail_host_writes_after(0);
    EXPECT_EQ(dos_commit(b), -1);
    dos_fault_reset();
    EXPECT_EQ(dos_write(b, "again", 5), -1);
    EXPECT_EQ(dos_commit(b), -1);
    EXPECT_EQ(dos_close(b), -1);
    // The failure stays with that file: made again, it starts clean.
    const int16_t b2 = make("B.INX");
    write_at(b2, 0, "fine");
    EXPECT_EQ(dos_close(b2), 0);
    EXPECT_EQ(get("B.INX"), "fine");

    // At eviction, made by another file's blocks: the failed file hears of
    // it on its next write; the other file is not touched.
    const int16_t c = make("C.INX");
    const int16_t o = make("O.INX");
    write_at(c, 0, std::string(DOS_CACHE_BLOCK_SIZE, 'c'));
    dos_fault_fail_host_writes_after(0);
    const std::string page(DOS_CACHE_BLOCK_SIZE, 'o');
    // Until a page of O takes the place of C's block, the oldest, rather
    // than a place of its own.
    int pages = 0;
    for (int held = dos_cache_blocks_held(); pages <= DOS_CACHE_BLOCKS; ++pages) {
        ASSERT_EQ(dos_write(o, page.data(), DOS_CACHE_BLOCK_SIZE), static_cast<int32_t>(DOS_CACHE_BLOCK_SIZE));
        if (dos_cache_blocks_held() == held) break;
        held = dos_cache_blocks_held();
    }
    ASSERT_LE(pages, DOS_CACHE_BLOCKS);
    ++pages;
    dos_fault_reset();
    errno = 0;
    EXPECT_EQ(dos_write(c, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_at(c, 0, 4), "");  // what the file holds: nothing
    EXPECT_EQ(dos_close(c), -1);
    EXPECT_EQ(dos_close(o), 0);
    EXPECT_EQ(get("O.INX").size(), static_cast<size_t>(pages) * DOS_CACHE_BLOCK_SIZE);
}

TEST_F(DosCache, ViewsOnlyWhereTheCacheHoldsTheBytes) {
    const int16_t h = make("V.INX");
    write_at(h, 0, std::string(8192, 'a') + "bb");
    ASSERT_EQ(dos_seek(h, 5), 5);
    const uint8_t* view = dos_view(h, 8192, 2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 2), "bb");  // held, not yet written
    EXPECT_EQ(dos_tell(h), 5);
    EXPECT_EQ(dos_view(h, 8191, 2), nullptr);  // across two blocks
    EXPECT_EQ(dos_view(h, 8193, 2), nullptr);  // past the end
    EXPECT_EQ(dos_view(h, 0, 0), nullptr);
    dos_fault_fail_reads_after(10);
    EXPECT_EQ(dos_view(h, 0, 8192), nullptr);  // reads go where the switch counts them
    dos_fault_reset();
    EXPECT_NE(dos_view(h, 0, 8192), nullptr);
    dos_close(h);
    const int16_t text = dos_open("V.INX", DOS_OPEN_READ_ONLY);
    ASSERT_GE(text, 5);
    EXPECT_EQ(dos_view(text, 0, 16), nullptr);
    dos_close(text);
}

// Bytes changed in place reach the file as written ones do, and are handed
// out only where a write of them would be taken.
TEST_F(DosCache, ChangesInPlaceReachTheFile) {
    const int16_t h = make("W.INX");
    write_at(h, 0, std::string(8192, 'a') + "bbbb");
    dos_close(h);
    const int16_t w = dos_open("W.INX", RW);
    ASSERT_GE(w, 5);
    ASSERT_EQ(dos_seek(w, 7), 7);
    uint8_t* bytes = dos_view_for_change(w, 8193, 2);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, "XY", 2);
    EXPECT_EQ(dos_tell(w), 7);
    EXPECT_EQ(read_at(w, 8192, 4), "bXYb");
    EXPECT_NE(dos_view_if_held(w, 8192, 4), nullptr);
    EXPECT_EQ(dos_view_if_held(w, 0, 4), nullptr);  // never read through this cache
    EXPECT_EQ(dos_view_for_change(w, 8191, 2), nullptr);  // across two blocks
    EXPECT_EQ(dos_view_for_change(w, 8195, 2), nullptr);  // past the end: that is a write that grows the file
    dos_fault_fail_writes_after(10);
    EXPECT_EQ(dos_view_for_change(w, 0, 4), nullptr);  // writes go where the switch counts them
    dos_fault_reset();
    const int16_t r = dos_open("W.INX", DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
    ASSERT_GE(r, 5);
    EXPECT_EQ(dos_view_for_change(r, 0, 4), nullptr);  // not open for writing
    EXPECT_EQ(read_at(r, 8192, 4), "bXYb");            // another handle sees them at once
    dos_close(r);
    EXPECT_EQ(dos_close(w), 0);
    EXPECT_EQ(get("W.INX"), std::string(8192, 'a') + "bXYb");
}

// A held write the host refuses for real (EFBIG, beyond the file size
// limit) as its block is evicted by another file's writes: the next commit
// reports it, and every write and close after; the file holds nothing of
// it, and the other file is whole.
// A file made to grow past the size limit by the write of a block pushed
// out of the table: the failure is its file's, found by its next commit,
// whether the caller made the write or a worker did (behind).
void DosCache::failed_eviction_write(bool behind) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*const was)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 16u << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    const int16_t c = make("C.INX");
    const uint64_t beyond = 20u << 20;
    write_at(c, beyond, std::string(DOS_CACHE_BLOCK_SIZE, 'c'));
    const int16_t o = make("O.INX");
    const std::string page(DOS_CACHE_BLOCK_SIZE, 'o');
    dos_cache_write_behind(behind);
    for (int i = 0; i < DOS_CACHE_BLOCKS + 8; ++i) {
        ASSERT_EQ(dos_write(o, page.data(), DOS_CACHE_BLOCK_SIZE), static_cast<int32_t>(DOS_CACHE_BLOCK_SIZE));
    }
    const char* broken = dos_cache_check();
    ASSERT_TRUE(broken == nullptr) << broken;
    dos_cache_write_behind(false);
    errno = 0;
    EXPECT_EQ(dos_commit(c), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(dos_write(c, "x", 1), -1);
    EXPECT_EQ(read_at(c, beyond, 4), "");  // what the file holds: nothing
    EXPECT_EQ(dos_close(c), -1);
    EXPECT_EQ(dos_close(o), 0);
    EXPECT_EQ(get("O.INX"), std::string((DOS_CACHE_BLOCKS + 8) * page.size(), 'o'));

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, was);
}

TEST_F(DosCache, FailedEvictionWriteIsReportedByTheNextCommit) { failed_eviction_write(false); }

TEST_F(DosCache, FailedWriteBehindIsReportedByTheNextCommit) {
    const uint64_t behind = dos_cache_counts().behind;
    failed_eviction_write(true);
    if (dos_usable_cores() > 1) {
        EXPECT_GT(dos_cache_counts().behind, behind);
    }
}

// Pages pushed out while their writes go behind read back as written, at
// once, by page, by record and across blocks, and reach the file in the
// order they were made when the same page goes out twice.
TEST_F(DosCache, PagesWrittenBehindReadBackAsWritten) {
    const int16_t h = make("B.INX");
    const int pages = DOS_CACHE_BLOCKS * 2;
    std::string model(static_cast<size_t>(pages) * DOS_CACHE_BLOCK_SIZE, '\0');
    const uint64_t behind = dos_cache_counts().behind;
    dos_cache_write_behind(true);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < pages; ++i) {
            const std::string page(DOS_CACHE_BLOCK_SIZE, static_cast<char>('a' + (i + round) % 26));
            write_at(h, static_cast<uint64_t>(i) * DOS_CACHE_BLOCK_SIZE, page);
            model.replace(static_cast<size_t>(i) * DOS_CACHE_BLOCK_SIZE, page.size(), page);
            // The page pushed out a moment ago, likely still on its way.
            const int back = i - DOS_CACHE_BLOCKS - 1;
            if (back >= 0 && i % 7 == 0) {
                const uint64_t at = static_cast<uint64_t>(back) * DOS_CACHE_BLOCK_SIZE;
                ASSERT_EQ(read_at(h, at + 100, 256), model.substr(at + 100, 256)) << "round " << round << " page " << back;
                ASSERT_EQ(read_at(h, at + 10, 3 * DOS_CACHE_BLOCK_SIZE), model.substr(at + 10, 3 * DOS_CACHE_BLOCK_SIZE));
            } else if (back >= 0 && i % 64 == 3) {
                // As the index engine reads pages: each into a block of its
                // own, newest first, so that the pages pushed out last are
                // met while they are likely still in flight.
                for (int p = i; p >= std::max(0, back - 30); --p) {
                    const uint64_t at = static_cast<uint64_t>(p) * DOS_CACHE_BLOCK_SIZE;
                    const uint8_t* view = dos_view(h, at, 64);
                    ASSERT_NE(view, nullptr);
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(view), 64), model.substr(at, 64)) << "page " << p;
                }
            }
        }
        const char* broken = dos_cache_check();
        ASSERT_TRUE(broken == nullptr) << broken << " in round " << round;
    }
    dos_cache_write_behind(false);
    if (dos_usable_cores() > 1) {
        EXPECT_GT(dos_cache_counts().behind, behind);
    }
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(get("B.INX"), model);
}

// A child forked while pages are in flight finds them in the file, and
// writes behind with workers of its own (an alarm ends one that waits for
// its parent's).
TEST_F(DosCache, ChildOfForkWritesBehindToo) {
    const int16_t h = make("F.INX");
    const std::string a(DOS_CACHE_BLOCK_SIZE, 'a');
    dos_cache_write_behind(true);
    for (int i = 0; i < 2 * DOS_CACHE_BLOCKS; ++i) write_at(h, static_cast<uint64_t>(i) * a.size(), a);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        bool ok = true;
        // What the parent's cache had pushed out is in the file already.
        const int fd = ::open("F.INX", O_RDONLY);
        char first[16] = {};
        ok = ok && fd >= 0 && ::pread(fd, first, sizeof first, 0) == static_cast<ssize_t>(sizeof first) &&
             std::string(first, sizeof first) == a.substr(0, sizeof first);
        if (fd >= 0) ::close(fd);
        const int16_t g = make("G.INX");
        const std::string b(DOS_CACHE_BLOCK_SIZE, 'b');
        for (int i = 0; i < 2 * DOS_CACHE_BLOCKS; ++i) {
            ok = ok && dos_seek(g, static_cast<uint64_t>(i) * b.size()) >= 0 &&
                 dos_write(g, b.data(), DOS_CACHE_BLOCK_SIZE) == static_cast<int32_t>(DOS_CACHE_BLOCK_SIZE);
        }
        dos_cache_write_behind(false);
        ok = ok && dos_close(g) == 0 && dos_cache_check() == nullptr;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(get("G.INX"), std::string(2 * DOS_CACHE_BLOCKS * DOS_CACHE_BLOCK_SIZE, 'b'));
    dos_cache_write_behind(false);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(get("F.INX"), std::string(2 * DOS_CACHE_BLOCKS * DOS_CACHE_BLOCK_SIZE, 'a'));
}

// The table takes memory as it needs it: a pass of records over a file
// far larger than the table goes on in its own finished blocks, while
// whole pages (an index's) fill the table and stay held; a large heap (a
// folder listing) keeps the table from growing past its first blocks.
TEST_F(DosCache, MemoryGoesToPagesThatAreUsedAgain) {
    const int16_t work = make("W.TMP");
    const uint32_t records = 2 * DOS_CACHE_BLOCKS * (DOS_CACHE_BLOCK_SIZE / 256);
    std::string record(256, ' ');
    for (uint32_t i = 0; i < records; ++i) {
        std::snprintf(record.data(), record.size(), "%u", i);
        ASSERT_EQ(dos_write(work, record.data(), 256), 256);
    }
    ASSERT_EQ(dos_seek(work, 0), 0);
    for (uint32_t i = 0; i < records; i += 97) {
        // Read back in a run, every record; checked now and then.
        for (uint32_t k = i; k < std::min(records, i + 97); ++k) ASSERT_EQ(dos_read(work, record.data(), 256), 256);
        EXPECT_EQ(std::strtoul(record.c_str(), nullptr, 10), std::min(records, i + 97) - 1);
    }
    EXPECT_LE(dos_cache_blocks_touched(), DOS_CACHE_BLOCKS_AT_ONCE + 1);

    const int16_t index = make("I.INX");
    const int pages = (DOS_CACHE_BLOCKS_AT_ONCE + DOS_CACHE_BLOCKS) / 2;
    std::string page(DOS_CACHE_BLOCK_SIZE, 'p');
    for (int i = 0; i < pages; ++i) {
        page[0] = static_cast<char>(i);
        ASSERT_EQ(dos_write(index, page.data(), DOS_CACHE_BLOCK_SIZE), static_cast<int32_t>(DOS_CACHE_BLOCK_SIZE));
    }
    EXPECT_GT(dos_cache_blocks_touched(), DOS_CACHE_BLOCKS_AT_ONCE + 1);
    const uint64_t misses = dos_cache_counts().misses;
    for (int i = 0; i < pages; ++i) {
        const uint8_t* view = dos_view(index, static_cast<uint64_t>(i) * DOS_CACHE_BLOCK_SIZE, 1);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view[0], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(dos_cache_counts().misses, misses);  // every page still held
    EXPECT_EQ(dos_close(index), 0);
    EXPECT_EQ(dos_close(work), 0);
}

// A limit writes what the blocks given up held and keeps the table within
// it; lifted, the table grows again.
TEST_F(DosCache, LimitKeepsTheTableWithinIt) {
    const int16_t h = make("L.INX");
    std::string model;
    for (int i = 0; i < 300; ++i) {
        const std::string page(DOS_CACHE_BLOCK_SIZE, static_cast<char>('a' + i % 26));
        write_at(h, model.size(), page);
        model += page;
    }
    ASSERT_EQ(dos_cache_limit(64), 0);
    EXPECT_LE(dos_cache_blocks_held(), 64);
    EXPECT_LE(dos_cache_blocks_touched(), 64);
    EXPECT_EQ(get("L.INX").substr(64 * DOS_CACHE_BLOCK_SIZE), model.substr(64 * DOS_CACHE_BLOCK_SIZE));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(read_at(h, i * DOS_CACHE_BLOCK_SIZE, 3), model.substr(i * DOS_CACHE_BLOCK_SIZE, 3));
    EXPECT_LE(dos_cache_blocks_held(), 64);
    // A span of several blocks, some held with writes the file has not
    // had yet: read as one.
    write_at(h, 3 * DOS_CACHE_BLOCK_SIZE + 10, "held");
    model.replace(3 * DOS_CACHE_BLOCK_SIZE + 10, 4, "held");
    EXPECT_EQ(read_at(h, 100, 5 * DOS_CACHE_BLOCK_SIZE), model.substr(100, 5 * DOS_CACHE_BLOCK_SIZE));
    EXPECT_EQ(read_at(h, 200 * DOS_CACHE_BLOCK_SIZE + 7, 3 * DOS_CACHE_BLOCK_SIZE),
              model.substr(200 * DOS_CACHE_BLOCK_SIZE + 7, 3 * DOS_CACHE_BLOCK_SIZE));
    ASSERT_EQ(dos_cache_limit(DOS_CACHE_BLOCKS), 0);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(read_at(h, i * DOS_CACHE_BLOCK_SIZE, 3), model.substr(i * DOS_CACHE_BLOCK_SIZE, 3));
    EXPECT_GT(dos_cache_blocks_held(), 64);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(get("L.INX"), model);
}

TEST_F(DosCache, LargeHeapKeepsTheTableSmall) {
    const struct mallinfo2 before = mallinfo2();
    std::vector<uint8_t> listing(DOS_CACHE_MEMORY - DOS_CACHE_BLOCKS_AT_ONCE * DOS_CACHE_BLOCK_SIZE / 2, 1);
    const struct mallinfo2 with = mallinfo2();
    if (with.uordblks + with.hblkhd < before.uordblks + before.hblkhd + listing.size()) {
        GTEST_SKIP() << "the allocator does not report to mallinfo2";
    }
    const int16_t index = make("I.INX");
    const std::string page(DOS_CACHE_BLOCK_SIZE, 'p');
    for (int i = 0; i < DOS_CACHE_BLOCKS; ++i) {
        ASSERT_EQ(dos_write(index, page.data(), DOS_CACHE_BLOCK_SIZE), static_cast<int32_t>(DOS_CACHE_BLOCK_SIZE));
    }
    EXPECT_EQ(dos_cache_blocks_touched(), DOS_CACHE_BLOCKS_AT_ONCE);
    EXPECT_EQ(dos_close(index), 0);
    EXPECT_EQ(get("I.INX"), std::string(static_cast<size_t>(DOS_CACHE_BLOCKS) * DOS_CACHE_BLOCK_SIZE, 'p'));
}

// Random reads and writes through three handles on one file of many more
// blocks than the cache holds, against a model of the file's bytes, with
// the cache's tables checked after every step.  The seed is printed;
// DOS_CACHE_SEED replays one.
void DosCache::random_against_model(bool behind) {
    const char* env = std::getenv("DOS_CACHE_SEED");
    const uint32_t seed = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("DOS_CACHE_SEED=%u\n", seed);
    std::mt19937 rng(seed);
    const uint64_t span = static_cast<uint64_t>(DOS_CACHE_BLOCKS) * 3 * DOS_CACHE_BLOCK_SIZE;
    std::string model;
    int16_t h[3] = {make("R.INX"), dos_open("R.INX", RW), dos_open("R.INX", RW)};
    dos_cache_write_behind(behind);
    for (int step = 0; step < 20000; ++step) {
        const int16_t which = h[rng() % 3];
        const unsigned kind = rng() % 100;
        // Whole pages as the index engine moves them, records, a few bytes,
        // and runs across several blocks.
        const unsigned shape = rng() % 4;
        const bool page = shape == 0;
        const uint64_t pos = page ? (rng() % (span / DOS_CACHE_BLOCK_SIZE)) * DOS_CACHE_BLOCK_SIZE : rng() % span;
        const uint32_t sizes[] = {DOS_CACHE_BLOCK_SIZE, 256, static_cast<uint32_t>(1 + rng() % 16),
                                  static_cast<uint32_t>(1 + rng() % 20000)};
        const uint32_t n = sizes[shape];
        if (kind < 45) {
            std::string bytes(n, '\0');
            for (char& c : bytes) c = static_cast<char>('a' + rng() % 26);
            write_at(which, pos, bytes);
            if (model.size() < pos + n) model.resize(pos + n, '\0');
            model.replace(pos, n, bytes);
        } else if (kind < 90) {
            const std::string want = pos >= model.size() ? "" : model.substr(pos, n);
            ASSERT_EQ(read_at(which, pos, n), want) << "step " << step << " pos " << pos << " n " << n;
        } else if (kind < 94) {
            // A view is there for bytes of the file inside one block, and
            // holds what a read would; one of held bytes only reads nothing.
            const DosCacheCounts before = dos_cache_counts();
            const uint8_t* held = dos_view_if_held(which, pos, n);
            ASSERT_EQ(dos_cache_counts().misses, before.misses) << "step " << step;
            if (held != nullptr) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(held), n), model.substr(pos, n)) << "step " << step;
            }
            const uint8_t* view = dos_view(which, pos, n);
            const bool inside = pos % DOS_CACHE_BLOCK_SIZE + n <= DOS_CACHE_BLOCK_SIZE && pos + n <= model.size();
            ASSERT_EQ(view != nullptr, inside) << "step " << step << " pos " << pos << " n " << n;
            if (view != nullptr) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(view), n), model.substr(pos, n)) << "step " << step;
            }
        } else if (kind < 97) {
            // A smaller table, or the whole one again: what the blocks
            // given up held is in the file.
            ASSERT_EQ(dos_cache_limit(rng() % 2 == 0 ? static_cast<int>(1 + rng() % 64) : DOS_CACHE_BLOCKS), 0);
        } else if (kind < 98) {
            // Bytes changed in place count as written, on every handle.
            uint8_t* bytes = dos_view_for_change(which, pos, n);
            const bool inside = pos % DOS_CACHE_BLOCK_SIZE + n <= DOS_CACHE_BLOCK_SIZE && pos + n <= model.size();
            ASSERT_EQ(bytes != nullptr, inside) << "step " << step << " pos " << pos << " n " << n;
            if (bytes != nullptr) {
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), model.substr(pos, n)) << "step " << step;
                for (uint32_t i = 0; i < n; ++i) {
                    bytes[i] = static_cast<uint8_t>('A' + rng() % 26);
                    model[pos + i] = static_cast<char>(bytes[i]);
                }
            }
        } else if (kind < 99) {
            // Reopen one handle: the others keep the file's blocks alive.
            const int idx = static_cast<int>(rng() % 3);
            dos_close(h[idx]);
            h[idx] = dos_open("R.INX", RW);
            ASSERT_GE(h[idx], 5);
        } else {
            const int16_t c = dos_create("R.INX", DOS_MODE_READ_WRITE);
            dos_close(c);
            model.clear();
        }
        const char* broken = dos_cache_check();
        ASSERT_TRUE(broken == nullptr) << broken << " after step " << step;
    }
    dos_cache_write_behind(false);
    for (int16_t one : h) dos_close(one);
    const char* broken = dos_cache_check();
    ASSERT_TRUE(broken == nullptr) << broken << " after the last close";
    ASSERT_EQ(get("R.INX"), model);
    dos_cache_limit(DOS_CACHE_BLOCKS);
}

TEST_F(DosCache, RandomAgainstModel) { random_against_model(false); }

// The same with the blocks pushed out written behind: every read, view,
// limit, reopen and create meets writes still under way.
TEST_F(DosCache, RandomAgainstModelWithWritesBehind) { random_against_model(true); }

}  // namespace
