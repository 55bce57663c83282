// Reads LRC lyrics (the timed format of lyrics downloaders and players) into
// plain lyrics (the lines in time order without their time tags) and into
// synced lyrics (the same lines under one normalised time tag each), with the
// names and the length from the ID tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lyricsd {

struct lrc_lyrics {
    // From [ar:], [al:] and [ti:]; empty when the tag is missing.
    std::string artist;
    std::string album;
    std::string title;
    // The text in the catalogue's form (normalize_lyrics), "" when none.
    std::string lyrics;
    // The timed lines as LRC, "" when none: one "[mm:ss.xx]" tag per line
    // (minutes as many digits as they need), then a space and the text, or
    // the tag alone for an empty line; sorted by time (file order between
    // equal times), [offset:] applied (times never below zero), word tags
    // removed, every line ended by "\n". Untimed text lines are left out.
    std::string synced;
    // From [length:] ("mm:ss", "mm:ss.xx" or whole seconds), 0 when missing.
    std::int64_t length_ms = 0;
    // Whether the text had a time tag at all: plain text without any is not
    // LRC, and an importer tells the kind of a file by it.
    bool timed = false;
};

// Writes time_ms as the body of a normalised LRC time tag into out: "mm:ss.xx",
// centiseconds rounded to the nearest, at least two minute digits.
void append_lrc_time(std::string &out, std::int64_t time_ms);

// Parses LRC text (UTF-8; see text_as_utf8 for files). A line starts with
// tags: time tags [mm:ss], [mm:ss.xx] or [mm:ss:xx] (the line is repeated at
// each of its times), or one ID tag [name:value] ([ar:], [al:], [ti:] give the
// names, [length:] the length, [offset:] shifts the synced times, every other
// ID tag is dropped). Word time tags
// <mm:ss.xx> inside a line are removed. Timed lines are put in time order,
// keeping the file's order between equal times; an untimed text line stays
// after the timed line before it. An empty timed line ends a verse. Throws
// std::runtime_error when the text would be longer than max_lyrics_bytes
// (a line repeated at thousands of times), plain or synced.
lrc_lyrics parse_lrc(std::string_view utf8);

} // namespace lyricsd
