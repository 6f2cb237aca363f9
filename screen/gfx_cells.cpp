// Console text in graphics mode: the 80x30 cells of 8x16 pixels, laid out
// with Thai marks over the letter before them (screen/gfx_cells.h).
//
// Console text takes its glyphs from screen/console_glyphs.cpp: the VGA
// font for ASCII, a Thai bitmap font for TIS-620 Thai.  A Thai vowel or tone
// mark (font_class of screen/gfx_font.h) is drawn over the cell of the
// letter before it, as the Thai font drawing places them, and takes no cell
// of its own: a row holding marks is laid out again, from its first painted
// cell, whenever one of its cells changes, and a character written just
// after a laid-out row's end is placed alone, as the whole layout would
// place it.  What each cell shows is kept beside the framebuffer, so a cell
// written again with what it holds (most digits of a running count) costs
// nothing; drawing over a cell with pixels forgets what it holds
// (gfx_cell_intact of screen/gfx_framebuffer.h).
//
// Families:
//   gfx_cells_ready, gfx_cells_reset      for the mode
//   scr_gfx_paint_cell, _clear_cells,
//   scr_gfx_scroll_up                     for the text side
//   gfx_lay_out_*, gfx_put_*              file-local: the layout and its pixels
#include "screen/gfx_cells.h"

#include "screen/console_glyphs.h"
#include "screen/gfx_font.h"
#include "screen/gfx_framebuffer.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kWidth = SCR_WIDTH;
constexpr int32_t kCellWidth = GFX_CELL_WIDTH;
constexpr int32_t kCellHeight = GFX_CELL_HEIGHT;
constexpr int32_t kCellRows = SCR_GRAPHICS_ROWS;
constexpr int32_t kCellColumns = SCR_COLUMNS;

// What a cell of console text shows, as last painted (whether its pixels
// still show it is gfx_cell_intact's).
struct CellShown {
    uint8_t ch;
    uint8_t colour;
};
// The cells of one row that console text has painted since the row was
// cleared: a row with marks is laid out again over this span, which lies
// inside the text window it was written in.
struct RowSpan {
    int16_t first;  // -1: none
    int16_t last;
    int16_t marks;  // mark bytes among the row's cells
    // How far the pixels show the span laid out: its cells up to laid
    // (-1: not laid out), the next base going to cell at; whether a base
    // came last.  A character written just after the span's end is then
    // placed alone, as a whole layout would place it.
    int16_t laid;
    int16_t at;
    bool after_base;
};
constexpr RowSpan kNoSpan = RowSpan{-1, -1, 0, -1, 0, false};

bool gfx_glyphs_tried;
ScrConsoleGlyphs gfx_glyphs;
CellShown gfx_cells[kCellRows][kCellColumns];
RowSpan gfx_rows[kCellRows];

// Each glyph row byte as eight pixel masks, leftmost first.
struct RowMasks {
    uint8_t m[256][8];
};
constexpr RowMasks gfx_row_masks() {
    RowMasks t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) t.m[b][k] = (b & (0x80 >> k)) ? 0xFF : 0x00;
    return t;
}
constexpr RowMasks kRowMasks = gfx_row_masks();

// Clamps a rectangle of cells to the screen; false when nothing is left.
bool gfx_clamp_cells(int16_t* top, int16_t* left, int16_t* bottom, int16_t* right) {
    *top = std::max<int16_t>(*top, 0);
    *left = std::max<int16_t>(*left, 0);
    *bottom = std::min<int16_t>(*bottom, kCellRows - 1);
    *right = std::min<int16_t>(*right, kCellColumns - 1);
    return *top <= *bottom && *left <= *right;
}

bool gfx_is_mark(uint8_t ch) { return font_class(ch) != FontClass::base; }

// The whole cell: the glyph's pixels in colour, the rest in colour 0.
void gfx_put_cell(int32_t row, int32_t column, const uint8_t* glyph, uint8_t colour) {
    uint8_t* p = gfx_framebuffer + row * kCellHeight * kWidth + column * kCellWidth;
    for (int32_t r = 0; r < kCellHeight; ++r, p += kWidth) {
        const uint8_t* mask = kRowMasks.m[glyph != nullptr ? glyph[r] : 0];
        for (int32_t k = 0; k < kCellWidth; ++k) p[k] = mask[k] & colour;
    }
}

// A mark over a cell already painted: only its ink.
void gfx_put_ink(int32_t row, int32_t column, const uint8_t* glyph, uint8_t colour) {
    uint8_t* p = gfx_framebuffer + row * kCellHeight * kWidth + column * kCellWidth;
    for (int32_t r = 0; r < kCellHeight; ++r, p += kWidth) {
        const uint8_t* mask = kRowMasks.m[glyph[r]];
        for (int32_t k = 0; k < kCellWidth; ++k) p[k] = static_cast<uint8_t>((mask[k] & colour) | (~mask[k] & p[k]));
    }
}

const uint8_t* gfx_glyph_of(uint8_t ch) {
    return gfx_glyphs.loaded && !gfx_glyphs.blank[ch] ? gfx_glyphs.glyphs[ch] : nullptr;
}

bool gfx_glyphs_load() {
    if (!gfx_glyphs_tried) {
        gfx_glyphs_tried = true;
        scr_console_glyphs_load(&gfx_glyphs);
    }
    return gfx_glyphs.loaded;
}

// Places one cell's character where the layout puts it, the next base
// going to cell *at: a mark over the cell before (a tone mark right after a
// letter low, as the Thai font drawing puts it), any other byte, and a mark
// at the span's first cell, in a cell of its own.
void gfx_lay_out_cell(int32_t row, int32_t first, const CellShown& cell, int32_t* at, bool* after_base) {
    if (gfx_is_mark(cell.ch) && *at > first) {
        const uint8_t* glyph = gfx_glyph_of(cell.ch);
        if (glyph != nullptr && *after_base && font_class(cell.ch) == FontClass::tone_mark)
            glyph = gfx_glyphs.tone_low[cell.ch - 0xE8];
        if (glyph != nullptr) gfx_put_ink(row, *at - 1, glyph, cell.colour);
        *after_base = false;
        return;
    }
    gfx_put_cell(row, *at, gfx_glyph_of(cell.ch), cell.colour);
    *after_base = !gfx_is_mark(cell.ch);
    ++*at;
}

// Lays the row's painted span out again, the cells left over at its end
// blank.
void gfx_lay_out_row(int32_t row) {
    RowSpan& span = gfx_rows[row];
    if (span.first < 0) return;
    int32_t at = span.first;
    bool after_base = false;
    for (int32_t c = span.first; c <= span.last; ++c)
        gfx_lay_out_cell(row, span.first, gfx_cells[row][c], &at, &after_base);
    span.laid = span.last;
    span.at = static_cast<int16_t>(at);
    span.after_base = after_base;
    for (; at <= span.last; ++at) gfx_put_cell(row, at, nullptr, 0);
    for (int32_t c = span.first; c <= span.last; ++c) gfx_cell_intact[row][c] = true;
}

// The character just written after the end of a laid-out span, placed as
// gfx_lay_out_row would place it, without painting the rest again: a long
// Thai name is written a character at a time.
void gfx_lay_out_next(int32_t row, int32_t column) {
    RowSpan& span = gfx_rows[row];
    int32_t at = span.at;
    bool after_base = span.after_base;
    gfx_lay_out_cell(row, span.first, gfx_cells[row][column], &at, &after_base);
    span.at = static_cast<int16_t>(at);
    span.after_base = after_base;
    if (span.at <= column) gfx_put_cell(row, column, nullptr, 0);
    span.last = static_cast<int16_t>(column);
    span.laid = static_cast<int16_t>(column);
}

// Cells outside a cleared or scrolled span: the row's span shrinks to what
// is left of it on the side away from the cleared columns.
void gfx_forget_span(int32_t row, int32_t left, int32_t right) {
    RowSpan& span = gfx_rows[row];
    if (span.first < 0 || right < span.first || left > span.last) return;
    span.laid = -1;
    if (left <= span.first && right >= span.last) {
        span.first = -1;
        span.last = -1;
    } else if (left <= span.first) {
        span.first = static_cast<int16_t>(right + 1);
    } else {
        span.last = static_cast<int16_t>(left - 1);
    }
}

void gfx_count_marks(int32_t row) {
    int16_t marks = 0;
    for (const CellShown& cell : gfx_cells[row]) marks = static_cast<int16_t>(marks + gfx_is_mark(cell.ch));
    gfx_rows[row].marks = marks;
}

void gfx_blank_cells(int32_t row, int32_t left, int32_t right) {
    for (int32_t c = left; c <= right; ++c) {
        gfx_cells[row][c] = CellShown{' ', 0};
        gfx_cell_intact[row][c] = true;
    }
}

}  // namespace

// ---- for the mode -------------------------------------------------------------

bool gfx_cells_ready() { return gfx_glyphs_load(); }

void gfx_cells_reset() {
    for (int32_t r = 0; r < kCellRows; ++r) {
        gfx_blank_cells(r, 0, kCellColumns - 1);
        gfx_rows[r] = kNoSpan;
    }
}

// ---- for the text side ---------------------------------------------------------

void scr_gfx_paint_cell(int16_t row, int16_t column, uint8_t ch, uint8_t colour) {
    if (row < 0 || row >= kCellRows || column < 0 || column >= kCellColumns) return;
    gfx_glyphs_load();
    colour &= 0x0F;
    CellShown& cell = gfx_cells[row][column];
    if (gfx_cell_intact[row][column] && cell.ch == ch && cell.colour == colour) return;
    RowSpan& span = gfx_rows[row];
    const int16_t marks_before = span.marks;
    span.marks = static_cast<int16_t>(span.marks - gfx_is_mark(cell.ch) + gfx_is_mark(ch));
    cell = CellShown{ch, colour};
    gfx_cell_intact[row][column] = true;
    const bool next = span.first >= 0 && column == span.last + 1 && span.laid == span.last;
    if (span.first < 0) {
        span.first = column;
        span.last = column;
    } else {
        span.first = std::min<int16_t>(span.first, column);
        span.last = std::max<int16_t>(span.last, column);
    }
    if (marks_before == 0 && span.marks == 0) {
        gfx_put_cell(row, column, gfx_glyph_of(ch), colour);
        span.laid = -1;
    } else if (next) {
        gfx_lay_out_next(row, column);
    } else {
        gfx_lay_out_row(row);
    }
    scr_gfx_changed();
}

void scr_gfx_clear_cells(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    gfx_fill(left * kCellWidth, top * kCellHeight, (right + 1) * kCellWidth - 1,
             (bottom + 1) * kCellHeight - 1, 0);
    for (int32_t r = top; r <= bottom; ++r) {
        gfx_blank_cells(r, left, right);
        gfx_forget_span(r, left, right);
        gfx_count_marks(r);
        if (gfx_rows[r].marks > 0) gfx_lay_out_row(r);
    }
    scr_gfx_changed();
}

void scr_gfx_scroll_up(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (!gfx_clamp_cells(&top, &left, &bottom, &right)) return;
    // Whole pixel rows move, the margins beside the window too: what was
    // drawn there beside a line of the window (the banner's first letters,
    // a mark over the window's first cell) goes up with that line.  The
    // margins' new bottom row takes the margin as it stands just below the
    // window, so the frame's upright edges stay as they are.
    const int32_t y_top = top * kCellHeight;
    const int32_t y_bottom = bottom * kCellHeight;  // the window's bottom cell row
    if (bottom > top) {
        std::memmove(gfx_framebuffer + y_top * kWidth, gfx_framebuffer + (y_top + kCellHeight) * kWidth,
                     static_cast<size_t>((y_bottom - y_top) * kWidth));
    }
    const int32_t x_left = left * kCellWidth;
    const int32_t x_right = (right + 1) * kCellWidth - 1;
    const int32_t y_source = bottom + 1 < kCellRows ? y_bottom + kCellHeight : y_bottom + kCellHeight - 1;
    for (int32_t y = y_bottom; y < y_bottom + kCellHeight; ++y) {
        uint8_t* line = gfx_framebuffer + y * kWidth;
        const uint8_t* source = gfx_framebuffer + y_source * kWidth;
        if (y != y_source) {
            std::memcpy(line, source, static_cast<size_t>(x_left));
            std::memcpy(line + x_right + 1, source + x_right + 1, static_cast<size_t>(kWidth - 1 - x_right));
        }
        std::memset(line + x_left, 0, static_cast<size_t>(x_right - x_left + 1));
    }
    for (int32_t r = top; r < bottom; ++r) {
        std::memcpy(gfx_cells[r], gfx_cells[r + 1], sizeof gfx_cells[r]);
        std::memcpy(gfx_cell_intact[r], gfx_cell_intact[r + 1], sizeof gfx_cell_intact[r]);
        gfx_rows[r] = gfx_rows[r + 1];
    }
    gfx_blank_cells(bottom, left, right);
    gfx_rows[bottom] = kNoSpan;
    gfx_count_marks(bottom);
    // Cells outside the window moved as pixels only.
    for (int32_t r = top; r <= bottom; ++r) {
        for (int32_t c = 0; c < kCellColumns; ++c)
            if (c < left || c > right) gfx_cell_intact[r][c] = false;
    }
    scr_gfx_changed();
}
