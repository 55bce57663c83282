// Renders the pages the server sends: the song page in the exact layout our
// client cuts and converts, the search results, and short error pages. Kept
// apart so the page bytes can be tested without a server or a database.
#pragma once

#include "catalogue/catalogue.h"

#include <string>
#include <string_view>
#include <vector>

namespace lyricsd {

// UTF-8 text as the bytes of a page: Windows-1252, except that a
// typographic apostrophe (U+2019) is written as 0xB9, the site's convention
// that the client turns back into "'". A Latin letter Windows-1252 lacks is
// spelled without its marks, case kept, as the host sends it ("Łąki" as
// "Laki"; codec's letter_fold.h); any other character it lacks, and an
// invalid UTF-8 sequence (one "?" per byte that starts no valid character),
// become "?"; tag characters (U+E0000 to U+E007F) are dropped. Converts by
// fixed tables: no set-up per call.
std::string utf8_to_page_bytes(std::string_view utf8);

// The text the client looks for when a search found nothing.
constexpr std::string_view no_songs_text = "No songs found";

// The song page in Windows-1252 (see utf8_to_page_bytes): the head with the
// title, artist and album headings, then the lyrics, each line ending "<BR>",
// a "<BR>" line between verses and one space before the first line of every
// verse after the first (the paragraph mark), then the rule and the footer.
// "<" and ">" in any text become "&lt;" and "&gt;"; "&" stays as it is, since
// the client decodes no other entity. Lines end in LF only: the client finds
// its paragraph marks by two line feeds in a row.
std::string render_song_page(const song &s);

// The search results in Windows-1252: one line per song with the link
// <A HREF="/query/get?s=KEY"> and "Artist - Album - Title", or the text
// no_songs_text when entries is empty. No text of the request is echoed, so a
// query can never place a link of its own before the real ones.
std::string render_results_page(const std::vector<song_entry> &entries);

// A short page for an error status (ASCII), such as "404 Not Found".
std::string render_error_page(int status);

// The reason phrase of a status this server sends ("OK", "Not Found", ...).
std::string_view status_reason(int status);

} // namespace lyricsd
