// songbook: the page for singers made from a LIST.ZU2 that titlar wrote.
//
//   book_text_html     TIS-620 bytes -> HTML-escaped UTF-8
//   book_utf8_html     UTF-8 text (a command-line argument) -> HTML-escaped UTF-8
//   book_title_split   a title's song name and singer, split at the first "->"
//   book_sort_key      the book's key of a name or a singer
//   book_section_of    the section a key is filed under
//   book_order_songs   the songs in the book's order
//   book_order_singers the singers' songs in the book's order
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
// order, bytes compared as they are).  The book has an order of its own,
// for people: by name, then singer, Latin letters without case, a leading
// Thai vowel filed under the consonant after it, signs and digits first;
// songs equal on both keep the list's order.  An earlier list, when given,
// is read for its codes only: a song whose code it lacks is new.
//
// The page (one HTML5 file, UTF-8, its style and script inline):
//   header       the title, the number of songs (and of new ones)
//   #tools       search box, the switch between the book by song and by
//                singer, count of songs shown, a jump bar for each part;
//                hidden until the script shows it, so without scripting
//                the page is the plain book
//   main#book    #fresh: the new songs, when there are any;
//                #songs: one <section> per letter (one per Latin letter,
//                each Thai consonant, "#" for a digit or a sign first,
//                "Untitled" last), its songs in <ol class="k"> chunks of
//                at most BOOK_CHUNK songs (the browser skips the layout of
//                chunks off screen); a song is
//                <li><span class="c">code</span>TAB<span class="n">name</span>TAB<span class="s">singer</span></li>
//                on a line of its own, class="new" on the <li> of a new
//                song, no element for an empty name or singer;
//                #singers: the singers in the same order, one <section>
//                per letter, each singer a <div class="sg"> with an <h3>
//                and their songs, code and name, as above; songs without
//                a singer are not in it
//                The songs' text is thus one line per song with its parts
//                between tabs, and no other line holds a tab.
//                Past the first BOOK_EAGER songs, and in the whole singers'
//                part, chunks and singers stand in
//                <noscript class="later" style="--n: SONGS"> blocks of up to
//                BOOK_LATER songs within one section, which the script
//                parses after the page has loaded, each into a
//                <div class="blk" style="--n: SONGS"> (skipped whole by the
//                browser while off screen)
//   #found       the search results, filled by the script
//
// The room: a program of its own (main.cpp), reading only a LIST.ZU2, and
// sharing with titlar only the record layout (catalogue/song_record.h) and
// the text codec (text/text.h).  Its public face is this header; the
// page's script and styles (page.js, print.js, page.css) are built into
// the page.  A change to the page's look or search needs only those files
// and the browser tests; the order and the sections are book_order.cpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t BOOK_CHUNK = 100;
// The songs written as plain markup before the first block parsed later,
// and the songs of such a block (whole chunks, whole singers).
inline constexpr size_t BOOK_EAGER = 300;
inline constexpr size_t BOOK_LATER = 1000;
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

// The book's key of a name or a singer: BOOK_KEY_SIZE bytes, compared with
// memcmp.  Its first byte is the group (signs and digits, Latin, Thai,
// none), then one weight per character: Latin letters without case, Thai
// digits as the digits, spaces around the text left out and a run of
// spaces taken as one; a leading Thai vowel first is taken after the
// letter that follows it, as the list does.
inline constexpr size_t BOOK_KEY_SIZE = 62;
inline constexpr uint8_t BOOK_GROUP_OTHER = 1;
inline constexpr uint8_t BOOK_GROUP_LATIN = 2;
inline constexpr uint8_t BOOK_GROUP_THAI = 3;
inline constexpr uint8_t BOOK_GROUP_UNTITLED = 4;
void book_sort_key(const uint8_t* text, size_t length, uint8_t* key);

// Returns the section a key is filed under: the Latin letter in upper
// case, the Thai consonant (0xA1..0xCE), '#' for a sign or digit first,
// BOOK_UNTITLED for an empty text.
uint8_t book_section_of(const uint8_t* key);

struct BookPlace {
    uint32_t song;         // the record's place in the list
    uint8_t section;       // as book_section_of gives it
    uint8_t first_of_singer;  // the singers' order: the singer's first song
};
// The songs of a list (songs records) in the book's order, filed by name.
void book_order_songs(const uint8_t* data, size_t songs, std::vector<BookPlace>& order);
// The songs that have a singer, by singer, then name; filed by singer.
// Singers whose keys are equal are one singer.
void book_order_singers(const uint8_t* data, size_t songs, std::vector<BookPlace>& order);

// Checks that data (size bytes, the contents of the list named name) is a
// whole number of song records, each with its colon and line end.  Returns
// 1 when it is; else 0, with a message naming the file and the first bad
// record in message (size bytes, always terminated).
int16_t book_check_list(const uint8_t* data, size_t size, const char* name, char* message,
                        size_t message_size);

// Replaces out with the page of a checked list (title is UTF-8).  With an
// earlier checked list (earlier not null), the songs whose codes it lacks
// are marked new.
void book_write_page(const uint8_t* data, size_t size, const char* title, const uint8_t* earlier,
                     size_t earlier_size, std::string& out);
