// Reads the songs of an LRCLIB database dump (an SQLite file with tables
// "tracks" and "lyrics") one at a time, in one pass with bounded memory,
// whatever the dump's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lyricsd {

// What the tracks of a dump gave, by reason; every track read is counted
// once. A song's tracks are counted when all of them were read, so a dump
// that fails midway counts the tracks of the song it was reading as lost.
struct dump_counts {
    std::size_t tracks = 0;       // tracks read
    std::size_t songs = 0;        // songs handed out
    std::size_t instrumental = 0; // marked instrumental
    std::size_t no_lyrics = 0;    // no current lyrics row, or its texts empty
    std::size_t no_title = 0;     // empty title or artist name
    std::size_t too_long = 0;     // lyrics beyond max_lyrics_bytes
    std::size_t duplicates = 0;   // another track of the same song had longer lyrics
    std::size_t bad_rows = 0; // a column of the wrong type: a number for lyrics, text for a flag
    // After a failure (lrclib_dump::failure): the tracks not read, and
    // whether that is all of them (false: more, how many is not known).
    std::size_t lost = 0;
    bool lost_known = true;
};

// Why a dump could not be opened: SQLite's own words (sqlite3_errmsg, such
// as "database is locked" or "file is not a database"), or, for an SQLite
// file without the tables and columns of a dump, not_a_dump and a message
// starting "not an LRCLIB dump".
struct dump_error : std::runtime_error {
    dump_error(const std::string &what, bool no_tables)
        : std::runtime_error(what), not_a_dump(no_tables)
    {
    }
    bool not_a_dump;
};

// Tracks of one song kept beside the one a search lists (other durations,
// instrumentals); a song with more gives the rest to no one. Real dumps hold
// a few durations of a song; the bound keeps a faulty one's memory small.
constexpr std::size_t max_other_tracks = 32;

// One track of the dump: names and lyrics in the catalogue's form.
struct dump_song {
    std::int64_t track_id = 0;
    std::string artist;
    std::string album; // may be empty
    std::string title;
    std::string lyrics;           // plain; empty for an instrumental
    std::string synced;           // parse_lrc's synced form of synced_lyrics, or ""
    std::int64_t duration_ms = 0; // tracks.duration; 0 when missing
    bool instrumental = false;
    // The track a search lists for its song (the one the counts call a song);
    // the others are the song's other tracks, kept for the API only.
    bool listed = false;
};

// Whether the file at path starts like an SQLite database (its 16-byte
// header), which is how an import tells a dump from a text file.
bool looks_like_sqlite(const std::string &path);

// An open dump. Tracks are read in the order of their folded artist, album
// and title (an index SQLite sorts on disk, within its cache), so the tracks
// of one song (the dump keeps one per duration) come together. The one with
// the longest lyrics is handed out first, marked listed; ties go to the
// lowest track id. Then the song's other tracks with lyrics and its
// instrumental ones (up to max_other_tracks), in the order read. A track's
// current lyrics row (tracks.last_lyrics_id) is used: its plain lyrics where
// present, else its synced lyrics read as LRC, and the synced lyrics beside
// them; tracks.duration gives the duration. Columns other than the ones named
// here are ignored. A row whose lyrics are a number, whose instrumental flag
// is not an integer or whose last_lyrics_id is not one is a bad row: counted,
// and no song.
class lrclib_dump {
  public:
    // Opens the dump read-only. SQLite's page cache and sort memory are held
    // to cache_kib KiB each. Throws dump_error when the file cannot be
    // opened or read, or lacks the tables and columns of a dump.
    explicit lrclib_dump(const std::string &path, int cache_kib = 16 * 1024);
    ~lrclib_dump();
    lrclib_dump(const lrclib_dump &) = delete;
    lrclib_dump &operator=(const lrclib_dump &) = delete;

    // The next track into out; false when the dump is done, or failed.
    bool next(dump_song &out);

    const dump_counts &counts() const { return counts_; }
    // SQLite's words for the error that ended the read ("database disk image
    // is malformed"), "" while the dump reads whole. After one, next gives
    // no more tracks and counts() says how many were lost.
    const std::string &failure() const { return failure_; }

  private:
    // What one track gave; its reason is counted in counts when it gave no
    // song. failed: the read of its lyrics failed (failure_).
    enum class track_kind { none, lyrics, instrumental, failed };
    track_kind read_track(dump_song &out, dump_counts &counts);
    track_kind read_lyrics_row(dump_song &out, dump_counts &counts);
    // Reads the tracks of the next song into group_; false at the end.
    bool read_group();
    void step();
    void lose(std::size_t group_tracks);
    void close();

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *tracks_ = nullptr;
    sqlite3_stmt *lyrics_ = nullptr;
    bool pending_ = false; // tracks_ holds a row not yet taken
    bool done_ = false;
    dump_counts counts_;
    std::string failure_;
    std::vector<dump_song> group_; // the current song's tracks, listed first
    std::size_t handed_ = 0;       // of group_, handed out so far
};

} // namespace lyricsd
