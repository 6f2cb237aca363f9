// Shared by the text console's tests: the virtual screen read back cell by
// cell, the program's progress-counter pattern, and a plain back end
// writing into a file of a fresh temporary folder.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/text_internal.h"

namespace screen_text_test {

// The row's characters from column `from` to `to`, absolute.
inline std::string cells_text(int16_t row, int16_t from = 1, int16_t to = SCR_COLUMNS) {
    std::string s;
    for (int16_t c = from; c <= to; ++c) {
        uint8_t ch = 0, colour = 0;
        scr_read_cell(row, c, &ch, &colour);
        s.push_back(static_cast<char>(ch));
    }
    return s;
}

// The row's characters with trailing blanks cut off.
inline std::string row_text(int16_t row) {
    std::string s = cells_text(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline uint8_t colour_at(int16_t row, int16_t column) {
    uint8_t ch = 0, colour = 0;
    scr_read_cell(row, column, &ch, &colour);
    return colour;
}

inline void expect_position(int16_t row, int16_t column) {
    const ScrTextPosition p = scr_get_text_position();
    EXPECT_EQ(p.row, row);
    EXPECT_EQ(p.column, column);
}

// The progress counter as the program writes it: the row read once, then
// "%05i" rewritten at its column 1 for each item.
inline void count_items(int n) {
    const int16_t row = scr_get_text_position().row;
    for (int i = 1; i <= n; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05i", i);
        scr_set_text_position(row, 1);
        scr_out_text(digits);
    }
}

class ScreenText : public ::testing::Test {
protected:
    void SetUp() override { scr_text_start_on(-1, SCR_OUT_NONE, 0); }
};

class ScreenPlain : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "screen_plain_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder + "/out.txt";
    }
    void TearDown() override {
        unlink(path.c_str());
        rmdir(folder.c_str());
        scr_text_start_on(-1, SCR_OUT_NONE, 0);
    }
    // Runs the writes on a plain back end over a file; returns its bytes.
    std::string transcript(const std::function<void()>& writes) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        scr_text_start_on(fd, SCR_OUT_PLAIN, 1);
        writes();
        scr_finish();
        scr_finish();
        close(fd);
        return read_file(path);
    }
    static std::string read_file(const std::string& file) {
        std::string s;
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) return s;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        std::fclose(f);
        return s;
    }
    std::string folder, path;
};

}  // namespace screen_text_test
