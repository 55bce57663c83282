// Writing and reading back the lyrics of each format through its own TagLib
// class over a stream on a duplicated descriptor.
#include "lyrics_tags.h"

#include "lyrics_frames.h"

#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

using TagLib::ID3v2::SynchronizedLyricsFrame;
using TagLib::ID3v2::UnsynchronizedLyricsFrame;

// TagLib names MP4 atoms in Latin-1: 0xA9 is the copyright sign.
const char mp4_lyrics_atom[] = "\251lyr";

struct format_name {
    const char *extension;
    embed_format format;
    const char *name; // for the refusal of the formats not written
};

// Extensions are in lower case and without the dot, because embed_format_of lowers the path's
// extension before comparing. A row with embed_none is there only to name the kind in the refusal.
// A format that is to be written needs a case in open_as as well as a row here.
const format_name format_names[] = {
    {"mp3", embed_mp3, "MP3"},
    {"flac", embed_flac, "FLAC"},
    {"fla", embed_flac, "FLAC"},
    {"ogg", embed_vorbis, "Ogg Vorbis"},
    {"oga", embed_vorbis, "Ogg Vorbis"},
    {"opus", embed_opus, "Opus"},
    {"m4a", embed_mp4, "MP4"},
    {"m4b", embed_mp4, "MP4"},
    {"mp4", embed_mp4, "MP4"},
    {"wv", embed_none, "WavPack"},
    {"ape", embed_none, "Monkey's Audio"},
    {"mpc", embed_none, "Musepack"},
    {"tta", embed_none, "TrueAudio"},
    {"wav", embed_none, "WAV"},
    {"aif", embed_none, "AIFF"},
    {"aiff", embed_none, "AIFF"},
    {"aifc", embed_none, "AIFF"},
    {"wma", embed_none, "WMA"},
    {"spx", embed_none, "Speex"},
    {"mp2", embed_none, "MP2"},
    {"m4p", embed_none, "protected MP4"},
};

// A TagLib file of one format over its stream, which must outlive it.
struct opened_file {
    // Declared before file so that it is destroyed after it: members go in reverse order, and the
    // file works on this stream until its own end.
    std::unique_ptr<TagLib::FileStream> stream;
    std::unique_ptr<TagLib::File> file;
};

// True only when TagLib finds the file valid and with audio in it. After false, opened may be
// partly filled and its file may be null, so callers return without using it.
bool open_as(int fd, embed_format format, bool read_only, opened_file *opened)
{
    // The stream closes the descriptor it is given, so it gets a duplicate and the caller's fd
    // stays open. Both share one file offset, which TagLib moves.
    int copy = dup(fd);
    if (copy < 0)
        return false;
    opened->stream = std::make_unique<TagLib::FileStream>(copy, read_only);
    if (!opened->stream->isOpen()) {
        // A stream that did not open has not taken over the duplicate, so it is closed by hand
        // here.
        close(copy);
        return false;
    }
    TagLib::IOStream *stream = opened->stream.get();
    const auto style = TagLib::AudioProperties::Average;
    auto *frames = TagLib::ID3v2::FrameFactory::instance();
    switch (format) {
    case embed_mp3:
        opened->file = std::make_unique<TagLib::MPEG::File>(stream, frames, true, style);
        break;
    case embed_flac:
        opened->file = std::make_unique<TagLib::FLAC::File>(stream, frames, true, style);
        break;
    case embed_vorbis:
        opened->file = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, true, style);
        break;
    case embed_opus:
        opened->file = std::make_unique<TagLib::Ogg::Opus::File>(stream, true, style);
        break;
    case embed_mp4:
        opened->file = std::make_unique<TagLib::MP4::File>(stream, true, style);
        break;
    default:
        return false;
    }
    // Being valid is not enough, since TagLib can accept a file in which it found no audio; a
    // sample rate above 0 shows that the stream was understood.
    const TagLib::AudioProperties *audio = opened->file->audioProperties();
    return opened->file->isValid() && audio && audio->sampleRate() > 0;
}

TagLib::String utf8(const std::string &text)
{
    // Without the type TagLib would take the bytes as Latin-1, and a letter of two bytes such as
    // C3 A9 would become two characters.
    return {text, TagLib::String::UTF8};
}

// Decides both which SYLT frames write_id3v2 removes and which ones id3v2_mismatch counts, so the
// two must go on sharing it.
bool holds_words(const SynchronizedLyricsFrame &frame)
{
    return frame.type() == SynchronizedLyricsFrame::Lyrics ||
           frame.type() == SynchronizedLyricsFrame::Other;
}

// The USLT frames and the SYLT frames of words (not chords or events).
std::vector<TagLib::ID3v2::Frame *> id3v2_lyrics_frames(const TagLib::ID3v2::Tag &tag)
{
    // USLT frames come first, and id3v2_mismatch relies on that order. The pointers still belong
    // to the tag and are valid only while it holds the frames.
    std::vector<TagLib::ID3v2::Frame *> frames;
    for (TagLib::ID3v2::Frame *frame : tag.frameList("USLT"))
        frames.push_back(frame);
    for (TagLib::ID3v2::Frame *frame : tag.frameList("SYLT"))
        if (auto *sylt = dynamic_cast<SynchronizedLyricsFrame *>(frame); sylt && holds_words(*sylt))
            frames.push_back(frame);
    return frames;
}

bool write_id3v2(TagLib::MPEG::File *file, const lyrics_to_embed &lyrics, int version)
{
    // With true TagLib creates the tag when the file has none, so the pointer can be used
    // unchecked.
    TagLib::ID3v2::Tag *tag = file->ID3v2Tag(true);
    // The loop walks a list of its own, so removing frames from the tag does not disturb it; true
    // also deletes the frame.
    for (TagLib::ID3v2::Frame *frame : id3v2_lyrics_frames(*tag))
        tag->removeFrame(frame, true);
    // ID3v2.3 knows no UTF-8: TagLib writes UTF-16 with a byte order mark.
    const TagLib::String::Type encoding =
        version == 3 ? TagLib::String::UTF16 : TagLib::String::UTF8;
    // The tag takes ownership of each frame added to it, so neither this one nor the SYLT frame
    // below is deleted here.
    auto *uslt = new UnsynchronizedLyricsFrame(encoding);
    // XXX is ID3v2's code for an unknown language.
    uslt->setLanguage("XXX");
    uslt->setText(utf8(lyrics.text));
    tag->addFrame(uslt);
    // Timed lyrics are stored twice, as plain text in USLT and by line in SYLT, so a player that
    // knows only USLT still shows the words.
    if (lyrics.timed) {
        auto *sylt = new SynchronizedLyricsFrame(encoding);
        sylt->setLanguage("XXX");
        sylt->setTimestampFormat(SynchronizedLyricsFrame::AbsoluteMilliseconds);
        sylt->setType(SynchronizedLyricsFrame::Lyrics);
        SynchronizedLyricsFrame::SynchedTextList entries;
        for (const timed_lyrics_line &line : lyrics.lines)
            entries.append({line.time, utf8(line.text)});
        sylt->setSynchedText(entries);
        tag->addFrame(sylt);
    }
    // Only the ID3v2 tag is written: StripNone leaves the file's other tags in place, and
    // DoNotDuplicate keeps TagLib from copying values between ID3v1 and ID3v2.
    return file->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                      version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                      TagLib::File::DoNotDuplicate);
}

// The casts are unchecked, so format must be the one the file was opened with. FLAC gets an empty
// comment in memory when it has none, so on reading back a missing one shows up as a differing
// LYRICS field. MP3 and MP4 give null.
TagLib::Ogg::XiphComment *xiph_of(TagLib::File *file, embed_format format)
{
    if (format == embed_flac)
        return static_cast<TagLib::FLAC::File *>(file)->xiphComment(true);
    if (format == embed_vorbis)
        return static_cast<TagLib::Ogg::Vorbis::File *>(file)->tag();
    if (format == embed_opus)
        return static_cast<TagLib::Ogg::Opus::File *>(file)->tag();
    return nullptr;
}

std::string id3v2_mismatch(TagLib::MPEG::File *file, const lyrics_to_embed &lyrics, int version)
{
    TagLib::ID3v2::Tag *tag = file->hasID3v2Tag() ? file->ID3v2Tag() : nullptr;
    if (!tag)
        return "no ID3v2 tag";
    // Matters because the caller chose the version to keep an ID3v2.3 tag at 2.3 and to bring any
    // other to 2.4.
    if ((int)tag->header()->majorVersion() != version)
        return "ID3v2." + std::to_string(tag->header()->majorVersion()) + " in place of ID3v2." +
               std::to_string(version);
    std::vector<TagLib::ID3v2::Frame *> frames = id3v2_lyrics_frames(*tag);
    // One USLT frame, plus one SYLT frame for timed lyrics; a higher count means that old lyrics
    // were left beside the new ones.
    if (frames.size() != (lyrics.timed ? 2u : 1u))
        return std::to_string(frames.size()) + " lyrics frames";
    auto *uslt = dynamic_cast<UnsynchronizedLyricsFrame *>(frames[0]);
    if (!uslt || uslt->text().to8Bit(true) != lyrics.text)
        return "the USLT text differs";
    if (!lyrics.timed)
        return std::string();
    auto *sylt = dynamic_cast<SynchronizedLyricsFrame *>(frames[1]);
    const SynchronizedLyricsFrame::SynchedTextList entries = sylt->synchedText();
    bool same = entries.size() == lyrics.lines.size() &&
                sylt->timestampFormat() == SynchronizedLyricsFrame::AbsoluteMilliseconds;
    size_t i = 0;
    // The sizes were compared first and same ends the loop, so lines[i] stays in range. Times and
    // texts must match exactly and in order.
    for (auto entry = entries.begin(); same && entry != entries.end(); ++entry, ++i)
        same =
            entry->time == lyrics.lines[i].time && entry->text.to8Bit(true) == lyrics.lines[i].text;
    return same ? std::string() : "the SYLT lines differ";
}

std::string xiph_mismatch(TagLib::Ogg::XiphComment *comment, const std::string &text)
{
    if (!comment)
        return "no Vorbis comment";
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    // A leftover field could show a player the old words although LYRICS holds the new ones.
    if (fields.contains("UNSYNCEDLYRICS"))
        return "an UNSYNCEDLYRICS field is left";
    auto found = fields.find("LYRICS");
    if (found == fields.end() || found->second.size() != 1 ||
        found->second.front().to8Bit(true) != text)
        return "the LYRICS field differs";
    return std::string();
}

} // namespace

// Goes by the extension alone; whether the content fits is found out by read_audio_facts. Sets
// *refusal only when it returns embed_none.
embed_format embed_format_of(const std::string &path, std::string *refusal)
{
    size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a folder: "a.b/song" has no extension, while
    // "a.b/song.MP3" gives "mp3" once lowered.
    std::string extension = dot == std::string::npos || path.find('/', dot) != std::string::npos
                                ? ""
                                : path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; });
    const char *name = nullptr;
    for (const format_name &known : format_names)
        if (extension == known.extension) {
            if (known.format != embed_none)
                return known.format;
            // Known but not written: "wv" leads to "WavPack files are not written", an unlisted
            // extension to "files of this kind".
            name = known.name;
        }
    *refusal = (name ? std::string(name) + " files" : "files of this kind") +
               " are not written (MP3, FLAC, Ogg, Opus and MP4 are)";
    return embed_none;
}

// Run on the original and later on the tagged copy, so that the caller can compare the two. On
// failure *facts is left as it was.
bool read_audio_facts(int fd, embed_format format, audio_facts *facts, std::string *reason)
{
    opened_file opened;
    if (!open_as(fd, format, true, &opened)) {
        *reason = "TagLib does not read it as a valid file of its format";
        return false;
    }
    *facts = audio_facts();
    const TagLib::AudioProperties *audio = opened.file->audioProperties();
    facts->length_ms = audio->lengthInMilliseconds();
    facts->bitrate = audio->bitrate();
    facts->sample_rate = audio->sampleRate();
    facts->channels = audio->channels();
    if (format == embed_mp3) {
        auto *mp3 = static_cast<TagLib::MPEG::File *>(opened.file.get());
        // 0 stands for no ID3v2 tag.
        facts->id3v2_version =
            mp3->hasID3v2Tag() ? (int)mp3->ID3v2Tag()->header()->majorVersion() : 0;
        // Only MP3 takes its start from TagLib; for FLAC the caller finds it with
        // flac_audio_start.
        facts->audio_start = mp3->firstFrameOffset();
    }
    std::vector<embedded_lyrics> found;
    // Looks through every kind of tag the file holds, so lyrics in an MP3's APE tag count too,
    // although only its ID3v2 tag is ever written.
    collect_embedded_lyrics(opened.file.get(), &found);
    facts->holds_lyrics = !found.empty();
    return true;
}

bool write_lyrics_tags(int fd, embed_format format, const lyrics_to_embed &lyrics,
                       int id3v2_version, std::string *reason)
{
    opened_file opened;
    // TagLib falls back to reading when it cannot open a stream for writing, so the stream is
    // asked as well.
    if (!open_as(fd, format, false, &opened) || opened.stream->readOnly()) {
        *reason = "TagLib cannot open its copy for writing";
        return false;
    }
    // Stays false for a format that none of the branches handles, which is then reported as a
    // failed save.
    bool saved = false;
    if (format == embed_mp3) {
        saved = write_id3v2(static_cast<TagLib::MPEG::File *>(opened.file.get()), lyrics,
                            id3v2_version);
    } else if (format == embed_mp4) {
        auto *mp4 = static_cast<TagLib::MP4::File *>(opened.file.get());
        // Replaces the whole item, so that exactly one value is left, as lyrics_mismatch demands.
        // The timed lines are not stored in this format.
        mp4->tag()->setItem(mp4_lyrics_atom, TagLib::StringList(utf8(lyrics.text)));
        saved = mp4->save();
    } else if (TagLib::Ogg::XiphComment *comment = xiph_of(opened.file.get(), format)) {
        comment->removeFields("UNSYNCEDLYRICS");
        // True drops every LYRICS value already there before the new one is added.
        comment->addField("LYRICS", utf8(lyrics.text), true);
        saved = opened.file->save();
    }
    if (!saved)
        *reason = "TagLib could not save the tags";
    return saved;
}

// Opens the descriptor anew, so the comparison sees what reached the file and not the tag objects
// that were saved. Returns an empty string when the lyrics match; the version matters for MP3
// only.
std::string lyrics_mismatch(int fd, embed_format format, const lyrics_to_embed &lyrics,
                            int id3v2_version)
{
    opened_file opened;
    if (!open_as(fd, format, true, &opened))
        return "TagLib does not read it as a valid file of its format";
    if (format == embed_mp3)
        return id3v2_mismatch(static_cast<TagLib::MPEG::File *>(opened.file.get()), lyrics,
                              id3v2_version);
    if (format == embed_mp4) {
        auto *tag = static_cast<TagLib::MP4::File *>(opened.file.get())->tag();
        // Stays empty when the item is missing, so the size check below reports that case too.
        TagLib::StringList values;
        if (tag && tag->contains(mp4_lyrics_atom))
            values = tag->item(mp4_lyrics_atom).toStringList();
        bool same = values.size() == 1 && values.front().to8Bit(true) == lyrics.text;
        return same ? std::string() : "the \xC2\xA9lyr item differs";
    }
    return xiph_mismatch(xiph_of(opened.file.get(), format), lyrics.text);
}
