// Lyrics text from outside sources (LRC files, sidecar text files, tags, a
// lyrics database) brought to the catalogue's form. Our own song files have
// stricter rules of their own (import.h); these sources are taken as found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lyricsd {

// No song's lyrics come near this; a longer text from an outside source is
// refused rather than stored (it would also make every page of it huge).
constexpr std::size_t max_lyrics_bytes = 256 * 1024;

// The bytes as UTF-8: a UTF-8 byte-order mark is dropped, valid UTF-8 is kept
// as it is, anything else is read as Windows-1252 (what older tools and
// Windows editors wrote).
std::string text_as_utf8(std::string_view bytes);

// UTF-8 lyrics in the catalogue's form: CR LF and lone CR become LF, control
// characters other than tab are dropped, trailing spaces and tabs of each
// line are removed, a run of blank lines becomes one (the break between two
// verses), blank lines at either end are dropped, and every line ends with
// "\n". Text without a visible line gives "".
std::string normalize_lyrics(std::string_view utf8);

// The same for one name (artist, album or title): the first line only,
// control characters dropped, spaces and tabs at both ends trimmed.
std::string normalize_name(std::string_view utf8);

} // namespace lyricsd
