// songbook: the page for singers made from a LIST.ZU2 that titlar wrote.
//
//   book_text_html     TIS-620 bytes -> HTML-escaped UTF-8
//   book_utf8_html     UTF-8 text (a command-line argument) -> HTML-escaped UTF-8
//   book_title_split   a title's song name and singer, split at the first "->"
//   book_run_key       the letter a title is filed under
//   book_jump_letter   the jump bar's button for that letter
//   book_check_list    a list's length and records, checked before any output
//   book_write_page    the whole self-contained page
//
// The input is LIST.ZU2 as titlar writes it, read only through the fields
// below (the record layout is documented in catalogue/song_record.h):
//
// | Offset | Width | Field  | What the page takes from it                                |
// |--------|-------|--------|------------------------------------------------------------|
// |      0 |     8 | code   | the song's code, trailing spaces dropped                    |
// |      8 |     1 | colon  | ":"; a record without it is refused                         |
// |      9 |    60 | title  | up to its zero byte; empty for an untitled song             |
// |    254 |     2 | CR LF  | a record without them is refused                            |
//
// The records stand in the order the player shows them (titlar's title
// order), so the page keeps that order and never sorts.
//
// The page (one HTML5 file, UTF-8, its style and script inline):
//   header       the title, the number of songs
//   #tools       search box, count of songs shown, jump bar; hidden until
//                the script shows it, so without scripting the page is the
//                plain list
//   main#book    one <section> per run of songs filed under one letter,
//                each with an <h2> and its songs in <ol class="k"> chunks of
//                at most BOOK_CHUNK songs (the browser skips the layout of
//                chunks off screen); a song is
//                <li><span class="c">code</span>TAB<span class="n">name</span>TAB<span class="s">singer</span></li>
//                on a line of its own, with no element for an empty name or
//                singer; the list's text is thus one line per song with its
//                parts between tabs, and no other line holds a tab
//   #found       the search results, filled by the script
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t BOOK_CHUNK = 100;
// The run key of untitled songs: no title byte is 0xFF.
inline constexpr uint8_t BOOK_UNTITLED = 0xFF;

// Appends the TIS-620 text to out as UTF-8, with & < > " ' written as
// character references.  Bytes with no TIS-620 character (control bytes,
// 0x7F..0xA0, 0xDB..0xDE, 0xFC..0xFF) become U+FFFD.
void book_text_html(const uint8_t* text, size_t length, std::string& out);

// Appends UTF-8 text to out, escaped as book_text_html does; a byte that
// does not start a valid UTF-8 character, and a control character, becomes
// U+FFFD.
void book_utf8_html(const char* text, std::string& out);

struct BookTitleParts {
    size_t name_start, name_length;      // the first line of the lyrics
    size_t singer_start, singer_length;  // what follows the first "->"
};
// Splits a title (the first line of its lyrics, "->", the second line) at
// its first "->"; a title without one is all name.  Spaces around either
// part are left out.
void book_title_split(const uint8_t* title, size_t length, BookTitleParts* parts);

// Returns the byte a title is filed under: its first byte, or the byte after
// a leading Thai vowel (SARA E, SARA AE, SARA O, SARA AI MAIMUAN, SARA AI
// MAIMALAI), as the list orders it; BOOK_UNTITLED for an empty title.
uint8_t book_run_key(const uint8_t* title, size_t length);

// Returns the jump bar's button for a run key: the Thai consonant
// (0xA1..0xCE) itself, an ASCII letter in upper case, a digit; 0 when the
// key has no button.
uint8_t book_jump_letter(uint8_t run_key);

// Checks that data (size bytes, the contents of the list named name) is a
// whole number of song records, each with its colon and line end.  Returns
// 1 when it is; else 0, with a message naming the file and the first bad
// record in message (size bytes, always terminated).
int16_t book_check_list(const uint8_t* data, size_t size, const char* name, char* message,
                        size_t message_size);

// Replaces out with the page of a checked list (title is UTF-8).
void book_write_page(const uint8_t* data, size_t size, const char* title, std::string& out);
