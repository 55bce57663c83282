// The lyrics texts a file's tags carry, gathered from each kind of tag the
// file's format can hold. Separate from the name reading because every
// format keeps lyrics under a key or frame of its own.
#pragma once

#include "tag_reader.h"

#include <string>
#include <vector>

namespace TagLib {
class File;
}

// Appends every non-empty lyrics text of file's tags to *lyrics: ID3v2 USLT
// and SYLT frames, Vorbis LYRICS and UNSYNCEDLYRICS fields, the MP4 \251lyr
// item, the APE Lyrics item, in that order where a file holds several tags.
void collect_embedded_lyrics(TagLib::File *file, std::vector<embedded_lyrics> *lyrics);
// text with CR LF and lone CR turned into LF and trailing blanks and line
// ends removed; empty when it holds only blanks.
std::string tidy_lyrics_text(const std::string &text);
