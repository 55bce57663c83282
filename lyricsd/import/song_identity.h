// When two songs from different sources are the same song, and which key a
// song gets: the identity is the folded artist, album and title, and a key
// that already holds another identity is never reused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lyricsd {

// The identity of a song: the folded search keys (folded_key) of its
// artist, album and title, joined by unit separators. Two songs with one
// identity are one song, whichever source each came from.
std::string song_identity(std::string_view artist, std::string_view album, std::string_view title);

// The same with the strict search keys (strict_key): two of our own song
// files are one song only when these are equal too, since a catalogue may
// hold "Señor" and "Senor" as two songs on purpose.
std::string strict_identity(std::string_view artist, std::string_view album,
                            std::string_view title);

// A song's key when its usual key (song_key) already holds another song:
// "vg" and 17 letters and digits (19 characters, longer than any usual key,
// so the two kinds never meet), from a second hash of the identity and the
// attempt number. Attempt 0 is tried first.
std::string collision_key(std::string_view identity, unsigned attempt);

// The API's id of a song from no dump: 2^52 plus 52 bits of a hash of its
// identity, its duration and the attempt number (0 first, more when the id
// holds another song), so it lies above every id of a dump and within the
// integers JavaScript holds exactly, and a song imported again keeps it.
std::int64_t song_api_id(std::string_view identity, std::int64_t duration_ms, unsigned attempt);

// Whether two durations (milliseconds, 0 unknown) are of one recording: both
// unknown, or both known and at most max_same_song_ms apart. A radio edit and
// an album version are further apart and are two songs for the API.
constexpr std::int64_t max_same_song_ms = 2000;
bool same_recording(std::int64_t a_ms, std::int64_t b_ms);

// The identity stored under a key, or nothing when the key is free.
using identity_lookup = std::function<std::optional<std::string>(const std::string &key)>;

// The key for a song with this identity whose usual key is usual: usual when
// it is free or holds this same song, else the first collision key that is.
// The song stored first keeps its usual key, so an import of the same
// sources in the same order gives every song the same key each time. Throws
// std::runtime_error if every attempt is taken (beyond any real catalogue).
std::string resolve_song_key(const std::string &usual, const std::string &identity,
                             const identity_lookup &identity_at);

} // namespace lyricsd
