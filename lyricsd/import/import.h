// The catalogue's song files (UTF-8 text: Artist, Album and Title header
// lines, a blank line, the lyrics) and song keys. Separate from the server: the
// import runs at build time, and the file rules are tested on plain strings.
#pragma once

#include "catalogue/catalogue.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace lyricsd {

// A song file is a few KiB of lyrics; anything bigger is not one and is not read whole.
constexpr std::size_t max_song_file_bytes = 1024 * 1024;

// The key of a song: "vg" and 12 hex digits of a hash of artist, album and
// title, so a rebuilt catalogue keeps its keys. Always 14 characters.
std::string song_key(std::string_view artist, std::string_view album, std::string_view title);

// Parses the text of one song file. Header lines "Artist: ", "Album: " and
// "Title: " (each once, in any order, values trimmed and not empty), a blank
// line, then the lyrics: verses separated by one or more blank lines, trailing
// spaces of each line and blank lines at either end dropped, leading spaces
// kept. A UTF-8 byte-order mark and CR LF line ends are accepted. Returns the
// song with its key; throws std::runtime_error naming the line at fault for
// invalid UTF-8, control bytes other than tab, or a missing, repeated or
// unknown header, or empty lyrics.
song parse_song_text(std::string_view text);

} // namespace lyricsd
