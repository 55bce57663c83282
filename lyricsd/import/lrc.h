// Reads LRC lyrics (the timed format of lyrics downloaders and players) into
// plain lyrics: the names from the ID tags, the lines in time order without
// their time tags.
#pragma once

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
    // Whether the text had a time tag at all: plain text without any is not
    // LRC, and an importer tells the kind of a file by it.
    bool timed = false;
};

// Parses LRC text (UTF-8; see text_as_utf8 for files). A line starts with
// tags: time tags [mm:ss], [mm:ss.xx] or [mm:ss:xx] (the line is repeated at
// each of its times), or one ID tag [name:value] ([ar:], [al:], [ti:] give the
// names, [offset:] and every other ID tag are dropped). Word time tags
// <mm:ss.xx> inside a line are removed. Timed lines are put in time order,
// keeping the file's order between equal times; an untimed text line stays
// after the timed line before it. An empty timed line ends a verse. Throws
// std::runtime_error when the text would be longer than max_lyrics_bytes
// (a line repeated at thousands of times).
lrc_lyrics parse_lrc(std::string_view utf8);

} // namespace lyricsd
