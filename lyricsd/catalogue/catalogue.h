// The song catalogue in an SQLite file: opening, the schema, storing songs on
// import, listing them, fetching one by key and the indexed searches. The only
// file that speaks SQL; every statement is prepared once with bound values.
#pragma once

#include "catalogue/matching.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lyricsd {

// Keys are short opaque ids; anything longer is refused before it reaches SQL.
constexpr std::size_t max_key_length = 19;

// The schema's version in the file's user_version. A file of another version
// is refused with a message that tells to import the songs again.
constexpr int catalogue_format = 4;

// The fact of catalogue_info that the build's import sets on the bundled
// catalogue: the next build replaces that file, so nobody else imports into it.
constexpr const char *bundled_info_name = "bundled";

// One song's identity as the search and list show it (UTF-8). A song kept
// for the API only (another duration, an instrumental) has no key.
struct song_entry {
    std::string key;
    std::string artist;
    std::string album;
    std::string title;
};

// A whole song: its identity and its lyrics, lines ended by "\n", verses
// separated by one empty line (UTF-8), and what the API tells of it.
struct song {
    song_entry entry;
    std::string lyrics;           // "" only for an instrumental
    std::string synced;           // LRC, one normalised time tag a line; "" when none
    std::int64_t duration_ms = 0; // 0 when no source gave one
    bool instrumental = false;
    // The API's id: a dump's track id, else a hash id (import chooses it).
    // 0 on store: the row holding the key keeps its id, else SQLite picks one.
    std::int64_t id = 0;
};

// A song an API lookup found, with how closely it matched (exact lookups).
struct api_match {
    song found;
    song_rank rank;
    song_keys keys; // its stored search keys
};

// The module's order among songs that answer one search: a listed song
// before one kept for the API only, then the closer rank, then the list's
// order (artist, album, title, key), then the id.
bool module_order(const api_match &a, const api_match &b);

// Of the songs any_album found, the ones a lookup on another album may link:
// those of the first stage at which any matched, when all of them hold the
// same lyrics text, byte for byte; none when two differ (another song of
// that title by that artist), or when found is empty.
std::vector<api_match> same_lyrics_first_stage(std::vector<api_match> found);

// Whether key has the shape of a catalogue key: 1 to max_key_length ASCII
// letters and digits. Anything else (a path, an empty key) is never looked up.
bool is_valid_key(std::string_view key);

// One open catalogue file with its prepared statements. An object belongs to
// one thread at a time; objects share nothing, so each thread opens its own.
class catalogue {
  public:
    enum class mode { read_only, read_write };

    // Opens the catalogue file. read_write creates the file and its schema when
    // missing. read_only requires an existing catalogue and opens it immutable:
    // nothing may write the file while it is open, and in return a statement
    // takes no locks and checks no file. That holds while the catalogue is
    // renewed, because import never writes a served file: it writes a new
    // file beside it and renames that over the path. The rename gives the
    // path a new inode and leaves the old one, unlinked but whole, to the
    // descriptors still open on it, so a reader keeps a consistent old
    // catalogue until it closes, and only a new open by path sees the new one.
    // Throws std::runtime_error with the reason when the file cannot be opened,
    // does not hold a catalogue, or holds one of another format.
    catalogue(const std::string &path, mode how);
    ~catalogue();
    catalogue(const catalogue &) = delete;
    catalogue &operator=(const catalogue &) = delete;

    // Every song's identity, ordered by artist, album, title and key (bytes).
    // Throws on a database error.
    std::vector<song_entry> list();

    // The songs that answer query. An exact search looks the values' search
    // keys up stage by stage (strict, folded, loose) and answers with the songs
    // of the first stage that finds any, closest first (rank_song), then in the
    // order of list(). When none finds one and artist, album and title are all
    // given, a last stage answers with the one song any_album finds on other
    // albums, the first in module_order, when same_lyrics_first_stage keeps
    // any (a single, a compilation's copy of an album's song); else nothing.
    // A word search finds the words of the folded keys in the word index, in
    // the order of list(). The matcher has the last word on every song an
    // index finds. Throws on a database error.
    std::vector<song_entry> search(const search_query &query);

    // The plan SQLite has for the statement search(query) runs at stage (the
    // word search and the list have one), one line per step as EXPLAIN QUERY
    // PLAN gives it ("SEARCH songs USING ..."), so tests can see which indexes
    // a search uses; any_album_plan the same for any_album's statement.
    // Throw on a database error.
    std::vector<std::string> search_plan(const search_query &query,
                                         match_stage stage = match_stage::strict);
    std::vector<std::string> any_album_plan(bool listed_only);

    // The song with this key, or nothing when there is none or the key is not
    // valid. Gives the entry, the lyrics and the id only. Throws on a database
    // error.
    std::optional<song> find(std::string_view key);

    // The API's reads, over every row (those kept for the API only too):
    // the songs whose keys equal query's at stage (the exact search of one
    // stage, unordered); the song with an id; the songs with the words of
    // query (any_field: each word of query.song in some field, else each
    // field's words in it), at most max_found of them in the index's order.
    // Throw on a database error.
    std::vector<api_match> api_exact(const search_query &query, match_stage stage);
    std::optional<song> api_song(std::int64_t id);
    std::vector<api_match> api_words(const search_query &query, bool any_field,
                                     std::size_t max_found);

    // The songs whose artist and title match query's at some stage, on any
    // album (query's album is not looked at), each once, with the rank of
    // its artist and title: one statement, whose lookups use the title
    // indexes of every stage. listed_only passes by the rows kept for the
    // API only. Empty when the artist or the title is not given. Throws on a
    // database error.
    std::vector<api_match> any_album(const search_query &query, bool listed_only);

    // Stores s in the row with its id (see song::id), keeps the word index in
    // step, and moves s's key to it: another row that held the key keeps its
    // lyrics for the API only. A song without a key over a row with one
    // leaves the key there. Returns the row's id. Throws on a database error.
    std::int64_t store(const song &s);

    // What the row with this id holds (entry and duration, no lyrics), for
    // import to tell whether an id is free or held by the same song. Throws
    // on a database error.
    std::optional<song> stored_at(std::int64_t id);

    // Removes the row with this id, if any, and its words. Throws on a
    // database error.
    void remove(std::int64_t id);

    // The value of the named fact in catalogue_info; nothing when it is not
    // set. Throws on a database error.
    std::optional<std::string> info(std::string_view name);
    // Sets the named fact (a catalogue opened read_write), replacing its
    // value. Throws on a database error.
    void set_info(std::string_view name, std::string_view value);

    // Runs the stores between begin and commit as one transaction; rollback,
    // or the destructor of a catalogue with an open transaction, undoes them.
    void begin();
    void commit();
    void rollback();

    // Inside begin's transaction, one mark at a time: rollback_to_savepoint
    // undoes the stores since savepoint, release_savepoint keeps them. Throw
    // on a database error.
    void savepoint();
    void release_savepoint();
    void rollback_to_savepoint();

  private:
    void close();
    void open_file(const std::string &path, mode how);
    void prepare_reads();
    void prepare_writes();
    void execute(const char *sql);
    sqlite3_stmt *prepare(const char *sql);
    [[noreturn]] void fail();
    void check_format(const std::string &path, mode how);
    // The statement query runs at stage, with the texts to bind to its
    // parameters (?1, ?2, ...) in values.
    sqlite3_stmt *choose_search(const search_query &query, match_stage stage,
                                const song_keys &wanted, std::vector<std::string> &values);
    // The checked and ordered songs one search statement finds.
    std::vector<song_entry> run_search(sqlite3_stmt *statement,
                                       const std::vector<std::string> &values, bool exact,
                                       const song_keys &wanted);
    std::int64_t store_row(const song &s); // store() inside its transaction
    void remove_row(std::int64_t id);      // remove() inside its transaction
    // The id of the row store() writes for s (0: a new row SQLite numbers),
    // and whether that row exists; an existing row leaves the word index.
    std::int64_t unindex_target(const song &s, bool &exists);
    void write_row(const song &s, std::int64_t id, bool exists, const song_keys &keys);
    void index_words(std::int64_t id, const song_keys &keys);
    std::vector<api_match> run_api_statement(sqlite3_stmt *statement,
                                             const std::vector<std::string> &values,
                                             std::size_t max_found);
    // search()'s last stage: the entry to link for the search with keys
    // wanted (their album's are not looked at) on another album.
    std::vector<song_entry> search_other_albums(song_keys wanted);
    // any_album() with the keys already made: wanted's album keys must be
    // empty, which the matcher takes as any album.
    std::vector<api_match> any_album_by_keys(const song_keys &wanted, bool listed_only);
    // any_album's statement: artist and title at the loose stage, over the
    // listed rows or over every row. Its parameters: artist, title.
    sqlite3_stmt *any_album_statement(bool listed_only);
    std::vector<std::string> plan_of(sqlite3_stmt *statement);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *list_statement_ = nullptr;
    sqlite3_stmt *find_statement_ = nullptr;
    // Exact search by stage and by which fields are given: bit 0 artist, 1
    // album, 2 title (none given is list_statement_).
    sqlite3_stmt *stage_statements_[stage_count][8] = {};
    sqlite3_stmt *words_statement_ = nullptr;
    // The API's: exact search by stage and fields as above, over every row;
    // the word search; one row by id.
    sqlite3_stmt *api_stage_statements_[stage_count][8] = {};
    sqlite3_stmt *api_words_statement_ = nullptr;
    sqlite3_stmt *api_id_statement_ = nullptr;
    // any_album's over the listed rows (over every row it runs the API's
    // loose statement for artist and title).
    sqlite3_stmt *any_album_statement_ = nullptr;
    // Import only: a row's id and folded keys by key and by id, what a row
    // holds, and the writes of store() and remove().
    sqlite3_stmt *stored_statement_ = nullptr;
    sqlite3_stmt *stored_by_id_statement_ = nullptr;
    sqlite3_stmt *stored_at_statement_ = nullptr;
    sqlite3_stmt *insert_statement_ = nullptr;
    sqlite3_stmt *update_statement_ = nullptr;
    sqlite3_stmt *release_key_statement_ = nullptr;
    sqlite3_stmt *delete_statement_ = nullptr;
    sqlite3_stmt *index_words_statement_ = nullptr;
    sqlite3_stmt *unindex_words_statement_ = nullptr;
    bool in_transaction_ = false;
};

} // namespace lyricsd
