// The lyrics written into an audio file's own tags, one TagLib class per
// format (never FileRef's guess): ID3v2 USLT and SYLT for MP3, the Vorbis
// comment LYRICS for FLAC, Ogg Vorbis and Opus, the MP4 item \251lyr. Works
// on an open descriptor (TagLib gets a duplicate), so the file read is the
// file checked, whatever happens to its name. Separate from the file
// replacement around it, which knows nothing of tags.
#pragma once

#include "tag_reader.h"

#include <string>
#include <vector>

enum embed_format { embed_none, embed_mp3, embed_flac, embed_vorbis, embed_opus, embed_mp4 };

// The format written for path's extension (case ignored), or embed_none
// with *refusal saying so ("WavPack files are not written (MP3, FLAC, Ogg,
// Opus and MP4 are)").
embed_format embed_format_of(const std::string &path, std::string *refusal);

struct lyrics_to_embed {
    std::string text;                     // UTF-8, LF line ends, no NUL
    bool timed = false;                   // ID3v2 SYLT from lines
    std::vector<timed_lyrics_line> lines; // milliseconds
};

// What a file is before and after its tags are written, so the two can be
// compared.
struct audio_facts {
    int length_ms = 0, bitrate = 0, sample_rate = 0, channels = 0;
    int id3v2_version = 0;      // MP3: its ID3v2 tag's major version, 0 without one
    long long audio_start = -1; // MP3: TagLib's offset of the first audio frame
    bool holds_lyrics = false;  // any lyrics text collect_embedded_lyrics finds
};

// Reads the file open on fd as format's class. False, with *reason, when
// TagLib does not take it as a valid file of that format with audio.
bool read_audio_facts(int fd, embed_format format, audio_facts *facts, std::string *reason);
// Puts lyrics into the tags of the file open read-write on fd, in place of
// every lyrics text those tags held, and saves: MP3 only its ID3v2 tag, as
// version id3v2_version (3 or 4), ID3v1 and APE left as they are. False,
// with *reason, when TagLib cannot save.
bool write_lyrics_tags(int fd, embed_format format, const lyrics_to_embed &lyrics,
                       int id3v2_version, std::string *reason);
// "" when the tags of fd's file hold exactly lyrics (and for MP3 an ID3v2
// tag of id3v2_version), else what differs.
std::string lyrics_mismatch(int fd, embed_format format, const lyrics_to_embed &lyrics,
                            int id3v2_version);
