// Opening an audio file for its tags: the checks before TagLib sees it (a
// file at all, not empty, readable), the format told from the content, and
// the names taken from TagLib's property map with the common tag as the
// fallback, so an MP3 whose ID3v2 tag lacks a field still gets it from ID3v1.
#include "tag_reader.h"

#include "lyrics_frames.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <taglib/fileref.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <iterator>

namespace {

// The extensions of the formats TagLib reads and a music folder holds.
const char *const audio_extensions[] = {"mp3", "mp2", "flac", "fla", "ogg",  "oga",  "opus",
                                        "spx", "m4a", "m4b",  "m4p", "mp4",  "wv",   "ape",
                                        "mpc", "tta", "wav",  "aif", "aiff", "aifc", "wma"};

constexpr int largest_tag_number = 9999; // beyond any disc count or track count

// A name from a tag: surrounding blanks removed, empty when only blanks.
std::string tag_text(const TagLib::String &value)
{
    std::string text = value.to8Bit(true);
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// The first value of a property, or fallback when the map has none.
std::string property_text(const TagLib::PropertyMap &properties, const char *key,
                          const TagLib::String &fallback)
{
    auto found = properties.find(key);
    if (found != properties.end())
        for (const TagLib::String &value : found->second) {
            std::string text = tag_text(value);
            if (!text.empty())
                return text;
        }
    return tag_text(fallback);
}

int property_number(const TagLib::PropertyMap &properties, const char *key, unsigned fallback)
{
    int number = leading_tag_number(property_text(properties, key, TagLib::String()));
    if (number == 0 && fallback > 0 && fallback <= (unsigned)largest_tag_number)
        number = (int)fallback;
    return number;
}

// Reads an opened stream: the format from its content, then the names and
// the lyrics.
tag_read_status read_stream(TagLib::IOStream *stream, audio_tags *tags,
                            std::vector<embedded_lyrics> *lyrics, std::string *problem)
{
    // The audio properties are read (the fast way) because TagLib takes a file
    // without a single audio frame for an MP3 whose name says so; no sample
    // rate tells such a file.
    TagLib::FileRef file(stream, true, TagLib::AudioProperties::Fast);
    if (file.isNull() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0) {
        *problem = "holds no audio TagLib can read (damaged, or not the format its name says)";
        return tags_damaged;
    }
    const TagLib::Tag *common = file.tag();
    const TagLib::PropertyMap properties = file.file()->properties();
    const TagLib::String none;
    tags->artist = property_text(properties, "ARTIST", common ? common->artist() : none);
    if (tags->artist.empty())
        tags->artist = property_text(properties, "ALBUMARTIST", none);
    tags->album = property_text(properties, "ALBUM", common ? common->album() : none);
    tags->title = property_text(properties, "TITLE", common ? common->title() : none);
    tags->disc = property_number(properties, "DISCNUMBER", 0);
    tags->track = property_number(properties, "TRACKNUMBER", common ? common->track() : 0);
    tags->duration_ms = std::max(0, file.audioProperties()->lengthInMilliseconds());
    if (lyrics)
        collect_embedded_lyrics(file.file(), lyrics);
    return tags_read;
}

void clear_results(audio_tags *tags, std::vector<embedded_lyrics> *lyrics)
{
    *tags = audio_tags();
    if (lyrics)
        lyrics->clear();
}

} // namespace

bool is_audio_file_name(const std::string &path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; });
    return std::any_of(std::begin(audio_extensions), std::end(audio_extensions),
                       [&extension](const char *known) { return extension == known; });
}

int leading_tag_number(const std::string &text)
{
    size_t at = text.find_first_not_of(' ');
    int number = 0;
    for (; at != std::string::npos && at < text.size() && text[at] >= '0' && text[at] <= '9';
         at++) {
        number = number * 10 + (text[at] - '0');
        if (number > largest_tag_number)
            return 0;
    }
    return number;
}

tag_read_status read_audio_file(const std::string &path, audio_tags *tags,
                                std::vector<embedded_lyrics> *lyrics, std::string *problem)
{
    clear_results(tags, lyrics);
    // A FIFO or device would block TagLib's read, so only a regular file is opened.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *problem = std::string("cannot be read (") + strerror(errno) + ")";
        return tags_unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        *problem = "is not a regular file";
        return tags_unreadable;
    }
    if (info.st_size == 0) {
        *problem = "holds no byte (an empty audio file)";
        return tags_empty_file;
    }
    // Opened for reading only: TagLib would otherwise open for writing first.
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) {
        int error = errno;
        *problem = std::string("cannot be read (") + strerror(error ? error : EACCES) + ")";
        return tags_unreadable;
    }
    tag_read_status status = read_stream(&stream, tags, lyrics, problem);
    if (status != tags_read)
        clear_results(tags, lyrics);
    return status;
}

tag_read_status read_audio_bytes(const std::string &bytes, audio_tags *tags,
                                 std::vector<embedded_lyrics> *lyrics, std::string *problem)
{
    clear_results(tags, lyrics);
    if (bytes.empty()) {
        *problem = "holds no byte (an empty audio file)";
        return tags_empty_file;
    }
    // TagLib counts a stream's bytes in an unsigned int.
    if (bytes.size() > 0xFFFFFFFFu) {
        *problem = "is larger than 4 GiB";
        return tags_damaged;
    }
    TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), (unsigned)bytes.size()));
    tag_read_status status = read_stream(&stream, tags, lyrics, problem);
    if (status != tags_read)
        clear_results(tags, lyrics);
    return status;
}
