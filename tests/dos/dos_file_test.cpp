// File handles: creation, binary and text reads, positions, the handle
// table and the fault switch, on real files in a temporary folder.
#include "dos/dos.h"
#include "dos/files.h"
#include "tests/dos/dos_test_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using DosFile = DosTestFolder;

std::string read_all(int16_t h, uint32_t chunk) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        const int32_t r = dos_read(h, buf.data(), chunk);
        if (r <= 0) {
            EXPECT_EQ(r, 0);
            return out;
        }
        out.append(buf.data(), static_cast<size_t>(r));
    }
}

TEST_F(DosFile, CreateWriteReadSeekTellEof) {
    const int16_t h = dos_create("LIST.TMP", DOS_MODE_READ_WRITE);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "abcdef", 6), 6);
    EXPECT_EQ(dos_tell(h), 6);
    EXPECT_EQ(dos_eof(h), 1);
    EXPECT_EQ(dos_seek(h, 2), 2);
    EXPECT_EQ(dos_eof(h), 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(dos_read(h, buf, 8), 0);
    // Writing past the end leaves a hole of zeros, as DOS fills a gap.
    EXPECT_EQ(dos_seek(h, 10), 10);
    EXPECT_EQ(dos_write(h, "Z", 1), 1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(get("LIST.TMP"), std::string("abcdef\0\0\0\0Z", 11));

    // Creating again truncates; the binary read/write open sees the new file.
    const int16_t c = dos_create("LIST.TMP", DOS_MODE_READ_WRITE);
    ASSERT_GE(c, 5);
    EXPECT_EQ(dos_close(c), 0);
    EXPECT_EQ(get("LIST.TMP"), "");
    const int16_t o = dos_open("LIST.TMP", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    ASSERT_GE(o, 5);
    EXPECT_EQ(dos_write(o, "xy", 2), 2);
    EXPECT_EQ(dos_seek(o, 0), 0);
    EXPECT_EQ(read_all(o, 1), "xy");
    EXPECT_EQ(dos_close(o), 0);

    EXPECT_EQ(dos_delete("LIST.TMP"), 0);
    EXPECT_FALSE(present("LIST.TMP"));
    EXPECT_EQ(dos_delete("LIST.TMP"), -1);
    EXPECT_EQ(dos_open("LIST.TMP", DOS_OPEN_READ_ONLY), -1);
}

TEST_F(DosFile, CreatedFilesAreReadableByOthers) {
    const mode_t old = ::umask(022);
    const int16_t h = dos_create("LIST.TXT", DOS_MODE_READ_WRITE);
    ::umask(old);
    ASSERT_GE(h, 5);
    dos_close(h);
    struct stat st;
    ASSERT_EQ(::stat((root + "/LIST.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DosFile, BadHandlesAndRefusedOpens) {
    char c;
    for (int16_t bad : {int16_t{-1}, int16_t{0}, int16_t{1}, int16_t{4}, int16_t{5}, int16_t{200}}) {
        EXPECT_EQ(dos_read(bad, &c, 1), -1) << bad;
        EXPECT_EQ(dos_write(bad, &c, 1), -1) << bad;
        EXPECT_EQ(dos_seek(bad, 0), -1) << bad;
        EXPECT_EQ(dos_tell(bad), -1) << bad;
        EXPECT_EQ(dos_eof(bad), -1) << bad;
        EXPECT_EQ(dos_close(bad), -1) << bad;
    }
    folder("SONG");
    ASSERT_EQ(::mkfifo((root + "/PIPE").c_str(), 0666), 0);
    EXPECT_EQ(dos_open("SONG", DOS_OPEN_READ_ONLY), -1);     // a folder is not a file
    EXPECT_EQ(dos_open("PIPE", DOS_OPEN_READ_ONLY), -1);     // and would block
    EXPECT_EQ(dos_create("PIPE", DOS_MODE_READ_WRITE), -1);
    EXPECT_EQ(dos_delete("SONG"), -1);
    EXPECT_EQ(dos_open("NOFOLDER\\X.TXT", DOS_OPEN_READ_ONLY), -1);
    EXPECT_EQ(dos_create("NOFOLDER\\X.TXT", DOS_MODE_READ_WRITE), -1);
    EXPECT_EQ(dos_create("D:\\X.TXT", DOS_MODE_READ_WRITE), -1);  // there is one drive

    // A read-only handle refuses writes; a failed write leaves the file alone.
    put("A.TXT", "keep");
    const int16_t r = dos_open("A.TXT", DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
    ASSERT_GE(r, 5);
    EXPECT_EQ(dos_write(r, "x", 1), -1);
    dos_close(r);
    EXPECT_EQ(get("A.TXT"), "keep");
}

TEST_F(DosFile, HandleTableFillsAndFrees) {
    put("A.TXT", "a");
    std::vector<int16_t> handles;
    for (;;) {
        const int16_t h = dos_open("A.TXT", DOS_OPEN_READ_ONLY);
        if (h < 0) break;
        handles.push_back(h);
        ASSERT_LT(handles.size(), 1000u);
    }
    ASSERT_GE(handles.size(), 32u);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(handles[i], static_cast<int16_t>(5 + i));
    }
    EXPECT_EQ(dos_close(handles[3]), 0);
    EXPECT_EQ(dos_close(handles[3]), -1);
    EXPECT_EQ(dos_open("A.TXT", DOS_OPEN_READ_ONLY), handles[3]);
    for (int16_t h : handles) EXPECT_EQ(dos_close(h), 0);
}

// A process started with its standard streams closed: the layer still
// hands out handles from 5 and keeps its files off descriptors 0 to 2, where
// key reads and prints would otherwise meet them.
TEST_F(DosFile, StandardStreamsClosedAtStart) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        const int16_t h = dos_create("OUT.TXT", DOS_MODE_READ_WRITE);
        int code = 0;
        if (h < 5) code = 1;
        else if (dos_file_host_fd(h) < 3) code = 2;
        else if (dos_write(h, "ok", 2) != 2 || dos_commit(h) != 0) code = 3;  // _exit closes nothing of ours
        else if (::fcntl(0, F_GETFD) != -1 || ::fcntl(1, F_GETFD) != -1) code = 4;
        DosFind f;
        if (code == 0 && dos_find_first("*.TXT", 0x21, &f) != 0) code = 5;
        else if (::fcntl(0, F_GETFD) != -1) code = 6;  // the open search keeps off 0 too
        else if (dos_read_key() != -1) code = 7;     // no input, and no folder read as one
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get("OUT.TXT"), "ok");
}

// Text mode, kept from DOS: CR LF reads as LF, a lone CR stays, 0x1A ends
// the file.  Each case is read with several chunk sizes, so a CR LF split
// between two reads of the caller is met too.
TEST_F(DosFile, TextModeReads) {
    struct Case {
        std::string bytes;
        std::string delivered;
    };
    const Case cases[] = {
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"lf\nonly\n", "lf\nonly\n"},
        {"lone\rcr", "lone\rcr"},
        {"\r\r\n\n\r", "\r\n\n\r"},          // CR CR LF LF CR: the last CR ends the file
        {"end\x1A" "after\r\n", "end"},
        {"\x1A", ""},
        {"cr\r\x1A" "after", "cr\r"},
        {"", ""},
        {std::string("\xA1\xB2\r\n\x80\xFF", 6), std::string("\xA1\xB2\n\x80\xFF", 5)},
    };
    for (const Case& c : cases) {
        for (uint32_t chunk : {1u, 2u, 3u, 4096u}) {
            put("L.LYR", c.bytes);
            const int16_t h = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
            ASSERT_GE(h, 5);
            EXPECT_EQ(read_all(h, chunk), c.delivered) << "bytes " << ::testing::PrintToString(c.bytes)
                                                         << " chunk " << chunk;
            EXPECT_EQ(dos_eof(h), 1);
            dos_close(h);
        }
    }
}

// A CR LF that straddles the layer's own read-ahead, at every place near a
// power of two.
TEST_F(DosFile, TextModeCrLfAcrossReadAhead) {
    for (size_t at : {4094u, 4095u, 4096u, 8191u, 8192u}) {
        std::string bytes(at, 'x');
        bytes += "\r\nz\r";
        put("L.LYR", bytes);
        const int16_t h = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
        ASSERT_GE(h, 5);
        EXPECT_EQ(read_all(h, 1000), std::string(at, 'x') + "\nz\r") << at;
        EXPECT_EQ(dos_tell(h), static_cast<int64_t>(bytes.size()));
        dos_close(h);
    }
}

// Lines a call: each read ends behind the control byte that ends the
// line, whatever text mode made of it, and the next read starts after it.
TEST_F(DosFile, ReadLineStopsBehindEachControlByte) {
    std::string long_line(5000, 'x');  // passes the layer's read-ahead
    put("L.LYR", "AB\r\nCD\rEF\tG" + long_line + "\r\nH\x1A" "after");
    const int16_t h = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
    ASSERT_GE(h, 5);
    char buf[8192];
    std::vector<std::string> pieces;
    for (int32_t n = dos_read_line(h, buf, sizeof buf); n > 0; n = dos_read_line(h, buf, sizeof buf)) {
        pieces.emplace_back(buf, static_cast<size_t>(n));
    }
    const std::vector<std::string> expected = {"AB\n", "CD\r", "EF\t", "G" + long_line + "\n", "H"};
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(dos_read_line(h, buf, sizeof buf), 0);
    // A short buffer takes what fits; the rest of the line stays.
    dos_seek(h, 0);
    EXPECT_EQ(dos_read_line(h, buf, 1), 1);
    EXPECT_EQ(dos_read_line(h, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "B\n");
    // Counted by the read fault switch as one read a call.
    dos_fault_fail_reads_after(1);
    EXPECT_EQ(dos_read_line(h, buf, sizeof buf), 3);
    EXPECT_EQ(dos_read_line(h, buf, sizeof buf), -1);
    dos_fault_reset();
    dos_close(h);
    // A binary handle has no line reader: one byte a call.
    const int16_t b = dos_open("L.LYR", DOS_OPEN_READ_ONLY | DOS_OPEN_BINARY);
    ASSERT_GE(b, 5);
    EXPECT_EQ(dos_read_line(b, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'A');
    dos_close(b);
}

struct SpreadSeen {
    std::vector<std::string> bytes;
    std::vector<int32_t> got;
    std::vector<int> calls;
};

void spread_deliver(void* context, uint32_t index, const uint8_t* bytes, int32_t got) {
    auto* seen = static_cast<SpreadSeen*>(context);
    seen->got[index] = got;
    ++seen->calls[index];
    if (got > 0) seen->bytes[index].assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got));
}

// Many reads at once: each delivered once with its own bytes, including
// writes still held by the layer, a read that meets the end, and reads
// that fail when the fault switch is on.
TEST_F(DosFile, SpreadReadsDeliverEachReadOnce) {
    std::string data;
    for (uint32_t i = 0; data.size() < 300000; ++i) data += std::to_string(i * 7919u) + ',';
    const int16_t h = dos_create("LIST.TMP", DOS_MODE_READ_WRITE);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos_write(h, data.data(), static_cast<uint32_t>(data.size())), static_cast<int32_t>(data.size()));
    ASSERT_EQ(dos_seek(h, 100), 100);
    ASSERT_EQ(dos_write(h, "HELD", 4), 4);  // not yet in the file
    data.replace(100, 4, "HELD");
    std::vector<DosSpreadRead> reads;
    for (uint64_t at = 0; at + 256 < data.size(); at += 2749) reads.push_back({at, 256, 0});
    reads.push_back({0, DOS_SPREAD_MOST, 0});
    reads.push_back({data.size() - 10, 256, 0});  // meets the end
    for (const bool faults : {false, true}) {
        SpreadSeen seen{std::vector<std::string>(reads.size()), std::vector<int32_t>(reads.size(), -2),
                        std::vector<int>(reads.size(), 0)};
        if (faults) dos_fault_fail_reads_after(3);
        dos_read_spread_begin(h, reads.data(), static_cast<uint32_t>(reads.size()), spread_deliver, &seen);
        dos_read_spread_end();
        dos_fault_reset();
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(seen.calls[i], 1) << i;
            if (faults && i >= 3) {
                EXPECT_EQ(seen.got[i], -1) << i;
                continue;
            }
            const std::string want = data.substr(reads[i].offset, reads[i].length);
            EXPECT_EQ(seen.got[i], static_cast<int32_t>(want.size())) << i;
            EXPECT_EQ(seen.bytes[i], want) << i;
        }
        EXPECT_EQ(dos_tell(h), 104) << "the position moved";
    }
    dos_close(h);
}

TEST_F(DosFile, TextModePositionAndEof) {
    put("L.LYR", "ab\r\ncd\x1A" "ef");
    const int16_t h = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
    ASSERT_GE(h, 5);
    char buf[16];
    EXPECT_EQ(dos_read(h, buf, 3), 3);  // a, b, LF
    EXPECT_EQ(dos_tell(h), 4);          // the position counts the file's bytes
    EXPECT_EQ(dos_eof(h), 0);
    EXPECT_EQ(dos_read(h, buf, 16), 2);
    EXPECT_EQ(dos_eof(h), 1);           // at the 0x1A
    EXPECT_EQ(dos_read(h, buf, 16), 0);
    EXPECT_EQ(dos_seek(h, 7), 7);       // past the 0x1A, a seek reads on
    EXPECT_EQ(dos_read(h, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    dos_close(h);

    // Text-mode writes store LF as CR LF.
    const int16_t c = dos_create("T.TXT", DOS_MODE_READ_WRITE);
    dos_close(c);
    const int16_t w = dos_open("T.TXT", DOS_OPEN_READ_WRITE);
    ASSERT_GE(w, 5);
    EXPECT_EQ(dos_write(w, "a\nb\n", 4), 4);
    dos_close(w);
    EXPECT_EQ(get("T.TXT"), "a\r\nb\r\n");
}

// A text reader sees what a writer on the same file put there, even where
// it had read ahead.
TEST_F(DosFile, TextReaderSeesWrites) {
    put("L.LYR", "old line\r\nsecond\r\n");
    const int16_t r = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
    const int16_t w = dos_open("L.LYR", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    ASSERT_GE(r, 5);
    ASSERT_GE(w, 5);
    char buf[4];
    ASSERT_EQ(dos_read(r, buf, 4), 4);  // "old " and more read ahead
    ASSERT_EQ(dos_seek(w, 4), 4);
    ASSERT_EQ(dos_write(w, "NEW\x1A", 4), 4);
    EXPECT_EQ(read_all(r, 64), "NEW");
    dos_close(w);
    const int16_t c = dos_create("L.LYR", DOS_MODE_READ_WRITE);  // and emptied
    dos_close(c);
    ASSERT_EQ(dos_seek(r, 0), 0);
    EXPECT_EQ(read_all(r, 64), "");
    dos_close(r);
}

// A text handle that cannot read on is not at the end of its file: here
// the held writes that must reach the file before it reads did not.
TEST_F(DosFile, TextEofAfterAFailedReadIsAnError) {
    put("L.LYR", "title\r\n");
    const int16_t w = dos_open("L.LYR", DOS_OPEN_READ_WRITE | DOS_OPEN_BINARY);
    const int16_t r = dos_open("L.LYR", DOS_OPEN_READ_ONLY);
    ASSERT_GE(w, 5);
    ASSERT_GE(r, 5);
    ASSERT_EQ(dos_seek(w, 7), 7);
    ASSERT_EQ(dos_write(w, "more\r\n", 6), 6);  // held
    dos_fault_fail_host_writes_after(0);
    EXPECT_EQ(dos_eof(r), -1);
    dos_fault_reset();
    // The failed block is gone: what the file holds is read, and the
    // writer hears of the failure.
    EXPECT_EQ(read_all(r, 16), "title\n");
    EXPECT_EQ(dos_eof(r), 1);
    EXPECT_EQ(dos_commit(w), -1);
    dos_close(w);
    dos_close(r);
}

TEST_F(DosFile, FaultSwitch) {
    const int16_t h = dos_create("F.DAT", DOS_MODE_READ_WRITE);
    ASSERT_GE(h, 5);
    dos_fault_fail_writes_after(2);
    EXPECT_EQ(dos_write(h, "a", 1), 1);
    EXPECT_EQ(dos_write(h, "b", 1), 1);
    errno = 0;
    EXPECT_EQ(dos_write(h, "c", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(dos_write(h, "d", 1), -1);  // and every write after it
    EXPECT_EQ(dos_tell(h), 2);
    dos_fault_reset();
    EXPECT_EQ(dos_write(h, "e", 1), 1);
    EXPECT_EQ(dos_commit(h), 0);
    EXPECT_EQ(get("F.DAT"), "abe");

    dos_seek(h, 0);
    dos_fault_fail_reads_after(1);
    char c;
    EXPECT_EQ(dos_read(h, &c, 1), 1);
    errno = 0;
    EXPECT_EQ(dos_read(h, &c, 1), -1);
    EXPECT_EQ(errno, EIO);
    dos_fault_fail_reads_after(-1);  // off again
    EXPECT_EQ(dos_read(h, &c, 1), 1);
    EXPECT_EQ(c, 'b');
    dos_fault_fail_writes_after(0);
    EXPECT_EQ(dos_write(h, "x", 1), -1);
    dos_fault_reset();
    dos_close(h);
}

}  // namespace
