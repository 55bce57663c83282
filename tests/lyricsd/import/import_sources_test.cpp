// The import of song files and folders: every file counted by what it gave,
// the longest of several copies of one song kept under the first copy's key,
// folders walked once even through a link loop, and --strict stopping at the
// first file that gives no song with the catalogue left as it was. What
// format 4 keeps beside: synced lyrics, durations, ids, the other durations
// and the instrumentals of a dump, for the API only. And files rewritten
// while they are read: read once more, then named.
#include "catalogue/catalogue.h"
#include "import/file_state.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "lrclib_dump_fixture.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/stat.h>
#include <time.h>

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
    EXPECT_EQ(report.longer_copies(), 1u);
    std::map<std::string, std::size_t> expected = {{"duplicate", 2},       {"no lyrics", 1},
                                                   {"no title", 1},        {"not a lyrics file", 1},
                                                   {"not a song file", 1}, {"broken link", 1}};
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

// A summary of every row the API can read for one song (by id, so rows kept
// for the API only show): "id:listed/api:duration_ms:i(nstrumental):synced?".
std::string api_rows(catalogue &songs, const std::string &artist, const std::string &title)
{
    std::vector<api_match> rows = songs.api_exact({artist, "", title, true}, match_stage::strict);
    std::sort(rows.begin(), rows.end(),
              [](const api_match &a, const api_match &b) { return a.found.id < b.found.id; });
    std::string out;
    for (const api_match &row : rows) {
        const song &s = row.found;
        bool high = s.id >= (std::int64_t{1} << 52) && s.id < (std::int64_t{1} << 53);
        out += (high ? std::string("H") : std::to_string(s.id)) + ":" +
               (s.entry.key.empty() ? "api" : "listed") + ":" + std::to_string(s.duration_ms) +
               (s.instrumental ? ":i" : "") + (s.synced.empty() ? "" : ":synced") + " ";
    }
    return out;
}

TEST(ImportSources, Format4KeepsTimingsDurationsIdsAndOtherRecordings)
{
    temp_dir dir;
    std::string dump_path = (dir.path() / "dump.sqlite3").string();
    {
        lrclib_dump_writer dump(dump_path);
        // One song at three durations: 200 s (the longest lyrics, listed),
        // 201 s (the same recording: dropped) and 240 s (another: kept).
        dump.track(7, "Mira Castell", "Rue", "Café Noir", 200.0, 1);
        dump.lyrics(1, 7, "Un café noir\nthe waiter knows\n", "[00:01.50]Un café noir\n");
        dump.track(8, "Mira Castell", "Rue", "Café Noir", 201.5, 2);
        dump.lyrics(2, 8, "short\n", nullptr);
        dump.track(9, "Mira Castell", "Rue", "Café Noir", 240.0, 3);
        dump.lyrics(3, 9, "radio edit\n", nullptr);
        // An instrumental, alone and beside a song with words.
        dump.track(10, "Juniper Vale", "", "Interlude", 61.0, 4);
        dump.lyrics(4, 10, nullptr, nullptr, true);
        dump.track(11, "Hollis Wren", "", "Don't Wait Up", 180.0, 5);
        dump.lyrics(5, 11, "don't wait up\n", nullptr);
        dump.track(12, "Hollis Wren", "", "Don't Wait Up", 30.0, 6);
        dump.lyrics(6, 12, nullptr, nullptr, true);
        dump.finish();
    }
    // An LRC file with an offset and a length, and our own file of the
    // dump's song, which takes the listing but not the dump's recordings.
    dir.write("files/harbour.lrc", "[ar:The Lamplighters]\n[ti:Harbour]\n[offset:+500]\n"
                                   "[length: 03:05]\n[00:03.00]second\n[00:01.20]first\n");
    dir.write("files/cafe.txt", "Artist: Mira Castell\nAlbum: Rue\nTitle: Café Noir\n\nour own\n");
    std::string db = (dir.path() / "c.sqlite").string();
    import_report report(nullptr);
    {
        catalogue writer(db, catalogue::mode::read_write);
        import_sources(writer, {dump_path, (dir.path() / "files").string()}, false, report);
    }
    // Counted as before; the rows kept beside are counted on their own.
    std::map<std::string, std::size_t> expected = {{"duplicate", 3}, {"instrumental", 2}};
    EXPECT_EQ(report.reasons(), expected);
    EXPECT_EQ(report.songs(), 3u);
    EXPECT_EQ(report.longer_copies(), 1u);
    EXPECT_EQ(report.kept_for_api(), 4u); // 7, 9, 10, 12

    catalogue songs(db, catalogue::mode::read_only);
    EXPECT_EQ(songs.list().size(), 3u);
    EXPECT_EQ(api_rows(songs, "Mira Castell", "Café Noir"),
              "7:api:200000:synced 9:api:240000 H:listed:0 ");
    EXPECT_EQ(api_rows(songs, "Juniper Vale", "Interlude"), "10:api:61000:i ");
    EXPECT_EQ(api_rows(songs, "Hollis Wren", "Don't Wait Up"), "11:listed:180000 12:api:30000:i ");
    EXPECT_EQ(api_rows(songs, "The Lamplighters", "Harbour"), "H:listed:185000:synced ");
    // The module's search never meets a row kept for the API only.
    EXPECT_TRUE(songs.search({"Juniper Vale", "", "Interlude", true}).empty());
    EXPECT_TRUE(songs.search({"", "", "interlude", false}).empty());

    std::optional<song> dumped = songs.api_song(7);
    ASSERT_TRUE(dumped);
    EXPECT_EQ(dumped->synced, "[00:01.50] Un café noir\n");
    std::vector<api_match> harbour =
        songs.api_exact({"The Lamplighters", "", "Harbour", true}, match_stage::strict);
    ASSERT_EQ(harbour.size(), 1u);
    EXPECT_EQ(show_bytes(harbour[0].found.synced),
              show_bytes("[00:00.70] first\n[00:02.50] second\n"));
    EXPECT_EQ(harbour[0].found.lyrics, "first\nsecond\n");

    // Imported again into the same catalogue: the same ids, no row twice.
    std::string cafe = api_rows(songs, "Mira Castell", "Café Noir");
    {
        catalogue writer(db, catalogue::mode::read_write);
        import_report again(nullptr);
        import_sources(writer, {dump_path, (dir.path() / "files").string()}, false, again);
    }
    catalogue reread(db, catalogue::mode::read_only);
    EXPECT_EQ(api_rows(reread, "Mira Castell", "Café Noir"), cafe);
    EXPECT_EQ(api_rows(reread, "Hollis Wren", "Don't Wait Up"), "11:listed:180000 12:api:30000:i ");
    EXPECT_EQ(reread.list().size(), 3u);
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

// Rewrites one file from file_hooks.after_read, at the end of each read of
// it, while changes are left; unseen: stat, as the import calls it, says of
// the file what it said the first time, its change time made the clock's
// then (as a rewrite within one clock tick can leave it). Set up by a test
// and undone when it ends.
struct rewrite_on_read {
    rewrite_on_read(std::string path, int changes, std::function<void(int)> rewrite,
                    bool unseen = false)
    {
        state() = {std::move(path), changes, 0, std::move(rewrite), false, {}};
        lyricsd::file_hooks.after_read = [](const std::string &read) {
            hook_state &s = state();
            if (read == s.path && s.changes_left != 0) {
                --s.changes_left;
                s.rewrite(++s.rewrites);
            }
        };
        if (unseen)
            lyricsd::file_hooks.stat_file = frozen_stat;
    }
    ~rewrite_on_read() { lyricsd::file_hooks = lyricsd::file_state_hooks(); }
    rewrite_on_read(const rewrite_on_read &) = delete;
    rewrite_on_read &operator=(const rewrite_on_read &) = delete;

    struct hook_state {
        std::string path;
        int changes_left;
        int rewrites;
        std::function<void(int)> rewrite;
        bool frozen;
        struct stat first;
    };
    static int frozen_stat(const char *path, struct stat *info)
    {
        hook_state &s = state();
        if (path != s.path)
            return stat(path, info);
        if (!s.frozen) {
            if (stat(path, &s.first) != 0)
                return -1;
            clock_gettime(CLOCK_REALTIME_COARSE, &s.first.st_ctim);
            s.frozen = true;
        }
        *info = s.first;
        return 0;
    }
    static hook_state &state()
    {
        static hook_state s;
        return s;
    }
};

// What an import printed to its progress stream.
struct captured_report {
    captured_report() : stream(open_memstream(&buffer, &size)), report(stream) {}
    ~captured_report()
    {
        std::fclose(stream);
        std::free(buffer);
    }
    captured_report(const captured_report &) = delete;
    captured_report &operator=(const captured_report &) = delete;
    std::string text()
    {
        std::fflush(stream);
        return std::string(buffer, size);
    }
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream;
    import_report report;
};

// The kinds of file the test below rewrites while they are read.
// same_size: a song file rewritten to the same size, which stat sees only by
// its times, and not at all within one clock tick. unseen: a song file
// rewritten where stat cannot see it (rewrite_on_read).
enum class changing_kind { song, same_size, unseen, lrc, dump };

// A file of kind in dir, and how to rewrite it to its version n: a dump
// gains a track whose lyrics fill a page (the file grows); a song or LRC
// file's version n holds "version N", then a line of n x's (one for
// same_size) before "line".
std::pair<std::string, std::function<void(int)>> changing_file(const temp_dir &dir,
                                                               changing_kind kind)
{
    if (kind == changing_kind::dump) {
        std::string path = (dir.path() / "dump.sqlite3").string();
        write_numbered_dump(path, 2);
        return {path,
                [path](int n) { append_dump_track(path, 100 + n, "Added " + std::to_string(n)); }};
    }
    auto text = [kind](int n) {
        std::string first = "version " + std::to_string(n) + "\n";
        std::size_t xs = kind == changing_kind::same_size ? 1 : static_cast<std::size_t>(n);
        std::string second = std::string(xs, 'x') + "line\n";
        return kind != changing_kind::lrc
                   ? "Artist: A\nAlbum: B\nTitle: Changing\n\n" + first + second
                   : "[ar:A]\n[al:B]\n[ti:Changing]\n[00:01.00]" + first + "[00:02.00]" + second;
    };
    std::string path =
        dir.write(kind == changing_kind::lrc ? "changing.lrc" : "changing.txt", text(0));
    return {path, [path, text](int n) { write_file(path, text(n)); }};
}

// Song files, an LRC file and a dump rewritten at the end of their first
// read, or of every read: read again and stored as rewritten, or named as
// changed and nothing of them stored; a steady file beside them is stored
// either way.
TEST(ImportSources, FileRewrittenWhileReadIsReadAgainThenNamed)
{
    using kind = changing_kind;
    struct row {
        const char *name;
        kind what;
        int changes;        // -1: at every read
        const char *counts; // of the named line, "" when none is
    };
    const char *one_file = " (1 file read, 0 songs stored, 1 file skipped)";
    const row rows[] = {
        {"song file changed once", kind::song, 1, ""},
        {"song file changed at every read", kind::song, -1, one_file},
        {"song file changed to the same size at every read", kind::same_size, -1, one_file},
        {"song file rewritten unseen by stat", kind::unseen, 1, ""},
        {"LRC file changed once", kind::lrc, 1, ""},
        {"LRC file changed at every read", kind::lrc, -1, one_file},
        {"dump changed once", kind::dump, 1, ""},
        {"dump changed at every read", kind::dump, -1,
         " (3 tracks read, 0 songs stored, 3 tracks skipped)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        std::string steady = dir.write("steady.txt", song_b);
        auto [path, rewrite] = changing_file(dir, r.what);
        std::string db = (dir.path() / "c.sqlite").string();
        captured_report out;
        {
            rewrite_on_read hook(path, r.changes, rewrite, r.what == kind::unseen);
            catalogue writer(db, catalogue::mode::read_write);
            EXPECT_TRUE(import_sources(writer, {path, steady}, false, out.report));
        }
        catalogue songs(db, catalogue::mode::read_only);
        std::vector<song_entry> listed = songs.list();
        if (r.changes == 1) {
            EXPECT_EQ(out.report.not_read(), 0u);
            EXPECT_EQ(out.text(), "");
            std::size_t expected = r.what == kind::dump ? 3 + 1 : 2; // the added track is read
            EXPECT_EQ(listed.size(), expected);
            EXPECT_EQ(out.report.added(), expected);
            std::vector<song_entry> found = songs.search({"A", "B", "Changing", true});
            ASSERT_EQ(found.size(), r.what == kind::dump ? 0u : 1u);
            if (r.what != kind::dump)
                EXPECT_EQ(songs.find(found[0].key)->lyrics, "version 1\nxline\n");
        } else {
            EXPECT_EQ(out.text(), "lyricsd import: not read whole: " + path + ": " +
                                      changed_while_read + r.counts + "\n");
            EXPECT_EQ(out.report.not_read(), 1u);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].title, "Don't Wait Up");
        }
    }
}

} // namespace
