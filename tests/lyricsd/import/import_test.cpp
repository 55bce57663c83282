// Song files and the catalogue: the file rules of the importer, keys, one
// transaction per import, and lookups that refuse anything but a key.
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace lyricsd;

namespace {

// Follows a song from its text to the catalogue: parse_song_text turns bytes into names, lyrics
// and a key, import_sources stores the songs of a folder, and catalogue lists, finds and searches
// what is stored. The refusal tests go through tables of rows and look for part of the message, so
// the wording around it may change. Tests that touch files work in a temp_dir of their own. Where
// a catalogue is written and then opened read-only, the writer sits in an inner block so that it
// closes first.
TEST(SongFile, LayoutIsNormalised)
{
    // A byte-order mark, CR LF, headers out of order, trailing spaces, runs of
    // blank lines and blank lines at either end of the lyrics.
    song parsed = parse_song_text("\xEF\xBB\xBFTitle:  Café Noir \r\nArtist: Mira Castell\r\n"
                                  "Album: Rue des Étoiles\r\n\r\n\r\n"
                                  "Un café noir  \r\n  the waiter knows\r\n\r\n\r\n \r\n"
                                  " Second verse\r\n\r\n\r\n");
    EXPECT_EQ(parsed.entry.artist, "Mira Castell");
    EXPECT_EQ(parsed.entry.album, "Rue des Étoiles");
    EXPECT_EQ(parsed.entry.title, "Café Noir");
    // The indents of two spaces and one space stay, as they belong to the lyrics; the run of three
    // blank lines, one of them holding a space, becomes a single break.
    EXPECT_EQ(show_bytes(parsed.lyrics),
              show_bytes("Un café noir\n  the waiter knows\n\n Second verse\n"));
    // The key is that of the trimmed values in the order artist, album, title, although the text
    // gives the title first.
    EXPECT_EQ(parsed.entry.key, song_key("Mira Castell", "Rue des Étoiles", "Café Noir"));
}

TEST(SongFile, Refusals)
{
    struct row {
        const char *name;
        std::string text;
        const char *message; // part of the error
    };
    const row rows[] = {
        {"no title", "Artist: A\nAlbum: B\n\nla\n", "no Title"},
        {"artist twice", "Artist: A\nArtist: A\nAlbum: B\nTitle: C\n\nla\n",
         "line 2: Artist given twice"},
        {"unknown header", "Artist: A\nYear: 1999\nAlbum: B\nTitle: C\n\nla\n", "line 2"},
        {"lower-case header", "artist: A\nAlbum: B\nTitle: C\n\nla\n", "line 1"},
        {"empty value", "Artist: A\nAlbum:  \nTitle: C\n\nla\n", "line 2: Album is empty"},
        {"no lyrics", "Artist: A\nAlbum: B\nTitle: C\n\n\n", "no lyrics"},
        {"headers only", "Artist: A\nAlbum: B\nTitle: C\n", "no lyrics"},
        {"not UTF-8", "Artist: Caf\xE9\nAlbum: B\nTitle: C\n\nla\n", "UTF-8"},
        {"control byte in the lyrics", "Artist: A\nAlbum: B\nTitle: C\n\nla\x01la\n", "line 5"},
        {"lone CR in the lyrics", "Artist: A\nAlbum: B\nTitle: C\n\nla\rla\n", "line 5"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            parse_song_text(r.text);
            // Reached only when the parser returned. It records a failure and lets the remaining
            // rows run; an exception that is no std::runtime_error passes the handler and fails
            // the test.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
        }
    }
}

TEST(SongKey, ShapeAndSeparation)
{
    std::string key = song_key("ab", "c", "d");
    // The prefix vg and 12 characters more, which stays within the 19 that is_valid_key accepts.
    EXPECT_EQ(key.size(), 14u);
    EXPECT_EQ(key.substr(0, 2), "vg");
    EXPECT_TRUE(is_valid_key(key)) << key;
    EXPECT_EQ(key, song_key("ab", "c", "d"));
    // Both triples join to "abcd", so a key made from the bare concatenation would give two songs
    // one key. Where a field ends has to count too.
    EXPECT_NE(key, song_key("a", "bc", "d"));
    EXPECT_NE(key, song_key("ab", "c", "D"));
}

TEST(CatalogueKey, OnlyShortAlphanumericKeys)
{
    struct row {
        const char *key;
        bool valid;
    };
    // The length limit lies between the second and third rows: 19 characters pass, 20 do not.
    // Apart from the empty key, the later rows each hold something other than ASCII letters and
    // digits.
    const row rows[] = {
        {"vg1a2b3c", true},
        {"1234567890123456789", true},
        {"12345678901234567890", false},
        {"", false},
        {"../etc/passwd", false},
        {"vg1' OR '1'='1", false},
        {"vg 1", false},
        {"vg1%00", false},
        {"vg\xC3\xA9", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.key));
        EXPECT_EQ(is_valid_key(r.key), r.valid);
    }
}

const char *song_a = "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Él\n\nÉl camina\n";
// The straight apostrophe in the title, the curly one in the lyrics and the three-space indent all
// have to come back from SQL storage unchanged.
const char *song_b =
    "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: Don't Wait Up\n\nDon’t wait\n\n   Tell\n";

TEST(Import, StoresListsAndFinds)
{
    temp_dir dir;
    dir.write("songs/b.txt", song_b);
    dir.write("songs/a.txt", song_a);
    // Has no headers, so reading it as a song would fail the whole import; the count of 2 below
    // shows that it was passed over.
    dir.write("songs/notes.md", "not a song");
    std::string db = (dir.path() / "c.sqlite").string();
    {
        catalogue songs(db, catalogue::mode::read_write);
        import_report report(nullptr);
        import_sources(songs, {(dir.path() / "songs").string()}, true, report);
        EXPECT_EQ(report.songs(), 2u);
    }
    catalogue songs(db, catalogue::mode::read_only);
    auto entries = songs.list();
    // ASSERT ends the test here, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].artist, "Hollis Wren"); // ordered by artist
    EXPECT_EQ(entries[1].title, "Él");
    auto found = songs.find(entries[0].key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.title, "Don't Wait Up");
    EXPECT_EQ(found->lyrics, "Don’t wait\n\n   Tell\n");
    // Three ways to find nothing, with an empty result and no exception: a well-formed key that no
    // song has, a piece of SQL, and an empty string.
    EXPECT_FALSE(songs.find("vg000000000000"));
    EXPECT_FALSE(songs.find("' OR 1=1 --"));
    EXPECT_FALSE(songs.find(""));
}

TEST(Import, FailedImportLeavesCatalogueAsItWas)
{
    temp_dir dir;
    std::string db = (dir.path() / "c.sqlite").string();
    dir.write("first/a.txt", song_a);
    catalogue songs(db, catalogue::mode::read_write);
    import_report first(nullptr);
    import_sources(songs, {(dir.path() / "first").string()}, true, first);

    struct row {
        const char *name;
        const char *folder;
        const char *message;
    };
    // song_b is valid by itself, so it would show up as a second entry if the failure on 2.txt,
    // which lacks Album and Title, did not undo the whole import.
    dir.write("bad/1.txt", song_b);
    dir.write("bad/2.txt", "Artist: A\n\nla\n");
    dir.write("twice/1.txt", song_b);
    // The same text gives the same key. Within one import that is an error, whereas store() called
    // directly replaces the song under that key.
    dir.write("twice/2.txt", song_b);
    // An existing folder without songs and a path that was never created must give different
    // messages.
    std::filesystem::create_directories(dir.path() / "empty");
    const row rows[] = {
        {"a bad file after a good one", "bad", "2.txt"},
        {"two files of one song", "twice", "same artist, album and title"},
        {"no song files", "empty", "no songs found"},
        {"missing directory", "missing", "no such file or folder"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            import_report report(nullptr);
            import_sources(songs, {(dir.path() / r.folder).string()}, true, report);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
        }
        auto entries = songs.list();
        // Ends the whole test, not just this row: the rows share one open catalogue, so later ones
        // would start from a changed state.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].title, "Él");
    }
}

TEST(Catalogue, ReadOnlyNeedsAnExistingCatalogue)
{
    temp_dir dir;
    EXPECT_THROW(catalogue((dir.path() / "missing.sqlite").string(), catalogue::mode::read_only),
                 std::runtime_error);
    // SQLite takes a zero-byte file for a valid, empty database, so the refusal has to come from
    // looking at what the file contains.
    std::string other = dir.write("other.sqlite", "");
    EXPECT_THROW(catalogue(other, catalogue::mode::read_only), std::runtime_error);
    // Writing mode creates a catalogue where there is no file, but must refuse a file that is not
    // an SQLite database.
    std::string text = dir.write("text.sqlite", "Artist: A\n");
    EXPECT_THROW(catalogue(text, catalogue::mode::read_write), std::runtime_error);
}

// Runs sql on a new SQLite file at path, as another program would have made it.
void make_database(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // EXPECT lets the function go on to the close below even when the SQL fails.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(Catalogue, FilesOfAnotherFormatAreRefusedWithTheWayOut)
{
    temp_dir dir;
    struct row {
        const char *name;
        const char *sql;
        const char *message;
    };
    // The number in a message is the file's user_version, which is 0 until something sets it: the
    // first row gives 0, the second 2, the third 99. The notes database also has 0, so the version
    // alone cannot tell an old catalogue from another program's file; what differs is the missing
    // songs table.
    const row rows[] = {
        {"older catalogue",
         "CREATE TABLE songs (key TEXT PRIMARY KEY NOT NULL, artist TEXT NOT NULL,"
         " album TEXT NOT NULL, title TEXT NOT NULL, lyrics TEXT NOT NULL);"
         "INSERT INTO songs VALUES ('vg1', 'A', 'B', 'C', 'la');",
         "older format (0), without the synced lyrics, durations and ids of this lyricsd; import "
         "the song files again"},
        {"catalogue of the case-folded search",
         "CREATE TABLE songs (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
         " artist TEXT NOT NULL, album TEXT NOT NULL, title TEXT NOT NULL, lyrics TEXT NOT NULL,"
         " artist_folded TEXT NOT NULL, album_folded TEXT NOT NULL, title_folded TEXT NOT NULL);"
         "INSERT INTO songs VALUES (1, 'vg1', 'A', 'B', 'C', 'la', 'a', 'b', 'c');"
         "PRAGMA user_version = 2;",
         "older format (2), without the synced lyrics, durations and ids of this lyricsd; import "
         "the song files again"},
        {"newer catalogue", "CREATE TABLE songs (key TEXT); PRAGMA user_version = 99;",
         "format 99, newer"},
        {"another program's database", "CREATE TABLE notes (text TEXT);", "not a catalogue"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The row's name becomes the file name, and the check after the loop opens one of these
        // files by that name, so the two strings must change together.
        std::string db = (dir.path() / (std::string(r.name) + ".sqlite")).string();
        make_database(db, r.sql);
        for (auto how : {catalogue::mode::read_only, catalogue::mode::read_write}) {
            try {
                catalogue opened(db, how);
                ADD_FAILURE() << "opened";
            } catch (const std::runtime_error &error) {
                EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos)
                    << error.what();
            }
        }
    }
    // Writing mode left another program's database as it was.
    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open((dir.path() / "another program's database.sqlite").string().c_str(), &db),
        SQLITE_OK);
    // SQLite answers a SELECT from a table that does not exist with SQLITE_ERROR, so this shows
    // that no songs table was added.
    EXPECT_EQ(sqlite3_exec(db, "SELECT key FROM songs", nullptr, nullptr, nullptr), SQLITE_ERROR);
    sqlite3_close(db);
}

// A file name with the bytes that mean something in an SQLite URI opens as the
// file it names when the catalogue is opened for serving.
TEST(Catalogue, ServingOpensAnyFileName)
{
    temp_dir dir;
    // In a URI, ? begins the query, # begins the fragment and %41 stands for A. Passed on
    // unescaped, this name would be cut to "a" at the question mark.
    std::string db = (dir.path() / "a?b#c%41 d&e=f.sqlite").string();
    {
        catalogue writer(db, catalogue::mode::read_write);
        writer.store(parse_song_text(song_a));
    }
    catalogue reader(db, catalogue::mode::read_only);
    ASSERT_EQ(reader.list().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

// store() over an existing key takes the old fields out of the indexes, so no
// search finds the song by what it no longer is.
TEST(Catalogue, StoringOverAKeyReplacesItsIndexEntries)
{
    temp_dir dir;
    catalogue songs((dir.path() / "c.sqlite").string(), catalogue::mode::read_write);
    song first = parse_song_text(song_a);
    songs.store(first);
    // The copy keeps the key, and changing the title does not recompute it, so the second store()
    // meets the entry of the first.
    song second = first;
    second.entry.title = "Otra Canción";
    songs.store(second);

    struct row {
        search_query query;
        std::size_t found;
    };
    // The old title must be gone from both exact and word search. The new one is found in full as
    // "otra canción" and by the word "CANCIÓN", so case is ignored beyond ASCII too. The castell
    // row checks that the unchanged artist is still indexed, once and not twice.
    const row rows[] = {
        {{"", "", "él", true}, 0},           {{"", "", "él", false}, 0},
        {{"", "", "otra canción", true}, 1}, {{"", "", "CANCIÓN", false}, 1},
        {{"castell", "", "", false}, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.query.song + (r.query.exact ? " exact" : " words"));
        EXPECT_EQ(songs.search(r.query).size(), r.found);
    }
    ASSERT_EQ(songs.list().size(), 1u);
    EXPECT_EQ(songs.list()[0].title, "Otra Canción");
}

} // namespace
