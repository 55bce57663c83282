// The searches over a generated catalogue of 20,000 songs: each statement the
// server runs, at every stage of the exact search and on any album, searches
// indexes only (read from EXPLAIN QUERY PLAN), and the indexed answers are the
// ones the matcher gives over the whole list.
#include "catalogue/catalogue.h"
#include "catalogue/matching.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace lyricsd;

namespace {

constexpr int generated_songs = 20000;
constexpr int songs_per_artist = 20;

const char *const words[] = {"night",  "Road", "north", "Salt", "window", "ember", "Café",   "noir",
                             "ÉTOILE", "rue",  "déjà",  "vu",   "œuvre",  "don't", "c++",    "rock",
                             "&",      "roll", "The",   "and",  "(Live)", "Cafe",  "Straße", "–"};
constexpr int word_count = sizeof words / sizeof words[0];

std::string generated_title(int song)
{
    std::string title = words[song % word_count];
    title += std::string(" ") + words[(song / word_count) % word_count];
    return title + " " + std::to_string(song);
}

class SearchIndex : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new temp_dir;
        for (int song = 0; song < generated_songs; ++song) {
            int artist = song / songs_per_artist;
            dir_->write("songs/" + std::to_string(song) + ".txt",
                        "Artist: " + std::string(words[artist % word_count]) + " Band " +
                            std::to_string(artist) + "\nAlbum: Album " + words[song % 7] +
                            (song % 2 ? " II" : "") + "\nTitle: " + generated_title(song) +
                            "\n\nfirst line\nsecond line\n");
        }
        std::string db = (dir_->path() / "c.sqlite").string();
        {
            catalogue writer(db, catalogue::mode::read_write);
            import_report report(nullptr);
            import_sources(writer, {(dir_->path() / "songs").string()}, true, report);
        }
        songs_ = new catalogue(db, catalogue::mode::read_only);
    }
    static void TearDownTestSuite()
    {
        delete songs_;
        delete dir_;
    }

    // The plan's steps in one text, each line as EXPLAIN QUERY PLAN gives it.
    static std::string plan(const search_query &query, match_stage stage = match_stage::strict)
    {
        std::string text;
        for (const std::string &step : songs_->search_plan(query, stage))
            text += step + "\n";
        return text;
    }

    static temp_dir *dir_;
    static catalogue *songs_;
};

temp_dir *SearchIndex::dir_ = nullptr;
catalogue *SearchIndex::songs_ = nullptr;

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Every stage of every exact search looks its keys up in the indexes of that
// stage and of the stages before it: one index search each, no scan, no sort.
TEST_F(SearchIndex, ExactSearchAtEveryStageSearchesIndexesOnly)
{
    const search_query rows[] = {
        {"Salt Band 3", "Album window", "Café Salt 60", true},
        {"Salt Band 3", "", "", true},
        {"", "Album window", "", true},
        {"", "", "Café Salt 60", true},
        {"Salt Band 3", "Album window", "", true},
        {"Salt Band 3", "", "Café Salt 60", true},
        {"", "Album window", "Café Salt 60", true},
    };
    const char *const stage_names[] = {"strict", "folded", "loose"};
    for (const search_query &query : rows) {
        for (int stage = 0; stage < stage_count; ++stage) {
            std::string steps = plan(query, static_cast<match_stage>(stage));
            SCOPED_TRACE(query.artist + "|" + query.album + "|" + query.song + " at stage " +
                         stage_names[stage] + "\n" + steps);
            std::size_t searches = 0;
            for (std::size_t at = steps.find("SEARCH songs USING INDEX songs_by_");
                 at != std::string::npos;
                 at = steps.find("SEARCH songs USING INDEX songs_by_", at + 1))
                ++searches;
            EXPECT_EQ(searches, static_cast<std::size_t>(stage + 1));
            for (int level = 0; level <= stage; ++level)
                EXPECT_TRUE(has(steps, (std::string("songs_by_") + stage_names[level]).c_str()));
            EXPECT_FALSE(has(steps, "SCAN"));
            EXPECT_FALSE(has(steps, "TEMP B-TREE"));
        }
    }
}

// The lookup on any album, over the listed rows and over every row, is one
// statement: the artist and title in the title index of each stage.
TEST_F(SearchIndex, AnyAlbumLooksUpTheTitleIndexes)
{
    for (bool listed_only : {true, false}) {
        std::string steps;
        for (const std::string &step : songs_->any_album_plan(listed_only))
            steps += step + "\n";
        SCOPED_TRACE(std::string(listed_only ? "listed rows" : "every row") + "\n" + steps);
        for (const char *index : {"songs_by_strict_title (title_strict=? AND artist_strict=?)",
                                  "songs_by_folded_title (title_folded=? AND artist_folded=?)",
                                  "songs_by_loose_title (title_loose=? AND artist_loose=?)"})
            EXPECT_TRUE(has(steps, index)) << index;
        EXPECT_FALSE(has(steps, "SCAN"));
        EXPECT_FALSE(has(steps, "TEMP B-TREE"));
    }
}

TEST_F(SearchIndex, WordSearchUsesTheWordIndex)
{
    std::string steps = plan({"band", "", "don't noir", false});
    EXPECT_TRUE(has(steps, "song_words VIRTUAL TABLE INDEX")) << steps;
    EXPECT_TRUE(has(steps, "SEARCH songs USING INTEGER PRIMARY KEY")) << steps;
    EXPECT_FALSE(has(steps, "SCAN songs")) << steps;
}

TEST_F(SearchIndex, ListingNeedsNoSort)
{
    // No value, or no words in any value, lists every song.
    for (const search_query &query :
         {search_query{"", " ", "\t", true}, search_query{"", " ", "...", false}}) {
        std::string steps = plan(query);
        EXPECT_TRUE(has(steps, "USING COVERING INDEX songs_in_order")) << steps;
        EXPECT_FALSE(has(steps, "TEMP B-TREE")) << steps;
    }
}

// The keys of the songs of all that the matcher finds for query, with their
// ranks, in the list's order.
std::vector<std::pair<song_rank, std::string>> matcher_finds(const std::vector<song_entry> &all,
                                                             const search_query &query)
{
    song_keys wanted = query_search_keys(query);
    std::vector<std::pair<song_rank, std::string>> found;
    for (const song_entry &entry : all) {
        song_keys keys = song_search_keys(entry.artist, entry.album, entry.title);
        if (!query.exact) {
            if (song_has_words(keys, wanted))
                found.push_back({{}, entry.key});
        } else if (std::optional<song_rank> rank = rank_song(keys, wanted)) {
            found.push_back({*rank, entry.key});
        }
    }
    return found;
}

// Of found, the songs of the first stage at which any matches, closest
// first, then in the list's order; that stage in stage.
std::vector<std::string> first_stage_songs(std::vector<std::pair<song_rank, std::string>> found,
                                           match_stage &stage)
{
    if (found.empty())
        return {};
    match_stage first = found.front().first.stage;
    for (const auto &song : found)
        first = std::min(first, song.first.stage);
    stage = first;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return closer(a.first, b.first); });
    std::vector<std::string> keys;
    for (const auto &song : found)
        if (song.first.stage == first)
            keys.push_back(song.second);
    return keys;
}

// What the server should answer, from the matcher run over every song: for
// an exact search the songs of the first stage at which any matches, closest
// first, then in the list's order; for a word search the songs with the words.
// An exact search with all three values that finds none answers with the
// first of the songs of its artist and title on any album (every generated
// song has the same lyrics, so they never part them); other_album tells so.
std::vector<std::string> answer_from_list(const std::vector<song_entry> &all,
                                          const search_query &query, match_stage &stage,
                                          bool &other_album)
{
    std::vector<std::string> keys = first_stage_songs(matcher_finds(all, query), stage);
    bool all_given = !trim_spaces(query.artist).empty() && !trim_spaces(query.album).empty() &&
                     !trim_spaces(query.song).empty();
    other_album = keys.empty() && query.exact && all_given;
    if (!other_album)
        return keys;
    match_stage ignored = match_stage::strict;
    keys = first_stage_songs(matcher_finds(all, {query.artist, "", query.song, true}), ignored);
    keys.resize(std::min<std::size_t>(keys.size(), 1));
    return keys;
}

TEST_F(SearchIndex, AnswersAreTheMatchersOverTheWholeList)
{
    std::vector<song_entry> all = songs_->list();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(generated_songs));
    const search_query rows[] = {
        {"salt band 3", "album WINDOW", "café salt 60", true},
        {" SALT BAND 3 ", "", "", true},
        {"", "album café ii", "", true},
        {"", "", "CAFÉ SALT 60", true},
        {"", "", "cafe salt 60", true},
        {"", "album window", "café salt 60", true},
        {"salt band 3", "", "café salt 60", true},
        {"", "album cafe", "", true},
        {"", "album the ii", "", true},
        {"the band 18", "", "", true},
        {"Band 18", "", "", true},
        {"Band 42, The", "", "", true},
        {"", "", "The (Live) 498 (Live)", true},
        {"", "", "the 498", true},
        {"", "", "cafe and 390", true},
        {"", "", "café & 477", true},
        {"", "", "strasse - 574", true},
        // On another album: found by artist and title at each stage, or not.
        {"ember band 5", "Greatest Hits", "window window 100", true},
        {"Road Band 1", "Album Nowhere", "cafe road 30", true},
        {"Band 18", "Greatest Hits", "night rock 360 (Remastered)", true},
        {"ember band 5", "Greatest Hits", "window window 101", true},
        {"band", "", "don't", false},
        {"", "ii", "ÉTOILE  road", false},
        {"", "", "c++ &", false},
        {"", "", "(noir), \"vu\"", false},
        {"", "", "noir 60 nowhere", false},
        {"3", "", "", false},
        {"", "", "rock&roll", false},
        {"", "", "cafe live", false},
        {"", "", "strasse", false},
    };
    std::size_t hits = 0;
    std::size_t other_album_hits = 0;
    int answered_at[stage_count] = {};
    for (const search_query &query : rows) {
        SCOPED_TRACE(query.artist + "|" + query.album + "|" + query.song +
                     (query.exact ? " exact" : " words"));
        match_stage stage = match_stage::strict;
        bool other_album = false;
        std::vector<std::string> expected = answer_from_list(all, query, stage, other_album);
        std::vector<std::string> got;
        for (const song_entry &entry : songs_->search(query))
            got.push_back(entry.key);
        EXPECT_EQ(got, expected);
        hits += expected.size();
        if (other_album)
            other_album_hits += expected.size();
        else if (query.exact && !expected.empty())
            ++answered_at[static_cast<int>(stage)];
    }
    EXPECT_GT(hits, 1000u) << "the rows should find songs, not only miss";
    for (int count : answered_at)
        EXPECT_GT(count, 1) << "the rows should be answered at every stage";
    EXPECT_EQ(other_album_hits, 3u) << "the rows on another album should find their songs";
}

} // namespace
