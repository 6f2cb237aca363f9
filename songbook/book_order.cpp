// The book's order: the sort key of a name or a singer, the section it is
// filed under, and the songs' and singers' orders built from those keys.
// The book is read by people, so its order is its own: the player's list
// keeps its byte order, the book compares Latin letters without case.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/song_record.h"
#include "songbook/songbook.h"
#include "text/text.h"

namespace {

constexpr uint8_t THAI_FIRST_CONSONANT = 0xA1;  // KO KAI, the first section of the Thai part

// Weights of the key, by rank: the end of the text, a space, the ASCII
// signs in their byte order, the digits (Thai digits as the same digits),
// the Latin letters without case, the Thai block in its byte order, and
// last the bytes with no character.  Signs and digits thus stand before
// every letter and Latin before Thai, as in the list.
constexpr uint8_t WEIGHT_SPACE = 1;
constexpr uint8_t WEIGHT_FIRST_SIGN = 2;
constexpr uint8_t WEIGHT_ZERO = 34;
constexpr uint8_t WEIGHT_A = 44;
constexpr uint8_t WEIGHT_FIRST_THAI = 70;
constexpr uint8_t WEIGHT_NO_CHARACTER = 200;

bool is_latin(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

const std::array<uint8_t, 256>& weights() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> w{};
        uint8_t sign = WEIGHT_FIRST_SIGN;
        for (uint32_t b = 1; b < 256; ++b) {
            const auto c = static_cast<uint8_t>(b);
            if (c == ' ') {
                w[b] = WEIGHT_SPACE;
            } else if (is_digit(c)) {
                w[b] = static_cast<uint8_t>(WEIGHT_ZERO + (c - '0'));
            } else if (is_latin(c)) {
                w[b] = static_cast<uint8_t>(WEIGHT_A + ((c | 0x20) - 'a'));
            } else if (c > ' ' && c < 0x7F) {
                w[b] = sign++;
            } else if (text_thai_digit(c)) {
                w[b] = static_cast<uint8_t>(WEIGHT_ZERO + (c - TEXT_THAI_ZERO));
            } else if (text_tis620_thai(c)) {
                w[b] = static_cast<uint8_t>(WEIGHT_FIRST_THAI + (c - THAI_FIRST_CONSONANT));
            } else {
                w[b] = WEIGHT_NO_CHARACTER;
            }
        }
        return w;
    }();
    return table;
}

size_t field_length(const uint8_t* field, size_t width) {
    const void* zero = std::memchr(field, 0, width);
    return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : width;
}

struct SongKeys {
    uint8_t name[BOOK_KEY_SIZE];
    uint8_t singer[BOOK_KEY_SIZE];
    uint32_t song;
};

void keys_of(const uint8_t* data, uint32_t song, SongKeys* keys) {
    const uint8_t* title = data + static_cast<size_t>(song) * SONG_RECORD_SIZE + SONG_TITLE_OFFSET;
    BookTitleParts parts{};
    book_title_split(title, field_length(title, SONG_TITLE_WIDTH), &parts);
    book_sort_key(title + parts.name_start, parts.name_length, keys->name);
    book_sort_key(title + parts.singer_start, parts.singer_length, keys->singer);
    keys->song = song;
}

}  // namespace

void book_sort_key(const uint8_t* text, size_t length, uint8_t* key) {
    std::memset(key, 0, BOOK_KEY_SIZE);
    if (length > SONG_TITLE_WIDTH) length = SONG_TITLE_WIDTH;
    while (length > 0 && text[0] == ' ') ++text, --length;
    while (length > 0 && text[length - 1] == ' ') --length;
    if (length == 0) {
        key[0] = BOOK_GROUP_UNTITLED;
        return;
    }
    uint8_t first = text[0];
    uint8_t second = length > 1 ? text[1] : 0;
    // As in the list: a leading vowel is filed under the letter after it.
    if (text_thai_leading_vowel(first)) std::swap(first, second);
    if (is_latin(first)) {
        key[0] = BOOK_GROUP_LATIN;
    } else if (text_thai_consonant(first)) {
        key[0] = BOOK_GROUP_THAI;
    } else {
        key[0] = BOOK_GROUP_OTHER;
    }
    const std::array<uint8_t, 256>& w = weights();
    size_t out = 1;
    bool after_space = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = i == 0 ? first : i == 1 ? second : text[i];
        if (b == 0) continue;  // a leading vowel alone
        // Spaces typed twice read as one, in the order as in the search.
        if (b == ' ' && after_space) continue;
        after_space = b == ' ';
        key[out++] = w[b];
    }
}

uint8_t book_section_of(const uint8_t* key) {
    switch (key[0]) {
        case BOOK_GROUP_LATIN: return static_cast<uint8_t>('A' + (key[1] - WEIGHT_A));
        case BOOK_GROUP_THAI: return static_cast<uint8_t>(THAI_FIRST_CONSONANT + (key[1] - WEIGHT_FIRST_THAI));
        case BOOK_GROUP_OTHER: return '#';
        default: return BOOK_UNTITLED;
    }
}

void book_order_songs(const uint8_t* data, size_t songs, std::vector<BookPlace>& order) {
    std::vector<SongKeys> keys(songs);
    for (size_t i = 0; i < songs; ++i) keys_of(data, static_cast<uint32_t>(i), &keys[i]);
    // Songs equal on name and singer keep the list's order.
    std::sort(keys.begin(), keys.end(), [](const SongKeys& a, const SongKeys& b) {
        if (const int c = std::memcmp(a.name, b.name, BOOK_KEY_SIZE); c != 0) return c < 0;
        if (const int c = std::memcmp(a.singer, b.singer, BOOK_KEY_SIZE); c != 0) return c < 0;
        return a.song < b.song;
    });
    order.clear();
    order.reserve(songs);
    for (const SongKeys& k : keys) order.push_back({k.song, book_section_of(k.name), 0});
}

void book_order_singers(const uint8_t* data, size_t songs, std::vector<BookPlace>& order) {
    std::vector<SongKeys> keys;
    keys.reserve(songs);
    for (size_t i = 0; i < songs; ++i) {
        SongKeys k{};
        keys_of(data, static_cast<uint32_t>(i), &k);
        if (k.singer[0] != BOOK_GROUP_UNTITLED) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [](const SongKeys& a, const SongKeys& b) {
        if (const int c = std::memcmp(a.singer, b.singer, BOOK_KEY_SIZE); c != 0) return c < 0;
        if (const int c = std::memcmp(a.name, b.name, BOOK_KEY_SIZE); c != 0) return c < 0;
        return a.song < b.song;
    });
    order.clear();
    order.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool first = i == 0 || std::memcmp(keys[i].singer, keys[i - 1].singer, BOOK_KEY_SIZE) != 0;
        order.push_back({keys[i].song, book_section_of(keys[i].singer), static_cast<uint8_t>(first)});
    }
}
