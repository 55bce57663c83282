// The searches over a generated catalogue of 20,000 songs: each statement the
// server runs uses its index (read from EXPLAIN QUERY PLAN), and the indexed
// answers are the ones the matcher gives over the whole list.
#include "catalogue.h"
#include "import.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace lyricsd;

namespace {

// With 20 songs each this makes 1,000 artists, numbered 0 to 999; artist 3 has songs 60 to 79.
constexpr int generated_songs = 20000;
constexpr int songs_per_artist = 20;

// The mix of capitals, accents and punctuation exercises folding and word splitting. The order
// matters: the searches below name generated songs literally, so moving or adding a word changes
// which of them exist.
const char *const words[] = {"night", "Road",  "north",  "Salt", "window", "ember",
                             "Café",  "noir",  "ÉTOILE", "rue",  "déjà",   "vu",
                             "œuvre", "don't", "c++",    "rock", "&",      "roll"};
constexpr int word_count = sizeof words / sizeof words[0];

// Song 60 gives words[60 % 18], "Café", then words[60 / 18], "Salt", hence "Café Salt 60". The
// number at the end keeps every title distinct.
std::string generated_title(int song)
{
    std::string title = words[song % word_count];
    title += std::string(" ") + words[(song / word_count) % word_count];
    return title + " " + std::to_string(song);
}

class SearchIndex : public ::testing::Test {
  protected:
    // GoogleTest calls this once before the suite's first test, so the 20,000 files are written
    // and imported a single time and shared by all the tests.
    static void SetUpTestSuite()
    {
        dir_ = new temp_dir;
        for (int song = 0; song < generated_songs; ++song) {
            int artist = song / songs_per_artist;
            // Albums use the first seven words, with " II" for odd songs. Song 60 belongs to "Salt
            // Band 3" and "Album window", the values searched for below.
            dir_->write("songs/" + std::to_string(song) + ".txt",
                        "Artist: " + std::string(words[artist % word_count]) + " Band " +
                            std::to_string(artist) + "\nAlbum: Album " + words[song % 7] +
                            (song % 2 ? " II" : "") + "\nTitle: " + generated_title(song) +
                            "\n\nfirst line\nsecond line\n");
        }
        std::string db = (dir_->path() / "c.sqlite").string();
        {
            // The block ends the writer's life before the same database is opened read-only.
            catalogue writer(db, catalogue::mode::read_write);
            import_directory(writer, (dir_->path() / "songs").string(), nullptr);
        }
        songs_ = new catalogue(db, catalogue::mode::read_only);
    }
    static void TearDownTestSuite()
    {
        // The catalogue goes first because its database lies in the directory.
        delete songs_;
        delete dir_;
    }

    // The plan's steps in one text, each line as EXPLAIN QUERY PLAN gives it.
    static std::string plan(const search_query &query)
    {
        std::string text;
        for (const std::string &step : songs_->search_plan(query))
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

TEST_F(SearchIndex, ExactSearchOfAllThreeFieldsReadsOnlyItsIndex)
{
    // In SQLite's plans, COVERING INDEX means the table itself is not read, SCAN a pass over a
    // whole table or index, and TEMP B-TREE a separate sorting step.
    std::string steps = plan({"Salt Band 3", "Album window", "Café Salt 60", true});
    EXPECT_TRUE(has(steps, "USING COVERING INDEX songs_by_folded_artist")) << steps;
    EXPECT_FALSE(has(steps, "SCAN")) << steps;
    EXPECT_FALSE(has(steps, "TEMP B-TREE")) << steps;
}

TEST_F(SearchIndex, ExactSearchOfSomeFieldsSearchesAnIndex)
{
    // These are the six ways to fill one or two of the three fields. Which index serves each is
    // left open, and so is a sort.
    const search_query rows[] = {
        {"Salt Band 3", "", "", true},
        {"", "Album window", "", true},
        {"", "", "Café Salt 60", true},
        {"Salt Band 3", "Album window", "", true},
        {"Salt Band 3", "", "Café Salt 60", true},
        {"", "Album window", "Café Salt 60", true},
    };
    for (const search_query &query : rows) {
        std::string steps = plan(query);
        SCOPED_TRACE(query.artist + "|" + query.album + "|" + query.song + "\n" + steps);
        EXPECT_TRUE(has(steps, "SEARCH songs USING")) << steps;
        EXPECT_FALSE(has(steps, "SCAN")) << steps;
    }
}

TEST_F(SearchIndex, WordSearchUsesTheWordIndex)
{
    std::string steps = plan({"band", "", "don't noir", false});
    EXPECT_TRUE(has(steps, "song_words VIRTUAL TABLE INDEX")) << steps;
    EXPECT_TRUE(has(steps, "SEARCH songs USING INTEGER PRIMARY KEY")) << steps;
    // The text is "SCAN songs" and not just "SCAN", because SQLite also reports the use of a
    // virtual table such as song_words as a scan.
    EXPECT_FALSE(has(steps, "SCAN songs")) << steps;
}

TEST_F(SearchIndex, ListingNeedsNoSort)
{
    // No value, or no words in any value, lists every song.
    for (const search_query &query :
         {search_query{"", " ", "\t", true}, search_query{"", " ", "...", false}}) {
        // A full pass is expected here; taking it along songs_in_order delivers the rows already
        // sorted.
        std::string steps = plan(query);
        EXPECT_TRUE(has(steps, "USING COVERING INDEX songs_in_order")) << steps;
        EXPECT_FALSE(has(steps, "TEMP B-TREE")) << steps;
    }
}

// The indexed search against the matcher run over every song, as the server
// answered before there were indexes: same songs, same order.
TEST_F(SearchIndex, AnswersAreTheMatchersOverTheWholeList)
{
    std::vector<song_entry> all = songs_->list();
    // Fails if any generated file was not imported as a song of its own, which would weaken the
    // comparison below.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(generated_songs));
    // The values vary case, accents, outer blanks and punctuation. The row with "nowhere", a word
    // in no title, covers the empty answer.
    const search_query rows[] = {
        {"salt band 3", "album WINDOW", "café salt 60", true},
        {" SALT BAND 3 ", "", "", true},
        {"", "album café ii", "", true},
        {"", "", "CAFÉ SALT 60", true},
        {"", "", "cafe salt 60", true},
        {"", "album window", "café salt 60", true},
        {"salt band 3", "", "café salt 60", true},
        {"band", "", "don't", false},
        {"", "ii", "ÉTOILE  road", false},
        {"", "", "c++ &", false},
        {"", "", "(noir), \"vu\"", false},
        {"", "", "noir 60 nowhere", false},
        {"3", "", "", false},
        {"", "", "rock&roll", false},
    };
    std::size_t hits = 0;
    for (const search_query &query : rows) {
        SCOPED_TRACE(query.artist + "|" + query.album + "|" + query.song +
                     (query.exact ? " exact" : " words"));
        std::vector<std::string> expected;
        // The matches keep the order of list(), so comparing the two key vectors checks the order
        // of the search as well as its songs.
        for (const song_entry &entry : all)
            if (song_matches(entry.artist, entry.album, entry.title, query))
                expected.push_back(entry.key);
        std::vector<std::string> got;
        for (const song_entry &entry : songs_->search(query))
            got.push_back(entry.key);
        EXPECT_EQ(got, expected);
        hits += expected.size();
    }
    // Two empty answers are equal too, so without this total the test could pass while finding
    // nothing.
    EXPECT_GT(hits, 1000u) << "the rows should find songs, not only miss";
}

} // namespace
