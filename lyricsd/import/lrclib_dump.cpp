// Reads an LRCLIB database dump. The dump is opened read-only and walked by
// one statement whose rows SQLite sorts by song identity in temporary files,
// so memory stays at the configured cache whatever the number of tracks.
#include "import/lrclib_dump.h"

#include "import/lrc.h"
#include "import/lyrics_text.h"
#include "import/song_identity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <sqlite3.h>

namespace lyricsd {

namespace {

constexpr char sqlite_header[] = "SQLite format 3"; // and its terminating NUL: 16 bytes

// The columns of a track row, in this order.
constexpr const char *tracks_sql =
    "SELECT vg_song_identity(t.artist_name, t.album_name, t.name) AS identity, t.id,"
    " t.artist_name, t.album_name, t.name, t.last_lyrics_id, t.duration"
    " FROM tracks AS t ORDER BY identity, t.id";
constexpr const char *lyrics_sql =
    "SELECT plain_lyrics, synced_lyrics, instrumental FROM lyrics WHERE id = ?1";

std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    if (!text)
        return {};
    return {reinterpret_cast<const char *>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

std::string clean_name(std::string_view bytes)
{
    return normalize_name(text_as_utf8(bytes));
}

// A week: longer than any recording, so a broken value cannot overflow.
constexpr double max_duration_seconds = 7 * 24 * 3600;

// A duration column in seconds (a float in the dump) as milliseconds; 0 for
// NULL, text, a negative number or NaN.
std::int64_t duration_ms(sqlite3_stmt *statement, int column)
{
    int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return 0;
    double seconds = sqlite3_column_double(statement, column);
    if (!(seconds > 0)) // also NaN
        return 0;
    return std::llround(std::min(seconds, max_duration_seconds) * 1000);
}

// vg_song_identity(artist, album, title): the identity the tracks are grouped
// by, from the names as read (NULL is empty).
void identity_function(sqlite3_context *context, int, sqlite3_value **values)
{
    std::string names[3];
    for (int i = 0; i < 3; ++i) {
        const unsigned char *text = sqlite3_value_text(values[i]);
        if (text)
            names[i] = clean_name({reinterpret_cast<const char *>(text),
                                   static_cast<std::size_t>(sqlite3_value_bytes(values[i]))});
    }
    std::string identity = song_identity(names[0], names[1], names[2]);
    sqlite3_result_text(context, identity.data(), static_cast<int>(identity.size()),
                        SQLITE_TRANSIENT);
}

// Whether a lyrics row has a dump's types: text (or NULL) for the lyrics,
// an integer (or NULL) for the flag. A BLOB of lyrics is read as its bytes.
bool has_dump_types(sqlite3_stmt *row)
{
    auto text_like = [row](int column) {
        int type = sqlite3_column_type(row, column);
        return type == SQLITE_TEXT || type == SQLITE_BLOB || type == SQLITE_NULL;
    };
    int flag = sqlite3_column_type(row, 2);
    return text_like(0) && text_like(1) && (flag == SQLITE_INTEGER || flag == SQLITE_NULL);
}

void add_counts(dump_counts &total, const dump_counts &part)
{
    total.tracks += part.tracks;
    total.songs += part.songs;
    total.instrumental += part.instrumental;
    total.no_lyrics += part.no_lyrics;
    total.no_title += part.no_title;
    total.too_long += part.too_long;
    total.duplicates += part.duplicates;
    total.bad_rows += part.bad_rows;
}

} // namespace

bool looks_like_sqlite(const std::string &path)
{
    char header[sizeof sqlite_header] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(header, sizeof header) && std::memcmp(header, sqlite_header, sizeof header) == 0;
}

lrclib_dump::lrclib_dump(const std::string &path, int cache_kib)
{
    int status =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    auto fail = [&](bool no_tables) {
        std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        close();
        if (no_tables)
            reason = "not an LRCLIB dump (tables tracks and lyrics): " + reason;
        throw dump_error(reason, no_tables);
    };
    if (status != SQLITE_OK)
        fail(false);
    // The page cache and the sorter's memory are both held to the cache
    // size; the sort spills to temporary files beyond it.
    std::string pragmas = "PRAGMA cache_size = -" + std::to_string(cache_kib) +
                          "; PRAGMA temp_store = FILE; PRAGMA threads = 0;";
    if (sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(false);
    if (sqlite3_create_function_v2(db_, "vg_song_identity", 3,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   identity_function, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(false);
    // A missing table or column of a schema SQLite could read is the plain
    // SQLITE_ERROR; a file it cannot read (locked, damaged, no database)
    // gives a code of its own.
    if (sqlite3_prepare_v2(db_, tracks_sql, -1, &tracks_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, lyrics_sql, -1, &lyrics_, nullptr) != SQLITE_OK)
        fail(sqlite3_errcode(db_) == SQLITE_ERROR);
}

lrclib_dump::~lrclib_dump()
{
    close();
}

void lrclib_dump::close()
{
    sqlite3_finalize(tracks_);
    sqlite3_finalize(lyrics_);
    tracks_ = lyrics_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

lrclib_dump::track_kind lrclib_dump::read_track(dump_song &out, dump_counts &counts)
{
    ++counts.tracks;
    out = dump_song();
    out.track_id = sqlite3_column_int64(tracks_, 1);
    out.artist = clean_name(column_text(tracks_, 2));
    out.album = clean_name(column_text(tracks_, 3));
    out.title = clean_name(column_text(tracks_, 4));
    out.duration_ms = duration_ms(tracks_, 6);
    if (out.artist.empty() || out.title.empty()) {
        ++counts.no_title;
        return track_kind::none;
    }
    int lyrics_id_type = sqlite3_column_type(tracks_, 5);
    if (lyrics_id_type == SQLITE_NULL) {
        ++counts.no_lyrics;
        return track_kind::none;
    }
    if (lyrics_id_type != SQLITE_INTEGER) {
        ++counts.bad_rows;
        return track_kind::none;
    }
    sqlite3_reset(lyrics_);
    sqlite3_bind_int64(lyrics_, 1, sqlite3_column_int64(tracks_, 5));
    track_kind kind = read_lyrics_row(out, counts);
    sqlite3_reset(lyrics_);
    return kind;
}

lrclib_dump::track_kind lrclib_dump::read_lyrics_row(dump_song &out, dump_counts &counts)
{
    int status = sqlite3_step(lyrics_);
    if (status != SQLITE_ROW && status != SQLITE_DONE) {
        failure_ = sqlite3_errmsg(db_);
        return track_kind::failed;
    }
    if (status == SQLITE_DONE) {
        ++counts.no_lyrics;
        return track_kind::none;
    }
    if (!has_dump_types(lyrics_)) {
        ++counts.bad_rows;
        return track_kind::none;
    }
    if (sqlite3_column_int64(lyrics_, 2) != 0) {
        ++counts.instrumental;
        out.instrumental = true;
        return track_kind::instrumental;
    }
    try {
        out.lyrics = normalize_lyrics(text_as_utf8(column_text(lyrics_, 0)));
        lrc_lyrics synced = parse_lrc(text_as_utf8(column_text(lyrics_, 1)));
        if (out.lyrics.empty())
            out.lyrics = std::move(synced.lyrics);
        out.synced = std::move(synced.synced);
    } catch (const std::runtime_error &) {
        out.lyrics.assign(max_lyrics_bytes + 1, ' '); // counted as too long just below
    }
    if (out.lyrics.size() > max_lyrics_bytes) {
        ++counts.too_long;
        return track_kind::none;
    }
    if (out.lyrics.empty()) {
        ++counts.no_lyrics;
        return track_kind::none;
    }
    return track_kind::lyrics;
}

void lrclib_dump::step()
{
    int status = sqlite3_step(tracks_);
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        failure_ = sqlite3_errmsg(db_);
    pending_ = status == SQLITE_ROW;
    done_ = status != SQLITE_ROW;
}

// The tracks of the song being read (group_tracks) are lost, and so is
// every track after them. While the track statement still stands on a row
// (a lyrics row failed), the rest are counted: the sorted rows cost a step
// each. A track statement that failed itself cannot say how many remain.
void lrclib_dump::lose(std::size_t group_tracks)
{
    counts_.lost = group_tracks;
    counts_.lost_known = pending_;
    while (pending_) {
        int status = sqlite3_step(tracks_);
        if (status == SQLITE_ROW) {
            ++counts_.lost;
            continue;
        }
        counts_.lost_known = status == SQLITE_DONE;
        pending_ = false;
    }
    done_ = true;
    group_.clear();
    handed_ = 0;
}

bool lrclib_dump::read_group()
{
    group_.clear();
    handed_ = 0;
    if (!pending_ && !done_)
        step();
    if (!pending_) {
        if (!failure_.empty() && counts_.lost == 0 && counts_.lost_known)
            lose(0);
        return false;
    }
    // One song's tracks: from this row to the first of another identity.
    std::string identity = column_text(tracks_, 0);
    dump_counts group; // into counts_ once every track of the song is read
    std::size_t with_lyrics = 0;
    dump_song best, candidate;
    auto keep_other = [this](dump_song &song) {
        if (group_.size() < max_other_tracks)
            group_.push_back(std::move(song));
    };
    while (pending_ && column_text(tracks_, 0) == identity) {
        track_kind kind = read_track(candidate, group);
        if (kind == track_kind::failed) {
            lose(group.tracks);
            return false;
        }
        if (kind == track_kind::lyrics && ++with_lyrics == 1) {
            std::swap(best, candidate);
        } else if (kind == track_kind::lyrics && candidate.lyrics.size() > best.lyrics.size()) {
            keep_other(best);
            std::swap(best, candidate);
        } else if (kind != track_kind::none) {
            keep_other(candidate);
        }
        step();
    }
    if (!failure_.empty()) { // the song may have had more tracks
        lose(group.tracks);
        return false;
    }
    if (with_lyrics > 0) {
        ++group.songs;
        group.duplicates += with_lyrics - 1;
        best.listed = true;
        group_.insert(group_.begin(), std::move(best));
    }
    add_counts(counts_, group);
    return true;
}

bool lrclib_dump::next(dump_song &out)
{
    while (handed_ == group_.size())
        if (!read_group())
            return false;
    out = std::move(group_[handed_++]);
    return true;
}

} // namespace lyricsd
