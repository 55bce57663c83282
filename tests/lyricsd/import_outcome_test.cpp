// How lyricsd import ends when a source cannot be read whole (a damaged,
// truncated, locked or malformed dump, alone or beside a good song file,
// with --strict or without): the source named on stderr with its reason and
// counts, a distinct exit status, the catalogue holding what was read or
// left byte for byte as it was. And its summary when the same files are
// imported again, against what lyricsd list shows.
#include "import/lrclib_dump_fixture.h"
#include "server_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// lyricsd import's exit status for a source not read whole.
constexpr int exit_not_read_whole = 3;
// The tracks of each dump made here; the damage is at the 25th.
constexpr int dump_tracks = 40;

const char *existing_song = "Artist: Juniper Vale\nAlbum: Almanac\nTitle: Porch Light\n\nwords\n";
const char *good_song = "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: Don't Wait Up\n\nDon't\n";

struct run_result {
    int status;
    std::string out;
    std::string err;
};

run_result run_logged(const temp_dir &dir, const std::vector<std::string> &args)
{
    std::string log = (dir.path() / "stderr.txt").string();
    run_result result;
    result.status = run_lyricsd(args, &result.out, log);
    result.err = read_file(log);
    return result;
}

std::size_t listed_songs(const std::string &db)
{
    std::string listing;
    if (run_lyricsd({"list", "--catalogue", db}, &listing) != 0)
        return 0;
    std::size_t count = 0;
    for (char c : listing)
        count += c == '\n';
    return count;
}

// Whether line is one of the lines of text.
bool has_line(const std::string &text, const std::string &line)
{
    std::istringstream lines(text);
    for (std::string got; std::getline(lines, got);)
        if (got == line)
            return true;
    return false;
}

// The numbers in text, in order.
std::vector<std::size_t> numbers_in(const std::string &text)
{
    std::vector<std::size_t> numbers;
    for (std::size_t at = text.find_first_of("0123456789"); at != std::string::npos;
         at = text.find_first_of("0123456789", at)) {
        std::size_t end = text.find_first_not_of("0123456789", at);
        numbers.push_back(std::stoul(text.substr(at, end - at)));
        at = end;
    }
    return numbers;
}

std::string numbered_dump(const temp_dir &dir)
{
    std::string path = (dir.path() / "dump.sqlite3").string();
    write_numbered_dump(path, dump_tracks);
    return path;
}

// The sources of the rows below, made in a fresh folder; a dump is
// dump.sqlite3 in it.
using sources = std::vector<std::string>;

sources damaged_dump(const temp_dir &dir)
{
    std::string dump = numbered_dump(dir);
    damage_page_holding(dump, "[marker-25]");
    return {dump};
}

// Cut where the 25th track's lyrics begin, as an interrupted copy leaves it.
sources truncated_dump(const temp_dir &dir)
{
    std::string dump = numbered_dump(dir);
    std::filesystem::resize_file(dump, page_holding(dump, "[marker-25]") * dump_page_size);
    return {dump};
}

sources truncated_dump_and_song(const temp_dir &dir)
{
    return {truncated_dump(dir)[0], dir.write("good.txt", good_song)};
}

sources whole_dump(const temp_dir &dir)
{
    return {numbered_dump(dir)};
}

sources malformed_dump(const temp_dir &dir)
{
    std::string header("SQLite format 3\0", 16);
    return {dir.write("dump.sqlite3", header + std::string(4080, 'x'))};
}

sources sqlite_without_tables(const temp_dir &dir)
{
    std::string path = (dir.path() / "dump.sqlite3").string();
    lrclib_dump_writer dump(path);
    dump.exec("DROP TABLE lyrics;");
    dump.finish();
    return {path};
}

enum class how { plain, strict, locked }; // locked: the test holds the dump locked

// Runs "lyricsd import" of the sources into db (with --strict, or with the
// dump locked by this process meanwhile).
run_result import_as(const temp_dir &dir, const std::string &db, const sources &from, how run)
{
    std::vector<std::string> args = {"import", "--catalogue", db};
    if (run == how::strict)
        args.push_back("--strict");
    args.insert(args.end(), from.begin(), from.end());
    sqlite3 *lock = nullptr;
    if (run == how::locked) {
        std::string dump = (dir.path() / "dump.sqlite3").string();
        if (sqlite3_open(dump.c_str(), &lock) != SQLITE_OK ||
            sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot lock " + dump);
    }
    run_result result = run_logged(dir, args);
    sqlite3_close(lock); // ends the transaction, and the lock with it
    return result;
}

// Whether text holds the line wanted, its DUMP and DB standing for the
// dump's and the catalogue's paths.
::testing::AssertionResult has_line_of(const std::string &text, std::string wanted,
                                       const temp_dir &dir, const std::string &db)
{
    std::string dump = (dir.path() / "dump.sqlite3").string();
    for (auto [name, path] : {std::pair{"DUMP", dump}, std::pair{"DB", db}})
        if (std::size_t at = wanted.find(name); at != std::string::npos)
            wanted.replace(at, std::string(name).size(), path);
    if (has_line(text, wanted))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << wanted << "\" in\n" << text;
}

// The lines of the rows below, their DUMP and DB standing for the dump's
// and the catalogue's paths.
const std::string line = "lyricsd import: not read whole: DUMP: ";
const std::string malformed_at_25 =
    line + "database disk image is malformed (24 tracks read, 24 songs stored, 16 tracks lost)";
const std::string none_read = "(0 tracks read, 0 songs stored, every track lost)";
const std::string truncated_line = line + "database disk image is malformed " + none_read;
const std::string left = "lyricsd import: no songs stored; DB left as it was";

TEST(ImportOutcome, SourcesNotReadWholeAreNamedAndCounted)
{
    // Two lines stderr must hold ("" for none).
    struct row {
        const char *name;
        sources (*make)(const temp_dir &);
        how run;
        int status;
        int songs_added; // -1: the catalogue is left byte for byte as it was
        std::string first_line, second_line;
    };
    const row rows[] = {
        {"damaged dump", damaged_dump, how::plain, exit_not_read_whole, 24, malformed_at_25,
         "  not read whole: 1 (named above)"},
        {"damaged dump, --strict", damaged_dump, how::strict, exit_not_read_whole, -1,
         line + "database disk image is malformed (24 tracks read, 0 songs stored, 16 tracks lost)",
         "lyricsd import: nothing stored under --strict; DB left as it was"},
        // SQLite refuses a file shorter than its header says before any row.
        {"truncated dump", truncated_dump, how::plain, exit_not_read_whole, -1, truncated_line,
         left},
        {"truncated dump and a song file", truncated_dump_and_song, how::plain, exit_not_read_whole,
         1, truncated_line, "1 item read: 1 new song, 0 replaced, 0 unchanged, 0 skipped"},
        {"locked dump", whole_dump, how::locked, exit_not_read_whole, -1,
         line + "database is locked " + none_read, left},
        {"malformed dump", malformed_dump, how::plain, exit_not_read_whole, -1,
         line + "file is not a database " + none_read, left},
        {"SQLite file without the tables", sqlite_without_tables, how::plain, 1, -1,
         "lyricsd: no songs found in the sources given", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        std::string db = (dir.path() / "c.sqlite").string();
        ASSERT_EQ(run_import(db, dir.write("existing/song.txt", existing_song)), 0);
        std::string before = read_file(db);
        run_result run = import_as(dir, db, r.make(dir), r.run);
        EXPECT_EQ(run.status, r.status) << run.err;
        for (const std::string &wanted : {r.first_line, r.second_line})
            if (!wanted.empty())
                EXPECT_TRUE(has_line_of(run.err, wanted, dir, db));
        EXPECT_EQ(run.err.find("not read whole") != std::string::npos,
                  r.status == exit_not_read_whole)
            << run.err;
        if (r.songs_added < 0) {
            EXPECT_TRUE(read_file(db) == before) << "the catalogue changed";
        } else {
            EXPECT_EQ(listed_songs(db), 1u + static_cast<std::size_t>(r.songs_added));
            EXPECT_EQ(run.out,
                      "imported " + std::to_string(r.songs_added) + " songs into " + db + "\n");
        }
    }
}

// A catalogue imported from song files and a dump, then from the same files
// again, then with one file rewritten and one added: the summary tells new,
// replaced and unchanged songs apart, and adds up to what lyricsd list shows.
TEST(ImportOutcome, SummaryTellsNewReplacedAndUnchangedAsListShows)
{
    temp_dir dir;
    for (int n = 1; n <= 3; ++n)
        dir.write("songs/" + std::to_string(n) + ".txt",
                  "Artist: Mira Castell\nAlbum: Rue\nTitle: Song " + std::to_string(n) +
                      "\n\nverse " + std::to_string(n) + "\n");
    write_numbered_dump((dir.path() / "songs/dump.sqlite3").string(), 2);
    std::string db = (dir.path() / "c.sqlite").string();
    struct step {
        const char *name;
        std::function<void()> change;
        std::string summary;
        std::size_t listed;
    };
    const step steps[] = {
        {"first import", [] {}, "5 items read: 5 new songs, 0 replaced, 0 unchanged, 0 skipped", 5},
        {"the same files again", [] {},
         "5 items read: 0 new songs, 0 replaced, 5 unchanged, 0 skipped", 5},
        {"one file rewritten, one added",
         [&] {
             dir.write("songs/2.txt",
                       "Artist: Mira Castell\nAlbum: Rue\nTitle: Song 2\n\nnew words\n");
             dir.write("songs/4.txt", "Artist: Mira Castell\nAlbum: Rue\nTitle: Song 4\n\nfour\n");
         },
         "6 items read: 1 new song, 1 replaced, 4 unchanged, 0 skipped", 6},
    };
    std::size_t listed_before = 0;
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        run_result run =
            run_logged(dir, {"import", "--catalogue", db, (dir.path() / "songs").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has_line(run.err, s.summary)) << run.err;
        std::size_t listed = listed_songs(db);
        EXPECT_EQ(listed, s.listed);
        // The new songs are the ones list gained; every song of the
        // catalogue is in the sources, so the three counts add up to it.
        std::vector<std::size_t> counts =
            numbers_in(s.summary); // read, new, replaced, unchanged, skipped
        ASSERT_EQ(counts.size(), 5u);
        std::size_t added = counts[1], replaced = counts[2], unchanged = counts[3];
        EXPECT_EQ(listed, listed_before + added);
        EXPECT_EQ(listed, added + replaced + unchanged);
        listed_before = listed;
    }
}

} // namespace
