// A song asked for on an album that does not hold it, over a small catalogue
// imported here (a dump with durations and ids, our own song files without
// durations): the module's search links the song filed under another album
// only when every song of that artist and title holds the same lyrics, and
// /api/get does so only when a duration within 2 seconds is asked for. One
// table for each path; every row names the song meant or none.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "import/lrclib_dump_fixture.h"
#include "serve/responder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace lyricsd;

namespace {

// Builds one catalogue for the whole suite and asks it for songs in two ways: the first test calls
// the catalogue's search directly, the second sends request targets through respond. Both tests
// only read it, so their order does not matter. The expected answers rest on how the names, lyrics
// and durations of the songs relate to one another, so changing or adding a song in the setup can
// change the outcome of rows in either table.
class OtherAlbum : public ::testing::Test {
  protected:
    // The order matters: the dump is finished and its writer gone before the import reads it, and
    // the importing catalogue is closed before the read-only one opens the same file.
    static void SetUpTestSuite()
    {
        dir_ = new temp_dir;
        std::string dump_path = (dir_->path() / "dump.sqlite3").string();
        {
            lrclib_dump_writer dump(dump_path);
            dump.track(101, "Hollis Wren", "Porch Songs", "Don't Wait Up", 233.5, 1);
            // A track and its lyrics name each other: the track's last argument is the lyrics' id,
            // and the lyrics' second is the track's.
            dump.lyrics(1, 101, "Don't wait up for me\n", nullptr);
            dump.track(102, "Mira Castell", "Rue des Étoiles", "Café Noir", 200.0, 2);
            dump.lyrics(2, 102, "Un café noir\n", nullptr);
            // Another recording of the song, with lyrics of its own: kept for
            // the API only.
            dump.track(106, "Mira Castell", "Rue des Étoiles", "Café Noir", 240.0, 6);
            // The two recordings are 40 seconds apart, so no duration can be within 2 seconds of
            // both.
            dump.lyrics(6, 106, "radio edit\n", nullptr);
            // Stored with "The" before the name, while the rows below ask for "Lamplighters", so a
            // match needs the loose comparison of names.
            dump.track(103, "The Lamplighters", "Harbour Lights", "Salt on the Window", 250.0, 3);
            dump.lyrics(3, 103, "Salt on the window\n", nullptr);
            // Two songs of one title by one artist, of about one length.
            dump.track(104, "Indigo Hours", "Colours", "Home", 180.0, 4);
            dump.lyrics(4, 104, "The first home\n", nullptr);
            // One second from the other "Home", so a duration of 180.5 fits both and cannot choose
            // between their different lyrics.
            dump.track(105, "Indigo Hours", "Late Rooms", "Home", 181.0, 5);
            dump.lyrics(5, 105, "Another home\n", nullptr);
            dump.finish();
        }
        // Artist, album, title and lyrics. The first pair has the same lyrics on two albums; the
        // second pair has different lyrics and titles that differ by "(Live)".
        const char *const own[][4] = {
            {"Juniper Vale", "Tin Roof Almanac", "The Ferryman's Daughter", "Row me over\n"},
            {"Juniper Vale", "Best of Juniper Vale", "The Ferryman's Daughter", "Row me over\n"},
            {"Orchestra Nova", "Stage Works", "Overture", "Curtain up\n"},
            {"Orchestra Nova", "Live in Leeds", "Overture (Live)", "Curtain up, Leeds\n"},
        };
        // Files are named by index, so "Tin Roof Almanac" comes before "Best of Juniper Vale"
        // here; the row expecting the latter shows that the list's order decides, not the file
        // order.
        for (std::size_t i = 0; i < std::size(own); ++i)
            dir_->write("own/" + std::to_string(i) + ".txt",
                        std::string("Artist: ") + own[i][0] + "\nAlbum: " + own[i][1] +
                            "\nTitle: " + own[i][2] + "\n\n" + own[i][3]);
        std::string db = (dir_->path() / "c.sqlite").string();
        {
            catalogue writer(db, catalogue::mode::read_write);
            import_report report(nullptr);
            import_sources(writer, {dump_path, (dir_->path() / "own").string()}, false, report);
        }
        songs_ = new catalogue(db, catalogue::mode::read_only);
    }
    static void TearDownTestSuite()
    {
        // The catalogue goes before the folder that holds its file.
        delete songs_;
        delete dir_;
    }

    static temp_dir *dir_;
    static catalogue *songs_;
};

// Static members, since the suite's setup and teardown are static functions and run outside any
// test object.
temp_dir *OtherAlbum::dir_ = nullptr;
catalogue *OtherAlbum::songs_ = nullptr;

TEST_F(OtherAlbum, TheModulesSearchLinksOneSongOrNone)
{
    struct row {
        const char *name;
        // Artist, album and song, then a flag that most rows leave at its default; the last row
        // passes false to ask for a word search.
        search_query asked;
        const char *meant_album; // the album of the one song linked; nullptr: none
    };
    // The two "Overture" rows show the stages at work. "Overture" matches one title exactly, so
    // the search stops there and "Overture (Live)" is not weighed against it. "Overture
    // (Remastered)" matches none exactly; with the notes in brackets set aside it fits both songs,
    // whose lyrics differ, so none is linked.
    const row rows[] = {
        {"a compilation track",
         {"Hollis Wren", "Now That's Folk, Vol. 12", "Don't Wait Up"},
         "Porch Songs"},
        {"a compilation's curly apostrophe (folded)",
         {"Hollis Wren", "Folk Anthology", "Don\u2019t Wait Up"},
         "Porch Songs"},
        {"a single; the other recording is the API's only",
         {"Mira Castell", "Café Noir - Single", "Café Noir"},
         "Rue des Étoiles"},
        {"a Greatest Hits copy with an edition note (loose)",
         {"Lamplighters", "Greatest Hits", "Salt on the Window (Remastered 2011)"},
         "Harbour Lights"},
        {"two songs of one title, other lyrics", {"Indigo Hours", "Best Of", "Home"}, nullptr},
        {"two copies of the same lyrics: the first in the list's order",
         {"Juniper Vale", "Greatest Hits", "The Ferryman's Daughter"},
         "Best of Juniper Vale"},
        {"the strict stage's song alone counts",
         {"Orchestra Nova", "Best Of", "Overture"},
         "Stage Works"},
        {"the loose stage finds two of other lyrics",
         {"Orchestra Nova", "Best Of", "Overture (Remastered)"},
         nullptr},
        {"another artist", {"Marten Oaks", "Greatest Hits", "Don't Wait Up"}, nullptr},
        {"no album: the stages look at every album",
         {"Hollis Wren", "", "Don't Wait Up"},
         "Porch Songs"},
        {"no title", {"Hollis Wren", "Greatest Hits", ""}, nullptr},
        {"no artist", {"", "Greatest Hits", "Don't Wait Up"}, nullptr},
        {"a word search looks at no other album", {"wren", "greatest", "wait", false}, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.asked.artist + " / " + r.asked.album + " / " +
                     r.asked.song);
        std::vector<song_entry> found = songs_->search(r.asked);
        if (!r.meant_album) {
            // The message is evaluated only when the check fails, which means found has an entry
            // and front() is valid.
            EXPECT_TRUE(found.empty()) << found.front().album;
            continue;
        }
        // Stops the test before front() if nothing was found, and also fails if both copies of the
        // same lyrics are linked.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().album, r.meant_album);
    }
}

TEST_F(OtherAlbum, ApiGetLinksOnlyByADurationWithin2Seconds)
{
    // Everything but the duration, which the rows append or leave out. Values are percent-encoded
    // UTF-8 with "+" for a space.
    const std::string wait = "/api/get?artist_name=Hollis+Wren&track_name=Don%27t+Wait+Up"
                             "&album_name=Now+That%27s+Folk";
    const std::string cafe = "/api/get?artist_name=Mira+Castell&track_name=Caf%C3%A9+Noir"
                             "&album_name=Caf%C3%A9+Noir+-+Single";
    struct row {
        const char *name;
        std::string target;
        int id; // the song answered; 0: 404
    };
    // The limit is inclusive: against the stored 233.5, a duration of 235.5 is exactly 2 off and
    // answers, while 235.51 is 2.01 off and gives 404. Both 233.5 and 235.5 are exact in binary
    // floating point, so rounding does not blur the edge. For the single, 200.4 is 0.4 from track
    // 102, and 220 is 20 from either recording.
    const row rows[] = {
        {"a compilation track within 2 s", wait + "&duration=234", 101},
        {"exactly 2 s off", wait + "&duration=235.5", 101},
        {"beyond 2 s", wait + "&duration=235.51", 0},
        {"no duration", wait, 0},
        {"a Greatest Hits copy, loose names",
         "/api/get?artist_name=Lamplighters&track_name=Salt+on+the+Window+%28Remastered+2011%29"
         "&album_name=Greatest+Hits&duration=250",
         103},
        {"a single: the duration picks the recording", cafe + "&duration=240", 106},
        {"a single: the album version", cafe + "&duration=200.4", 102},
        {"a single: neither recording within 2 s", cafe + "&duration=220", 0},
        {"two songs of one title within 2 s, other lyrics",
         "/api/get?artist_name=Indigo+Hours&track_name=Home&album_name=Best+Of&duration=180.5", 0},
        {"an unknown duration (our own song file) tells nothing",
         "/api/get?artist_name=Juniper+Vale&track_name=The+Ferryman%27s+Daughter"
         "&album_name=Greatest+Hits&duration=200",
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.target);
        // The request goes straight to the responder, with no server or socket involved.
        reply answer = respond({"GET", r.target, http_version::v1_1}, *songs_);
        if (r.id == 0) {
            EXPECT_EQ(answer.status, 404) << answer.body;
            continue;
        }
        EXPECT_EQ(answer.status, 200);
        // Searching backwards from position 0 can match only at the start of the body, so the id
        // must be the first member. The comma after the number keeps 101 from matching a longer id
        // such as 1010.
        EXPECT_EQ(answer.body.rfind("{\"id\":" + std::to_string(r.id) + ",", 0), 0u) << answer.body;
    }
}

} // namespace
