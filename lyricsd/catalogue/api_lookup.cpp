// The catalogue's reads of whole songs for the LRCLIB-style API, those kept
// for the API only included: by exact search stage, by id and by words, and
// the order of the module's search among them. Apart from catalogue.cpp
// because the module's protocol reads these columns only in its lookup on
// other albums (other_album.cpp, which runs its statement here) and the API
// never reads the module's; the statements are the catalogue's, prepared
// once when it opens.
#include "catalogue/catalogue.h"

#include "catalogue/sql_rows.h"

#include <stdexcept>
#include <tuple>

namespace lyricsd {

namespace {

// A row of the API's statements (catalogue.cpp's api_columns, from column 0):
// the song, then its nine keys, a NULL key being the one of the stage before.
api_match read_api_match(sqlite3_stmt *statement)
{
    api_match match;
    song &found = match.found;
    found.id = sqlite3_column_int64(statement, 0);
    found.entry = {column_text(statement, 1), column_text(statement, 2), column_text(statement, 3),
                   column_text(statement, 4)};
    found.lyrics = column_text(statement, 5);
    found.synced = column_text(statement, 6);
    found.duration_ms = sqlite3_column_int64(statement, 7);
    found.instrumental = sqlite3_column_int(statement, 8) != 0;
    match.keys = read_song_keys(statement, 9);
    return match;
}

} // namespace

bool module_order(const api_match &a, const api_match &b)
{
    bool a_listed = !a.found.entry.key.empty(), b_listed = !b.found.entry.key.empty();
    if (a_listed != b_listed)
        return a_listed;
    if (closer(a.rank, b.rank) || closer(b.rank, a.rank))
        return closer(a.rank, b.rank);
    const song_entry &x = a.found.entry, &y = b.found.entry;
    return std::tie(x.artist, x.album, x.title, x.key, a.found.id) <
           std::tie(y.artist, y.album, y.title, y.key, b.found.id);
}

std::vector<api_match> catalogue::run_api_statement(sqlite3_stmt *statement,
                                                    const std::vector<std::string> &values,
                                                    std::size_t max_found)
{
    statement_reset reset{statement};
    for (std::size_t i = 0; i < values.size(); ++i)
        bind_text(statement, static_cast<int>(i + 1), values[i]);
    std::vector<api_match> found;
    while (found.size() < max_found) {
        int result = sqlite3_step(statement);
        if (result == SQLITE_DONE)
            break;
        if (result != SQLITE_ROW)
            fail();
        found.push_back(read_api_match(statement));
    }
    return found;
}

std::vector<api_match> catalogue::api_exact(const search_query &query, match_stage stage)
{
    song_keys wanted = query_search_keys(query);
    unsigned mask = (wanted.artist.strict.empty() ? 0u : 1u) |
                    (wanted.album.strict.empty() ? 0u : 2u) |
                    (wanted.title.strict.empty() ? 0u : 4u);
    if (mask == 0)
        return {}; // the API always names a song; no lookup lists them all
    std::vector<std::string> values;
    for (const text_keys *field : {&wanted.artist, &wanted.album, &wanted.title})
        if (!field->strict.empty())
            values.push_back(field->at(stage));
    std::vector<api_match> found = run_api_statement(
        api_stage_statements_[static_cast<int>(stage)][mask], values, static_cast<std::size_t>(-1));
    // The matcher has the last word, as in search(); a row that two of the
    // stage's lookups found is one answer.
    std::vector<api_match> checked;
    for (api_match &match : found) {
        std::optional<song_rank> rank = rank_song(match.keys, wanted);
        bool seen = false;
        for (const api_match &kept : checked)
            seen |= kept.found.id == match.found.id;
        if (rank && rank->stage == stage && !seen) {
            match.rank = *rank;
            checked.push_back(std::move(match));
        }
    }
    return checked;
}

std::optional<song> catalogue::api_song(std::int64_t id)
{
    statement_reset reset{api_id_statement_};
    sqlite3_bind_int64(api_id_statement_, 1, id);
    int result = sqlite3_step(api_id_statement_);
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        fail();
    return read_api_match(api_id_statement_).found;
}

std::vector<api_match> catalogue::api_words(const search_query &query, bool any_field,
                                            std::size_t max_found)
{
    song_keys wanted = query_search_keys(query);
    std::string match;
    if (any_field) {
        append_word_terms(match, nullptr, wanted.title.folded);
    } else {
        append_word_terms(match, "artist", wanted.artist.folded);
        append_word_terms(match, "album", wanted.album.folded);
        append_word_terms(match, "title", wanted.title.folded);
    }
    if (match.empty())
        return {}; // no words: the API lists nothing rather than everything
    std::vector<api_match> found = run_api_statement(api_words_statement_, {match}, max_found);
    std::vector<api_match> checked;
    for (api_match &song : found) {
        bool words = any_field ? has_words(song.keys.artist.folded + " " + song.keys.album.folded +
                                               " " + song.keys.title.folded,
                                           wanted.title.folded)
                               : song_has_words(song.keys, wanted);
        if (words)
            checked.push_back(std::move(song));
    }
    return checked;
}

} // namespace lyricsd
