// The LRCLIB dump reader over a dump made here: the current lyrics row,
// plain before synced, the tracks without lyrics counted by reason, one song
// of several durations, refusals of files that are no dump in SQLite's own
// words, rows of the wrong types, and a damaged page that ends the read.
// Also the song keys of two songs whose usual keys meet.
#include "import/lrclib_dump.h"
#include "import/song_identity.h"
#include "lrclib_dump_fixture.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace lyricsd;

namespace {

std::vector<dump_song> read_all(lrclib_dump &dump)
{
    std::vector<dump_song> songs;
    dump_song song;
    while (dump.next(song))
        songs.push_back(song);
    return songs;
}

TEST(LrclibDump, SongsAndCounts)
{
    temp_dir dir;
    std::string path = (dir.path() / "dump.sqlite3").string();
    {
        lrclib_dump_writer dump(path);
        // One song at three durations, its names cased and spaced apart: the
        // longest lyrics win, whichever track comes first.
        dump.track(1, "Mira Castell", "Rue des Étoiles", "Café Noir", 201, 11);
        dump.lyrics(11, 1, "Un café noir\n", nullptr);
        dump.track(2, "mira castell ", "RUE DES ÉTOILES", "café noir", 203, 12);
        dump.lyrics(12, 2, "Un café noir\r\nthe waiter knows\r\n", nullptr);
        dump.track(3, "Mira Castell", "Rue des Étoiles", "Café Noir", 199, 13);
        dump.lyrics(13, 3, "short\n", nullptr);
        // Synced only, and an empty album.
        dump.track(4, "Juniper Vale", "", "Tin Roof", 180, 14);
        dump.lyrics(14, 4, "", "[00:02.00]second\n[00:01.00]first\n[00:03.00]\n[00:04.00]third\n");
        // The current row is the newer one, although the older is longer.
        dump.track(5, "Juniper Vale", "Almanac", "Porch Light", 150, 16);
        dump.lyrics(15, 5, "an older, longer text\nwith two lines\n", nullptr);
        dump.lyrics(16, 5, "the current text\n", nullptr);
        // Instrumental, no lyrics row, a missing row, empty texts, no title.
        dump.track(6, "Juniper Vale", "Almanac", "Interlude", 60, 17);
        dump.lyrics(17, 6, nullptr, nullptr, true);
        dump.track(7, "Juniper Vale", "Almanac", "Unsung", 60, 0);
        dump.track(8, "Juniper Vale", "Almanac", "Lost Row", 60, 999);
        dump.track(9, "Juniper Vale", "Almanac", "Blank", 60, 18);
        dump.lyrics(18, 9, " \n", "[00:01.00]\n");
        dump.track(10, "Juniper Vale", "Almanac", " ", 60, 19);
        dump.lyrics(19, 10, "words\n", nullptr);
        // A name in Windows-1252 bytes.
        dump.track(20, "Caf\xE9 Trio", "Live", "Song", 100, 20);
        dump.lyrics(20, 20, "la la\n", nullptr);
        dump.finish();
    }
    lrclib_dump dump(path);
    std::vector<dump_song> tracks = read_all(dump);

    // Each song's listed track first, then its other tracks kept for the API.
    std::map<std::string, dump_song> by_title;
    std::vector<std::string> others;
    std::set<std::string> titles_seen;
    for (const dump_song &t : tracks) {
        if (t.listed)
            by_title[t.title] = t;
        else
            others.push_back(std::to_string(t.track_id) + (t.instrumental ? " instrumental" : "") +
                             " at " + std::to_string(t.duration_ms));
        // A song's listed track comes before its others.
        EXPECT_TRUE(!t.listed || titles_seen.insert(t.title).second) << t.title;
        titles_seen.insert(t.title);
    }
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others,
              (std::vector<std::string>{"1 at 201000", "3 at 199000", "6 instrumental at 60000"}));
    ASSERT_EQ(by_title.size(), 4u);
    EXPECT_EQ(by_title["café noir"].duration_ms, 203000);
    EXPECT_EQ(by_title["café noir"].track_id, 2);
    EXPECT_EQ(by_title["café noir"].artist, "mira castell");
    EXPECT_EQ(show_bytes(by_title["café noir"].lyrics),
              show_bytes("Un café noir\nthe waiter knows\n"));
    EXPECT_EQ(by_title["Tin Roof"].album, "");
    EXPECT_EQ(by_title["Tin Roof"].lyrics, "first\nsecond\n\nthird\n");
    EXPECT_EQ(show_bytes(by_title["Tin Roof"].synced),
              show_bytes("[00:01.00] first\n[00:02.00] second\n[00:03.00]\n[00:04.00] third\n"));
    EXPECT_EQ(by_title["Porch Light"].synced, "");
    EXPECT_EQ(by_title["Porch Light"].lyrics, "the current text\n");
    EXPECT_EQ(by_title["Song"].artist, "Café Trio");

    const dump_counts &counts = dump.counts();
    EXPECT_EQ(counts.tracks, 11u);
    EXPECT_EQ(counts.songs, 4u);
    EXPECT_EQ(counts.duplicates, 2u);
    EXPECT_EQ(counts.instrumental, 1u);
    EXPECT_EQ(counts.no_lyrics, 3u);
    EXPECT_EQ(counts.no_title, 1u);
    EXPECT_EQ(counts.too_long, 0u);
}

TEST(LrclibDump, FilesThatAreNoDump)
{
    temp_dir dir;
    std::string text = dir.write("song.txt", "Artist: A\nAlbum: B\nTitle: C\n\nla\n");
    std::string other = (dir.path() / "other.sqlite3").string();
    {
        lrclib_dump_writer dump(other);
        dump.exec("DROP TABLE lyrics; CREATE TABLE lyrics (id INTEGER PRIMARY KEY, words TEXT);");
        dump.finish();
    }
    EXPECT_FALSE(looks_like_sqlite(text));
    EXPECT_TRUE(looks_like_sqlite(other));
    // "not an LRCLIB dump" only for an SQLite file without the tables;
    // every other file gets SQLite's own words.
    struct row {
        std::string path;
        bool not_a_dump;
        const char *message;
    };
    const row rows[] = {
        {other, true,
         "not an LRCLIB dump (tables tracks and lyrics): no such column: plain_lyrics"},
        {text, false, "file is not a database"},
        {(dir.path() / "missing.sqlite3").string(), false, "unable to open database file"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        try {
            lrclib_dump dump(r.path);
            ADD_FAILURE() << "accepted";
        } catch (const dump_error &error) {
            EXPECT_EQ(error.not_a_dump, r.not_a_dump);
            EXPECT_STREQ(error.what(), r.message);
        }
    }
}

// Rows whose columns have the wrong types, in a dump whose columns have no
// declared types (so SQLite keeps each value's own): each a bad row, counted
// and no song; the rows beside them with the types of a dump are songs.
TEST(LrclibDump, RowsOfWrongTypesAreBadRows)
{
    struct row {
        const char *name;
        const char *lyrics; // plain_lyrics, synced_lyrics, instrumental
        const char *lyrics_id;
        bool bad;
    };
    const row rows[] = {
        {"text flag", "'words', NULL, 'yes'", "ID", true},
        {"real flag", "'words', NULL, 0.5", "ID", true},
        {"blob flag", "'words', NULL, x'01'", "ID", true},
        {"integer plain lyrics", "42, NULL, 0", "ID", true},
        {"real synced lyrics", "NULL, 1.5, 0", "ID", true},
        {"text lyrics id", "'words', NULL, 0", "'ID'", true},
        {"real lyrics id", "'words', NULL, 0", "ID + 0.5", true},
        {"text and an integer flag", "'words', NULL, 0", "ID", false},
        {"no flag", "'words', NULL, NULL", "ID", false},
        {"lyrics as bytes", "x'776f726473', NULL, 0", "ID", false},
    };
    temp_dir dir;
    std::string path = (dir.path() / "typeless.sqlite3").string();
    std::string sql = "CREATE TABLE tracks (id INTEGER PRIMARY KEY, name, artist_name, album_name,"
                      " duration, last_lyrics_id);"
                      "CREATE TABLE lyrics (id INTEGER PRIMARY KEY, plain_lyrics, synced_lyrics,"
                      " instrumental);";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string id = std::to_string(i + 1);
        std::string lyrics_id = rows[i].lyrics_id;
        lyrics_id.replace(lyrics_id.find("ID"), 2, id);
        sql += "INSERT INTO tracks VALUES (" + id + ", '" + rows[i].name +
               "', 'Artist', '', 180, " + lyrics_id + ");INSERT INTO lyrics VALUES (" + id + ", " +
               rows[i].lyrics + ");";
    }
    write_sqlite_file(path, sql);

    lrclib_dump dump(path);
    std::set<std::string> songs;
    for (const dump_song &song : read_all(dump))
        songs.insert(song.title);
    std::size_t bad = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(songs.count(r.name), r.bad ? 0u : 1u);
        bad += r.bad;
    }
    EXPECT_EQ(dump.counts().bad_rows, bad);
    EXPECT_EQ(dump.counts().tracks, std::size(rows));
    EXPECT_EQ(dump.failure(), "");
}

// A page of lyrics overwritten in the middle of a dump: the read ends there
// with SQLite's words, keeps the songs before it and counts every track
// after it (and the one it failed on) as lost.
TEST(LrclibDump, DamagedPageEndsTheReadAndCountsTheLost)
{
    temp_dir dir;
    std::string path = (dir.path() / "damaged.sqlite3").string();
    write_numbered_dump(path, 40);
    damage_page_holding(path, "[marker-25]");

    lrclib_dump dump(path);
    std::vector<dump_song> songs = read_all(dump);
    ASSERT_EQ(songs.size(), 24u);
    EXPECT_EQ(songs.front().title, "Song 0001");
    EXPECT_EQ(songs.back().title, "Song 0024");
    EXPECT_EQ(dump.failure(), "database disk image is malformed");
    EXPECT_EQ(dump.counts().tracks, 24u);
    EXPECT_EQ(dump.counts().songs, 24u);
    EXPECT_EQ(dump.counts().lost, 16u);
    EXPECT_TRUE(dump.counts().lost_known);
    dump_song more;
    EXPECT_FALSE(dump.next(more));
}

TEST(SongKeys, CollisionGetsItsOwnKeyEveryRun)
{
    std::string first = song_identity("Mira Castell", "Rue des Étoiles", "Café Noir");
    std::string second = song_identity("Juniper Vale", "Almanac", "Porch Light");
    EXPECT_EQ(first, song_identity(" MIRA CASTELL", "rue des étoiles ", "CAFÉ NOIR"));
    EXPECT_NE(first, second);

    // Both songs share the usual key "vgshared": the first stored keeps it.
    std::map<std::string, std::string> stored;
    auto lookup = [&](const std::string &key) -> std::optional<std::string> {
        auto found = stored.find(key);
        if (found == stored.end())
            return std::nullopt;
        return found->second;
    };
    std::string key_first = resolve_song_key("vgshared", first, lookup);
    EXPECT_EQ(key_first, "vgshared");
    stored[key_first] = first;
    std::string key_second = resolve_song_key("vgshared", second, lookup);
    EXPECT_EQ(key_second, collision_key(second, 0));
    EXPECT_EQ(key_second.size(), 19u);
    stored[key_second] = second;

    // Stored again (an import adding to its own catalogue), each finds its own.
    EXPECT_EQ(resolve_song_key("vgshared", first, lookup), key_first);
    EXPECT_EQ(resolve_song_key("vgshared", second, lookup), key_second);

    // A third song on the same usual key whose first collision key is taken too.
    std::string third = song_identity("C", "D", "E");
    stored[collision_key(third, 0)] = "someone else";
    EXPECT_EQ(resolve_song_key("vgshared", third, lookup), collision_key(third, 1));
    EXPECT_NE(collision_key(third, 0), collision_key(third, 1));
}

} // namespace
