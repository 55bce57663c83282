// The import of song files and folders: every file counted by what it gave,
// the longest of several copies of one song kept under the first copy's key,
// folders walked once even through a link loop, and --strict stopping at the
// first file that gives no song with the catalogue left as it was.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using namespace lyricsd;

namespace {

const char *song_a = "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Café Noir\n\n"
                     "Un café noir\n";
// The same song, names cased otherwise, with longer lyrics.
const char *song_a_longer = "Artist: MIRA CASTELL\nAlbum: rue des étoiles\nTitle: café noir\n\n"
                            "Un café noir\nthe waiter knows\n";
const char *song_b = "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: Don't Wait Up\n\nDon't\n";

void make_music_folder(const temp_dir &dir)
{
    dir.write("songs/1-a.txt", song_a);
    dir.write("songs/2-a-longer.txt", song_a_longer);
    dir.write("songs/3-a-again.txt", song_a); // shorter than what is stored by then
    dir.write("songs/sub/b.txt", song_b);
    dir.write("songs/sub/notes.txt", "just some notes\n");
    dir.write("songs/sub/no-lyrics.txt", "Artist: A\nAlbum: B\nTitle: C\n\n\n");
    dir.write("songs/sub/no-title.txt", "Artist: A\nAlbum: B\n\nla\n");
    dir.write("songs/cover.jpg", "\xFF\xD8\xFF");
    std::filesystem::create_directory_symlink("..", dir.path() / "songs/sub/loop");
    std::filesystem::create_symlink("missing.txt", dir.path() / "songs/dangling.txt");
}

TEST(ImportSources, CountsEveryFileAndKeepsTheLongestCopy)
{
    temp_dir dir;
    make_music_folder(dir);
    std::string db = (dir.path() / "c.sqlite").string();
    import_report report(nullptr);
    {
        catalogue songs(db, catalogue::mode::read_write);
        import_sources(songs, {(dir.path() / "songs").string()}, false, report);
    }
    EXPECT_EQ(report.songs(), 2u);
    EXPECT_EQ(report.replaced(), 1u);
    std::map<std::string, std::size_t> expected = {
        {"duplicate", 2},      {"no lyrics", 1}, {"no title", 1}, {"not a lyrics file", 1},
        {"not a song file", 1}, {"unreadable", 1}};
    EXPECT_EQ(report.reasons(), expected);
    // Every file (and the dangling link) read once, the loop's folder not
    // again: each item is a song or a reason.
    EXPECT_EQ(report.items(), 9u);
    EXPECT_EQ(report.items(), report.songs() + report.skipped_total());

    catalogue songs(db, catalogue::mode::read_only);
    auto entries = songs.list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].artist, "MIRA CASTELL");
    auto found = songs.find(entries[1].key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lyrics, "Un café noir\nthe waiter knows\n");
}

TEST(ImportSources, StrictStopsAtTheFirstBadFile)
{
    temp_dir dir;
    dir.write("first/a.txt", song_a);
    std::string db = (dir.path() / "c.sqlite").string();
    {
        catalogue songs(db, catalogue::mode::read_write);
        import_report report(nullptr);
        import_sources(songs, {(dir.path() / "first").string()}, true, report);
    }
    struct row {
        const char *name;
        std::string file;
        std::string text;
        const char *message;
    };
    const row rows[] = {
        {"no lyrics", "1.txt", "Artist: A\nAlbum: B\nTitle: C\n\n", "no lyrics"},
        {"not a song file", "1.txt", "notes\n", "line 1"},
        {"second copy", "1.txt", song_a, "same artist, album and title"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir sources;
        sources.write("0.txt", song_b);
        sources.write(r.file, r.text);
        sources.write("cover.jpg", "not read under --strict");
        if (std::string(r.name) == "second copy")
            sources.write("2.txt", song_a);
        catalogue songs(db, catalogue::mode::read_write);
        import_report report(nullptr);
        try {
            import_sources(songs, {sources.path().string()}, true, report);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(songs.list().size(), 1u); // song_b was rolled back
    }
}

TEST(ImportSources, SourcesThatGiveNothingFail)
{
    temp_dir dir;
    dir.write("empty/notes.txt", "no song here\n");
    catalogue songs((dir.path() / "c.sqlite").string(), catalogue::mode::read_write);
    import_report report(nullptr);
    EXPECT_THROW(import_sources(songs, {(dir.path() / "missing").string()}, false, report),
                 std::runtime_error);
    EXPECT_THROW(import_sources(songs, {(dir.path() / "empty").string()}, false, report),
                 std::runtime_error);
}

} // namespace
