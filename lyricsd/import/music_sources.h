// Reads the lyrics kept with a music library: LRC files, audio files with
// lyrics in their tags, and sidecar .lrc or .txt files named after an audio
// file. Each gives one song or the reason it gives none.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lyricsd {

// Why an item gave no song: a short reason the summary counts it by ("no
// lyrics") and a detail for --verbose. An item that could not be read (the
// system's error, or a file that changed while it was read and again when
// read once more) is no skip: failure says so, and detail is the reason the
// import names it with.
struct source_refusal {
    enum class read_failure { none, unreadable, changed };
    std::string reason;
    std::string detail;
    read_failure failure = read_failure::none;
};

struct found_song {
    std::string artist;
    std::string album; // may be empty
    std::string title;
    std::string lyrics;           // in the catalogue's form, empty only for an instrumental
    std::string synced;           // LRC in parse_lrc's synced form; "" when the source had no times
    std::int64_t duration_ms = 0; // 0 when the source does not say
    bool instrumental = false;    // a dump's instrumental track: no words at all
    std::int64_t track_id = 0;    // a dump's track id; 0 for every other source
};

// A lyrics text as the catalogue keeps it: plain, and synced when it had times.
struct lyrics_texts {
    std::string plain;          // normalize_lyrics' form
    std::string synced;         // parse_lrc's synced form, or ""
    std::int64_t length_ms = 0; // from an LRC [length:] tag, else 0
};

// Finds the audio file of the same base name beside a file ("a/b.lrc" ->
// "a/b.flac"). Keeps the listing of the last folder asked about, since a walk
// asks about the files of one folder in a row.
class audio_beside {
  public:
    // The audio file beside path (the first by name of several), or "".
    std::string find(const std::string &path);

  private:
    std::string folder_;
    std::map<std::string, std::string> by_stem_; // base name -> audio file
};

// The text of a lyrics file or tag as lyrics: read as LRC when it holds time
// tags (plain and synced), else as plain text; then normalized. Throws
// source_refusal when it is too long.
lyrics_texts lyrics_from_text(const std::string &bytes);

// An LRC file with no audio file beside it (one with an audio file beside it
// is that file's sidecar): names from its [ar:], [al:] and [ti:] tags, the
// length from [length:]. Throws source_refusal.
found_song read_lrc_file(const std::string &path);

// Whether bytes start like one of our own song files (an Artist:, Album: or
// Title: line), which a .txt file beside an audio file is then, not a sidecar.
bool looks_like_song_file(std::string_view bytes);

// An audio file: names and length from its tags (the album artist when it
// has no artist), lyrics from its tags (plain before synchronized), else from
// the .lrc, else the .txt file of its base name beside it. The synced lyrics
// come from a SYLT frame in milliseconds with one line per entry or a timed
// text in the tags, else from the .lrc beside it. Read again once when the
// audio file changed while it was read. Throws source_refusal.
found_song read_audio_song(const std::string &path);

// The bytes of a file of at most max_bytes, read again once when it changed
// while it was read (file_state). Throws source_refusal: too large, or not
// read (unreadable, changed).
std::string read_small_file(const std::string &path, std::size_t max_bytes);

} // namespace lyricsd
