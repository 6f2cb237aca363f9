// How the virtual screen's cells look in a terminal: each cell byte as
// UTF-8 (TIS-620 through the text codec), and logical lines laid out
// in the rows of a terminal of any width (screen/terminal.cpp says how
// they are shown).
//
// Thai marks (text_combines of text/text.h, which says why the terminal's
// set is not the bitmap font's): the upper and lower vowels, tone marks and
// the other combining signs take a cell each in the virtual screen but no
// column in a terminal, where they combine with the letter before them;
// they take no column in the layout either, so a marked word is followed
// by just the blanks the program wrote, not by a gap.  A mark with no letter before it in its word is drawn over a space,
// taking a column.
//
// Families:
//   scr_glyph_*   a cell byte as UTF-8
//   scr_rows_*    lines laid out in a terminal's rows
//   liner_*, layout_*   file-local functions
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "screen/text_internal.h"
#include "text/text.h"

namespace {

// Each cell byte's form in a terminal: the codec's, but never a raw control
// byte (0x9B alone would start a control sequence, hence U+FFFD for the
// bytes TIS-620 leaves undefined too): a control byte shows as a space.
constexpr std::array<TextUtf8Form, 256> make_cell_forms() {
    std::array<TextUtf8Form, 256> forms = text_tis620_utf8;
    for (unsigned b = 0; b < 0x20; ++b) forms[b] = TextUtf8Form{{' '}, 1};
    forms[0x7F] = TextUtf8Form{{' '}, 1};
    return forms;
}

constexpr std::array<TextUtf8Form, 256> cell_forms = make_cell_forms();

struct TermLine {
    std::string text;
    int16_t width;  // terminal columns taken
    int16_t sgr;    // colour in effect at its end, -1 the default
    bool has_text;
};

// Lays a sequence of cells out in rows of the terminal's width; each row
// is drawn whole: glyphs, colours, and an erase of the rest of the row.
struct TermLiner {
    ScrTermRows* out;
    int16_t width;
    int16_t colours;
    TermLine line;
    bool base;       // a letter stands before us in this word
    int32_t placed;  // columns of the logical line laid out so far
};

void line_colour(TermLiner* l, uint8_t colour) {
    TermLine* line = &l->line;
    if (!l->colours) return;
    const unsigned c = colour & 0x0F;
    // The DOS default is the terminal's default.
    const int16_t sgr = c == 7 ? int16_t{-1} : static_cast<int16_t>(c);
    if (line->sgr == sgr) return;
    const unsigned ansi = (c & 0x0A) | ((c & 1) << 2) | ((c & 4) >> 2);
    line->text += "\x1b[";
    line->text += sgr == -1 ? std::string("39") : std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
    line->text += "m";
    line->sgr = sgr;
}

void liner_start(TermLiner* l) {
    l->line = TermLine{std::string(), 0, -1, false};
    l->base = false;
    l->placed = 0;
}

void liner_end_row(TermLiner* l) {
    TermLine& line = l->line;
    if (line.sgr != -1) line.text += "\x1b[0m";
    // With line wrap off the cursor stays on the last column after writing
    // it, where an erase would take that column away.
    if (line.width < l->width) line.text += SCR_ROW_BLANK;
    if (line.has_text) l->out->last_text = static_cast<int64_t>(l->out->rows.size());
    l->out->rows.push_back(std::move(line.text));
    line = TermLine{std::string(), 0, -1, false};
}

void liner_cell(TermLiner* l, ScrCell cell) {
    TermLine& line = l->line;
    const uint8_t ch = cell.ch;
    const bool mark = scr_glyph_is_mark(ch) != 0 && l->base;
    if (!mark && line.width == l->width) liner_end_row(l);
    if (scr_glyph_is_blank(ch)) {
        line.text += ' ';
        ++line.width;
        ++l->placed;
        l->base = false;
        return;
    }
    line_colour(l, cell.colour);
    if (!mark) {
        if (scr_glyph_is_mark(ch) != 0) line.text += ' ';  // a lone mark over a space
        ++line.width;
        ++l->placed;
    }
    line.text.append(cell_forms[ch].bytes, cell_forms[ch].length);
    line.has_text = true;
    l->base = true;
}

// Lays out the virtual rows first..last (one logical line), after the
// cells of its part that already left the screen.
void layout_line(TermLiner* l, const std::vector<ScrCell>* before, int16_t first, int16_t last) {
    const int16_t width = l->width;
    liner_start(l);
    const size_t line_start = l->out->rows.size();
    if (before != nullptr)
        for (const ScrCell& c : *before) liner_cell(l, c);
    int32_t cursor = -1;  // the cursor's column in the line, when it is on it
    for (int16_t v = first; v <= last; ++v) {
        const ScrCell* cells = scr_text.cells[v - 1];
        const int16_t end = v < last ? SCR_COLUMNS : scr_rows_last_text_column(cells);
        for (int16_t c = 1; c <= end || (v == scr_text.row && c <= scr_text.column); ++c) {
            if (v == scr_text.row && c == scr_text.column) cursor = l->placed;
            if (c > end) {
                ++l->placed;  // blanks the cursor stands behind
                continue;
            }
            liner_cell(l, cells[c - 1]);
        }
    }
    liner_end_row(l);
    if (cursor >= 0) {
        // The line's rows so far, and rows enough for a cursor beyond its text.
        const auto row_in_line = static_cast<size_t>(cursor / width);
        while (l->out->rows.size() < line_start + row_in_line + 1) l->out->rows.push_back(SCR_ROW_BLANK);
        l->out->cursor_row = static_cast<int64_t>(line_start + row_in_line);
        l->out->cursor_column = static_cast<int16_t>(cursor % width + 1);
    }
}

}  // namespace

// ---- the UTF-8 form of a cell byte ---------------------------------------------

int16_t scr_glyph_is_mark(uint8_t ch) { return text_combines(ch) ? 1 : 0; }

int16_t scr_glyph_is_blank(uint8_t ch) { return (ch <= 0x20 || ch == 0x7F) ? 1 : 0; }

size_t scr_glyph_utf8(uint8_t ch, char* dest) {
    std::memcpy(dest, cell_forms[ch].bytes, cell_forms[ch].length);
    return cell_forms[ch].length;
}

// ---- lines in a terminal's rows -----------------------------------------------------

int16_t scr_rows_last_text_column(const ScrCell* cells) {
    for (int16_t c = SCR_COLUMNS; c >= 1; --c)
        if (!scr_glyph_is_blank(cells[c - 1].ch)) return c;
    return 0;
}

int16_t scr_rows_join() { return scr_text.left == 1 && scr_text.right == SCR_COLUMNS ? 1 : 0; }

void scr_rows_cells(ScrTermRows* out, const std::vector<ScrCell>& cells, int16_t width, int16_t colours) {
    TermLiner l{out, width, colours, TermLine{}, false, 0};
    liner_start(&l);
    for (const ScrCell& c : cells) liner_cell(&l, c);
    liner_end_row(&l);
}

void scr_rows_live(ScrTermRows* out, const std::vector<ScrCell>& before, int16_t width, int16_t colours) {
    TermLiner l{out, width, colours, TermLine{}, false, 0};
    const size_t first_row = out->rows.size();
    const int64_t text_before = out->last_text;
    out->last_text = -1;
    out->cursor_row = static_cast<int64_t>(first_row);
    out->cursor_column = 1;
    const bool join = scr_rows_join() != 0;
    int16_t first = 1;
    for (int16_t v = 1; v <= SCR_TEXT_ROWS; ++v) {
        if (join && v < SCR_TEXT_ROWS && scr_text.row_continues[v - 1]) continue;
        layout_line(&l, first == 1 ? &before : nullptr, first, v);
        first = static_cast<int16_t>(v + 1);
    }
    // Down to the last text or the cursor, whichever is lower.
    const int64_t used = std::max(out->cursor_row, out->last_text) + 1;
    out->rows.resize(static_cast<size_t>(std::max(used, static_cast<int64_t>(first_row + 1))));
    if (out->last_text < 0) out->last_text = text_before;
}
