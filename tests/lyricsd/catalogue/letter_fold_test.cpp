// The codec's generated table of folded letters (codec/letter_fold_table.h)
// against the two foldings it must agree with: utf8proc's mark stripping
// (compatibility decomposition, combining marks dropped), which gives every
// row but those of the letters without a decomposition, and lyricsd's folded
// search keys, so that a name the host sends folded finds the song the
// catalogue files under the real one. Native only: the host's build cannot
// link utf8proc, which is why the table is generated and committed.
#include "catalogue/search_keys.h"
#include "letter_fold.h"
#include "utf8.h"
#include "windows1252.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utf8proc.h>
#include <vector>

namespace {

// The Latin blocks the table covers: Latin Extended-A and -B, Latin
// Extended Additional.
struct block {
    char32_t first, last;
};
constexpr block folded_blocks[] = {{0x0100, 0x024F}, {0x1E00, 0x1EFF}};

// The letters mark stripping cannot spell in Windows-1252 that lyricsd's
// search keys fold to letters of the code page all the same, and their rows:
// Đ đ Ħ ħ ı Ł ł Ŧ ŧ have no decomposition, ŉ decomposes to U+02BC (which
// lyricsd lumps to an apostrophe) and "n", Ƒ folds to the small ƒ, the only
// case the code page has, and ẞ to "SS". Every one keeps its case but Ƒ.
struct explicit_row {
    char32_t letter;
    const char *spelling;
};
constexpr explicit_row explicit_rows[] = {
    {0x0110, "D"}, {0x0111, "d"},  {0x0126, "H"}, {0x0127, "h"}, {0x0131, "i"},    {0x0141, "L"},
    {0x0142, "l"}, {0x0149, "'n"}, {0x0166, "T"}, {0x0167, "t"}, {0x0191, "\x83"}, {0x1E9E, "SS"},
};

std::string utf8_of(char32_t c)
{
    std::string text;
    codec::utf8_append(&text, c);
    return text;
}

// utf8proc's mark stripping of one character.
std::string stripped(char32_t c)
{
    const std::string text = utf8_of(c);
    utf8proc_uint8_t *mapped = nullptr;
    const auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STRIPMARK);
    utf8proc_ssize_t size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
    std::string result = size < 0 ? text
                                  : std::string(reinterpret_cast<const char *>(mapped),
                                                static_cast<std::size_t>(size));
    std::free(mapped);
    return result;
}

bool in_folded_blocks(char32_t c)
{
    return std::any_of(std::begin(folded_blocks), std::end(folded_blocks),
                       [c](const block &b) { return c >= b.first && c <= b.last; });
}

bool has_windows1252_byte(char32_t c)
{
    unsigned char byte;
    return codec::windows1252_byte(c, &byte);
}

std::string show_code_point(char32_t c)
{
    char text[16];
    snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Every letter of the blocks that the code page lacks: where mark stripping
// spells it in Windows-1252 the table holds that spelling; elsewhere the
// table folds it exactly where lyricsd folds it to letters of the code
// page, and those rows are explicit_rows.
TEST(LetterFold, EveryRowIsMarkStrippingOrAnExplicitRow)
{
    std::vector<std::string> explicit_found, explicit_expected;
    for (const explicit_row &row : explicit_rows)
        explicit_expected.push_back(show_code_point(row.letter) + " " + show_bytes(row.spelling));
    for (const block &b : folded_blocks) {
        for (char32_t c = b.first; c <= b.last; ++c) {
            if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CN ||
                has_windows1252_byte(c))
                continue;
            SCOPED_TRACE(show_code_point(c) + " " + utf8_of(c));
            const char *got = codec::windows1252_folded_letter(c);
            const std::string without_marks = stripped(c);
            std::string spelled;
            if (without_marks != utf8_of(c) &&
                codec::utf8_to_windows1252(without_marks, &spelled)) {
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(show_bytes(got), show_bytes(spelled));
                continue;
            }
            std::string lyricsd_spelled;
            EXPECT_EQ(got != nullptr, codec::utf8_to_windows1252(lyricsd::folded_key(utf8_of(c)),
                                                                 &lyricsd_spelled));
            if (got)
                explicit_found.push_back(show_code_point(c) + " " + show_bytes(got));
        }
    }
    EXPECT_EQ(explicit_found, explicit_expected);
}

// A name sent folded has the folded search key of the name itself, so
// lyricsd's search finds "Łąki" when the module asks for "Laki".
TEST(LetterFold, EveryRowHasTheLettersSearchKey)
{
    int rows = 0;
    for (const block &b : folded_blocks) {
        for (char32_t c = b.first; c <= b.last; ++c) {
            const char *got = codec::windows1252_folded_letter(c);
            if (!got)
                continue;
            ++rows;
            SCOPED_TRACE(show_code_point(c) + " " + utf8_of(c));
            const std::string sent =
                codec::windows1252_to_utf8(got, codec::undefined_as_replacement);
            EXPECT_EQ(show_bytes(lyricsd::folded_key(sent)),
                      show_bytes(lyricsd::folded_key(utf8_of(c))));
            EXPECT_EQ(show_bytes(lyricsd::folded_key("x" + sent + "y")),
                      show_bytes(lyricsd::folded_key("x" + utf8_of(c) + "y")))
                << "inside a word";
        }
    }
    EXPECT_GT(rows, 400);
}

// Nothing outside the blocks is folded, and nothing the code page has.
TEST(LetterFold, NoRowOutsideTheBlocksOrForACodePageLetter)
{
    int stray = 0;
    for (char32_t c = 0; c <= 0x10FFFF && stray < 10; ++c) {
        if ((in_folded_blocks(c) && !has_windows1252_byte(c)) ||
            !codec::windows1252_folded_letter(c))
            continue;
        ++stray;
        ADD_FAILURE() << show_code_point(c) << " has a row";
    }
}

} // namespace
