// A temporary folder for tests that touch the file system, made with
// mkdtemp and removed with everything in it when the test ends.  The test
// runs inside it, so relative DOS paths land there.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

inline int dos_test_remove_one(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

struct DosTestFolder : ::testing::Test {
    std::string root;
    std::string old_cwd;

    void SetUp() override {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        std::string templ = std::filesystem::temp_directory_path().string() + "/DTXXXXXX";  // an 8.3 name: DOS has a path for it
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        ASSERT_EQ(::chdir(root.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
        ::nftw(root.c_str(), dos_test_remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Writes a file below root (a relative Linux path) with the given bytes.
    void put(const std::string& rel, const std::string& bytes) {
        FILE* f = std::fopen((root + "/" + rel).c_str(), "wb");
        ASSERT_NE(f, nullptr) << rel;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void folder(const std::string& rel) { ASSERT_EQ(::mkdir((root + "/" + rel).c_str(), 0777), 0) << rel; }
    std::string get(const std::string& rel) {
        std::string out;
        FILE* f = std::fopen((root + "/" + rel).c_str(), "rb");
        if (f == nullptr) return "<missing>";
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    bool present(const std::string& rel) {
        struct stat st;
        return ::lstat((root + "/" + rel).c_str(), &st) == 0;
    }
};
