// The FTS5 tokenizer of the catalogue's word index: it cuts text into the same
// words as the search's word matching, so the index answers the word search.
// Its own file because it is SQLite's C interface, not a statement.
#pragma once

struct sqlite3;

namespace lyricsd {

// The name the word index's table gives as its tokenize option.
constexpr const char *word_tokenizer_name = "lyricsd_words";

// Registers the tokenizer with db's FTS5, which every connection that reads or
// writes the word index needs first. Throws std::runtime_error when this
// SQLite has no FTS5 or the registration fails.
void register_word_tokenizer(sqlite3 *db);

} // namespace lyricsd
