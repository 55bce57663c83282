// The JSON the API sends: strings in UTF-8, the song objects with the fields
// and types LRCLIB's clients check, and the error bodies. Written by hand
// because the API only writes JSON, never reads it.
#pragma once

#include "catalogue/catalogue.h"

#include <string>
#include <string_view>

namespace lyricsd {

// Appends utf8 to out as a JSON string, quotes included: a byte that starts
// no valid UTF-8 character becomes U+FFFD; '"' and '\' are escaped, tab and
// line feed as \t and \n, every other control character below U+0020 as
// \u00XX; everything else is written as it is.
void append_json_string(std::string &out, std::string_view utf8);

// Appends the song object of s: id, name and trackName (the title),
// artistName, albumName (a string, "" when none), duration (seconds, a
// number, 0 when unknown), instrumental, plainLyrics and syncedLyrics (each
// a string without its last line end, or null when there is none).
void append_song_json(std::string &out, const song &s);

// An error body: {"message":...,"name":...,"statusCode":status}.
std::string json_error(int status, std::string_view name, std::string_view message);

} // namespace lyricsd
