// Small helpers over SQLite's statement interface that the catalogue's SQL
// files share: reading a text column, binding a text, resetting a statement
// however a step loop ends, writing a word index query. A header of its own
// so the catalogue's statements and the API's lookups do these the same way.
#pragma once

#include "catalogue/matching.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lyricsd {

// The text of column (UTF-8), "" for NULL.
inline std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size))
                : std::string();
}

// Binds text (copied) to parameter index.
inline void bind_text(sqlite3_stmt *statement, int index, std::string_view text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

inline bool is_null(sqlite3_stmt *statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

// The nine key columns that start at column first: the strict keys of
// artist, album and title, then their folded and their loose keys, each NULL
// where it equals the stage before (as the catalogue stores them).
inline song_keys read_song_keys(sqlite3_stmt *statement, int first)
{
    song_keys read;
    text_keys *fields[] = {&read.artist, &read.album, &read.title};
    for (int field = 0; field < 3; ++field) {
        text_keys &keys = *fields[field];
        const int strict = first + field, folded = strict + 3, loose = strict + 6;
        keys.strict = column_text(statement, strict);
        keys.folded = is_null(statement, folded) ? keys.strict : column_text(statement, folded);
        keys.loose = is_null(statement, loose) ? keys.folded : column_text(statement, loose);
    }
    return read;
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

// Appends to an FTS5 query the words of form: each a quoted string ('"'
// doubled), in column (any column when column is null), all of them
// required. Words are from split_words, never empty.
inline void append_word_terms(std::string &match, const char *column, std::string_view form)
{
    for (std::string_view word : split_words(form)) {
        if (!match.empty())
            match += " AND ";
        if (column) {
            match += column;
            match += " : ";
        }
        match += '"';
        for (char c : word)
            match += c == '"' ? std::string("\"\"") : std::string(1, c);
        match += '"';
    }
}

} // namespace lyricsd
