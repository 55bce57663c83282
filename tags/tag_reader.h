// The tags of one audio file as a lookup and a lyrics import need them: the
// names (artist, album, title, disc and track number) and the lyrics the file
// carries in its tags, read through TagLib for every format it knows. Texts
// come back as UTF-8; nothing here writes to a file.
#pragma once

#include <string>
#include <vector>

struct audio_tags {
    std::string artist; // the track's artist, or the album artist when it has none
    std::string album;
    std::string title;
    int disc = 0;  // 0 when the file does not say
    int track = 0; // 0 when the file does not say
    // The audio's length as TagLib reads it from the stream's headers (the
    // fast way: an estimate for some MP3s), 0 when it cannot tell.
    int duration_ms = 0;
};

// What a synchronized lyrics frame counts its times in.
enum lyrics_time_unit { lyrics_time_none, lyrics_time_milliseconds, lyrics_time_mpeg_frames };

struct timed_lyrics_line {
    unsigned time; // in the frame's time_unit
    std::string text;
};

// One lyrics text found in a file's tags.
struct embedded_lyrics {
    // Where it was found: "USLT" or "SYLT" (ID3v2), "LYRICS" or
    // "UNSYNCEDLYRICS" (Vorbis comments), "\xC2\xA9lyr" (MP4), "Lyrics" (APE).
    std::string frame;
    std::string language;    // ID3v2's three-letter language code, else empty
    std::string description; // ID3v2's content descriptor, else empty
    std::string text;        // the lyrics, lines ended by LF (SYLT: its lines joined)
    lyrics_time_unit time_unit = lyrics_time_none; // set for SYLT only
    std::vector<timed_lyrics_line> lines;          // SYLT's timed lines, in the frame's order
};

enum tag_read_status {
    tags_read,       // *tags (and *lyrics) hold what the file says, possibly nothing
    tags_empty_file, // the file holds no byte
    tags_unreadable, // the file cannot be opened or read
    tags_damaged     // TagLib finds no audio of the kind the file's name or content says
};

// True when the name ends in an extension of an audio format TagLib reads
// (case ignored): mp3, flac, ogg, opus, m4a, wv, ape and the like. A walk of
// a music folder reads only such files.
bool is_audio_file_name(const std::string &path);
// Reads the file at path. On tags_read, *tags holds the names found (empty
// texts and zero numbers for what is missing) and, when lyrics is not null,
// *lyrics every non-empty lyrics text in the order of the tags. Otherwise
// *problem says why in a few words ("holds no byte", "cannot be read (...)",
// ...) and *tags and *lyrics are left empty.
tag_read_status read_audio_file(const std::string &path, audio_tags *tags,
                                std::vector<embedded_lyrics> *lyrics, std::string *problem);
// The same for a file's bytes in memory, its format told from the content
// alone (an import of uploaded files, and the fuzz target).
tag_read_status read_audio_bytes(const std::string &bytes, audio_tags *tags,
                                 std::vector<embedded_lyrics> *lyrics, std::string *problem);
// The number at the start of a tag such as "3/12" or " 07"; 0 when there is
// none or it is out of range.
int leading_tag_number(const std::string &text);
