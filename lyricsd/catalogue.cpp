// The song catalogue in an SQLite file: opening, the schema, storing songs on
// import, listing them, fetching one by key and the indexed searches. The only
// file that speaks SQL; every statement is prepared once with bound values.
#include "catalogue.h"

#include "word_tokenizer.h"

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>

namespace lyricsd {

namespace {

// The fields' search forms (search_form) are stored beside them. The exact
// search looks them up in songs_by_folded_artist (which also holds every
// column a results line shows, in their order, so the commonest search, all
// three fields given, reads neither the table nor a sort) or, without an
// artist, in the two narrower indexes. songs_in_order serves the list.
// song_words indexes the words of the search forms, the table being its content.
constexpr const char *schema_sql =
    "BEGIN;"
    "CREATE TABLE songs ("
    " id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL UNIQUE,"
    " artist TEXT NOT NULL,"
    " album TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " lyrics TEXT NOT NULL,"
    " artist_folded TEXT NOT NULL,"
    " album_folded TEXT NOT NULL,"
    " title_folded TEXT NOT NULL);"
    "CREATE INDEX songs_by_folded_artist ON songs"
    " (artist_folded, album_folded, title_folded, artist, album, title, key);"
    "CREATE INDEX songs_by_folded_album ON songs (album_folded, title_folded);"
    "CREATE INDEX songs_by_folded_title ON songs (title_folded, artist_folded);"
    "CREATE INDEX songs_in_order ON songs (artist, album, title, key);"
    "CREATE VIRTUAL TABLE song_words USING fts5("
    " artist_folded, album_folded, title_folded,"
    " content='songs', content_rowid='id', tokenize='lyricsd_words', detail='column');"
    "PRAGMA user_version = 2;"
    "COMMIT;";
static_assert(catalogue_format == 2, "schema_sql sets user_version to catalogue_format");

// Import keeps this much of the file in memory (KiB, as SQLite's negative
// cache_size counts): enough for the indexes of a million songs, so their
// random inserts seldom wait for the disk.
constexpr int import_cache_kib = 256 * 1024;

constexpr const char *result_columns = "SELECT key, artist, album, title FROM songs";
constexpr const char *result_order = " ORDER BY artist, album, title, key";

// The searched fields, in the order of the exact statements' mask bits.
constexpr const char *folded_columns[] = {"artist_folded", "album_folded", "title_folded"};

// A file that is an SQLite database but holds a catalogue of another format.
struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// path as an SQLite URI path: every byte but letters, digits and "-._~/"
// percent-encoded, so "?", "#" and "%" in a file name stay part of it. An
// absolute path gets an empty authority, so one starting "//" stays a path.
std::string uri_path(const std::string &path)
{
    std::string uri = path.empty() || path[0] != '/' ? "file:" : "file://";
    for (char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        }
    }
    return uri;
}

// The exact search for the fields in mask (bit i: folded_columns[i] given),
// its parameters numbered in field order.
std::string exact_search_sql(unsigned mask)
{
    std::string sql = result_columns;
    int parameter = 0;
    for (unsigned field = 0; field < 3; ++field) {
        if (!(mask & (1u << field)))
            continue;
        sql += parameter == 0 ? " WHERE " : " AND ";
        sql += std::string(folded_columns[field]) + " = ?" + std::to_string(++parameter);
    }
    return sql + result_order;
}

// An FTS5 query: each word a quoted string ('"' doubled), in its field's
// column, all of them required. Words are from split_words, never empty.
void append_word_terms(std::string &match, const char *column, std::string_view form)
{
    for (std::string_view word : split_words(form)) {
        if (!match.empty())
            match += " AND ";
        match += column;
        match += " : \"";
        for (char c : word)
            match += c == '"' ? std::string("\"\"") : std::string(1, c);
        match += '"';
    }
}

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
    // Each object is confined to one thread, so SQLite's own mutexes are not needed.
    int flags = how == mode::read_only
                    ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                    : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    std::string name = how == mode::read_only ? uri_path(path) + "?immutable=1" : path;
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open catalogue " + path + ": " + message);
    }
    try {
        register_word_tokenizer(db_);
        check_format(path, how);
        list_statement_ = prepare((std::string(result_columns) + result_order).c_str());
        find_statement_ =
            prepare("SELECT key, artist, album, title, lyrics FROM songs WHERE key = ?1");
        for (unsigned mask = 1; mask < 8; ++mask)
            exact_statements_[mask] = prepare(exact_search_sql(mask).c_str());
        // CROSS JOIN keeps the word index outside: the few songs it finds are
        // sorted, rather than every song read in order and probed.
        words_statement_ =
            prepare("SELECT songs.key, songs.artist, songs.album, songs.title FROM song_words"
                    " CROSS JOIN songs ON songs.id = song_words.rowid WHERE song_words MATCH ?1"
                    " ORDER BY songs.artist, songs.album, songs.title, songs.key");
        if (how == mode::read_write) {
            execute(("PRAGMA cache_size = -" + std::to_string(import_cache_kib)).c_str());
            stored_statement_ = prepare("SELECT id, artist_folded, album_folded, title_folded"
                                        " FROM songs WHERE key = ?1");
            insert_statement_ = prepare("INSERT INTO songs (key, artist, album, title, lyrics,"
                                        " artist_folded, album_folded, title_folded)"
                                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            update_statement_ =
                prepare("UPDATE songs SET artist = ?2, album = ?3, title = ?4, lyrics = ?5,"
                        " artist_folded = ?6, album_folded = ?7, title_folded = ?8 WHERE id = ?1");
            index_words_statement_ =
                prepare("INSERT INTO song_words (rowid, artist_folded, album_folded, title_folded)"
                        " VALUES (?1, ?2, ?3, ?4)");
            unindex_words_statement_ =
                prepare("INSERT INTO song_words (song_words, rowid, artist_folded, album_folded,"
                        " title_folded) VALUES ('delete', ?1, ?2, ?3, ?4)");
        }
    } catch (const format_error &error) {
        close();
        throw std::runtime_error("catalogue " + path + ": " + error.what());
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
    for (sqlite3_stmt **statement : {&list_statement_, &find_statement_, &words_statement_,
                                     &stored_statement_, &insert_statement_, &update_statement_,
                                     &index_words_statement_, &unindex_words_statement_}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    for (sqlite3_stmt *&statement : exact_statements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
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

// Accepts a file of this schema's version; makes the schema in a new, empty
// file opened for writing; refuses anything else, telling how to get a
// catalogue of this version.
void catalogue::check_format(const std::string &path, mode how)
{
    sqlite3_stmt *version_statement = prepare("PRAGMA user_version");
    int version = sqlite3_step(version_statement) == SQLITE_ROW
                      ? sqlite3_column_int(version_statement, 0)
                      : -1;
    sqlite3_finalize(version_statement);
    sqlite3_stmt *tables_statement =
        prepare("SELECT count(*), total(type = 'table' AND name = 'songs') FROM sqlite_schema");
    int objects = -1;
    bool has_songs = false;
    if (sqlite3_step(tables_statement) == SQLITE_ROW) {
        objects = sqlite3_column_int(tables_statement, 0);
        has_songs = sqlite3_column_int(tables_statement, 1) > 0;
    }
    sqlite3_finalize(tables_statement);
    if (version < 0 || objects < 0)
        throw std::runtime_error(sqlite3_errmsg(db_));

    if (version == catalogue_format)
        return;
    if (version > catalogue_format)
        throw format_error("the catalogue is of format " + std::to_string(version) +
                           ", newer than this lyricsd's " + std::to_string(catalogue_format));
    if (has_songs)
        throw format_error(
            "the catalogue is of an older format, without the search indexes; import the song "
            "files again into a new file (remove " +
            path + " first)");
    if (objects > 0 || how == mode::read_only)
        throw std::runtime_error("the file holds no songs table");
    execute(schema_sql);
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

catalogue::search_statement catalogue::choose_search(const search_query &query)
{
    std::string forms[] = {search_form(query.artist), search_form(query.album),
                           search_form(query.song)};
    if (query.exact) {
        search_statement chosen{nullptr, {}};
        unsigned mask = 0;
        for (unsigned field = 0; field < 3; ++field) {
            if (forms[field].empty())
                continue;
            mask |= 1u << field;
            chosen.values.push_back(forms[field]);
        }
        chosen.statement = mask == 0 ? list_statement_ : exact_statements_[mask];
        return chosen;
    }
    std::string match;
    for (unsigned field = 0; field < 3; ++field)
        append_word_terms(match, folded_columns[field], forms[field]);
    // A value without words matches every field, as in song_matches.
    if (match.empty())
        return {list_statement_, {}};
    return {words_statement_, {match}};
}

std::vector<song_entry> catalogue::search(const search_query &query)
{
    search_statement chosen = choose_search(query);
    statement_reset reset{chosen.statement};
    for (std::size_t i = 0; i < chosen.values.size(); ++i)
        bind_text(chosen.statement, static_cast<int>(i + 1), chosen.values[i]);
    std::vector<song_entry> found;
    int result;
    while ((result = sqlite3_step(chosen.statement)) == SQLITE_ROW) {
        song_entry entry{column_text(chosen.statement, 0), column_text(chosen.statement, 1),
                         column_text(chosen.statement, 2), column_text(chosen.statement, 3)};
        if (song_matches(entry.artist, entry.album, entry.title, query))
            found.push_back(std::move(entry));
    }
    if (result != SQLITE_DONE)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    return found;
}

std::vector<std::string> catalogue::search_plan(const search_query &query)
{
    std::string sql =
        std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(choose_search(query).statement);
    sqlite3_stmt *statement = prepare(sql.c_str());
    std::vector<std::string> steps;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        steps.push_back(column_text(statement, 3));
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    return steps;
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
    if (!insert_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    if (in_transaction_) {
        store_row(s);
        return;
    }
    // The song, its index entries and its words change together.
    begin();
    try {
        store_row(s);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void catalogue::store_row(const song &s)
{
    auto fail = [this] {
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    };
    std::string forms[] = {search_form(s.entry.artist), search_form(s.entry.album),
                           search_form(s.entry.title)};

    // A song stored before under this key leaves the word index with the
    // words it was indexed with, as an external-content index needs.
    sqlite3_int64 id = 0;
    {
        statement_reset reset{stored_statement_};
        bind_text(stored_statement_, 1, s.entry.key);
        int result = sqlite3_step(stored_statement_);
        if (result == SQLITE_ROW) {
            id = sqlite3_column_int64(stored_statement_, 0);
            statement_reset unindex_reset{unindex_words_statement_};
            sqlite3_bind_int64(unindex_words_statement_, 1, id);
            for (int column = 1; column <= 3; ++column)
                bind_text(unindex_words_statement_, column + 1,
                          column_text(stored_statement_, column));
            if (sqlite3_step(unindex_words_statement_) != SQLITE_DONE)
                fail();
        } else if (result != SQLITE_DONE) {
            fail();
        }
    }

    sqlite3_stmt *write = id != 0 ? update_statement_ : insert_statement_;
    statement_reset write_reset{write};
    if (id != 0)
        sqlite3_bind_int64(write, 1, id);
    else
        bind_text(write, 1, s.entry.key);
    bind_text(write, 2, s.entry.artist);
    bind_text(write, 3, s.entry.album);
    bind_text(write, 4, s.entry.title);
    bind_text(write, 5, s.lyrics);
    for (int field = 0; field < 3; ++field)
        bind_text(write, field + 6, forms[field]);
    if (sqlite3_step(write) != SQLITE_DONE)
        fail();
    if (id == 0)
        id = sqlite3_last_insert_rowid(db_);

    statement_reset index_reset{index_words_statement_};
    sqlite3_bind_int64(index_words_statement_, 1, id);
    for (int field = 0; field < 3; ++field)
        bind_text(index_words_statement_, field + 2, forms[field]);
    if (sqlite3_step(index_words_statement_) != SQLITE_DONE)
        fail();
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
