// The program's own 8x18 Thai bitmap font (FONT18.DAT) and text drawing on
// the graphics screen.  Format of FONT18.DAT in screen/font.cpp.
#pragma once

#include <cstdint>

constexpr uint32_t FONT_GLYPH_BYTES = 18;
constexpr uint32_t FONT_TABLE_BYTES = 256 * FONT_GLYPH_BYTES;  // 4608

// All zero until font_load fills it, so text drawn without a font changes
// no pixel.
extern uint8_t font_glyph_table[FONT_TABLE_BYTES];

// The FONT18.DAT installed with the program, which a working folder without
// one of its own uses: a Linux path, or nullptr for none.  Tests point it
// elsewhere.
extern const char* font_installed_path;

// Reads FONT18.DAT from the working folder or, when the folder has no file
// of that name, from font_installed_path.  Returns 0 when a file was
// opened, -1 when none could be (the table is then untouched).
int16_t font_load();
// The bytes of FONT18.DAT the last font_load read into the table: 4608
// for a whole font, fewer for a short (damaged) file, -1 when the file
// could not be opened or no load was made.
int32_t font_loaded_bytes();
// Which file the last font_load read.
enum class FontSource : uint8_t { none, folder, installed };
FontSource font_loaded_source();
// Draws glyph value at byte column column (8 pixels each) and pixel row row.
void font_draw_glyph(int16_t column, int16_t row, uint8_t value, uint8_t colour);
// Draws TIS-620 text with its top-left cell at (x rounded down to 8, y).
void font_draw_text(int16_t x, int16_t y, const char* text, uint8_t colour);
// The number of cells the text takes: its bytes that are not marks.
int16_t font_text_cells(const char* text);
// Draws the text with its cells centred on pixel column x.
void font_draw_centred(int16_t x, int16_t y, const char* text, uint8_t colour);
