// The song catalogue in an SQLite file: opening, the schema, storing songs on
// import, listing them and fetching one by key. The only file that speaks SQL;
// every statement is prepared once with bound values, never built from input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lyricsd {

// Keys are short opaque ids; anything longer is refused before it reaches SQL.
constexpr std::size_t max_key_length = 19;

// One song's identity as the search and list show it (UTF-8).
struct song_entry {
    std::string key;
    std::string artist;
    std::string album;
    std::string title;
};

// A whole song: its identity and its lyrics, lines ended by "\n", verses
// separated by one empty line (UTF-8).
struct song {
    song_entry entry;
    std::string lyrics;
};

// Whether key has the shape of a catalogue key: 1 to max_key_length ASCII
// letters and digits. Anything else (a path, an empty key) is never looked up.
bool is_valid_key(std::string_view key);

class catalogue {
  public:
    enum class mode { read_only, read_write };

    // Opens the catalogue file. read_write creates the file and its table when
    // missing; read_only requires an existing catalogue. Throws
    // std::runtime_error with SQLite's message when the file cannot be opened
    // or does not hold a catalogue.
    catalogue(const std::string &path, mode how);
    ~catalogue();
    catalogue(const catalogue &) = delete;
    catalogue &operator=(const catalogue &) = delete;

    // Every song's identity, ordered by artist, album, title. Throws on a database error.
    std::vector<song_entry> list();

    // The song with this key, or nothing when there is none or the key is not
    // valid. Throws on a database error.
    std::optional<song> find(std::string_view key);

    // Stores s, replacing a song with the same key. Throws on a database error.
    void store(const song &s);

    // Runs the stores between begin and commit as one transaction; rollback,
    // or the destructor of a catalogue with an open transaction, undoes them.
    void begin();
    void commit();
    void rollback();

  private:
    void close();
    void execute(const char *sql);
    sqlite3_stmt *prepare(const char *sql);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *list_statement_ = nullptr;
    sqlite3_stmt *find_statement_ = nullptr;
    sqlite3_stmt *store_statement_ = nullptr;
    bool in_transaction_ = false;
};

} // namespace lyricsd
