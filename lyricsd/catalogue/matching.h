// Decides whether a catalogue song answers a search and how closely: the exact
// search compares the fields' search keys stage by stage, the word search the
// words of their folded keys. Separate from the catalogue so the rules can be
// tested without a database and changed in one place.
#pragma once

#include "catalogue/search_keys.h"

#include <optional>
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

// The search keys of a song's three fields, or of a query's three values.
struct song_keys {
    text_keys artist;
    text_keys album;
    text_keys title;
};

song_keys song_search_keys(std::string_view artist, std::string_view album, std::string_view title);
song_keys query_search_keys(const search_query &query);

// How an exact search's answer ranks: the first stage at which every given
// value matches its field, then how many fields needed more than the strict
// key, then how many needed the loose one, then how many of those also needed
// the folding (so "Señor (Live)" finds "Señor" before "Senor"). Fewer is closer.
struct song_rank {
    match_stage stage = match_stage::strict;
    int loosened_fields = 0;
    int loose_fields = 0;
    int folded_loose_fields = 0;
};

// Whether a rank is closer than another within one stage.
bool closer(const song_rank &a, const song_rank &b);

// The rank of the song with keys song for the exact search with keys query,
// or nothing when some value matches its field at no stage. A value whose
// strict key is empty (empty or only spaces) matches any field at once.
std::optional<song_rank> rank_song(const song_keys &song, const song_keys &query);

// The words of text: runs of characters between spaces or tabs, with leading
// and trailing punctuation (,.;:!?"()) removed; empty words are dropped.
std::vector<std::string_view> split_words(std::string_view text);

// Whether every word of value is a word of field (both folded keys); a value
// without words matches any field.
bool has_words(std::string_view field, std::string_view value);

// Whether the song answers the word search with keys query: every field has
// the words of its value's folded key.
bool song_has_words(const song_keys &song, const song_keys &query);

} // namespace lyricsd
