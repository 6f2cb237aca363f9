// Index engine benchmarks: the catalogue's two workloads (song codes
// entered with duplicates refused and then looked up; title keys entered
// with duplicates accepted and then walked) and deletion.  Each benchmark
// runs its phase once over a real file and reports the time and the page
// reads and writes per operation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index/index_internal.h"

namespace {

namespace fs = std::filesystem;

// Each benchmark iteration gets its own directory, and the process works inside it because the
// index files are opened by bare names. The destructor steps back to the earlier directory first
// and then deletes the tree, so the process is not left standing in a removed folder.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "titlar-index-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        previous = fs::current_path();
        fs::current_path(dir);
    }
    ~Folder() {
        // The error_code overloads report failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        fs::current_path(previous, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir, previous;
};

// Song codes as the catalogue makes them: digits padded with spaces.
std::vector<uint8_t> code_key(uint32_t n) {
    char text[16];
    // The width 5 is a minimum: 42 becomes "00042" and three spaces, while 109999 keeps its six
    // digits and gets two. Only strlen bytes are copied, so no terminating zero enters the key.
    std::snprintf(text, sizeof text, "%05u", n);
    std::vector<uint8_t> k(8, ' ');
    std::memcpy(k.data(), text, std::min<size_t>(std::strlen(text), 8));
    return k;
}

// Title keys: words from a small vocabulary, zero-terminated in 60 bytes;
// one in ten untitled (0xFF first), so that equal keys are common.
std::vector<uint8_t> title_key(std::mt19937& rng) {
    static const char* const words[] = {"LOVE", "RAIN", "NIGHT", "HEART", "SONG", "DREAM", "STAR", "BLUE",
                                        "\xA1\xD2\xC3", "\xA4\xC7\xD2\xC1", "\xC3\xD1\xA1", "\xBF\xE9\xD2"};
    std::vector<uint8_t> k(60, 0);
    // An untitled key is 0xFF followed by 59 zero bytes, so all untitled songs compare equal.
    if (rng() % 10 == 0) {
        k[0] = 0xFF;
        return k;
    }
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
        if (i) t += ' ';
        t += words[rng() % (sizeof words / sizeof words[0])];
    }
    t += ' ' + std::to_string(rng() % 1000);
    // At most 59 bytes are copied, which keeps the last byte zero. The longest text built here is
    // 33 bytes: five words of five letters, four spaces, and a space with three digits.
    std::memcpy(k.data(), t.data(), std::min<size_t>(t.size(), 59));
    return k;
}

// Works on differences from the before snapshot, so the caller must take it after the setup and
// call this before doing other index work. The inverted rate gives seconds per operation: 100,000
// operations in half a second show as 5 microseconds.
void report(benchmark::State& state, const IdxCounters& before, uint64_t ops) {
    const double n = static_cast<double>(ops);
    state.counters["ops"] = n;
    state.counters["reads_per_op"] = static_cast<double>(idx_counters.page_reads - before.page_reads) / n;
    state.counters["writes_per_op"] = static_cast<double>(idx_counters.page_writes - before.page_writes) / n;
    state.counters["time_per_op"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr uint32_t SONGS = 100000;

// Creates and then opens the index in the current directory, so a Folder must already exist. Any
// failure aborts, since figures without a working index would mean nothing.
IndexHandle make_index(const char* name, int16_t key_length) {
    if (idx_create(name, key_length) != 1) std::abort();
    const IndexHandle h = idx_open(name);
    if (h < 0) std::abort();
    return h;
}

// Codes in a shuffled order, every tenth one offered twice (refused).
std::vector<uint32_t> code_order() {
    std::vector<uint32_t> order(SONGS);
    // The first 90,000 entries are the codes 0 to 89,999; the last 10,000 repeat the multiples of
    // 9 from 0 to 89,991. After the shuffle, whichever copy comes second is the duplicate.
    for (uint32_t i = 0; i < SONGS; ++i) order[i] = i < SONGS / 10 * 9 ? i : (i - SONGS / 10 * 9) * 9;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

void BM_InsertCodes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("LIST1.INX", 8);
        const std::vector<uint32_t> order = code_order();
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        // The final 1 asks for duplicates to be refused. Refused inserts still count among the
        // SONGS operations, and building each key is part of the measured time.
        for (uint32_t i = 0; i < SONGS; ++i) idx_insert(h, code_key(order[i]).data(), i * 256 + 1, 1);
        state.PauseTiming();
        report(state, before, SONGS);
        idx_close(h);
        state.ResumeTiming();
    }
}

void BM_FindCodes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("LIST1.INX", 8);
        const std::vector<uint32_t> order = code_order();
        for (uint32_t i = 0; i < SONGS; ++i) idx_insert(h, code_key(order[i]).data(), i * 256 + 1, 1);
        std::mt19937 rng(7);
        std::vector<std::vector<uint8_t>> keys;
        // Codes are drawn from 0 to 109,999 but only those below 90,000 are stored, so about 18
        // percent of the lookups miss. The keys are built beforehand to keep that work out of the
        // timing.
        for (uint32_t i = 0; i < 2 * SONGS; ++i) keys.push_back(code_key(rng() % (SONGS + SONGS / 10)));
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        uint64_t found = 0;
        // Zero means not found. The references inserted above are i * 256 + 1, so even song 0 has
        // a nonzero one.
        for (const auto& k : keys) found += idx_find(h, k.data()) != 0;
        benchmark::DoNotOptimize(found);
        state.PauseTiming();
        report(state, before, keys.size());
        idx_close(h);
        state.ResumeTiming();
    }
}

// Argument: the number of titles.  Past about 50,000 titles the index
// outgrows the block cache.
void BM_InsertTitles(benchmark::State& state) {
    const auto songs = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("LIST2.INX", 60);
        std::mt19937 rng(11);
        std::vector<std::vector<uint8_t>> keys;
        for (uint32_t i = 0; i < songs; ++i) keys.push_back(title_key(rng));
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        // The final 0 accepts equal keys, and each entry still has its own reference. With 400,000
        // titles the largest is 102,399,745, well within 32 bits.
        for (uint32_t i = 0; i < songs; ++i) idx_insert(h, keys[i].data(), i * 256 + 1, 0);
        state.PauseTiming();
        report(state, before, songs);
        idx_close(h);
        state.ResumeTiming();
    }
}

// The worst case for equal keys: 100,000 untitled songs, all one key.
void BM_InsertEqualTitles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("LIST2.INX", 60);
        std::vector<uint8_t> untitled(60, 0);
        untitled[0] = 0xFF;
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        for (uint32_t i = 0; i < SONGS; ++i) idx_insert(h, untitled.data(), i * 256 + 1, 0);
        state.PauseTiming();
        report(state, before, SONGS);
        idx_close(h);
        state.ResumeTiming();
    }
}

void BM_WalkTitles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("LIST2.INX", 60);
        std::mt19937 rng(11);
        for (uint32_t i = 0; i < SONGS; ++i) idx_insert(h, title_key(rng).data(), i * 256 + 1, 0);
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        uint64_t n = 0;
        // The walk's position is kept behind the handle, as idx_next is given nothing else; a zero
        // reference ends the loop.
        for (RecordRef r = idx_first(h); r != 0; r = idx_next(h)) ++n;
        state.PauseTiming();
        // Duplicates were accepted, so every inserted title must come back, equal keys included.
        if (n != SONGS) std::abort();
        report(state, before, n);
        idx_close(h);
        state.ResumeTiming();
    }
}

// 200,000 distinct keys, then 100,000 of them deleted in random order
// (time and I/O per deletion), then the rest walked.
void BM_DeleteHalf(benchmark::State& state) {
    const int16_t kl = static_cast<int16_t>(state.range(0));
    constexpr uint32_t TOTAL = 2 * SONGS;
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        const IndexHandle h = make_index("DEL.INX", kl);
        std::vector<uint32_t> order(TOTAL);
        for (uint32_t i = 0; i < TOTAL; ++i) order[i] = i;
        std::mt19937 rng(5);
        std::shuffle(order.begin(), order.end(), rng);
        // The first eight bytes are the zero-padded number and the rest is filled with 'x', so the
        // key length must be at least 8. Numbers stay below 200,000 and always fill exactly eight
        // digits.
        auto key = [kl](uint32_t n) {
            std::vector<uint8_t> k(static_cast<size_t>(kl), 'x');
            char text[16];
            std::snprintf(text, sizeof text, "%08u", n);
            std::memcpy(k.data(), text, 8);
            return k;
        };
        // The reference comes from the key's number, not from the loop position, so the deletion
        // loop can work out the same key and reference pair after the second shuffle. Adding 1
        // keeps key 0 from having reference 0.
        for (uint32_t i = 0; i < TOTAL; ++i) idx_insert(h, key(order[i]).data(), order[i] + 1, 1);
        std::shuffle(order.begin(), order.end(), rng);
        const IdxCounters before = idx_counters;
        state.ResumeTiming();
        for (uint32_t i = 0; i < SONGS; ++i) idx_delete(h, key(order[i]).data(), order[i] + 1);
        state.PauseTiming();
        report(state, before, SONGS);
        // A second snapshot keeps the walk's page reads apart from those of the deletions. The
        // benchmark timer is paused here, so the walk is timed with its own clock.
        const IdxCounters walk_before = idx_counters;
        const auto start = std::chrono::steady_clock::now();
        uint64_t n = 0;
        for (RecordRef r = idx_first(h); r != 0; r = idx_next(h)) ++n;
        const double walk_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Exactly the 100,000 undeleted entries must be walked, with no failure noted on the
        // handle, before the walk figures are recorded.
        if (n != TOTAL - SONGS || idx_failed(h)) std::abort();
        state.counters["walk_ms"] = walk_s * 1000;
        state.counters["walk_reads_per_entry"] =
            static_cast<double>(idx_counters.page_reads - walk_before.page_reads) / static_cast<double>(n);
        idx_close(h);
        state.ResumeTiming();
    }
}

// One iteration is required for correct figures: report() overwrites its counters with a single
// phase's operations, while the measured time adds up over all iterations.
BENCHMARK(BM_InsertCodes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCodes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertTitles)
    ->Arg(SONGS)
    ->Arg(4 * SONGS)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertEqualTitles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTitles)->Iterations(1)->Unit(benchmark::kMillisecond);
// The arguments are key lengths, matching the code keys (8) and the title keys (60) used above.
BENCHMARK(BM_DeleteHalf)->Arg(8)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
