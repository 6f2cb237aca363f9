// screen_window_check SHOT.bmp TEXT_LOG
//
// Checks a screenshot of titlar's window, taken at "Press any key to
// continue...", against the layout of the graphics screen and against the
// messages of a text-mode run over the same library (TEXT_LOG, the plain
// back end's output).  Used by titlar_xvfb_test.sh; prints what differs and
// exits 1, or exits 0.
//
// What it checks:
//   - the window is the 640x480 screen scaled by a whole factor, every
//     screen pixel a uniform square of one of the 16 VGA colours (index 0
//     being the program's background, red 1 of 63);
//   - the frame: white top and left edges, dark right and bottom ones, the
//     light-grey band with the red title in rows 8..25 from column 264, the
//     sunken blue panel, the yellow rule on row 429 from column 50 to 589,
//     the white English and light-red Thai notice lines under it;
//   - the banner: six lines of 18 rows from row 40 in light green, light
//     magenta, light blue and cyan;
//   - the text window (pixels 56..607 by 32..415): from its row 10 the
//     text-mode run's messages from "Scanning MIDI files" on, and "Press
//     any key to continue...", wrapped at its 69 columns: every cell of a
//     written character painted whole, ink for non-blanks in the message's
//     colour (7, the " --> " part 2, "Skipped", "Can not" and "Same code
//     as" lines 12), the same
//     character always the same glyph and different characters different
//     ones; cells past the end of a message untouched.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kWindowLeft = 56;   // text window column 1
constexpr int kWindowTop = 32;    // text window row 1
constexpr int kWindowColumns = 69;
constexpr int kWindowRows = 24;
constexpr int kFirstMessageRow = 10;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kPalette[16] = {
    {0x04, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int failures = 0;
std::vector<int> screen(kWidth * kHeight, -1);

void fail(const char* what, int x, int y) {
    if (++failures <= 20) {
        std::fprintf(stderr, "window check: %s at (%d, %d): colour %d\n", what, x, y,
                     x >= 0 && y >= 0 ? screen[y * kWidth + x] : -1);
    }
}

int at(int x, int y) { return screen[y * kWidth + x]; }

void expect_colour(int x1, int y1, int x2, int y2, int colour, const char* what) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (at(x, y) != colour) fail(what, x, y);
}

// Every pixel of the region in one of the allowed colours, and the ink
// colour present at least once.
void expect_text(int x1, int y1, int x2, int y2, int paper, int ink, const char* what) {
    int inked = 0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            const int c = at(x, y);
            if (c == ink) ++inked;
            else if (c != paper) fail(what, x, y);
        }
    }
    if (inked == 0) fail(what, x1, y1);
}

bool load(const char* path) {
    SDL_Surface* shot = SDL_LoadBMP(path);
    if (shot == nullptr) {
        std::fprintf(stderr, "window check: cannot read %s: %s\n", path, SDL_GetError());
        return false;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(shot);
    if (rgb == nullptr) return false;
    const int scale = rgb->w / kWidth;
    if (scale < 1 || rgb->w != kWidth * scale || rgb->h != kHeight * scale) {
        std::fprintf(stderr, "window check: the window is %dx%d, not 640x480 times a whole factor\n", rgb->w,
                     rgb->h);
        SDL_FreeSurface(rgb);
        return false;
    }
    const auto* pixels = static_cast<const uint8_t*>(rgb->pixels);
    int odd = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = pixels + (y * scale) * rgb->pitch + (x * scale) * 3;
            for (int i = 0; i < 16; ++i)
                if (p[0] == kPalette[i].r && p[1] == kPalette[i].g && p[2] == kPalette[i].b) screen[y * kWidth + x] = i;
            if (screen[y * kWidth + x] < 0 && ++odd <= 5)
                std::fprintf(stderr, "window check: (%d, %d) is #%02X%02X%02X, not a VGA colour\n", x, y, p[0], p[1],
                             p[2]);
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const uint8_t* q = pixels + (y * scale + dy) * rgb->pitch + (x * scale + dx) * 3;
                    if (std::memcmp(p, q, 3) != 0 && ++odd <= 5)
                        std::fprintf(stderr, "window check: pixel (%d, %d) is not a uniform %dx%d square\n", x, y,
                                     scale, scale);
                }
            }
        }
    }
    SDL_FreeSurface(rgb);
    std::printf("window check: 640x480 shown at scale %d\n", scale);
    failures += odd;
    return odd == 0;
}

void check_frame() {
    expect_colour(0, 0, 638, 0, 15, "outer top edge not white");
    expect_colour(0, 0, 0, 478, 15, "outer left edge not white");
    expect_colour(639, 0, 639, 479, 8, "outer right edge not dark grey");
    expect_colour(0, 479, 639, 479, 8, "outer bottom edge not dark grey");
    for (int y = 1; y <= 29; ++y) {
        for (int x = 1; x <= 638; ++x) {
            const bool title = y >= 8 && y <= 25 && x >= 264 && x <= 359;
            if (at(x, y) != 7 && !(title && at(x, y) == 4)) fail("grey band", x, y);
        }
    }
    expect_text(264, 8, 359, 25, 7, 4, "title");
    expect_colour(1, 470, 638, 478, 7, "grey band under the panel");
    expect_colour(1, 30, 9, 478, 7, "grey band left of the panel");
    expect_colour(630, 30, 638, 478, 7, "grey band right of the panel");
    expect_colour(10, 30, 628, 30, 8, "panel top edge not dark grey");
    expect_colour(10, 30, 10, 468, 8, "panel left edge not dark grey");
    expect_colour(629, 30, 629, 469, 15, "panel right edge not white");
    expect_colour(10, 469, 629, 469, 15, "panel bottom edge not white");
    expect_colour(50, 429, 589, 429, 14, "rule not yellow");
    expect_colour(11, 429, 49, 429, 1, "panel left of the rule");
    expect_colour(590, 429, 628, 429, 1, "panel right of the rule");
    expect_colour(11, 416, 628, 428, 1, "panel between the text window and the rule");
    expect_colour(11, 430, 628, 430, 1, "panel under the rule");
    expect_text(11, 431, 628, 448, 1, 15, "English notice");
    expect_text(11, 449, 628, 466, 1, 12, "Thai notice");
    expect_colour(11, 467, 628, 468, 1, "panel under the notices");
}

// The banner, drawn in the text window's rows: a window that scrolled by
// n rows took the banner's pixel rows with it, the margins beside the
// window too, so its lines stand 16 n pixels higher there, and those that
// went above the window are gone.  Inside the window the messages cover
// it; only the left margin is looked at then.
void check_banner(int scrolled_rows) {
    const int colours[6] = {10, 13, 9, 3, 3, 3};
    const int shift = 16 * scrolled_rows;
    for (int line = 0; line < 6; ++line) {
        const int y = 40 + 18 * line - shift;
        if (y < kWindowTop) continue;
        char what[48];
        std::snprintf(what, sizeof what, "banner line %d", line + 1);
        expect_text(40, y, scrolled_rows == 0 ? 628 : kWindowLeft - 1, y + 17, 1, colours[line], what);
    }
    if (scrolled_rows == 0) expect_colour(11, 31, 628, 39, 1, "panel over the banner");
}

std::vector<std::string> read_lines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Cell {
    char ch;
    int colour;
    bool written;
};

// The messages as the text window shows them at the key wait.
std::vector<std::vector<Cell>> expected_window(const std::vector<std::string>& log, int* scrolled) {
    size_t first = 0;
    while (first < log.size() && log[first].rfind("Scanning MIDI files", 0) != 0) ++first;
    std::vector<std::string> messages;
    for (size_t i = first; i < log.size(); ++i) {
        // The plain log breaks lines longer than the 80-column console.
        if (!messages.empty() && i > first && log[i - 1].size() == 80) messages.back() += log[i];
        else messages.push_back(log[i]);
    }
    messages.push_back("Press any key to continue...");

    std::vector<std::vector<Cell>> rows(kFirstMessageRow - 1, std::vector<Cell>(kWindowColumns, Cell{' ', 0, false}));
    for (size_t m = 0; m < messages.size(); ++m) {
        const std::string& text = messages[m];
        const size_t arrow = text.find(" --> ");
        const bool failure = text.rfind("Skipped", 0) == 0 || text.rfind("Can not", 0) == 0 ||
                             text.rfind("Same code as", 0) == 0;
        // Writing a row's last column moves to the next row, so a message
        // of exactly 69 characters is followed by an empty row.
        const size_t count = text.size() / kWindowColumns + 1;
        for (size_t r = 0; r < count; ++r) {
            if (m + 1 == messages.size() && r > 0 && r * kWindowColumns == text.size()) break;
            std::vector<Cell> row(kWindowColumns, Cell{' ', 0, false});
            for (size_t c = 0; c < static_cast<size_t>(kWindowColumns); ++c) {
                const size_t i = r * kWindowColumns + c;
                if (i >= text.size()) break;
                const int colour = failure ? 12 : (arrow != std::string::npos && i >= arrow ? 2 : 7);
                row[c] = Cell{text[i], colour, true};
            }
            rows.push_back(row);
        }
    }
    *scrolled = rows.size() > static_cast<size_t>(kWindowRows) ? static_cast<int>(rows.size()) - kWindowRows : 0;
    if (*scrolled > 0) rows.erase(rows.begin(), rows.end() - kWindowRows);
    return rows;
}

// Rows above the first message hold the banner, which scrolls up with them.
void check_text_window(const std::vector<std::vector<Cell>>& rows, int scrolled) {
    const size_t banner_rows = scrolled < kFirstMessageRow - 1 ? static_cast<size_t>(kFirstMessageRow - 1 - scrolled) : 0;
    std::map<char, std::vector<bool>> glyphs;
    std::map<std::vector<bool>, char> owners;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const Cell& cell = rows[r][c];
            const int x0 = kWindowLeft + 8 * static_cast<int>(c);
            const int y0 = kWindowTop + 16 * static_cast<int>(r);
            char what[96];
            std::snprintf(what, sizeof what, "window row %zu column %zu ('%c')", r + 1, c + 1, cell.ch);
            if (!cell.written) {
                if (r >= static_cast<size_t>(kWindowRows - scrolled)) {
                    // A row that came in at the bottom as the window
                    // scrolled was cleared to the background.
                    expect_colour(x0, y0, x0 + 7, y0 + 15, 0, what);
                } else if (r >= banner_rows) {
                    // Never written: the panel shows through.
                    expect_colour(x0, y0, x0 + 7, y0 + 15, 1, what);
                }
                continue;
            }
            std::vector<bool> ink(128);
            int inked = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const int colour = at(x0 + x, y0 + y);
                    if (colour == cell.colour) {
                        ink[y * 8 + x] = true;
                        ++inked;
                    } else if (colour != 0) {
                        fail(what, x0 + x, y0 + y);
                    }
                }
            }
            if ((cell.ch != ' ') != (inked > 0)) fail(what, x0, y0);
            if (cell.ch == ' ') continue;
            auto known = glyphs.find(cell.ch);
            if (known == glyphs.end()) {
                glyphs[cell.ch] = ink;
                auto other = owners.find(ink);
                if (other != owners.end()) fail("two characters drawn alike", x0, y0);
                owners[ink] = cell.ch;
            } else if (known->second != ink) {
                fail("one character drawn two ways", x0, y0);
            }
        }
    }
    std::printf("window check: %zu text rows, %zu distinct characters\n", rows.size(), glyphs.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_window_check SHOT.bmp TEXT_LOG\n");
        return 2;
    }
    if (!load(argv[1])) return 1;
    int scrolled = 0;
    const auto rows = expected_window(read_lines(argv[2]), &scrolled);
    check_frame();
    check_banner(scrolled);
    check_text_window(rows, scrolled);
    if (failures > 0) {
        std::fprintf(stderr, "window check: %d differences\n", failures);
        return 1;
    }
    std::printf("window check: frame, banner and text window as expected\n");
    return 0;
}
