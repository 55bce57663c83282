// The text codec by tables: UTF-8 at every edge of its forms, the
// Windows-1252 table both ways, the escape writer under each rule with its
// reader, and the JSON writer's spelling. Every failure names its row and
// shows got and expected bytes.
#include "byte_escape.h"
#include "json_string.h"
#include "letter_fold.h"
#include "utf8.h"
#include "windows1252.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The value lies above 0x10FFFF, so no code point in these tables can equal it, and an output that
// still holds it was not written.
const char32_t junk = 0x4A554E4B; // left in an output that must not be written

// The accepted rows sit where the encoded length changes: 0x7F is the last one-byte character and
// 0x80 the first of two bytes, 0x7FF ends the two-byte form and 0x800 starts the three-byte one.
// The refused rows stand just beyond such edges, like F0 8F BF BF, which would spell 0xFFFF in
// four bytes. A refusal must leave both the position and the output as they were.
TEST(utf8_decode, edges_of_every_form)
{
    // Text is a std::string because of rows such as "\0"s: the suffix keeps the zero byte, where a
    // plain literal would convert to an empty string.
    struct {
        const char *name;
        std::string text;
        size_t from;
        bool ok;
        char32_t code_point;
        size_t next; // where *at ends; from again when ok is false
    } cases[] = {
        {"ascii_nul", "\0"s, 0, true, 0, 1},
        {"ascii_last", "\x7F", 0, true, 0x7F, 1},
        {"two_bytes_first", "\xC2\x80", 0, true, 0x80, 2},
        {"two_bytes_last", "\xDF\xBF", 0, true, 0x7FF, 2},
        {"three_bytes_first", "\xE0\xA0\x80", 0, true, 0x800, 3},
        {"before_surrogates", "\xED\x9F\xBF", 0, true, 0xD7FF, 3},
        {"after_surrogates", "\xEE\x80\x80", 0, true, 0xE000, 3},
        {"replacement_itself", "\xEF\xBF\xBD", 0, true, 0xFFFD, 3},
        {"four_bytes_first", "\xF0\x90\x80\x80", 0, true, 0x10000, 4},
        {"last_code_point", "\xF4\x8F\xBF\xBF", 0, true, 0x10FFFF, 4},
        {"from_the_middle", "ab\xC3\xA9z", 2, true, 0xE9, 4},
        {"overlong_two_c0", "\xC0\xAF", 0, false, 0, 0},
        {"overlong_two_c1", "\xC1\xBF", 0, false, 0, 0},
        {"overlong_three", "\xE0\x9F\xBF", 0, false, 0, 0},
        {"overlong_four", "\xF0\x8F\xBF\xBF", 0, false, 0, 0},
        {"surrogate_first", "\xED\xA0\x80", 0, false, 0, 0},
        {"surrogate_last", "\xED\xBF\xBF", 0, false, 0, 0},
        {"past_last_code_point", "\xF4\x90\x80\x80", 0, false, 0, 0},
        {"lead_f5", "\xF5\x80\x80\x80", 0, false, 0, 0},
        {"lead_ff", "\xFF", 0, false, 0, 0},
        {"lone_continuation", "\x80", 0, false, 0, 0},
        {"cut_two", "\xC3", 0, false, 0, 0},
        {"cut_four", "x\xF0\x9F\x8E", 1, false, 0, 1},
        {"bad_second_byte", "\xE2\x28\xA1", 0, false, 0, 0},
        {"bad_last_byte", "\xF0\x9F\x8E\x41", 0, false, 0, 0},
        {"at_the_end", "ab", 2, false, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = c.from;
        char32_t code_point = junk;
        EXPECT_EQ(codec::utf8_decode(c.text, &at, &code_point), c.ok);
        EXPECT_EQ(at, c.next);
        // In a refused row the table's code point is mere filler; the value expected there is
        // junk, which shows that the decoder left its output alone.
        EXPECT_EQ((unsigned long)code_point, (unsigned long)(c.ok ? c.code_point : junk));
        if (c.from == 0) { // a row from 0 holds one character or one bad sequence
            // Rows that start further in are left out because the two functions answer different
            // questions there. In at_the_end, decoding at 2 fails, yet "ab" as a whole is valid
            // UTF-8.
            EXPECT_EQ(codec::is_valid_utf8(c.text), c.ok);
        }
    }
}

// The replacing decoder over whole texts: one U+FFFD per byte that starts no
// well-formed sequence, never a character swallowed after it.
TEST(utf8_decode_or_replace, one_replacement_per_bad_byte)
{
    // A broken sequence is replaced byte by byte, not as a unit. For E2 82 'z', E2 lacks its third
    // byte and gives one U+FFFD, 82 is then a lone continuation and gives a second, and 'z' comes
    // out as itself.
    struct {
        const char *name;
        std::string text;
        std::vector<char32_t> decoded;
    } cases[] = {
        {"valid", "a\xC3\xA9\xF0\x9F\x8E\xB5", {'a', 0xE9, 0x1F3B5}},
        {"cut_three_then_ascii", "\xE2\x82z", {0xFFFD, 0xFFFD, 'z'}},
        {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80!", {0xFFFD, 0xFFFD, 0xFFFD, '!'}},
        {"lead_before_valid", "\xE2\xC3\xA9", {0xFFFD, 0xE9}},
        {"windows1252", "Caf\xE9", {'C', 'a', 'f', 0xFFFD}},
        {"empty", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char32_t> decoded;
        // The loop has no step of its own and relies on the decoder moving at forward by at least
        // one byte, even on bad input; a decoder that stood still would never let it end.
        for (size_t at = 0; at < c.text.size();)
            decoded.push_back(codec::utf8_decode_or_replace(c.text, &at));
        EXPECT_EQ(decoded, c.decoded);
    }
    // At the end of the text the decoder still returns U+FFFD but does not advance. The result
    // therefore looks like a bad byte, and a caller has to compare the position with the size
    // first, as the loop above does.
    size_t at = 1;
    EXPECT_EQ((unsigned long)codec::utf8_decode_or_replace("a", &at), 0xFFFDul);
    EXPECT_EQ(at, 1u);
}

// A value that is not a Unicode scalar value, meaning a surrogate or anything above 0x10FFFF, is
// written as EF BF BD, the encoding of U+FFFD. 0xFFFF is a noncharacter but still a scalar value,
// so it keeps its own three bytes.
TEST(utf8_append, forms_and_non_characters)
{
    struct {
        char32_t code_point;
        std::string utf8;
    } cases[] = {
        {0, "\0"s},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((unsigned long)c.code_point);
        // Starting from "<" proves that the call appends and does not overwrite what the string
        // already holds.
        std::string out = "<";
        codec::utf8_append(&out, c.code_point);
        EXPECT_EQ(show_bytes(out), show_bytes("<" + c.utf8));
    }
}

// Every Unicode scalar value encodes to a form the decoder reads back as
// itself, consuming exactly that form.
TEST(utf8_append, every_scalar_value_decodes_to_itself)
{
    // The count stops the sweep after ten failures, so that a broken encoder does not report over
    // a million of them.
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        // Surrogates are skipped because utf8_append turns them into U+FFFD, which cannot decode
        // back to the value that went in.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string utf8;
        codec::utf8_append(&utf8, c);
        size_t at = 0;
        char32_t back = junk;
        // The size check catches an encoding that has stray bytes after a correct character, which
        // comparing the code point alone would let through.
        if (!codec::utf8_decode(utf8, &at, &back) || back != c || at != utf8.size()) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << (unsigned long)c << ": " << show_bytes(utf8);
        }
    }
}

TEST(windows1252, table_both_ways)
{
    struct {
        int byte;
        char32_t code_point; // 0: undefined
    } cases[] = {
        {0x00, 0x00},   {0x41, 0x41},   {0x7F, 0x7F},   {0x80, 0x20AC}, {0x81, 0},
        {0x82, 0x201A}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0},      {0x8E, 0x017D},
        {0x8F, 0},      {0x90, 0},      {0x91, 0x2018}, {0x92, 0x2019}, {0x99, 0x2122},
        {0x9C, 0x0153}, {0x9D, 0},      {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0xA0},
        {0xB9, 0xB9},   {0xE9, 0xE9},   {0xFF, 0xFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byte);
        char32_t code_point = junk;
        // Zero in the table means undefined, but it is also the real character of byte 0x00, so
        // that row needs its own exemption: {0x00, 0x00} counts as defined, {0x81, 0} does not.
        const bool defined = c.code_point != 0 || c.byte == 0;
        EXPECT_EQ(codec::windows1252_character((unsigned char)c.byte, &code_point), defined);
        EXPECT_EQ((unsigned long)code_point, (unsigned long)(defined ? c.code_point : junk));
        unsigned char byte = 0x5A;
        if (defined) {
            EXPECT_TRUE(codec::windows1252_byte(c.code_point, &byte));
            EXPECT_EQ(byte, c.byte);
        }
        // The character of the byte's own number has it only outside 0x80 to
        // 0x9F: the C1 controls have no byte.
        EXPECT_EQ(codec::windows1252_byte((char32_t)c.byte, &byte), c.byte < 0x80 || c.byte > 0x9F);
    }
    // Characters without a byte, each leaving the output as it was.
    for (char32_t none : {0x80u, 0x9Fu, 0x100u, 0x2015u, 0xFFFDu, 0x10FFFFu, 0x110000u}) {
        SCOPED_TRACE((unsigned long)none);
        unsigned char byte = 0x5A;
        EXPECT_FALSE(codec::windows1252_byte(none, &byte));
        EXPECT_EQ(byte, 0x5A);
    }
    int defined = 0;
    // This sweep covers the bytes that the table above does not list. Reading each character back
    // to the byte it came from also shows that no two bytes share a character.
    for (int b = 0; b < 256; b++) {
        char32_t code_point;
        unsigned char back;
        if (codec::windows1252_character((unsigned char)b, &code_point)) {
            defined++;
            EXPECT_TRUE(codec::windows1252_byte(code_point, &back) && back == b) << "byte " << b;
        }
    }
    // 256 less the five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
    EXPECT_EQ(defined, 251);
}

TEST(windows1252, texts_under_each_rule)
{
    // The two rules may differ for undefined bytes alone. Byte 0x81 becomes C2 81, the control
    // U+0081, under the first and EF BF BD under the second; the other rows expect the same text
    // twice.
    struct {
        const char *name;
        std::string text, as_c1_control, as_replacement;
    } cases[] = {
        {"ascii_and_nul", "Alma\0nac"s, "Alma\0nac"s, "Alma\0nac"s},
        {"latin1", "Caf\xE9 \xC9l\xFF", "Caf\xC3\xA9 \xC3\x89l\xC3\xBF",
         "Caf\xC3\xA9 \xC3\x89l\xC3\xBF"},
        {"high_table", "\x80\x92\x9F", "\xE2\x82\xAC\xE2\x80\x99\xC5\xB8",
         "\xE2\x82\xAC\xE2\x80\x99\xC5\xB8"},
        {"undefined", "a\x81\x8D\x8F\x90\x9D", "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show_bytes(codec::windows1252_to_utf8(c.text, codec::undefined_as_c1_control)),
                  show_bytes(c.as_c1_control));
        EXPECT_EQ(show_bytes(codec::windows1252_to_utf8(c.text, codec::undefined_as_replacement)),
                  show_bytes(c.as_replacement));
    }
}

// The strict way to Windows-1252: a text converts whole or the call fails,
// with what came before the failing character in the output.
TEST(windows1252, from_utf8_converts_whole_or_fails)
{
    // The c1_control row shows that undefined_as_c1_control is no round trip: it turns byte 0x81
    // into C2 81, and this direction refuses that character because it has no byte.
    struct {
        const char *name;
        std::string utf8;
        bool ok;
        std::string out;
    } cases[] = {
        {"ascii_and_nul", "Alma\0nac"s, true, "Alma\0nac"s},
        {"latin1_and_high_table", "Caf\xC3\xA9 \xE2\x82\xAC\xC5\xB8", true, "Caf\xE9 \x80\x9F"},
        {"right_quote_is_0x92", "Don\xE2\x80\x99t", true, "Don\x92t"},
        {"c1_control", "ab\xC2\x81z", false, "ab"},
        {"cjk", "x\xE4\xB8\xAD", false, "x"},
        {"replacement_character", "\xEF\xBF\xBD", false, ""},
        {"malformed", "Caf\xE9", false, "Caf"},
        {"cut", "Caf\xC3", false, "Caf"},
        {"empty", "", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with other text so that the empty row can show it is replaced: a call
        // that appended, or returned early without clearing, would leave "junk" behind.
        std::string out = "junk";
        EXPECT_EQ(codec::utf8_to_windows1252(c.utf8, &out), c.ok);
        EXPECT_EQ(show_bytes(out), show_bytes(c.out));
    }
}

// The folding way to Windows-1252: a letter the code page has is kept as
// its byte, one it lacks is spelled without its marks in its own case, and
// a character no fold spells fails the call as the strict way does.
TEST(windows1252, folded_from_utf8_keeps_what_the_code_page_has)
{
    // A fold drops no more than the code page forces it to: Ǿ loses its acute but stays Ø, byte
    // 0xD8, and does not become O. One letter may also need two bytes, as ẞ gives "SS", so the
    // output can have more bytes than the input has characters.
    struct {
        const char *name;
        const char *utf8;
        bool ok;
        std::string out;
    } cases[] = {
        {"polish", "Łąki Śląsk", true, "Laki Slask"},
        {"serbian_stroke", "Đorđe", true, "Dorde"},
        {"maltese_stroke", "Ħamrun", true, "Hamrun"},
        {"dotless_i", "Iı", true, "Ii"},
        {"t_with_stroke", "Ŧ", true, "T"},
        {"code_page_letters_kept", "Ø é Š Œ", true, "\xD8 \xE9 \x8A \x8C"},
        {"two_byte_spellings", "ǅ Ŀ ẞ", true, "Dz L\xB7 SS"},
        {"fold_to_a_code_page_letter", "Ǿ", true, "\xD8"},
        {"vietnamese", "Việt", true, "Viet"},
        {"cyrillic_after_a_fold", "ŁЁ", false, "L"},
        {"greek", "Ω", false, ""},
        {"cjk", "x中", false, "x"},
        {"eng_has_no_fold", "ŋ", false, ""},
        {"c1_control", "\xC2\x81", false, ""},
        {"malformed", "Ł\xE9", false, "L"},
        {"empty", "", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "junk";
        EXPECT_EQ(codec::utf8_to_windows1252_folded(c.utf8, &out), c.ok);
        EXPECT_EQ(show_bytes(out), show_bytes(c.out));
    }
}

// The table's edges: the first and last rows of each range it covers, the
// letters without a fold at their ends, and what lies just outside.
TEST(windows1252, folded_letter_at_the_table_edges)
{
    // A nullptr has two meanings that the caller cannot tell apart here: the code page has the
    // letter already, as with 0x0160, which is byte 0x8A, or no spelling exists, as with 0x024F.
    // The code page's own table has to be consulted first.
    struct {
        char32_t code_point;
        const char *spelling; // nullptr: no fold
    } cases[] = {
        {0x0000, nullptr}, {'A', nullptr},    {0x00E9, nullptr}, {0x00FF, nullptr},
        {0x0100, "A"},     {0x0160, nullptr}, {0x0233, "y"},     {0x024F, nullptr},
        {0x0250, nullptr}, {0x1DFF, nullptr}, {0x1E00, "A"},     {0x1EF9, "y"},
        {0x1EFF, nullptr}, {0x1F00, nullptr}, {0xFFFD, nullptr}, {0x10FFFF, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << (unsigned)c.code_point);
        const char *got = codec::windows1252_folded_letter(c.code_point);
        // Null is turned into "(none)" before comparing, since a std::string cannot be built from
        // a null pointer; using strings also compares the spellings and not their addresses.
        EXPECT_EQ(got ? std::string(got) : "(none)", c.spelling ? c.spelling : "(none)");
    }
}

// Each rule's spelling of the same bytes; every one reads back.
TEST(byte_escape, each_rule_and_its_reading)
{
    // The s suffix applies to both joined literals, so the zero byte and the 'z' after it are part
    // of the string.
    const std::string all_kinds = "a\\b\"c\r\n\t\x01\x1F\x7F\xE9\xFF"
                                  "\0z"s;
    // The backslash is escaped under each of these rules, as \x5C or doubled, because the reader
    // takes a bare one for the start of an escape. The quote becomes \x22 even where names are in
    // use, since the reader does not accept a backslash followed by a quote.
    struct {
        const char *name;
        unsigned rule;
        std::string escaped;
    } cases[] = {
        {"hex_only", codec::escape_hex_only,
         "a\\x5Cb\"c\\x0D\\x0A\\x09\\x01\\x1F\\x7F\xE9\xFF\\x00z"},
        {"by_name", codec::escape_by_name, "a\\\\b\"c\\r\\n\\t\\x01\\x1F\\x7F\xE9\xFF\\x00z"},
        {"high_bytes_and_quote", codec::escape_high_bytes | codec::escape_quote,
         "a\\x5Cb\\x22c\\x0D\\x0A\\x09\\x01\\x1F\\x7F\\xE9\\xFF\\x00z"},
        {"everything", codec::escape_by_name | codec::escape_high_bytes | codec::escape_quote,
         "a\\\\b\\x22c\\r\\n\\t\\x01\\x1F\\x7F\\xE9\\xFF\\x00z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show_bytes(codec::escape_bytes(all_kinds, c.rule)), show_bytes(c.escaped));
        std::string appended = "<";
        codec::append_escaped_bytes(&appended, all_kinds, c.rule);
        EXPECT_EQ(show_bytes(appended), show_bytes("<" + c.escaped));
        std::string decoded = "junk";
        EXPECT_TRUE(codec::unescape_bytes(c.escaped, &decoded));
        EXPECT_EQ(show_bytes(decoded), show_bytes(all_kinds));
    }
    // Every byte, under every rule.
    std::string every_byte;
    for (int b = 0; b < 256; b++)
        every_byte += (char)b;
    // The numbers 0 to 7 are the combinations of the lowest three bits. The reader is not told the
    // rule, so it has to understand the spellings of them all.
    for (unsigned rule = 0; rule < 8; rule++) {
        SCOPED_TRACE(rule);
        std::string decoded;
        EXPECT_TRUE(codec::unescape_bytes(codec::escape_bytes(every_byte, rule), &decoded));
        EXPECT_TRUE(same_bytes(decoded, every_byte));
    }
}

TEST(byte_escape, strict_reading)
{
    // Escapes are consumed from left to right. In the row that reads \\x41, the two backslashes
    // yield one and x41 follows as plain text, so the result is not "A". Hex digits may have
    // either case, but the x must be small and exactly two digits are taken.
    struct {
        const char *text;
        bool ok;
        std::string decoded;
    } cases[] = {
        {"", true, ""},
        {"plain \xE9", true, "plain \xE9"},
        {"\\xe9\\xE9\\x0a", true, "\xE9\xE9\n"},
        {"\\x00", true, "\0"s},
        {"\\\\x41", true, "\\x41"},
        {"\\", false, ""},
        {"ab\\", false, ""},
        {"\\q", false, ""},
        {"\\\"", false, ""},
        {"\\X41", false, ""},
        {"\\x", false, ""},
        {"\\x4", false, ""},
        {"\\xG1", false, ""},
        {"\\x4G", false, ""},
        {"\\x\\x41", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show_bytes(c.text));
        std::string decoded = "junk";
        EXPECT_EQ(codec::unescape_bytes(c.text, &decoded), c.ok);
        // After a refusal the output is not compared, so this test promises nothing about what a
        // failed call leaves there.
        if (c.ok) {
            EXPECT_EQ(show_bytes(decoded), show_bytes(c.decoded));
        }
    }
}

TEST(json_string, spelling)
{
    struct {
        const char *name;
        std::string utf8;
        std::string json;
    } cases[] = {
        {"empty", "", "\"\""},
        {"plain", "Salt Road", "\"Salt Road\""},
        {"quote_and_backslash", "say \"C:\\\"", "\"say \\\"C:\\\\\\\"\""},
        {"lf_and_tab_by_name", "a\nb\tc", "\"a\\nb\\tc\""},
        {"other_controls_lower_hex", "\0\r\x1F\x7F"s, "\"\\u0000\\u000d\\u001f\\u007f\""},
        {"utf8_copied", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"Caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
        {"c1_control_copied", "\xC2\x81", "\"\xC2\x81\""},
        {"replacement_copied", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"bad_byte", "Caf\xE9!", "\"Caf\xEF\xBF\xBD!\""},
        {"cut_sequence", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"bad_lead_then_valid", "\xF0\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = codec::json_string(c.utf8);
        EXPECT_EQ(show_bytes(json), show_bytes(c.json));
        // The result has to be valid UTF-8 even for the rows whose input is not.
        EXPECT_TRUE(codec::is_valid_utf8(json));
    }
}

} // namespace
