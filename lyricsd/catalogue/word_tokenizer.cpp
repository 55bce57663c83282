// The FTS5 tokenizer of the catalogue's word index: it cuts text into the same
// words as the search's word matching, so the index answers the word search.
// Its own file because it is SQLite's C interface, not a statement.
#include "catalogue/word_tokenizer.h"

#include "catalogue/matching.h"

#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace lyricsd {

namespace {

// The tokenizer has no settings, so every instance is this one byte's address
// (FTS5 only hands the pointer back, never reads through it).
char the_instance;

int create_tokenizer(void *, const char **, int argument_count, Fts5Tokenizer **out)
{
    if (argument_count != 0)
        return SQLITE_ERROR;
    *out = reinterpret_cast<Fts5Tokenizer *>(&the_instance);
    return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer *) {}

// Hands FTS5 each word with its byte offsets. The indexed texts and the query
// words are folded search keys already, so the words go in as they are.
int tokenize(Fts5Tokenizer *, void *context, int, const char *text, int size,
             int (*emit)(void *, int, const char *, int, int, int))
{
    std::string_view whole(text, size > 0 ? static_cast<std::size_t>(size) : 0);
    for (std::string_view word : split_words(whole)) {
        int start = static_cast<int>(word.data() - whole.data());
        int result = emit(context, 0, word.data(), static_cast<int>(word.size()), start,
                          start + static_cast<int>(word.size()));
        if (result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

fts5_tokenizer word_tokenizer = {create_tokenizer, delete_tokenizer, tokenize};

// FTS5 hands out its interface through a pointer-passing SQL function.
fts5_api *find_fts5(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

} // namespace

void register_word_tokenizer(sqlite3 *db)
{
    fts5_api *api = find_fts5(db);
    if (!api)
        throw std::runtime_error("this SQLite has no FTS5, which the word index needs");
    if (api->xCreateTokenizer(api, word_tokenizer_name, nullptr, &word_tokenizer, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(std::string("cannot register the word tokenizer: ") +
                                 sqlite3_errmsg(db));
}

} // namespace lyricsd
