// Shared by the graphics-screen tests: the framebuffer as the tests see it
// (read pixel by pixel through scr_read_pixel), and a scratch working folder.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/font.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace gfx_test {

constexpr int kWidth = SCR_WIDTH;
constexpr int kHeight = SCR_HEIGHT;

// An expected screen, built by painting regions in the order a reader of the
// layout would name them.
struct Picture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);

    void fill(int x1, int y1, int x2, int y2, uint8_t colour) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) pixels[y * kWidth + x] = colour;
    }
    void set(int x, int y, uint8_t colour) { fill(x, y, x, y, colour); }
    uint8_t at(int x, int y) const { return pixels[y * kWidth + x]; }
};

// Paints the whole framebuffer with one colour, without any window.
inline void paint_screen(uint8_t colour) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            scr_gfx_put_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), colour);
}

inline Picture screen_now() {
    Picture p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p.pixels[y * kWidth + x] = scr_read_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y));
    return p;
}

// Compares the framebuffer with the picture; names the first few
// differences so a failure says where the layout went wrong.
inline ::testing::AssertionResult screen_is(const Picture& want) {
    int wrong = 0;
    std::string where;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t got = scr_read_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y));
            if (got == want.at(x, y)) continue;
            if (++wrong <= 8) {
                char line[96];
                std::snprintf(line, sizeof line, "\n  (%d, %d): colour %d, expected %d", x, y, got,
                              want.at(x, y));
                where += line;
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ:" << where;
}

// A fresh folder made the working folder for the test, removed after.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "titlar-gfx-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        // The font installed on this machine, if any, is not the test's:
        // the installed font is looked for in the scratch folder, where a
        // test may put one.
        installed_font_ = folder_ + "/installed/FONT18.DAT";
        previous_installed_ = font_installed_path;
        font_installed_path = installed_font_.c_str();
    }
    void TearDown() override {
        font_installed_path = previous_installed_;
        if (previous_[0] != '\0') (void)!chdir(previous_);
        if (!folder_.empty()) {
            nftw(folder_.c_str(),
                 [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
                 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    void write_file(const char* name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    std::string folder_;
    std::string installed_font_;  // <folder>/installed/FONT18.DAT, absent unless a test writes it
    const char* previous_installed_ = nullptr;
    char previous_[4096] = {};
};

}  // namespace gfx_test
