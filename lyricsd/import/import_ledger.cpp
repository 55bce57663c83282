// The songs one import has stored so far, on disk so its size does not
// bound the size of a dump. Nothing here outlives the import.
#include "import/import_ledger.h"

#include <stdexcept>

#include <sqlite3.h>

namespace lyricsd {

// Keeps an import's songs in a private SQLite database with two tables: seen, one row per song
// identity, and versions, one row per catalogue id, reached by identity through an index. The
// constructor opens it, begins the single transaction and prepares the statements; the methods
// that read or write rows reset their statement, bind, step and hand the status to check, which
// throws on failure. The savepoint methods work inside that transaction and take size_ back
// together with the rows.
import_ledger::import_ledger(int cache_kib)
{
    // An empty file name is a private temporary database on disk.
    check(sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          "cannot open");
    // The journal in memory, not off, so that a savepoint can be rolled back;
    // it holds only pages that existed when the transaction below began (a
    // few) and the savepoints' journal spills to a temporary file.
    std::string setup = "PRAGMA cache_size = -" + std::to_string(cache_kib) +
                        "; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;"
                        " CREATE TABLE seen (identity TEXT PRIMARY KEY, kind INTEGER,"
                        " length INTEGER, key TEXT, item TEXT, strict TEXT, id INTEGER,"
                        " duration_ms INTEGER, earlier_row INTEGER, outcome INTEGER) WITHOUT ROWID;"
                        " CREATE TABLE versions (id INTEGER PRIMARY KEY, identity TEXT,"
                        " duration_ms INTEGER, kind INTEGER, length INTEGER);"
                        " CREATE INDEX versions_of_song ON versions (identity);"
                        // One transaction for the ledger's life: each statement
                        // of its own would end a transaction over the whole cache.
                        " BEGIN;";
    // The statements run in order and BEGIN has to stay last, since SQLite does not change
    // journal_mode or synchronous inside a transaction. The minus makes cache_size KiB instead of
    // pages: the default 4 * 1024 gives -4096, or 4 MiB.
    check(sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr), "cannot set up");
    // find reads these columns by position, kind as 0 to outcome as 8, so the order here and there
    // must agree.
    prepare(
        "SELECT kind, length, key, item, strict, id, duration_ms, earlier_row, outcome FROM seen"
        " WHERE identity = ?1",
        find_);
    prepare("INSERT OR REPLACE INTO seen (identity, kind, length, key, item, strict, id,"
            " duration_ms, earlier_row, outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            record_);
    prepare("SELECT id, duration_ms, kind, length FROM versions WHERE identity = ?1 ORDER BY rowid",
            versions_of_);
    // The id alone is the key: adding an id again replaces its row, whatever identity that row
    // had.
    prepare("INSERT OR REPLACE INTO versions (id, identity, duration_ms, kind, length)"
            " VALUES (?1, ?2, ?3, ?4, ?5)",
            add_version_);
    prepare("DELETE FROM versions WHERE id = ?1", drop_version_);
    prepare("SELECT count(*) FROM versions", count_versions_);
}

void import_ledger::prepare(const char *sql, sqlite3_stmt *&statement)
{
    check(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), "cannot set up");
}

import_ledger::~import_ledger()
{
    // Statements go first: sqlite3_close fails with SQLITE_BUSY while one is not finalized. The
    // constructor's transaction is never committed; closing the connection rolls it back.
    for (sqlite3_stmt *statement :
         {find_, record_, versions_of_, add_version_, drop_version_, count_versions_})
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

void import_ledger::check(int status, const char *what)
{
    if (status == SQLITE_OK || status == SQLITE_ROW || status == SQLITE_DONE)
        return;
    // Built before the close below, because sqlite3_errmsg reads from the connection. db_ is null
    // when SQLite could not allocate one.
    std::string message = std::string("import scratch database: ") + what + ": " +
                          (db_ ? sqlite3_errmsg(db_) : "no memory");
    if (!find_ && !record_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    throw std::runtime_error(message);
}

std::optional<import_ledger::entry> import_ledger::find(const std::string &identity)
{
    sqlite3_reset(find_);
    // SQLITE_STATIC means no copy is made: identity must stay unchanged until the step is over.
    // The next call binds its own text before it steps again.
    sqlite3_bind_text(find_, 1, identity.data(), static_cast<int>(identity.size()), SQLITE_STATIC);
    int status = sqlite3_step(find_);
    check(status, "cannot read");
    std::optional<entry> found;
    if (status == SQLITE_ROW) {
        // Copies a column out, since SQLite's pointer ends with the next step or reset; NULL
        // becomes an empty string.
        auto text = [&](int column) {
            const unsigned char *value = sqlite3_column_text(find_, column);
            return value
                       ? std::string(reinterpret_cast<const char *>(value),
                                     static_cast<std::size_t>(sqlite3_column_bytes(find_, column)))
                       : std::string();
        };
        found = entry{static_cast<source_kind>(sqlite3_column_int(find_, 0)),
                      static_cast<std::size_t>(sqlite3_column_int64(find_, 1)),
                      text(2),
                      text(3),
                      text(4),
                      sqlite3_column_int64(find_, 5),
                      sqlite3_column_int64(find_, 6),
                      sqlite3_column_int64(find_, 7),
                      sqlite3_column_int(find_, 8)};
    }
    sqlite3_reset(find_);
    return found;
}

// Replaces any row of the same identity. is_new is the caller's word and only moves size_: a first
// copy recorded with true gives 1, a longer one recorded with false overwrites the row and leaves
// 1.
void import_ledger::record(const std::string &identity, const entry &e, bool is_new)
{
    sqlite3_reset(record_);
    sqlite3_bind_text(record_, 1, identity.data(), static_cast<int>(identity.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(record_, 2, static_cast<int>(e.kind));
    sqlite3_bind_int64(record_, 3, static_cast<sqlite3_int64>(e.length));
    sqlite3_bind_text(record_, 4, e.key.data(), static_cast<int>(e.key.size()), SQLITE_STATIC);
    sqlite3_bind_text(record_, 5, e.item.data(), static_cast<int>(e.item.size()), SQLITE_STATIC);
    sqlite3_bind_text(record_, 6, e.strict.data(), static_cast<int>(e.strict.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(record_, 7, e.id);
    sqlite3_bind_int64(record_, 8, e.duration_ms);
    sqlite3_bind_int64(record_, 9, e.earlier);
    sqlite3_bind_int(record_, 10, e.change);
    check(sqlite3_step(record_), "cannot write");
    sqlite3_reset(record_);
    if (is_new)
        ++size_;
}

std::vector<import_ledger::version> import_ledger::versions(const std::string &identity)
{
    sqlite3_reset(versions_of_);
    sqlite3_bind_text(versions_of_, 1, identity.data(), static_cast<int>(identity.size()),
                      SQLITE_STATIC);
    std::vector<version> found;
    int status;
    while ((status = sqlite3_step(versions_of_)) == SQLITE_ROW)
        found.push_back({sqlite3_column_int64(versions_of_, 0),
                         sqlite3_column_int64(versions_of_, 1),
                         static_cast<source_kind>(sqlite3_column_int(versions_of_, 2)),
                         static_cast<std::size_t>(sqlite3_column_int64(versions_of_, 3))});
    // The loop ends on SQLITE_DONE or on an error; an error throws here, so a partial list is
    // never returned.
    check(status, "cannot read");
    sqlite3_reset(versions_of_);
    return found;
}

void import_ledger::add_version(const std::string &identity, const version &v)
{
    sqlite3_reset(add_version_);
    sqlite3_bind_int64(add_version_, 1, v.id);
    sqlite3_bind_text(add_version_, 2, identity.data(), static_cast<int>(identity.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(add_version_, 3, v.duration_ms);
    sqlite3_bind_int(add_version_, 4, static_cast<int>(v.kind));
    sqlite3_bind_int64(add_version_, 5, static_cast<sqlite3_int64>(v.length));
    check(sqlite3_step(add_version_), "cannot write");
    sqlite3_reset(add_version_);
}

// An id with no row is no error: the DELETE then changes nothing and still ends in SQLITE_DONE.
void import_ledger::drop_version(std::int64_t id)
{
    sqlite3_reset(drop_version_);
    sqlite3_bind_int64(drop_version_, 1, id);
    check(sqlite3_step(drop_version_), "cannot write");
    sqlite3_reset(drop_version_);
}

// Asks the table each time, so no counter has to follow drop_version or a rollback.
std::size_t import_ledger::version_count()
{
    sqlite3_reset(count_versions_);
    int status = sqlite3_step(count_versions_);
    check(status, "cannot read");
    std::size_t count = status == SQLITE_ROW
                            ? static_cast<std::size_t>(sqlite3_column_int64(count_versions_, 0))
                            : 0;
    sqlite3_reset(count_versions_);
    return count;
}

void import_ledger::savepoint()
{
    check(sqlite3_exec(db_, "SAVEPOINT import_source", nullptr, nullptr, nullptr), "cannot write");
    // SQLite knows nothing of size_, so its value is kept here; there is one slot, which a second
    // savepoint would overwrite.
    size_at_savepoint_ = size_;
}

void import_ledger::release_savepoint()
{
    check(sqlite3_exec(db_, "RELEASE import_source", nullptr, nullptr, nullptr), "cannot write");
}

void import_ledger::rollback_to_savepoint()
{
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then removes it,
    // so the next one does not nest inside it. With size_ 10 at the mark and 3 songs added since,
    // 13 goes back to 10.
    check(sqlite3_exec(db_, "ROLLBACK TO import_source; RELEASE import_source", nullptr, nullptr,
                       nullptr),
          "cannot write");
    size_ = size_at_savepoint_;
}

// A lower source_kind value wins whatever the lengths: an own_file (0) of 200 bytes replaces a
// dump (2) of 900. Within one kind, equal lengths give false, so the copy held first stays.
bool import_ledger::replaces(source_kind kind, std::size_t length, const entry &held)
{
    if (kind != held.kind)
        return static_cast<int>(kind) < static_cast<int>(held.kind);
    return length > held.length;
}

} // namespace lyricsd
