// Decides whether a catalogue song answers a search: case folding (accented
// letters included), trimming and word matching. Separate from the catalogue
// so the rules can be tested without a database and changed in one place.
#include "matching.h"

#include "charset.h"

#include <algorithm>

namespace lyricsd {

namespace {

char32_t fold_code_point(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) // Latin-1 capitals; 0xD7 is the multiplication sign
        return c + 0x20;
    if (c == 0x178) // Ÿ, whose small form lies in Latin-1
        return 0xFF;
    // Latin Extended-A pairs capital and small letters side by side; which of
    // the two is the capital flips after the two letters without a pair (ĸ, ŉ).
    // U+0130 and U+0131 (dotted and dotless I) are not a pair and stay.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c % 2 == 1) ? c + 1 : c;
    return c;
}

bool is_space(char c)
{
    // Only these two bytes part words; a line feed or a non-breaking space stays inside the word.
    return c == ' ' || c == '\t';
}

bool is_edge_punctuation(char c)
{
    // Apostrophes and hyphens are not in the set and stay. The set is ASCII, and no byte of a
    // multi-byte UTF-8 character is, so stripping cannot cut a character in half.
    return std::string_view(",.;:!?\"()").find(c) != std::string_view::npos;
}

} // namespace

std::string fold_case(std::string_view utf8)
{
    std::string folded;
    folded.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        std::size_t start = pos;
        char32_t c = next_code_point(utf8, pos);
        char32_t lower = fold_code_point(c);
        if (lower == c)
            folded.append(utf8.substr(start, pos - start)); // keeps invalid bytes as they were
        else
            append_utf8(folded, lower);
    }
    return folded;
}

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string search_form(std::string_view text)
{
    return fold_case(trim_spaces(text));
}

std::vector<std::string_view> split_words(std::string_view text)
{
    // The words are views into text, so the caller must keep its characters alive while using
    // them.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        std::string_view word = text.substr(pos, end - pos);
        // Strips the edges only: "(live)," gives "live", "a,b" stays one word, and "..." becomes
        // empty and is dropped.
        while (!word.empty() && is_edge_punctuation(word.front()))
            word.remove_prefix(1);
        while (!word.empty() && is_edge_punctuation(word.back()))
            word.remove_suffix(1);
        if (!word.empty())
            words.push_back(word);
        pos = end;
    }
    return words;
}

bool field_matches(std::string_view field, std::string_view value, bool exact)
{
    std::string folded_value = search_form(value);
    if (folded_value.empty())
        return true;
    std::string folded_field = search_form(field);
    if (exact)
        return folded_field == folded_value;
    std::vector<std::string_view> field_words = split_words(folded_field);
    for (std::string_view word : split_words(folded_value))
        if (std::find(field_words.begin(), field_words.end(), word) == field_words.end())
            return false;
    return true;
}

bool song_matches(std::string_view artist, std::string_view album, std::string_view title,
                  const search_query &query)
{
    return field_matches(artist, query.artist, query.exact) &&
           field_matches(album, query.album, query.exact) &&
           field_matches(title, query.song, query.exact);
}

} // namespace lyricsd
