// The songs one import has stored so far, kept in a scratch SQLite database
// on disk: which item each came from, its kind and length, and its key; and
// every row it stored for a song (one per duration), the rows kept for the
// API only among them. A dump of millions of songs fits, in memory bounded by
// the scratch cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lyricsd {

// Where a copy of a song came from, most trusted first: the user's own song
// files, then lyrics kept with the music (LRC and sidecar files, lyrics in
// tags), then a lyrics database dump.
enum class source_kind { own_file = 0, with_music = 1, dump = 2 };

class import_ledger {
  public:
    struct entry {
        source_kind kind;
        std::size_t length; // bytes of lyrics
        std::string key;
        std::string item;    // the file (or dump track) it came from
        std::string strict;  // strict_identity of its names
        std::int64_t id = 0; // its catalogue row
        std::int64_t duration_ms = 0;
        // What its key held before this import: song_fingerprint of the row,
        // 0 for none; and how the stored copy compares with it (song_change).
        std::int64_t earlier = 0;
        int change = 0;
    };

    // One catalogue row of a song: the listed one or one kept for the API.
    struct version {
        std::int64_t id;
        std::int64_t duration_ms; // 0: unknown
        source_kind kind;
        std::size_t length; // bytes of lyrics, 0 for an instrumental
    };

    // A fresh ledger in a temporary file SQLite removes when it is closed;
    // its page cache is held to cache_kib KiB. Throws std::runtime_error.
    explicit import_ledger(int cache_kib = 4 * 1024);
    ~import_ledger();
    import_ledger(const import_ledger &) = delete;
    import_ledger &operator=(const import_ledger &) = delete;

    // What is recorded for the song with this identity, if anything.
    std::optional<entry> find(const std::string &identity);
    // Records the song with this identity: new, or replacing what find gave.
    void record(const std::string &identity, const entry &e, bool is_new);
    std::size_t size() const { return size_; }

    // The rows stored for the song with this identity, in the order stored.
    std::vector<version> versions(const std::string &identity);
    // Records a row stored for the song with this identity (again: once).
    void add_version(const std::string &identity, const version &v);
    // Forgets the row with this id (it was removed or replaced).
    void drop_version(std::int64_t id);
    // How many rows are recorded.
    std::size_t version_count();

    // Marks the point rollback_to_savepoint returns to (one at a time);
    // release_savepoint keeps what was recorded since. Throw std::runtime_error.
    void savepoint();
    void release_savepoint();
    void rollback_to_savepoint();

    // Whether a copy of kind and length takes the place of held: a more
    // trusted kind, or the same kind with longer lyrics.
    static bool replaces(source_kind kind, std::size_t length, const entry &held);

  private:
    void check(int status, const char *what);
    void prepare(const char *sql, sqlite3_stmt *&statement);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *record_ = nullptr;
    sqlite3_stmt *versions_of_ = nullptr;
    sqlite3_stmt *add_version_ = nullptr;
    sqlite3_stmt *drop_version_ = nullptr;
    sqlite3_stmt *count_versions_ = nullptr;
    std::size_t size_ = 0;
    std::size_t size_at_savepoint_ = 0;
};

} // namespace lyricsd
