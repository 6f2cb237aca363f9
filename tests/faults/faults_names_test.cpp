// Names of every byte value that Linux allows, and UTF-8 names with
// characters that have no TIS-620 form: every file is either listed or
// named in a "Skipped [...]" line of its own; none goes missing without a
// word, and no byte of a name can break or overwrite a line of the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/catalogue/media_library.h"
#include "tests/faults/fault_support.h"

namespace {

bool allowed_83(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class FaultsNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir = media::make_temp_folder();
        for (const char* kind : {"SONG", "LYRICS", "CURSOR"}) ::mkdir((dir + "/" + kind).c_str(), 0755);
    }
    void TearDown() override { media::remove_tree(dir); }
    void touch(const std::string& name) {
        const int fd = ::open((dir + "/SONG/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    std::string dir;
};

TEST_F(FaultsNames, EveryByteOfANameIsListedOrReportedOnALineOfItsOwn) {
    // "N", one byte, ".MID": every byte but the zero and "/" (which no Linux
    // name holds) and "." (which would make another extension).
    std::set<std::string> listed_codes;
    int files = 0;
    for (int b = 1; b < 256; ++b) {
        if (b == '/' || b == '.') continue;
        const std::string name = std::string("N") + static_cast<char>(b) + ".MID";
        touch(name);
        ++files;
        const auto c = static_cast<unsigned char>(b);
        // A lower-case letter shows as the upper-case one, whose file comes
        // first in byte order and keeps the DOS name.  A lone byte from
        // 0x80 up is no UTF-8; a TIS-620 letter is taken as one.
        const bool tis620_letter = (c >= 0xA1 && c <= 0xDA) || (c >= 0xDF && c <= 0xFB);
        if ((c < 0x80 && allowed_83(c) && !(c >= 'a' && c <= 'z')) || tis620_letter) {
            std::string code = std::string("N") + static_cast<char>(c);
            code.resize(8, ' ');
            listed_codes.insert(code);
        }
    }
    // UTF-8 names: Latin, CJK, an emoji, Thai mixed with Latin, and a Thai
    // name with a TIS-620 form (listed).
    for (const char* name : {"caf\xc3\xa9.mid", "\xe6\xad\x8c.mid", "\xf0\x9f\x8e\xa4.mid",
                             "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2\xc3\xa9" ".mid", "\xc3\x9c" "ber.mid"}) {
        touch(name);
        ++files;
    }
    touch("\xe0\xb9\x80\xe0\xb8\x9e\xe0\xb8\xa5\xe0\xb8\x87.MID");  // the Thai word for song: 4 TIS-620 bytes
    ++files;
    listed_codes.insert(std::string("\xe0\xbe\xc5\xa7") + "    ");

    faults::Run run = faults::start_binary(dir, {});
    const faults::Ended e = faults::finish(run, 120000);
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.shell_status(), 3) << e.output;

    // The lists: exactly the names with a DOS form.
    const std::string txt = media::read_file(dir + "/LIST.TXT");
    std::set<std::string> codes;
    for (const std::string& line : lines_of(txt)) codes.insert(line.substr(0, 8));
    EXPECT_EQ(codes, listed_codes);

    // The report: one whole line per file left out, and no byte below 32
    // (or DEL) anywhere but the line breaks.
    size_t skipped = 0;
    for (const std::string& line : lines_of(e.output)) {
        for (unsigned char c : line) {
            EXPECT_TRUE(c >= 32 && c != 0x7F) << "control byte " << static_cast<int>(c) << " in: " << line;
        }
        if (line.find("Skipped [") == std::string::npos && line.find("]: ") == std::string::npos) continue;
        ++skipped;
        EXPECT_EQ(line.rfind("Skipped [", 0), 0u) << "a broken report line: " << line;
        const bool reason = line.find("]: not a DOS 8.3 name") != std::string::npos ||
                            line.find("]: same DOS name as ") != std::string::npos;
        EXPECT_TRUE(reason) << line;
    }
    EXPECT_EQ(skipped, static_cast<size_t>(files) - listed_codes.size()) << e.output;
    for (const char* form : {"caf?.mid", "?ber.mid"}) {
        EXPECT_NE(e.output.find(std::string("\\SONG\\") + form + "]"), std::string::npos) << form;
    }
    EXPECT_EQ(faults::files_of_the_run(dir), (std::set<std::string>{"LIST.TXT", "LIST.ZU2"}));
}

}  // namespace
