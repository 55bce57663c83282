// The songs one import has stored so far, kept in a scratch SQLite database
// on disk: which item each came from, its kind and length, and its key. A
// dump of millions of songs fits, in memory bounded by the scratch cache.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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
        std::string item;   // the file (or dump track) it came from
        std::string strict; // strict_identity of its names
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

    // Whether a copy of kind and length takes the place of held: a more
    // trusted kind, or the same kind with longer lyrics.
    static bool replaces(source_kind kind, std::size_t length, const entry &held);

  private:
    void check(int status, const char *what);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *record_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace lyricsd
