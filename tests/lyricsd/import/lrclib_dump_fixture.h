// Writes SQLite files with the tables of an LRCLIB database dump, for the
// tests of the dump reader and of imports from a dump, and damages them as
// a disk or an interrupted copy would.
#pragma once

#include "test_files.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

class lrclib_dump_writer {
  public:
    explicit lrclib_dump_writer(const std::string &path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path);
        exec("CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, name_lower TEXT,"
             " artist_name TEXT, artist_name_lower TEXT, album_name TEXT,"
             " album_name_lower TEXT, duration FLOAT, last_lyrics_id INTEGER,"
             " created_at DATETIME, updated_at DATETIME);"
             "CREATE TABLE lyrics (id INTEGER PRIMARY KEY, plain_lyrics TEXT,"
             " synced_lyrics TEXT, track_id INTEGER, has_plain_lyrics BOOLEAN,"
             " has_synced_lyrics BOOLEAN, instrumental BOOLEAN, source TEXT,"
             " created_at DATETIME, updated_at DATETIME);"
             "BEGIN;");
        sqlite3_prepare_v2(db_,
                           "INSERT INTO tracks (id, name, name_lower, artist_name,"
                           " artist_name_lower, album_name, album_name_lower, duration,"
                           " last_lyrics_id, created_at, updated_at)"
                           " VALUES (?1, ?2, lower(?2), ?3, lower(?3), ?4, lower(?4), ?5, ?6,"
                           " '2023-01-01', '2023-01-01')",
                           -1, &track_, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO lyrics (id, plain_lyrics, synced_lyrics, track_id,"
                           " has_plain_lyrics, has_synced_lyrics, instrumental, source,"
                           " created_at, updated_at)"
                           " VALUES (?1, ?2, ?3, ?4, ?2 IS NOT NULL AND ?2 <> '',"
                           " ?3 IS NOT NULL AND ?3 <> '', ?5, 'test', '2023-01-01', '2023-01-01')",
                           -1, &lyrics_, nullptr);
    }
    ~lrclib_dump_writer()
    {
        sqlite3_finalize(track_);
        sqlite3_finalize(lyrics_);
        sqlite3_close(db_);
    }
    lrclib_dump_writer(const lrclib_dump_writer &) = delete;
    lrclib_dump_writer &operator=(const lrclib_dump_writer &) = delete;

    // A track; lyrics_id 0 stores NULL (no current lyrics row).
    void track(long long id, const std::string &artist, const std::string &album,
               const std::string &title, double duration, long long lyrics_id)
    {
        sqlite3_bind_int64(track_, 1, id);
        sqlite3_bind_text(track_, 2, title.data(), static_cast<int>(title.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(track_, 3, artist.data(), static_cast<int>(artist.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(track_, 4, album.data(), static_cast<int>(album.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_double(track_, 5, duration);
        if (lyrics_id)
            sqlite3_bind_int64(track_, 6, lyrics_id);
        else
            sqlite3_bind_null(track_, 6);
        run(track_);
    }

    // A lyrics row; a null pointer stores NULL.
    void lyrics(long long id, long long track_id, const char *plain, const char *synced,
                bool instrumental = false)
    {
        sqlite3_bind_int64(lyrics_, 1, id);
        bind_or_null(2, plain);
        bind_or_null(3, synced);
        sqlite3_bind_int64(lyrics_, 4, track_id);
        sqlite3_bind_int(lyrics_, 5, instrumental ? 1 : 0);
        run(lyrics_);
    }

    void finish() { exec("COMMIT;"); }
    void exec(const char *sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

  private:
    void bind_or_null(int index, const char *text)
    {
        if (text)
            sqlite3_bind_text(lyrics_, index, text, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(lyrics_, index);
    }
    void run(sqlite3_stmt *statement)
    {
        int status = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (status != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *track_ = nullptr;
    sqlite3_stmt *lyrics_ = nullptr;
};

// Creates the SQLite file at path from the statements of sql (a dump of a
// schema of its own).
inline void write_sqlite_file(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    std::string message = db ? sqlite3_errmsg(db) : "no memory";
    sqlite3_close(db);
    if (!done)
        throw std::runtime_error("cannot write " + path + ": " + message);
}

// The dump page size the writer's SQLite uses (its default).
constexpr std::size_t dump_page_size = 4096;

// The number (from 0) of the page of the file at path that holds marker
// (the first one).
inline std::size_t page_holding(const std::string &path, const std::string &marker)
{
    std::size_t at = read_file(path).find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("no " + marker + " in " + path);
    return at / dump_page_size;
}

// Overwrites the page of the file at path that holds marker with 0xFF
// bytes, as a damaged disk block would.
inline void damage_page_holding(const std::string &path, const std::string &marker)
{
    std::string bytes = read_file(path);
    std::size_t page = page_holding(path, marker);
    bytes.replace(page * dump_page_size, dump_page_size, std::string(dump_page_size, '\xFF'));
    if (!write_file(path, bytes))
        throw std::runtime_error("cannot write " + path);
}

// The lyrics of track number n of a damage test, with its marker
// "[marker-N]": one lyrics row fills most of a page, so damaging the page of
// one row damages no other.
inline std::string page_sized_lyrics(int n)
{
    std::string lyrics =
        "lyrics of track " + std::to_string(n) + " [marker-" + std::to_string(n) + "]\n";
    while (lyrics.size() < dump_page_size * 3 / 4)
        lyrics += "a line that fills the page of track " + std::to_string(n) + "\n";
    return lyrics;
}

// A dump of count songs, one track each, whose order of reading is their
// number: artist "Artist", album "Album", title "Song NNNN", lyrics
// page_sized_lyrics. The tracks are written first, so their pages come
// before every page of lyrics, which follow in the tracks' order.
inline void write_numbered_dump(const std::string &path, int count)
{
    lrclib_dump_writer dump(path);
    for (int n = 1; n <= count; ++n) {
        char title[32];
        std::snprintf(title, sizeof title, "Song %04d", n);
        dump.track(n, "Artist", "Album", title, 180, n);
    }
    for (int n = 1; n <= count; ++n)
        dump.lyrics(n, n, page_sized_lyrics(n).c_str(), nullptr);
    dump.finish();
}

// Adds a track with page_sized_lyrics to a dump written before, as a
// program rewriting the dump while it is read would.
inline void append_dump_track(const std::string &path, int id, const std::string &title)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    std::string lyrics = page_sized_lyrics(id);
    std::string sql =
        "INSERT INTO lyrics (id, plain_lyrics, track_id, instrumental) VALUES (?1, ?2,"
        " ?1, 0); INSERT INTO tracks (id, name, artist_name, album_name, duration,"
        " last_lyrics_id) VALUES (?1, ?3, 'Artist', 'Album', 180, ?1)";
    bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    for (const char *next = sql.c_str(); done && *next;) {
        done = sqlite3_prepare_v2(db, next, -1, &insert, &next) == SQLITE_OK && insert;
        if (!done)
            break;
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, lyrics.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
        while (*next == ' ' || *next == ';')
            ++next;
    }
    std::string message = db ? sqlite3_errmsg(db) : "no memory";
    sqlite3_close(db);
    if (!done)
        throw std::runtime_error("cannot add a track to " + path + ": " + message);
}
