// The song catalogue in an SQLite file: opening, the schema, storing songs on
// import, listing them, fetching one by key and the indexed searches. The only
// file that speaks SQL; every statement is prepared once with bound values.
#include "catalogue/catalogue.h"

#include "catalogue/sql_rows.h"
#include "catalogue/word_tokenizer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <tuple>

namespace lyricsd {

namespace {

// Each field's three search keys (search_keys) are stored beside it, each
// stage in the columns named after it. The folded keys are NULL when all three
// equal the strict ones, the loose keys NULL when all three equal the folded
// ones (most songs of a tidy catalogue): a search at a stage looks its keys up
// in the indexes of that stage and of every stage before it, and each index of
// a later stage only holds the songs whose keys differ. Per stage, the index by
// artist serves the searches with an artist (and album), the one by album those
// with an album but no artist, the one by title those with a title and no
// album. songs_in_order serves the list. song_words indexes the words of the
// folded keys. A row without a key is kept for the API only (another duration
// of a song, an instrumental): every statement of the module's protocol
// passes it by. The id is the API's (a dump's track id or a hash id).
// catalogue_info holds named facts about the catalogue as a whole.
constexpr const char *schema_sql =
    "BEGIN;"
    "CREATE TABLE songs ("
    " id INTEGER PRIMARY KEY,"
    " key TEXT UNIQUE,"
    " artist TEXT NOT NULL,"
    " album TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " lyrics TEXT NOT NULL,"
    " synced TEXT,"
    " duration_ms INTEGER NOT NULL,"
    " instrumental INTEGER NOT NULL,"
    " artist_strict TEXT NOT NULL,"
    " album_strict TEXT NOT NULL,"
    " title_strict TEXT NOT NULL,"
    " artist_folded TEXT,"
    " album_folded TEXT,"
    " title_folded TEXT,"
    " artist_loose TEXT,"
    " album_loose TEXT,"
    " title_loose TEXT);"
    "CREATE INDEX songs_by_strict_artist ON songs (artist_strict, album_strict, title_strict);"
    "CREATE INDEX songs_by_strict_album ON songs (album_strict, title_strict);"
    "CREATE INDEX songs_by_strict_title ON songs (title_strict, artist_strict);"
    "CREATE INDEX songs_by_folded_artist ON songs (artist_folded, album_folded, title_folded)"
    " WHERE artist_folded IS NOT NULL;"
    "CREATE INDEX songs_by_folded_album ON songs (album_folded, title_folded)"
    " WHERE album_folded IS NOT NULL;"
    "CREATE INDEX songs_by_folded_title ON songs (title_folded, artist_folded)"
    " WHERE title_folded IS NOT NULL;"
    "CREATE INDEX songs_by_loose_artist ON songs (artist_loose, album_loose, title_loose)"
    " WHERE artist_loose IS NOT NULL;"
    "CREATE INDEX songs_by_loose_album ON songs (album_loose, title_loose)"
    " WHERE album_loose IS NOT NULL;"
    "CREATE INDEX songs_by_loose_title ON songs (title_loose, artist_loose)"
    " WHERE title_loose IS NOT NULL;"
    "CREATE INDEX songs_in_order ON songs (artist, album, title, key);"
    "CREATE VIRTUAL TABLE song_words USING fts5("
    " artist, album, title, content='', tokenize='lyricsd_words', detail='column');"
    "CREATE TABLE catalogue_info (name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "PRAGMA user_version = 4;"
    "COMMIT;";
static_assert(catalogue_format == 4, "schema_sql sets user_version to catalogue_format");

// Import keeps this much of the file in memory (KiB, as SQLite's negative
// cache_size counts): enough for the indexes of a million songs, so their
// random inserts seldom wait for the disk.
constexpr int import_cache_kib = 256 * 1024;

constexpr const char *result_columns =
    "SELECT key, artist, album, title FROM songs WHERE key IS NOT NULL";
constexpr const char *result_order = " ORDER BY artist, album, title, key";

// What a search reads of a song: its identity, then its nine stored keys
// (read_found_song), so the matcher can check and rank it.
constexpr const char *found_columns =
    "songs.key, songs.artist, songs.album, songs.title, songs.artist_strict, songs.album_strict,"
    " songs.title_strict, songs.artist_folded, songs.album_folded, songs.title_folded,"
    " songs.artist_loose, songs.album_loose, songs.title_loose";
// What an API lookup reads (read_api_match): the whole song, then its keys.
constexpr const char *api_columns =
    "songs.id, songs.key, songs.artist, songs.album, songs.title, songs.lyrics, songs.synced,"
    " songs.duration_ms, songs.instrumental, songs.artist_strict, songs.album_strict,"
    " songs.title_strict, songs.artist_folded, songs.album_folded, songs.title_folded,"
    " songs.artist_loose, songs.album_loose, songs.title_loose";

// The searched fields, in the order of the exact statements' mask bits, and
// the stages' column suffixes, in the order of match_stage.
constexpr const char *field_names[] = {"artist", "album", "title"};
constexpr const char *stage_names[] = {"strict", "folded", "loose"};
// The masks of every field given, and of the artist and title that the
// lookup on any album searches by.
constexpr unsigned all_fields_mask = 7;
constexpr unsigned any_album_mask = 5;

// A file that is an SQLite database but holds a catalogue of another format.
struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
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

// The exact search at stage for the fields in mask (bit i: field_names[i]
// given), its parameters numbered in field order: the lookups of those keys in
// the indexes of that stage and of each stage before it, one after the other.
// It reads columns; listed_only passes by the rows kept for the API only.
std::string stage_search_sql(int stage, unsigned mask, const char *columns, bool listed_only)
{
    std::string sql;
    for (int level = 0; level <= stage; ++level) {
        sql += level == 0 ? "SELECT " : " UNION ALL SELECT ";
        sql += std::string(columns) + " FROM songs";
        if (listed_only)
            sql += " WHERE songs.key IS NOT NULL";
        int parameter = 0;
        for (unsigned field = 0; field < 3; ++field) {
            if (!(mask & (1u << field)))
                continue;
            sql += parameter == 0 && !listed_only ? " WHERE " : " AND ";
            sql += std::string(field_names[field]) + "_" + stage_names[level] + " = ?" +
                   std::to_string(++parameter);
        }
    }
    return sql;
}

// A song as a search statement reads it (found_columns, from column 0): its
// entry and its keys, a NULL key being the one of the stage before.
struct found_song {
    song_entry entry;
    song_keys keys;
};

found_song read_found_song(sqlite3_stmt *statement)
{
    return {{column_text(statement, 0), column_text(statement, 1), column_text(statement, 2),
             column_text(statement, 3)},
            read_song_keys(statement, 4)};
}

// The fields of keys whose values are given (strict key not empty), as the
// mask of the exact statements.
unsigned given_fields(const song_keys &keys)
{
    return (keys.artist.strict.empty() ? 0u : 1u) | (keys.album.strict.empty() ? 0u : 2u) |
           (keys.title.strict.empty() ? 0u : 4u);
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

namespace {

// SQLite counts every allocation under one process-wide mutex unless told
// not to; with a catalogue per worker thread that mutex was the one lock
// every worker's searches shared. Takes effect only before SQLite starts,
// so it is set before the first open.
void configure_sqlite()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

catalogue::catalogue(const std::string &path, mode how)
{
    open_file(path, how);
    try {
        register_word_tokenizer(db_);
        check_format(path, how);
        prepare_reads();
        if (how == mode::read_write) {
            execute(("PRAGMA cache_size = -" + std::to_string(import_cache_kib)).c_str());
            prepare_writes();
        }
    } catch (const format_error &error) {
        close();
        throw std::runtime_error("catalogue " + path + ": " + error.what());
    } catch (const std::runtime_error &error) {
        close();
        throw std::runtime_error("not a catalogue: " + path + ": " + error.what());
    }
}

void catalogue::open_file(const std::string &path, mode how)
{
    configure_sqlite();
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
}

void catalogue::prepare_reads()
{
    list_statement_ = prepare((std::string(result_columns) + result_order).c_str());
    find_statement_ =
        prepare("SELECT key, artist, album, title, lyrics, id FROM songs WHERE key = ?1");
    for (int stage = 0; stage < stage_count; ++stage)
        for (unsigned mask = 1; mask < 8; ++mask) {
            stage_statements_[stage][mask] =
                prepare(stage_search_sql(stage, mask, found_columns, true).c_str());
            api_stage_statements_[stage][mask] =
                prepare(stage_search_sql(stage, mask, api_columns, false).c_str());
        }
    // CROSS JOIN keeps the word index outside: the few songs it finds are
    // sorted, rather than every song read in order and probed.
    words_statement_ =
        prepare((std::string("SELECT ") + found_columns +
                 " FROM song_words CROSS JOIN songs ON songs.id = song_words.rowid"
                 " WHERE song_words MATCH ?1 AND songs.key IS NOT NULL ORDER BY songs.artist,"
                 " songs.album, songs.title, songs.key")
                    .c_str());
    api_words_statement_ =
        prepare((std::string("SELECT ") + api_columns +
                 " FROM song_words CROSS JOIN songs ON songs.id = song_words.rowid"
                 " WHERE song_words MATCH ?1")
                    .c_str());
    api_id_statement_ =
        prepare((std::string("SELECT ") + api_columns + " FROM songs WHERE songs.id = ?1").c_str());
    any_album_statement_ = prepare(
        stage_search_sql(static_cast<int>(match_stage::loose), any_album_mask, api_columns, true)
            .c_str());
}

void catalogue::prepare_writes()
{
    constexpr const char *stored_columns =
        "SELECT id, artist, album, title, artist_folded, album_folded, title_folded FROM songs";
    stored_statement_ = prepare((std::string(stored_columns) + " WHERE key = ?1").c_str());
    stored_by_id_statement_ = prepare((std::string(stored_columns) + " WHERE id = ?1").c_str());
    stored_at_statement_ =
        prepare("SELECT key, artist, album, title, duration_ms FROM songs WHERE id = ?1");
    insert_statement_ = prepare(
        "INSERT INTO songs (id, key, artist, album, title, lyrics, synced, duration_ms,"
        " instrumental, artist_strict, album_strict, title_strict, artist_folded, album_folded,"
        " title_folded, artist_loose, album_loose, title_loose)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
        " ?18)");
    update_statement_ = prepare(
        "UPDATE songs SET key = coalesce(?2, key), artist = ?3, album = ?4, title = ?5,"
        " lyrics = ?6, synced = ?7, duration_ms = ?8, instrumental = ?9, artist_strict = ?10,"
        " album_strict = ?11, title_strict = ?12, artist_folded = ?13, album_folded = ?14,"
        " title_folded = ?15, artist_loose = ?16, album_loose = ?17, title_loose = ?18"
        " WHERE id = ?1");
    release_key_statement_ = prepare("UPDATE songs SET key = NULL WHERE key = ?1 AND id <> ?2");
    delete_statement_ = prepare("DELETE FROM songs WHERE id = ?1");
    index_words_statement_ =
        prepare("INSERT INTO song_words (rowid, artist, album, title) VALUES (?1, ?2, ?3, ?4)");
    unindex_words_statement_ =
        prepare("INSERT INTO song_words (song_words, rowid, artist, album, title)"
                " VALUES ('delete', ?1, ?2, ?3, ?4)");
}

catalogue::~catalogue()
{
    close();
}

void catalogue::close()
{
    if (db_)
        rollback();
    for (sqlite3_stmt **statement :
         {&list_statement_, &find_statement_, &words_statement_, &api_words_statement_,
          &api_id_statement_, &any_album_statement_, &stored_statement_, &stored_by_id_statement_,
          &stored_at_statement_, &insert_statement_, &update_statement_, &release_key_statement_,
          &delete_statement_, &index_words_statement_, &unindex_words_statement_}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    for (auto *statements : {&stage_statements_, &api_stage_statements_})
        for (auto &stage : *statements)
            for (sqlite3_stmt *&statement : stage) {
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

void catalogue::fail()
{
    throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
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
        throw format_error("the catalogue is of an older format (" + std::to_string(version) +
                           "), without the synced lyrics, durations and ids of this lyricsd; "
                           "import the song files again into a new file (remove " +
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

sqlite3_stmt *catalogue::choose_search(const search_query &query, match_stage stage,
                                       const song_keys &wanted, std::vector<std::string> &values)
{
    values.clear();
    if (query.exact) {
        unsigned mask = given_fields(wanted);
        if (mask == 0)
            return list_statement_;
        for (const text_keys *field : {&wanted.artist, &wanted.album, &wanted.title})
            if (!field->strict.empty())
                values.push_back(field->at(stage));
        return stage_statements_[static_cast<int>(stage)][mask];
    }
    std::string match;
    append_word_terms(match, "artist", wanted.artist.folded);
    append_word_terms(match, "album", wanted.album.folded);
    append_word_terms(match, "title", wanted.title.folded);
    // A value without words matches every field, as in song_has_words.
    if (match.empty())
        return list_statement_;
    values.push_back(match);
    return words_statement_;
}

std::vector<song_entry> catalogue::search(const search_query &query)
{
    song_keys wanted = query_search_keys(query);
    if (query.exact && given_fields(wanted) == 0)
        return list();
    // The word search has one stage; the exact search stops at the first stage
    // that finds a song.
    int stages = query.exact ? stage_count : 1;
    for (int stage = 0; stage < stages; ++stage) {
        std::vector<std::string> values;
        sqlite3_stmt *statement =
            choose_search(query, static_cast<match_stage>(stage), wanted, values);
        if (statement == list_statement_)
            return list();
        std::vector<song_entry> found = run_search(statement, values, query.exact, wanted);
        if (!found.empty())
            return found;
    }
    // Asked for on an album that does not hold it (the single's, a
    // compilation's), the song may be filed under another.
    if (query.exact && given_fields(wanted) == all_fields_mask)
        return search_other_albums(wanted);
    return {};
}

std::vector<song_entry> catalogue::run_search(sqlite3_stmt *statement,
                                              const std::vector<std::string> &values, bool exact,
                                              const song_keys &wanted)
{
    statement_reset reset{statement};
    for (std::size_t i = 0; i < values.size(); ++i)
        bind_text(statement, static_cast<int>(i + 1), values[i]);
    struct ranked {
        song_rank rank;
        song_entry entry;
    };
    std::vector<ranked> found;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        found_song song = read_found_song(statement);
        if (!exact) {
            if (song_has_words(song.keys, wanted))
                found.push_back({{}, std::move(song.entry)});
        } else if (std::optional<song_rank> rank = rank_song(song.keys, wanted)) {
            found.push_back({*rank, std::move(song.entry)});
        }
    }
    if (result != SQLITE_DONE)
        throw std::runtime_error(std::string("catalogue: ") + sqlite3_errmsg(db_));
    // Closest first, then in the list's order; a song that two of a stage's
    // lookups found is one answer.
    auto in_order = [](const ranked &a, const ranked &b) {
        if (closer(a.rank, b.rank) || closer(b.rank, a.rank))
            return closer(a.rank, b.rank);
        return std::tie(a.entry.artist, a.entry.album, a.entry.title, a.entry.key) <
               std::tie(b.entry.artist, b.entry.album, b.entry.title, b.entry.key);
    };
    std::sort(found.begin(), found.end(), in_order);
    std::vector<song_entry> entries;
    entries.reserve(found.size());
    for (ranked &song : found)
        if (entries.empty() || entries.back().key != song.entry.key)
            entries.push_back(std::move(song.entry));
    return entries;
}

std::vector<std::string> catalogue::search_plan(const search_query &query, match_stage stage)
{
    std::vector<std::string> values;
    return plan_of(choose_search(query, stage, query_search_keys(query), values));
}

sqlite3_stmt *catalogue::any_album_statement(bool listed_only)
{
    return listed_only
               ? any_album_statement_
               : api_stage_statements_[static_cast<int>(match_stage::loose)][any_album_mask];
}

std::vector<std::string> catalogue::any_album_plan(bool listed_only)
{
    return plan_of(any_album_statement(listed_only));
}

std::vector<std::string> catalogue::plan_of(sqlite3_stmt *search_statement)
{
    std::string sql = std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(search_statement);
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
    song found;
    found.entry = {column_text(find_statement_, 0), column_text(find_statement_, 1),
                   column_text(find_statement_, 2), column_text(find_statement_, 3)};
    found.lyrics = column_text(find_statement_, 4);
    found.id = sqlite3_column_int64(find_statement_, 5);
    return found;
}

std::int64_t catalogue::store(const song &s)
{
    if (!insert_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    if (in_transaction_)
        return store_row(s);
    // The song, its index entries and its words change together.
    begin();
    try {
        std::int64_t id = store_row(s);
        commit();
        return id;
    } catch (...) {
        rollback();
        throw;
    }
}

std::int64_t catalogue::unindex_target(const song &s, bool &exists)
{
    // A song stored before in the row leaves the word index with the words
    // it was indexed with, as a contentless index needs.
    sqlite3_stmt *stored = s.id != 0 ? stored_by_id_statement_ : stored_statement_;
    if (s.id == 0 && s.entry.key.empty())
        return 0;
    statement_reset reset{stored};
    if (s.id != 0)
        sqlite3_bind_int64(stored, 1, s.id);
    else
        bind_text(stored, 1, s.entry.key);
    int result = sqlite3_step(stored);
    exists = result == SQLITE_ROW;
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        fail();
    if (!exists)
        return s.id;
    std::int64_t id = sqlite3_column_int64(stored, 0);
    statement_reset unindex_reset{unindex_words_statement_};
    sqlite3_bind_int64(unindex_words_statement_, 1, id);
    for (int field = 0; field < 3; ++field) {
        int folded = is_null(stored, 4 + field) ? 1 + field : 4 + field;
        bind_text(unindex_words_statement_, field + 2, column_text(stored, folded));
    }
    if (sqlite3_step(unindex_words_statement_) != SQLITE_DONE)
        fail();
    return id;
}

void catalogue::write_row(const song &s, std::int64_t id, bool exists, const song_keys &keys)
{
    const text_keys *fields[] = {&keys.artist, &keys.album, &keys.title};
    // A later stage's keys are stored only when they differ from the stage
    // before in some field, so a tidy catalogue's later indexes stay small.
    bool folded_differs = false;
    bool loose_differs = false;
    for (const text_keys *field : fields) {
        folded_differs |= field->folded != field->strict;
        loose_differs |= field->loose != field->folded;
    }
    sqlite3_stmt *write = exists ? update_statement_ : insert_statement_;
    statement_reset write_reset{write};
    if (id != 0)
        sqlite3_bind_int64(write, 1, id);
    if (!s.entry.key.empty())
        bind_text(write, 2, s.entry.key);
    bind_text(write, 3, s.entry.artist);
    bind_text(write, 4, s.entry.album);
    bind_text(write, 5, s.entry.title);
    bind_text(write, 6, s.lyrics);
    if (!s.synced.empty())
        bind_text(write, 7, s.synced);
    sqlite3_bind_int64(write, 8, s.duration_ms);
    sqlite3_bind_int(write, 9, s.instrumental ? 1 : 0);
    for (int field = 0; field < 3; ++field) {
        bind_text(write, field + 10, fields[field]->strict);
        if (folded_differs)
            bind_text(write, field + 13, fields[field]->folded);
        if (loose_differs)
            bind_text(write, field + 16, fields[field]->loose);
    }
    if (sqlite3_step(write) != SQLITE_DONE)
        fail();
}

void catalogue::index_words(std::int64_t id, const song_keys &keys)
{
    statement_reset index_reset{index_words_statement_};
    sqlite3_bind_int64(index_words_statement_, 1, id);
    bind_text(index_words_statement_, 2, keys.artist.folded);
    bind_text(index_words_statement_, 3, keys.album.folded);
    bind_text(index_words_statement_, 4, keys.title.folded);
    if (sqlite3_step(index_words_statement_) != SQLITE_DONE)
        fail();
}

std::int64_t catalogue::store_row(const song &s)
{
    song_keys keys = song_search_keys(s.entry.artist, s.entry.album, s.entry.title);
    bool exists = false;
    std::int64_t id = unindex_target(s, exists);
    if (!s.entry.key.empty()) {
        // The key moves here; the row that held it stays, for the API only.
        statement_reset release_reset{release_key_statement_};
        bind_text(release_key_statement_, 1, s.entry.key);
        sqlite3_bind_int64(release_key_statement_, 2, id);
        if (sqlite3_step(release_key_statement_) != SQLITE_DONE)
            fail();
    }
    write_row(s, id, exists, keys);
    if (id == 0)
        id = sqlite3_last_insert_rowid(db_);
    index_words(id, keys);
    return id;
}

std::optional<song> catalogue::stored_at(std::int64_t id)
{
    if (!stored_at_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    statement_reset reset{stored_at_statement_};
    sqlite3_bind_int64(stored_at_statement_, 1, id);
    int result = sqlite3_step(stored_at_statement_);
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        fail();
    song held;
    held.entry = {column_text(stored_at_statement_, 0), column_text(stored_at_statement_, 1),
                  column_text(stored_at_statement_, 2), column_text(stored_at_statement_, 3)};
    held.duration_ms = sqlite3_column_int64(stored_at_statement_, 4);
    held.id = id;
    return held;
}

void catalogue::remove(std::int64_t id)
{
    if (!delete_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    if (in_transaction_)
        return remove_row(id);
    // The row and its words go together.
    begin();
    try {
        remove_row(id);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void catalogue::remove_row(std::int64_t id)
{
    song none;
    none.id = id;
    bool exists = false;
    unindex_target(none, exists);
    if (!exists)
        return;
    statement_reset reset{delete_statement_};
    sqlite3_bind_int64(delete_statement_, 1, id);
    if (sqlite3_step(delete_statement_) != SQLITE_DONE)
        fail();
}

std::optional<std::string> catalogue::info(std::string_view name)
{
    sqlite3_stmt *statement = prepare("SELECT value FROM catalogue_info WHERE name = ?1");
    bind_text(statement, 1, name);
    int result = sqlite3_step(statement);
    std::optional<std::string> value;
    if (result == SQLITE_ROW)
        value = column_text(statement, 0);
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        fail();
    return value;
}

void catalogue::set_info(std::string_view name, std::string_view value)
{
    if (!insert_statement_)
        throw std::runtime_error("catalogue: opened read-only");
    sqlite3_stmt *statement =
        prepare("INSERT OR REPLACE INTO catalogue_info (name, value) VALUES (?1, ?2)");
    bind_text(statement, 1, name);
    bind_text(statement, 2, value);
    int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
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

// One source of an import (a dump) is undone whole when it must be read
// again; the name is fixed since one mark is open at a time.
void catalogue::savepoint()
{
    execute("SAVEPOINT import_source");
}

void catalogue::release_savepoint()
{
    execute("RELEASE import_source");
}

void catalogue::rollback_to_savepoint()
{
    execute("ROLLBACK TO import_source; RELEASE import_source");
}

} // namespace lyricsd
