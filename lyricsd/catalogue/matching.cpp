// Decides whether a catalogue song answers a search and how closely: the exact
// search compares the fields' search keys stage by stage, the word search the
// words of their folded keys. Separate from the catalogue so the rules can be
// tested without a database and changed in one place.
#include "catalogue/matching.h"

#include <algorithm>
#include <tuple>

namespace lyricsd {

namespace {

// Split_words cuts on these two alone, and the word index's tokenizer calls split_words, so a
// change here also changes which words get indexed.
bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

bool is_edge_punctuation(char c)
{
    // All of these are ASCII, so a byte inside a multi-byte UTF-8 character never matches and
    // trimming cannot cut a character in half.
    return std::string_view(",.;:!?\"()").find(c) != std::string_view::npos;
}

// The first stage at which value matches field, or -1 for none.
int field_stage(const text_keys &field, const text_keys &value)
{
    // A value not given counts as a strict match, so it adds nothing to the rank.
    if (value.strict.empty())
        return 0;
    for (int stage = 0; stage < stage_count; ++stage)
        if (field.at(static_cast<match_stage>(stage)) == value.at(static_cast<match_stage>(stage)))
            return stage;
    return -1;
}

} // namespace

song_keys song_search_keys(std::string_view artist, std::string_view album, std::string_view title)
{
    return {search_keys(artist, text_field::artist), search_keys(album, text_field::album),
            search_keys(title, text_field::title)};
}

song_keys query_search_keys(const search_query &query)
{
    return song_search_keys(query.artist, query.album, query.song);
}

bool closer(const song_rank &a, const song_rank &b)
{
    // Compared in order, a later count deciding only when the earlier ones tie: counts 1, 1, 1 are
    // closer than 2, 0, 0.
    return std::tie(a.loosened_fields, a.loose_fields, a.folded_loose_fields) <
           std::tie(b.loosened_fields, b.loose_fields, b.folded_loose_fields);
}

std::optional<song_rank> rank_song(const song_keys &song, const song_keys &query)
{
    song_rank rank;
    int worst = 0;
    struct field_pair {
        const text_keys *field;
        const text_keys *value;
        text_field kind;
    };
    for (const field_pair &pair : {field_pair{&song.artist, &query.artist, text_field::artist},
                                   field_pair{&song.album, &query.album, text_field::album},
                                   field_pair{&song.title, &query.title, text_field::title}}) {
        int stage = field_stage(*pair.field, *pair.value);
        if (stage < 0)
            return std::nullopt;
        // The song's stage is that of its worst field: stages 0, 0 and 2 make the song a loose
        // match.
        worst = std::max(worst, stage);
        rank.loosened_fields += stage > 0;
        if (stage == static_cast<int>(match_stage::loose)) {
            ++rank.loose_fields;
            // Loosening the strict keys drops notes but keeps accents. For the value "Señor
            // (Live)" both sides give "señor" against the field "Señor" and add 0, while "Senor"
            // gives "senor" and adds 1.
            rank.folded_loose_fields +=
                loosen(pair.field->strict, pair.kind) != loosen(pair.value->strict, pair.kind);
        }
    }
    rank.stage = static_cast<match_stage>(worst);
    return rank;
}

std::vector<std::string_view> split_words(std::string_view text)
{
    // The words are views into text, which must outlive them; the tokenizer also computes byte
    // offsets from their pointers.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        std::string_view word = text.substr(pos, end - pos);
        // Only the ends are trimmed: "(r.e.m.)" becomes "r.e.m", and "..." becomes empty and is
        // dropped.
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

bool has_words(std::string_view field, std::string_view value)
{
    std::vector<std::string_view> field_words = split_words(field);
    // Order and repeats do not count: "b a a" is found in "a b".
    for (std::string_view word : split_words(value))
        if (std::find(field_words.begin(), field_words.end(), word) == field_words.end())
            return false;
    return true;
}

bool song_has_words(const song_keys &song, const song_keys &query)
{
    return has_words(song.artist.folded, query.artist.folded) &&
           has_words(song.album.folded, query.album.folded) &&
           has_words(song.title.folded, query.title.folded);
}

} // namespace lyricsd
