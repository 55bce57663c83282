// The track lists' code pages: UTF-8 recognised only when well-formed, each
// character taken to its Windows-1252 byte or refused, and the way back for
// JSON losing nothing.
#include "lists/text_encoding.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct utf8_case {
    const char *name;
    const char *utf8;
    bool valid;       // well-formed UTF-8
    bool convertible; // has a Windows-1252 form
    const char *windows1252;
};

const utf8_case utf8_cases[] = {
    {"ascii", "Almanac", true, true, "Almanac"},
    {"latin_two_bytes", "Caf\xC3\xA9 \xC3\x89l", true, true, "Caf\xE9 \xC9l"},
    {"no_break_space_and_y_umlaut", "\xC2\xA0\xC3\xBF", true, true, "\xA0\xFF"},
    {"euro_and_quotes_from_the_high_table", "\xE2\x82\xAC\xE2\x80\x9Cx\xE2\x80\x9D", true, true,
     "\x80\x93x\x94"},
    {"y_diaeresis_capital", "\xC5\xB8", true, true, "\x9F"},
    {"c1_control_has_no_place", "\xC2\x81", true, false, ""},
    {"cjk", "\xE4\xB8\xAD", true, false, ""},
    {"emoji_four_bytes", "\xF0\x9F\x8E\xB5", true, false, ""},
    {"overlong_slash", "\xC0\xAF", false, false, ""},
    {"overlong_three_bytes", "\xE0\x80\xAF", false, false, ""},
    {"surrogate", "\xED\xA0\x80", false, false, ""},
    {"past_u10ffff", "\xF4\x90\x80\x80", false, false, ""},
    {"cut_at_the_end", "Caf\xC3", false, false, ""},
    {"lone_continuation", "\x80", false, false, ""},
    {"windows1252_e_acute", "Caf\xE9 Noir", false, false, ""},
};

TEST(utf8_to_windows1252, table)
{
    for (const utf8_case &c : utf8_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.utf8), c.valid);
        std::string converted = "junk";
        bool ok = utf8_to_windows1252(c.utf8, &converted);
        EXPECT_EQ(ok, c.convertible);
        if (ok && c.convertible) {
            EXPECT_EQ(show_bytes(converted), show_bytes(c.windows1252));
        }
    }
}

// Every byte of the code page goes to UTF-8 and back unchanged; the five
// undefined ones come back as C1 controls, which the forward way refuses.
TEST(windows1252_to_utf8, every_byte_round_trips)
{
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    for (int byte = 1; byte < 256; byte++) {
        SCOPED_TRACE(byte);
        const std::string text(1, (char)byte);
        const std::string utf8 = windows1252_to_utf8(text);
        EXPECT_TRUE(is_valid_utf8(utf8));
        std::string back;
        const bool is_undefined = undefined.find((char)byte) != std::string::npos;
        EXPECT_EQ(utf8_to_windows1252(utf8, &back), !is_undefined);
        if (!is_undefined)
            EXPECT_EQ(show_bytes(back), show_bytes(text));
        else
            EXPECT_EQ(show_bytes(utf8), show_bytes(std::string("\xC2") + (char)byte));
    }
}

TEST(decode_list_bytes, tells_the_code_page_by_mark_and_content)
{
    struct {
        const char *name;
        std::string bytes;
        const char *text;
        bool utf8;
    } cases[] = {
        {"mark_and_utf8",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9",
         "Caf\xC3\xA9", true},
        {"utf8_without_mark", "Caf\xC3\xA9", "Caf\xC3\xA9", true},
        {"windows1252", "Caf\xE9", "Caf\xE9", false},
        // One bad byte at the end makes the whole file Windows-1252.
        {"utf8_then_one_1252_byte", "Caf\xC3\xA9\nNa\xEF", "Caf\xC3\xA9\nNa\xEF", false},
        {"mark_alone", "\xEF\xBB\xBF", "", true},
        {"utf16_le",
         "\xFF\xFE"
         "C\0"
         "\xE9\0"
         "\xAC\x20"
         "\r\0\n\0"s,
         "C\xC3\xA9\xE2\x82\xAC\r\n", true},
        {"utf16_be",
         "\xFE\xFF"
         "\0C"
         "\0\xE9"
         "\x20\xAC"s,
         "C\xC3\xA9\xE2\x82\xAC", true},
        // A pair of surrogates is one character beyond U+FFFF; a lone
        // surrogate or a last odd byte is U+FFFD, never a dropped byte.
        {"utf16_surrogate_pair",
         "\xFF\xFE"
         "\x3D\xD8\x00\xDE"s,
         "\xF0\x9F\x98\x80", true},
        {"utf16_lone_surrogates",
         "\xFF\xFE"
         "\x00\xDC"
         "A\0"
         "\x3D\xD8"s,
         "\xEF\xBF\xBD"
         "A"
         "\xEF\xBF\xBD",
         true},
        {"utf16_odd_byte",
         "\xFE\xFF"
         "\0A"
         "B"s,
         "A\xEF\xBF\xBD", true},
        {"utf16_mark_alone", "\xFF\xFE"s, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool utf8 = !c.utf8;
        EXPECT_EQ(show_bytes(decode_list_bytes(c.bytes, &utf8)), show_bytes(c.text));
        EXPECT_EQ(utf8, c.utf8);
    }
}

} // namespace
