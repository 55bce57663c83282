// Decides whether a catalogue song answers a search: case folding (accented
// letters included), trimming and word matching. Separate from the catalogue
// so the rules can be tested without a database and changed in one place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lyricsd {

// A search as the client asked it, values already converted to UTF-8.
struct search_query {
    std::string artist;
    std::string album;
    std::string song;
    bool exact = true; // "exact=on": whole-field match; otherwise word match
};

// Lower-cases UTF-8 text: ASCII, Latin-1 (so "É" becomes "é") and Latin
// Extended-A (Windows-1252's "Š", "Œ", "Ž" and also "Ÿ"), the letters a
// Windows-1252 query can hold. Other characters, and invalid bytes, stay.
std::string fold_case(std::string_view utf8);

// text without leading and trailing spaces and tabs.
std::string_view trim_spaces(std::string_view text);

// The form in which a field or a search value is compared: trimmed, then
// case-folded. The catalogue stores each field in this form for its indexes.
std::string search_form(std::string_view text);

// The words of text: runs of characters between spaces or tabs, with leading
// and trailing punctuation (,.;:!?"()) removed; empty words are dropped.
std::vector<std::string_view> split_words(std::string_view text);

// Whether field matches value. Both are trimmed and case-folded; an empty value
// matches any field. exact: the two are equal. Otherwise every word of the
// value is a word of the field.
bool field_matches(std::string_view field, std::string_view value, bool exact);

// Whether the song with these fields answers the query (all three fields match).
bool song_matches(std::string_view artist, std::string_view album, std::string_view title,
                  const search_query &query);

} // namespace lyricsd
