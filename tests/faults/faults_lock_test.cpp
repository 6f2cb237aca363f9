// The single-run lock of the DOS layer, in forked processes: one holder per
// folder, a second process refused, the lock gone with its process however
// it ended, and nothing left in the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/dos.h"

namespace {

namespace fs = std::filesystem;

class FaultsLock : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "TLXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // dos_lock_folder's result in a new process in folder, as its exit status.
    static int lock_in_child(const std::string& folder) {
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(folder.c_str()) != 0) _exit(100);
            _exit(dos_lock_folder() + 10);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -100;
    }
    std::string dir;
};

// A holder that stays until told; its pid and the pipe that ends it.
struct Holder {
    pid_t pid = -1;
    int release = -1;
};

Holder hold_lock(const std::string& folder) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        if (chdir(folder.c_str()) != 0) _exit(100);
        const char answer = static_cast<char>('0' - dos_lock_folder());
        if (write(ready[1], &answer, 1) != 1) _exit(101);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    const bool told = read(ready[0], &answer, 1) == 1 && answer == '0';
    close(ready[0]);
    if (!told) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(release[1]);
        return {};
    }
    return {child, release[1]};
}

TEST_F(FaultsLock, SecondProcessIsRefusedWhileTheFirstHoldsTheFolder) {
    const Holder first = hold_lock(dir);
    ASSERT_GT(first.pid, 0) << "the first process could not take the lock";
    EXPECT_EQ(lock_in_child(dir), -1);
    // Another folder is not affected.
    const std::string other = dir + "/OTHER";
    fs::create_directory(other);
    EXPECT_EQ(lock_in_child(other), 0);
    close(first.release);
    waitpid(first.pid, nullptr, 0);
    EXPECT_EQ(lock_in_child(dir), 0);
    // No lock file: the folder holds only what the test made.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename(), "OTHER");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// However the holder ends, by a signal it cannot catch included, the next
// process gets the lock.
TEST_F(FaultsLock, LockGoesWithItsProcessEvenWhenKilled) {
    for (int signal_number : {SIGKILL, SIGTERM, SIGABRT}) {  // SIGABRT: a crash that the sanitizers let through
        SCOPED_TRACE(signal_number);
        const Holder holder = hold_lock(dir);
        ASSERT_GT(holder.pid, 0);
        EXPECT_EQ(lock_in_child(dir), -1);
        kill(holder.pid, signal_number);
        int status = 0;
        waitpid(holder.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        close(holder.release);
        EXPECT_EQ(lock_in_child(dir), 0);
    }
}

// A process that asks twice for its own folder keeps the lock (flock locks
// belong to the open file, so a naive second open would refuse itself); a
// child that inherits nothing but the folder still meets the lock.
TEST_F(FaultsLock, SecondCallInTheHoldingProcessKeepsTheLock) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(100);
        if (dos_lock_folder() != 0) _exit(1);
        if (dos_lock_folder() != 0) _exit(2);
        // Still held against others after the second call.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The inherited descriptor is closed on exec only; this process
            // shares the lock, so open the folder anew as a new run would.
            execl("/bin/sh", "sh", "-c", "exec flock -n -x . true", static_cast<char*>(nullptr));
            _exit(50);
        }
        int status = 0;
        waitpid(grandchild, &status, 0);
        if (!WIFEXITED(status)) _exit(3);
        if (WEXITSTATUS(status) == 50) _exit(0);  // no flock(1) here: nothing more to check
        _exit(WEXITSTATUS(status) == 0 ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FaultsLock, FolderThatCannotBeOpenedIsNotReportedAsTaken) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser opens every folder";
    fs::permissions(dir, fs::perms::owner_exec);
    EXPECT_EQ(lock_in_child(dir), -2);
    fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
