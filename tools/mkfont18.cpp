// mkfont18: makes FONT18.DAT, the 8x18 Thai bitmap font TITLAR draws its
// graphics screen with, from a TIS-620 bitmap font read with FreeType.
//
//   mkfont18 [options] [FONT] OUTPUT
//
// FONT defaults to thai18.pcf.gz of Debian's xfonts-thai-nectec.  The file
// written is the one screen/font.cpp documents: 256 glyphs of 18 bytes,
// glyph c at offset 18 x c, row 0 first, bit 7 the leftmost pixel.
//
// Every glyph is placed in its 8x18 cell on the font's baseline (row
// ascent - 1 is the lowest row above it).  Marks, which the font draws
// with no advance over the cell before them, are placed in their own
// cell at the same columns, since the renderer draws them one cell left.
// The renderer draws upper vowels 3 rows lower than their glyph stands,
// and tone marks 3 rows lower right after a base letter; the mark classes
// are moved up by the shift options so that they land right:
//
//   thai18: consonant body rows 7..14, upper vowels 3..5, tone marks 0..2,
//   lower vowels 15..17.  Upper vowels go up 3 rows (drawn back at 3..5);
//   tone marks stay at 0..2 (drawn at 3..5 right over a letter, at 0..2
//   over an upper vowel); lower vowels stay.
//
// The cell is 8 pixels wide, and a glyph that takes a cell of its own
// keeps its ink in columns 1..7: column 0 stays blank, so a blank column
// stands between any two letters, as in the 9-column source font, whose
// last column is blank in nearly every glyph.  A glyph is moved into those
// columns; one wider than 7 columns (a few ink the first and the last of
// the source's 9) is narrowed first by joining the two neighbouring
// columns that differ in the fewest rows, again until it fits, each joined
// column holding the ink of both, so that no row of the glyph loses its
// ink.  With --verbose what was done is said on standard output, one line
// a glyph; otherwise one line at the end counts the glyphs.  Marks
// keep their columns over the letter before them; one reaching past the
// cell moves back into it where its other side is blank, or is cut there
// with a warning.  A font that cannot be mapped (no TIS-620 charset, a cell height
// other than 18, not a bitmap font) is refused with a message, exit 1.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BDF_H

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/font.h"
#include "screen/gfx_font.h"
#include "text/text.h"

namespace {

constexpr const char* kDefaultFont = "/usr/share/fonts/X11/misc/thai18.pcf.gz";
constexpr int kCellWidth = 8;
constexpr int kCellHeight = static_cast<int>(FONT_GLYPH_BYTES);
constexpr int kMaxInk = 64 * 64;  // a glyph's ink pixels, far beyond an 8x18 cell

struct Options {
    const char* font_path;
    const char* output_path;
    int upper_shift;  // rows upper vowels move up
    int tone_shift;   // rows tone marks move up
    int lower_shift;  // rows lower vowels move up
    bool verbose;     // say what was done to each glyph
};

struct Ink {
    int x, y;  // in the cell, before fitting
};

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: mkfont18 [options] [FONT] OUTPUT\n"
                 "Makes FONT18.DAT, TITLAR's 8x18 Thai bitmap font, from a TIS-620\n"
                 "bitmap font (BDF or PCF, as FreeType reads it).\n"
                 "FONT defaults to %s.\n"
                 "\n"
                 "Options:\n"
                 "  --upper-shift N  rows to move upper vowels up (default 3)\n"
                 "  --tone-shift N   rows to move tone marks up (default 0)\n"
                 "  --lower-shift N  rows to move lower vowels up (default 0)\n"
                 "  -v, --verbose    say what was done to each glyph that did not fit\n"
                 "  -h, --help       show this text\n"
                 "  --version        show the version\n",
                 kDefaultFont);
}

bool parse_shift(const char* text, int* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < -kCellHeight || v > kCellHeight) return false;
    *value = static_cast<int>(v);
    return true;
}

// Returns 0, 1 after --help or --version, or 2 on a usage error (already
// reported).
int parse_arguments(int argc, char** argv, Options* o) {
    *o = Options{kDefaultFont, nullptr, 3, 0, 0, false};
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        int* shift = nullptr;
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            usage(stdout);
            return 1;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("mkfont18 (TITLAR) %s\n", TITLAR_VERSION);
            return 1;
        }
        if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
            o->verbose = true;
            continue;
        }
        if (std::strcmp(a, "--upper-shift") == 0) shift = &o->upper_shift;
        if (std::strcmp(a, "--tone-shift") == 0) shift = &o->tone_shift;
        if (std::strcmp(a, "--lower-shift") == 0) shift = &o->lower_shift;
        if (shift != nullptr) {
            if (i + 1 >= argc || !parse_shift(argv[i + 1], shift)) {
                std::fprintf(stderr, "mkfont18: %s needs a number of rows from -18 to 18\n", a);
                return 2;
            }
            ++i;
            continue;
        }
        if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "mkfont18: unknown option %s\n", a);
            usage(stderr);
            return 2;
        }
        if (path_count == 2) {
            std::fprintf(stderr, "mkfont18: too many arguments\n");
            usage(stderr);
            return 2;
        }
        paths[path_count++] = a;
    }
    if (path_count == 0) {
        usage(stderr);
        return 2;
    }
    if (path_count == 2) o->font_path = paths[0];
    o->output_path = paths[path_count - 1];
    return 0;
}

// The glyph's name for messages: its byte and, for Thai, the letter.
void glyph_name(uint8_t b, char* out, size_t size) {
    if (b >= 0xA1 && b <= 0xFB) {
        // The font's own table may hold a glyph at the four bytes TIS-620
        // leaves undefined: those are named by the code point they would take.
        char letter[TEXT_UTF8_MAX + 1] = {};
        text_utf8_encode(b + TEXT_THAI_OFFSET, letter);
        std::snprintf(out, size, "0x%02X (%s)", b, letter);
    } else if (b >= 0x20 && b < 0x7F) {
        std::snprintf(out, size, "0x%02X (%c)", b, b);
    } else {
        std::snprintf(out, size, "0x%02X", b);
    }
}

int mark_shift(const Options& o, uint8_t b) {
    switch (font_class(b)) {
        case FontClass::upper_vowel: return o.upper_shift;
        case FontClass::tone_mark: return o.tone_shift;
        case FontClass::lower_vowel: return o.lower_shift;
        case FontClass::base: break;
    }
    return 0;
}

// Refuses fonts whose glyphs cannot be mapped onto TIS-620 byte values in
// 18-row cells.  Returns true when the face can be used.
bool check_face(FT_Face face, const char* path) {
    const char* encoding = nullptr;
    const char* registry = nullptr;
    if (FT_Get_BDF_Charset_ID(face, &encoding, &registry) != 0 || registry == nullptr) {
        std::fprintf(stderr, "mkfont18: %s: not a BDF or PCF bitmap font with a charset; cannot map it\n",
                     path);
        return false;
    }
    if (strncasecmp(registry, "tis620", 6) != 0) {
        std::fprintf(stderr, "mkfont18: %s: charset %s-%s, not TIS-620; cannot map it\n", path, registry,
                     encoding != nullptr ? encoding : "");
        return false;
    }
    if (face->num_fixed_sizes < 1 || face->num_charmaps < 1) {
        std::fprintf(stderr, "mkfont18: %s: no bitmap strike or character map; cannot map it\n", path);
        return false;
    }
    if (FT_Select_Size(face, 0) != 0 || FT_Set_Charmap(face, face->charmaps[0]) != 0) {
        std::fprintf(stderr, "mkfont18: %s: cannot select its bitmap strike\n", path);
        return false;
    }
    const long ascent = face->size->metrics.ascender >> 6;
    const long descent = -(face->size->metrics.descender >> 6);
    if (face->available_sizes[0].height != kCellHeight || ascent + descent != kCellHeight) {
        std::fprintf(stderr,
                     "mkfont18: %s: cell height %d (ascent %ld, descent %ld), FONT18.DAT needs %d; cannot map it\n",
                     path, face->available_sizes[0].height, ascent, descent, kCellHeight);
        return false;
    }
    return true;
}

// A glyph that takes a cell of its own has its ink in columns 1..7, so
// that column 0 stays blank and a blank column stands between any two
// neighbours, as the source font (9 columns, its last one blank) has.
constexpr int kInkFirst = 1;
constexpr int kInkColumns = kCellWidth - kInkFirst;

int adjusted_glyphs = 0;

bool ink_at(const Ink* ink, int count, int x, int y) {
    for (int i = 0; i < count; ++i)
        if (ink[i].x == x && ink[i].y == y) return true;
    return false;
}

// How many rows columns x and x + 1 differ in: joining two columns that
// differ in few rows changes the glyph least (0: a column that repeats its
// neighbour, as a wide stroke's does).
int join_cost(const Ink* ink, int count, int x, int top, int bottom) {
    int cost = 0;
    for (int y = top; y <= bottom; ++y)
        if (ink_at(ink, count, x, y) != ink_at(ink, count, x + 1, y)) ++cost;
    return cost;
}

// Narrows a glyph wider than 7 columns by taking out the columns its
// strokes can spare, and places it in columns 1..7; says what it changed
// when asked to.
void fit_base_glyph(Ink* ink, int& count, int min_x, int max_x, const char* name, bool verbose) {
    int top = 1 << 20, bottom = -(1 << 20);
    for (int i = 0; i < count; ++i) {
        top = std::min(top, ink[i].y);
        bottom = std::max(bottom, ink[i].y);
    }
    const int width = max_x - min_x + 1;
    int joined = 0;
    int changed_rows = 0;
    while (max_x - min_x + 1 > kInkColumns) {
        // Join the two neighbouring columns that differ least, the pair
        // nearest the middle of the glyph among equals: the joined column
        // holds the ink of both, so no row loses its ink.
        int best = min_x, best_cost = 1 << 20, best_distance = 1 << 20;
        const int middle2 = min_x + max_x;
        for (int x = min_x; x < max_x; ++x) {
            const int cost = join_cost(ink, count, x, top, bottom);
            const int distance = std::abs(2 * x + 1 - middle2);
            if (cost < best_cost || (cost == best_cost && distance < best_distance)) {
                best = x;
                best_cost = cost;
                best_distance = distance;
            }
        }
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            Ink p = ink[i];
            if (p.x > best) --p.x;
            if (p.x == best && ink[i].x == best + 1 && ink_at(ink, count, best, p.y)) continue;  // already there
            ink[kept++] = p;
        }
        count = kept;
        --max_x;
        ++joined;
        changed_rows += best_cost;
    }
    int dx = 0;
    if (min_x < kInkFirst) dx = kInkFirst - min_x;
    if (max_x + dx > kCellWidth - 1) dx = (kCellWidth - 1) - max_x;
    for (int i = 0; i < count; ++i) ink[i].x += dx;
    if (joined == 0 && dx == 0) return;
    ++adjusted_glyphs;
    if (!verbose) return;
    char joins[96] = "";
    if (joined > 0) {
        std::snprintf(joins, sizeof joins, "%d columns of ink: %d pair%s of like columns joined (%d row%s changed)",
                      width, joined, joined == 1 ? "" : "s", changed_rows, changed_rows == 1 ? "" : "s");
    }
    char move[80] = "";
    if (dx > 0) {
        std::snprintf(move, sizeof move, "moved %d column%s right, a blank column before it", dx, dx == 1 ? "" : "s");
    } else if (dx < 0) {
        std::snprintf(move, sizeof move, "moved %d column%s left, into its cell", -dx, dx == -1 ? "" : "s");
    }
    std::printf("mkfont18: glyph %s: %s%s%s\n", name, joins, joined > 0 && dx != 0 ? ", " : "", move);
}

// Renders glyph b into its 18-byte cell.  Returns the number of warnings.
int make_glyph(FT_Face face, const Options& o, uint8_t b, uint8_t* cell) {
    std::memset(cell, 0, FONT_GLYPH_BYTES);
    const FT_UInt index = FT_Get_Char_Index(face, b);
    if (index == 0) return 0;  // no glyph: a blank cell
    char name[32];
    glyph_name(b, name, sizeof name);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
        std::fprintf(stderr, "mkfont18: warning: glyph %s cannot be loaded; left blank\n", name);
        return 1;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int pen_width = static_cast<int>(face->size->metrics.max_advance >> 6);
    // A glyph with no advance is drawn over the cell before it, which the
    // renderer's marks also are: its columns count from that cell's left.
    const int left = slot->bitmap_left + (slot->advance.x == 0 ? pen_width : 0);
    const int top = ascent - slot->bitmap_top - mark_shift(o, b);

    static Ink ink[kMaxInk];
    int count = 0;
    int min_x = 1 << 20, max_x = -(1 << 20);
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const uint8_t* row = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            const bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] & (0x80 >> (x % 8))) != 0
                                                                    : row[x] >= 128;
            if (!on || count == kMaxInk) continue;
            ink[count++] = Ink{left + static_cast<int>(x), top + static_cast<int>(r)};
            if (ink[count - 1].x < min_x) min_x = ink[count - 1].x;
            if (ink[count - 1].x > max_x) max_x = ink[count - 1].x;
        }
    }
    if (count == 0) return 0;

    int warnings = 0;
    bool cut_columns = false;
    bool cut_rows = false;
    if (font_class(b) == FontClass::base) {
        fit_base_glyph(ink, count, min_x, max_x, name, o.verbose);
        min_x = 1 << 20;
        max_x = -(1 << 20);
        for (int i = 0; i < count; ++i) {
            min_x = std::min(min_x, ink[i].x);
            max_x = std::max(max_x, ink[i].x);
        }
    }
    // Fit the columns: move the glyph as far as its blank side allows,
    // cut what still does not fit.
    int dx = 0;
    if (max_x >= kCellWidth) dx = -std::min(max_x - (kCellWidth - 1), std::max(min_x, 0));
    else if (min_x < 0) dx = std::min(-min_x, (kCellWidth - 1) - max_x);
    for (int i = 0; i < count; ++i) {
        const int x = ink[i].x + dx;
        const int y = ink[i].y;
        if (x < 0 || x >= kCellWidth) {
            cut_columns = true;
            continue;
        }
        if (y < 0 || y >= kCellHeight) {
            cut_rows = true;
            continue;
        }
        cell[y] = static_cast<uint8_t>(cell[y] | (0x80 >> x));
    }
    if (cut_columns) {
        std::fprintf(stderr, "mkfont18: warning: glyph %s is wider than 8 columns; its column %d cut\n", name,
                     max_x + dx >= kCellWidth ? max_x + dx + 1 : min_x + dx + 1);
        ++warnings;
    }
    if (cut_rows) {
        std::fprintf(stderr, "mkfont18: warning: glyph %s reaches past the 18-row cell; rows cut\n", name);
        ++warnings;
    }
    return warnings;
}

bool write_font(const char* path, const uint8_t* table) {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "mkfont18: cannot create %s: %s\n", path, std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(table, 1, FONT_TABLE_BYTES, out) == FONT_TABLE_BYTES;
    const int saved_errno = errno;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "mkfont18: cannot write %s: %s\n", path, std::strerror(written ? errno : saved_errno));
        std::remove(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse_arguments(argc, argv, &o);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "mkfont18: FreeType cannot start\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, o.font_path, 0, &face) != 0) {
        std::fprintf(stderr, "mkfont18: cannot open %s as a font\n", o.font_path);
        FT_Done_FreeType(library);
        return 1;
    }
    if (!check_face(face, o.font_path)) {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return 1;
    }

    static uint8_t table[FONT_TABLE_BYTES];
    int warnings = 0;
    for (int b = 0; b < 256; ++b) {
        warnings += make_glyph(face, o, static_cast<uint8_t>(b), table + FONT_GLYPH_BYTES * b);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    if (!write_font(o.output_path, table)) return 1;
    std::printf("mkfont18: wrote %s from %s (%d glyph%s adjusted, %d warning%s)\n", o.output_path, o.font_path,
                adjusted_glyphs, adjusted_glyphs == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    return 0;
}
