// The song catalogue in an SQLite file: opening, the schema, storing songs on
// import, listing them and fetching one by key. The only file that speaks SQL;
// every statement is prepared once with bound values, never built from input.
#include "catalogue.h"

#include <algorithm>
#include <sqlite3.h>
#include <stdexcept>

namespace lyricsd {

namespace {

constexpr const char *schema_sql = "CREATE TABLE IF NOT EXISTS songs ("
                                   " key TEXT PRIMARY KEY NOT NULL,"
                                   " artist TEXT NOT NULL,"
                                   " album TEXT NOT NULL,"
                                   " title TEXT NOT NULL,"
                                   " lyrics TEXT NOT NULL)";

std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size))
                : std::string();
}

void bind_text(sqlite3_stmt *statement, int index, std::string_view text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// Resets a statement when a step loop ends, however it ends.
struct statement_reset {
    sqlite3_stmt *statement;
    ~statement_reset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

} // namespace

bool is_valid_key(std::string_view key)
{
    if (key.empty() || key.size() > max_key_length)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

catalogue::catalogue(const std::string &path, mode how)
{
    int flags =
        how == mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open catalogue " + path + ": " + message);
    }
    try {
        if (how == mode::read_write)
            execute(schema_sql);
        list_statement_ = prepare("SELECT key, artist, album, title FROM songs"
                                  " ORDER BY artist, album, title, key");
        find_statement_ =
            prepare("SELECT key, artist, album, title, lyrics FROM songs WHERE key = ?1");
        if (how == mode::read_write)
            store_statement_ =
                prepare("INSERT OR REPLACE INTO songs (key, artist, album, title, lyrics)"
                        " VALUES (?1, ?2, ?3, ?4, ?5)");
    } catch (const std::runtime_error &error) {
        close();
        throw std::runtime_error("not a catalogue: " + path + ": " + error.what());
    }
}

catalogue::~catalogue()
{
    close();
}

void catalogue::close()
{
    if (db_)
        rollback();
    sqlite3_finalize(list_statement_);
    sqlite3_finalize(find_statement_);
    sqlite3_finalize(store_statement_);
    list_statement_ = find_statement_ = store_statement_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

void catalogue::execute(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

sqlite3_stmt *catalogue::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    return statement;
}

std::vector<song_entry> catalogue::list()
{
    statement_reset reset{list_statement_};
    std::vector<song_entry> entries;
    int result;
    while ((result = sqlite3_step(list_statement_)) == SQLITE_ROW)
        entries.push_back({column_text(list_statement_, 0), column_text(list_statement_, 1),
                           column_text(list_statement_, 2), column_text(list_statement_, 3)});
    if (result != SQLITE_DONE)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    return entries;
}

std::optional<song> catalogue::find(std::string_view key)
{
    if (!is_valid_key(key))
        return std::nullopt;
    statement_reset reset{find_statement_};
    bind_text(find_statement_, 1, key);
    int result = sqlite3_step(find_statement_);
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    return song{{column_text(find_statement_, 0), column_text(find_statement_, 1),
                 column_text(find_statement_, 2), column_text(find_statement_, 3)},
                column_text(find_statement_, 4)};
}

void catalogue::store(const song &s)
{
    if (!store_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    statement_reset reset{store_statement_};
    bind_text(store_statement_, 1, s.entry.key);
    bind_text(store_statement_, 2, s.entry.artist);
    bind_text(store_statement_, 3, s.entry.album);
    bind_text(store_statement_, 4, s.entry.title);
    bind_text(store_statement_, 5, s.lyrics);
    if (sqlite3_step(store_statement_) != SQLITE_DONE)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
}

void catalogue::begin()
{
    execute("BEGIN IMMEDIATE");
    in_transaction_ = true;
}

void catalogue::rollback()
{
    if (in_transaction_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
}

void catalogue::commit()
{
    execute("COMMIT");
    in_transaction_ = false;
}

} // namespace lyricsd
