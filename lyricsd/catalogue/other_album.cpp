// The last stage of a lookup that names an album: the song asked for on an
// album that does not hold it (a single, a compilation, a "Greatest Hits"),
// looked up by artist and title on every album and linked only when every
// song found holds the same lyrics. One rule for the module's search and
// /api/get, apart from their stages so that neither changes the other's.
#include "catalogue/catalogue.h"

#include <algorithm>

namespace lyricsd {

std::vector<api_match> catalogue::any_album(const search_query &query, bool listed_only)
{
    return any_album_by_keys(song_search_keys(query.artist, "", query.song), listed_only);
}

std::vector<api_match> catalogue::any_album_by_keys(const song_keys &wanted, bool listed_only)
{
    if (wanted.artist.strict.empty() || wanted.title.strict.empty())
        return {};
    // The loose stage's statement looks the loose keys up in the indexes of
    // every stage (a NULL key there is the stage before's), so one statement
    // finds the songs that match at any stage.
    std::vector<api_match> found =
        run_api_statement(any_album_statement(listed_only),
                          {wanted.artist.loose, wanted.title.loose}, static_cast<std::size_t>(-1));
    // The matcher has the last word, as in search(); a row that two of the
    // lookups found is one answer.
    std::vector<api_match> checked;
    for (api_match &match : found) {
        std::optional<song_rank> rank = rank_song(match.keys, wanted);
        bool seen = std::any_of(checked.begin(), checked.end(), [&](const api_match &kept) {
            return kept.found.id == match.found.id;
        });
        if (rank && !seen) {
            match.rank = *rank;
            checked.push_back(std::move(match));
        }
    }
    return checked;
}

std::vector<api_match> same_lyrics_first_stage(std::vector<api_match> found)
{
    if (found.empty())
        return found;
    match_stage first = found.front().rank.stage;
    for (const api_match &match : found)
        first = std::min(first, match.rank.stage);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const api_match &match) { return match.rank.stage != first; }),
                found.end());
    for (const api_match &match : found)
        if (match.found.lyrics != found.front().found.lyrics)
            return {};
    return found;
}

std::vector<song_entry> catalogue::search_other_albums(song_keys wanted)
{
    // The keys search() made, without the album's: computing them again
    // would cost a miss more than the lookup does.
    wanted.album = {};
    std::vector<api_match> found = same_lyrics_first_stage(any_album_by_keys(wanted, true));
    if (found.empty())
        return {};
    // One song, so the module's first link is the only one: which of the
    // copies it names changes nothing of the lyrics.
    return {std::min_element(found.begin(), found.end(), module_order)->found.entry};
}

} // namespace lyricsd
