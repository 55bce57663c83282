// Query decoding and the Windows-1252 conversions in both directions.
#include "letter_fold.h"
#include "serve/pages.h"
#include "serve/query.h"
#include "show_bytes.h"
#include "utf8.h"
#include "windows1252.h"

#include <gtest/gtest.h>

#include <iconv.h>

using namespace lyricsd;

namespace {

// Windows-1252 as lyricsd reads it from queries and lyrics files.
std::string cp1252_to_utf8(const std::string &bytes)
{
    // The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in Windows-1252; with this
    // option each becomes U+FFFD instead of failing the conversion.
    return codec::windows1252_to_utf8(bytes, codec::undefined_as_replacement);
}

TEST(QueryDecoding, PlusAndPercent)
{
    struct row {
        const char *text;
        bool ok;
        // A std::string rather than a char pointer, so that the "%00" row can hold its one NUL
        // byte. In rows with ok false it is not compared.
        std::string decoded;
    };
    // A literal plus is a space, so "C++" decodes to "C" and two spaces, while "C%2B%2B" keeps its
    // pluses. Decoding stops at bytes: %E9 stays 0xE9, with no charset conversion yet. A percent
    // sign needs two hex digits after it, so "%%41" fails at its first percent sign.
    const row rows[] = {
        {"Rock+%26+Roll", true, "Rock & Roll"},
        {"C%2B%2B", true, "C++"},
        {"C++", true, "C  "},
        {"100%25", true, "100%"},
        {"%41%62%6a%6A", true, "Abjj"},
        {"Caf%E9+Noir", true, "Caf\xE9 Noir"},
        {"a%0D%0Ab", true, "a\r\nb"},
        {"%00", true, std::string(1, '\0')},
        {"%23x", true, "#x"},
        {"", true, ""},
        {"%", false, ""},
        {"a%4", false, ""},
        {"%G1", false, ""},
        {"%1G", false, ""},
        {"%%41", false, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        auto decoded = decode_query_component(r.text);
        ASSERT_EQ(decoded.has_value(), r.ok);
        if (decoded) {
            EXPECT_EQ(show_bytes(*decoded), show_bytes(r.decoded));
        }
    }
}

TEST(QueryDecoding, PairsInOrderFirstWins)
{
    // The text must be split at "&" before it is decoded, or the %26 in the artist would cut the
    // value in two.
    auto pairs = parse_query("exact=on&artist=Rock+%26+Roll&album=&song=C%2B%2B&&flag&song=second");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(query_value(*pairs, "exact"), "on");
    EXPECT_EQ(query_value(*pairs, "artist"), "Rock & Roll");
    EXPECT_EQ(query_value(*pairs, "album"), "");
    EXPECT_EQ(query_value(*pairs, "song"), "C++");
    // A name without "=" has an empty value, which query_value does not tell apart from a missing
    // name.
    EXPECT_EQ(query_value(*pairs, "flag"), "");
    EXPECT_EQ(query_value(*pairs, "missing"), "");
    // Six pairs: exact, artist, album, song, flag and the second song. The empty piece between the
    // two "&" is dropped, but the repeated song is kept, and query_value picks the first.
    EXPECT_EQ(pairs->size(), 6u);

    // One bad escape rejects the whole query, whether it stands in a value or, as in the next
    // line, in a name.
    EXPECT_FALSE(parse_query("s=%zz"));
    EXPECT_FALSE(parse_query("a=1&b%=2"));
}

TEST(Charset, Windows1252ToUtf8)
{
    struct row {
        std::string bytes;
        std::string utf8;
    };
    // The literal with 0x81 is split before "b" because a hex escape takes in as many hex digits
    // as follow it, and "b" is one.
    const row rows[] = {
        {"plain ASCII", "plain ASCII"},
        {"Caf\xE9 Noir", "Café Noir"},
        {"\xC9l", "Él"},
        {"\x80", "€"},
        {"\x92", "’"}, // Windows-1252's own right quote
        {"\xB9", "¹"}, // in a query 0xB9 is superscript one, not an apostrophe
        {"\x8A\x9A\x8C\x9C\x8E\x9E\x9F", "ŠšŒœŽžŸ"},
        {"\xFF", "ÿ"},
        {"a\x81"
         "b\x8D\x8F\x90\x9D",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.bytes));
        EXPECT_EQ(show_bytes(cp1252_to_utf8(r.bytes)), show_bytes(r.utf8));
    }
}

TEST(Charset, Utf8ToPageBytes)
{
    struct row {
        std::string utf8;
        std::string bytes;
    };
    const row rows[] = {
        {"Café Noir", "Caf\xE9 Noir"},
        {"Don’t", "Don\xB9t"},
        {"’’a’", "\xB9\xB9"
                 "a\xB9"},
        {"‘quoted’", "\x91quoted\xB9"},
        {"€ Œ Ÿ", "\x80 \x8C \x9F"},
        {"日本", "??"},
        {"Ω’x", "?\xB9x"},
        // Letters the code page lacks, spelled as the host sends them.
        {"Łąki", "Laki"},
        {"Đorđe Ħamrun Iı Ŧ", "Dorde Hamrun Ii T"},
        {"Łódź", "L\xF3"
                 "dz"},
        {"ǅ ẞ Ŀ", "Dz SS L\xB7"},
        {"Белые Ночи", "????? ????"},
        {"bad \xFF byte", "bad ? byte"},
        {"cut \xE2\x80", "cut ??"},
        {"\xEF\xBF\xBD", "?"},
        {"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.utf8));
        EXPECT_EQ(show_bytes(utf8_to_page_bytes(r.utf8)), show_bytes(r.bytes));
    }
}

// The conversion tables against the C library's own Windows-1252 converter,
// character by character over all of Unicode and byte by byte the other way.
// The page's own conventions are the exceptions: 0xB9 for U+2019, and the
// folded spellings of the Latin letters the code page lacks, which iconv
// writes as "?".
TEST(Charset, TablesAgreeWithIconv)
{
    // iconv_open takes the target charset first and the source second.
    iconv_t to_page = iconv_open("WINDOWS-1252", "UTF-8");
    iconv_t to_utf8 = iconv_open("UTF-8", "WINDOWS-1252");
    ASSERT_NE(to_page, reinterpret_cast<iconv_t>(-1)); // NOLINT(performance-no-int-to-ptr)
    ASSERT_NE(to_utf8, reinterpret_cast<iconv_t>(-1)); // NOLINT(performance-no-int-to-ptr)
    // Converts one character and returns true only when iconv reports no error and has used all of
    // the input. On failure out may hold partial output, so both callers then overwrite it.
    auto convert = [](iconv_t cd, const std::string &in, std::string &out) {
        // Eight bytes are enough for one character in either direction, since UTF-8 needs at most
        // four. The input must stay within that, because in_left is taken from its full size. The
        // copy is there because iconv wants a pointer to non-const char.
        char in_copy[8] = {};
        char buffer[8] = {};
        in.copy(in_copy, sizeof in_copy);
        char *in_ptr = in_copy;
        char *out_ptr = buffer;
        std::size_t in_left = in.size();
        std::size_t out_left = sizeof buffer;
        // Puts the descriptor back in its initial state, as it is reused for every character, also
        // after a failed one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1);
        out.assign(buffer, sizeof buffer - out_left);
        return ok && in_left == 0;
    };
    // Ends the scan after ten differing characters, so that a broken table does not flood the
    // output with up to a million failures.
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so there is nothing to
        // compare.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string utf8;
        codec::utf8_append(&utf8, c);
        std::string expected;
        const char *folded = codec::windows1252_folded_letter(c);
        // Must come before the iconv branch, which would succeed with 0x92 for this character. For
        // "Ł" iconv fails and the folding "L" is expected; for "日" there is no folding, so "?" is.
        // When iconv succeeds, expected already holds its byte, and a folding for the same
        // character is reported as a failure.
        if (c == 0x2019)
            expected = "\xB9";
        else if (!convert(to_page, utf8, expected))
            expected = folded ? folded : "?";
        else if (folded)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                          << " is folded, but iconv has its byte";
        std::string got = utf8_to_page_bytes(utf8);
        if (got != expected) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": got "
                          << show_bytes(got) << ", iconv " << show_bytes(expected);
        }
    }
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        std::string expected;
        // iconv rejects the undefined bytes, where the decoder under test must give U+FFFD.
        if (!convert(to_utf8, byte, expected))
            expected = "\xEF\xBF\xBD";
        EXPECT_EQ(show_bytes(cp1252_to_utf8(byte)), show_bytes(expected)) << "byte " << b;
    }
    iconv_close(to_page);
    iconv_close(to_utf8);
}

TEST(Charset, Utf8Validity)
{
    struct row {
        std::string text;
        bool valid;
    };
    // U+FFFD is itself valid text, and F0 9F 8E B5 is U+1F3B5, a four-byte character. The invalid
    // rows are overlong forms of "/" (C0 AF and E0 80 AF), the surrogate U+D800, a sequence cut
    // short, a continuation byte on its own, and a lead byte that would go beyond U+10FFFF.
    const row rows[] = {
        {"Zoë & the Quiet", true}, {"\xEF\xBF\xBD", true},  {"\xF0\x9F\x8E\xB5", true},
        {"\xC0\xAF", false},       {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},
        {"\xE2\x80", false},       {"\x80", false},         {"\xF5\x80\x80\x80", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.text));
        EXPECT_EQ(codec::is_valid_utf8(r.text), r.valid);
    }
}

} // namespace
