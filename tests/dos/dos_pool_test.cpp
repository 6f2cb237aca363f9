// The layer's pool of workers: two jobs at once, each joined by no more
// workers than it asked for, and a stop that returns only once none of its
// workers is still inside (one asleep there, stepped out, is not); the same
// jobs posted again and again, as the media scans post one per folder.
#include "dos/pool.h"
#include "dos/threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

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

// A worker asleep in its job, counted out, does not hold up the job's stop;
// once awake and counted in, it is waited for again until it leaves.
struct Sleeper {
    DosPoolJob* job;
    std::atomic<uint32_t> bell{0};
    std::atomic<bool> asleep{false};
    std::atomic<bool> left{false};
};

void sleeper_run(void* context) {
    Sleeper& s = *static_cast<Sleeper*>(context);
    dos_pool_step_out(s.job);
    s.asleep = true;
    while (s.bell.load() == 0) dos_sleep_on(&s.bell, 0);
    dos_pool_step_in(s.job);
    s.left = true;
}

TEST(DosPool, AWorkerSteppedOutDoesNotHoldUpTheStop) {
    static DosPoolJob job;
    static Sleeper sleeper;
    ::alarm(20);  // a stop that waits for the sleeper never returns: the test ends
    sleeper.job = &job;
    job.run = sleeper_run;
    job.context = &sleeper;
    ASSERT_GT(dos_pool_want(&job, 1), 0u);
    while (!sleeper.asleep.load()) sched_yield();
    dos_pool_stop(&job);  // returns with the worker still asleep in run
    EXPECT_FALSE(sleeper.left.load());
    sleeper.bell = 1;
    dos_wake(&sleeper.bell, 1);
    while (!sleeper.left.load()) sched_yield();
    // Back in the job: a stop now waits until it is out of run.
    dos_pool_stop(&job);
    EXPECT_EQ(job.inside.load(), 0u);
    ::alarm(0);
}

}  // namespace
