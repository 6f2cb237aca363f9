// The layer's pool of workers: two jobs at once, each joined by no more
// workers than it asked for, and a stop that returns only once none of its
// workers is still inside; the same jobs posted again and again, as the
// media scans post one per folder.
#include "dos/pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <random>

namespace {

struct Counted {
    std::atomic<bool> stop{false};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};    // workers in run at once, at most
    std::atomic<int> joined{0};  // runs begun since the last post
};

void counted_run(void* context) {
    Counted& c = *static_cast<Counted*>(context);
    c.joined.fetch_add(1);
    const int now = c.inside.fetch_add(1) + 1;
    for (int seen = c.most.load(); now > seen && !c.most.compare_exchange_weak(seen, now);) {
    }
    while (!c.stop.load()) sched_yield();
    c.inside.fetch_sub(1);
}

TEST(DosPool, JobsGetTheWorkersTheyAskForAndStopsWaitForThem) {
    static Counted counted[2];
    static DosPoolJob jobs[2];
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        uint32_t asked[2];
        for (int j = 0; j < 2; ++j) {
            Counted& c = counted[j];
            c.stop = false;
            c.most = 0;
            c.joined = 0;
            jobs[j].run = counted_run;
            jobs[j].context = &c;
            asked[j] = 1 + random() % 6;
            ASSERT_GT(dos_pool_want(&jobs[j], asked[j]), 0u);
        }
        // Every worker asked for comes (the pool holds more than both ask).
        for (int j = 0; j < 2; ++j) {
            while (counted[j].joined.load() < static_cast<int>(asked[j])) sched_yield();
        }
        for (int j = 0; j < 2; ++j) {
            counted[j].stop = true;
            dos_pool_stop(&jobs[j]);
            EXPECT_EQ(counted[j].inside.load(), 0) << "round " << round;
            EXPECT_EQ(counted[j].joined.load(), static_cast<int>(asked[j])) << "round " << round;
            EXPECT_LE(counted[j].most.load(), static_cast<int>(asked[j]));
        }
    }
    // A stopped job is joined by nobody, whatever it had asked for.
    counted[0].joined = 0;
    counted[0].stop = true;
    ASSERT_GT(dos_pool_want(&jobs[0], 3), 0u);
    dos_pool_stop(&jobs[0]);
    const int joined = counted[0].joined.load();
    for (int i = 0; i < 1000; ++i) sched_yield();
    EXPECT_EQ(counted[0].joined.load(), joined);
}

}  // namespace
