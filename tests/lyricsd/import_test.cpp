// Song files and the catalogue: the file rules of the importer, keys, one
// transaction per import, and lookups that refuse anything but a key.
#include "catalogue.h"
#include "import.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

// Pins what parsing drops and what it keeps. Spaces after the text go, while the two spaces before
// "the waiter knows" and the one before "Second verse" stay. The three blank lines between the
// verses, one of which holds a space, come out as a single blank line, and the lyrics end in
// exactly one newline.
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
    EXPECT_EQ(show_bytes(parsed.lyrics),
              show_bytes("Un café noir\n  the waiter knows\n\n Second verse\n"));
    // The key comes from the cleaned values, so spaces after a header's value or CR LF line ends
    // do not give a song a different key.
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
            // Reached when nothing was thrown. The failure is recorded without leaving the loop,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
        }
    }
}

TEST(SongKey, ShapeAndSeparation)
{
    std::string key = song_key("ab", "c", "d");
    // The prefix "vg" and 12 characters after it.
    EXPECT_EQ(key.size(), 14u);
    EXPECT_EQ(key.substr(0, 2), "vg");
    EXPECT_TRUE(is_valid_key(key)) << key;
    EXPECT_EQ(key, song_key("ab", "c", "d"));
    // Both triples run together as "abcd", so this fails if the fields are joined without marking
    // where one ends. The next check shows that case counts too.
    EXPECT_NE(key, song_key("a", "bc", "d"));
    EXPECT_NE(key, song_key("ab", "c", "D"));
}

TEST(CatalogueKey, OnlyShortAlphanumericKeys)
{
    struct row {
        const char *key;
        bool valid;
    };
    // The length limit lies between the second and third rows: 19 characters pass and 20 do not.
    // The last row is an é in UTF-8, refused although it is a letter, since its bytes are outside
    // ASCII.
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

// The two songs sort by artist in the opposite order to their file names below, so a listing in
// file order would fail. The second has a straight apostrophe in its title, a curly one in its
// lyrics and an indented line, all of which must come back unchanged.
const char *song_a = "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Él\n\nÉl camina\n";
const char *song_b =
    "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: Don't Wait Up\n\nDon’t wait\n\n   Tell\n";

TEST(Import, StoresListsAndFinds)
{
    temp_dir dir;
    dir.write("songs/b.txt", song_b);
    dir.write("songs/a.txt", song_a);
    dir.write("songs/notes.md", "not a song");
    std::string db = (dir.path() / "c.sqlite").string();
    {
        // The writing catalogue is closed at the end of this block, so the lookups below read what
        // reached the file.
        catalogue songs(db, catalogue::mode::read_write);
        EXPECT_EQ(import_directory(songs, (dir.path() / "songs").string()), 2u);
    }
    catalogue songs(db, catalogue::mode::read_only);
    auto entries = songs.list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].artist, "Hollis Wren"); // ordered by artist
    EXPECT_EQ(entries[1].title, "Él");
    auto found = songs.find(entries[0].key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.title, "Don't Wait Up");
    EXPECT_EQ(found->lyrics, "Don’t wait\n\n   Tell\n");
    // A well-formed key that no song has, then two strings that are not keys: all three give an
    // empty result and not an exception.
    EXPECT_FALSE(songs.find("vg000000000000"));
    EXPECT_FALSE(songs.find("' OR 1=1 --"));
    EXPECT_FALSE(songs.find(""));
}

TEST(Import, FailedImportLeavesCatalogueAsItWas)
{
    temp_dir dir;
    std::string db = (dir.path() / "c.sqlite").string();
    dir.write("first/a.txt", song_a);
    // One catalogue stays open for writing through all the rows, so each row also shows that the
    // failure before it left the catalogue usable.
    catalogue songs(db, catalogue::mode::read_write);
    import_directory(songs, (dir.path() / "first").string());

    struct row {
        const char *name;
        const char *folder;
        const char *message;
    };
    dir.write("bad/1.txt", song_b);
    dir.write("bad/2.txt", "Artist: A\n\nla\n");
    // Two files with the same content get the same key; the import must fail and not let one
    // replace the other.
    dir.write("twice/1.txt", song_b);
    dir.write("twice/2.txt", song_b);
    std::filesystem::create_directories(dir.path() / "empty");
    const row rows[] = {
        {"a bad file after a good one", "bad", "2.txt"},
        {"two files of one song", "twice", "same artist, album and title"},
        {"no song files", "empty", "no .txt"},
        {"missing directory", "missing", "cannot read directory"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            import_directory(songs, (dir.path() / r.folder).string());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
        }
        // Checked after each failure. The good song in bad/1.txt, or either copy in "twice", would
        // show up here as a second entry if the import kept anything.
        auto entries = songs.list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].title, "Él");
    }
}

TEST(Catalogue, ReadOnlyNeedsAnExistingCatalogue)
{
    temp_dir dir;
    EXPECT_THROW(catalogue((dir.path() / "missing.sqlite").string(), catalogue::mode::read_only),
                 std::runtime_error);
    // SQLite takes a file of zero bytes as an empty database, so opening it is no proof of a
    // catalogue; the refusal has to come from looking at what it holds.
    std::string other = dir.write("other.sqlite", "");
    EXPECT_THROW(catalogue(other, catalogue::mode::read_only), std::runtime_error);
}

} // namespace
