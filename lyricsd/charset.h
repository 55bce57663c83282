// Converts between the catalogue's UTF-8 and the Windows-1252 bytes that our
// client sends in queries and expects in pages. One file owns the code page so
// the page's own conventions (0xB9 for the typographic apostrophe) live in one place.
#pragma once

#include <string>
#include <string_view>

namespace lyricsd {

// Converts Windows-1252 bytes to UTF-8. The five bytes that Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, so they can
// never match a catalogue text.
std::string cp1252_to_utf8(std::string_view bytes);

// Converts UTF-8 text to the bytes of a page: Windows-1252, except that a
// typographic apostrophe (U+2019) is written as 0xB9, the site's convention
// that the client turns back into "'". A character Windows-1252 lacks, and an
// invalid UTF-8 sequence (one "?" per byte that starts no valid character),
// become "?"; tag characters (U+E0000 to U+E007F) are dropped. Converts by a
// fixed table: no set-up per call.
std::string utf8_to_page_bytes(std::string_view utf8);

// The same conversion, appended to out: for renderers that build a page
// piece by piece without an intermediate UTF-8 copy.
void append_page_bytes(std::string &out, std::string_view utf8);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// Decodes one UTF-8 character at text[pos], advancing pos past it. An invalid
// sequence yields U+FFFD and advances by one byte. pos must be < text.size().
char32_t next_code_point(std::string_view text, std::size_t &pos);

// Appends the UTF-8 form of code point c to out.
void append_utf8(std::string &out, char32_t c);

} // namespace lyricsd
