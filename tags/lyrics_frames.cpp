// Lyrics from each kind of tag: ID3v2 frames (MP3, FLAC, WAV, AIFF,
// TrueAudio), Vorbis comments (Ogg Vorbis, Opus, Speex, FLAC), MP4 items and
// APE items (WavPack, Monkey's Audio, Musepack, MP3). One function per kind,
// chosen by the file's class, since TagLib's common tag interface has no
// lyrics.
#include "lyrics_frames.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace {

std::string utf8(const TagLib::String &text)
{
    return text.to8Bit(true);
}

// ID3v2's language field is three bytes that writers often leave as zeros or
// junk; only three letters are a language.
std::string language_code(const TagLib::ByteVector &bytes)
{
    if (bytes.size() != 3)
        return std::string();
    std::string code(bytes.data(), 3);
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return std::string();
    return code;
}

void add_lyrics(std::vector<embedded_lyrics> *lyrics, embedded_lyrics found)
{
    found.text = tidy_lyrics_text(found.text);
    if (!found.text.empty())
        lyrics->push_back(std::move(found));
}

// A SYLT frame's text: writers either put one line in each timed entry or
// split lines into syllables and mark the line ends inside the entries, so
// the entries are joined by LF only when none holds a line end itself.
embedded_lyrics synchronized_lyrics(const TagLib::ID3v2::SynchronizedLyricsFrame &frame)
{
    embedded_lyrics found;
    found.frame = "SYLT";
    found.language = language_code(frame.language());
    found.description = utf8(frame.description());
    switch (frame.timestampFormat()) {
    case TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds:
        found.time_unit = lyrics_time_milliseconds;
        break;
    case TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMpegFrames:
        found.time_unit = lyrics_time_mpeg_frames;
        break;
    default:
        found.time_unit = lyrics_time_none;
        break;
    }
    bool entries_hold_line_ends = false;
    for (const auto &entry : frame.synchedText()) {
        std::string text = utf8(entry.text);
        entries_hold_line_ends =
            entries_hold_line_ends || text.find_first_of("\r\n") != std::string::npos;
        found.lines.push_back({entry.time, text});
    }
    for (timed_lyrics_line &line : found.lines) {
        found.text += line.text;
        if (!entries_hold_line_ends)
            found.text += '\n';
        line.text = tidy_lyrics_text(line.text);
        size_t start = line.text.find_first_not_of('\n');
        line.text.erase(0, start == std::string::npos ? line.text.size() : start);
    }
    return found;
}

void collect_id3v2(TagLib::ID3v2::Tag *tag, std::vector<embedded_lyrics> *lyrics)
{
    if (!tag)
        return;
    for (TagLib::ID3v2::Frame *frame : tag->frameList("USLT")) {
        auto *uslt = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frame);
        if (uslt)
            add_lyrics(lyrics, {"USLT",
                                language_code(uslt->language()),
                                utf8(uslt->description()),
                                utf8(uslt->text()),
                                lyrics_time_none,
                                {}});
    }
    for (TagLib::ID3v2::Frame *frame : tag->frameList("SYLT")) {
        auto *sylt = dynamic_cast<TagLib::ID3v2::SynchronizedLyricsFrame *>(frame);
        // Other content types hold chords, events or trivia, not the words.
        if (sylt && (sylt->type() == TagLib::ID3v2::SynchronizedLyricsFrame::Lyrics ||
                     sylt->type() == TagLib::ID3v2::SynchronizedLyricsFrame::Other))
            add_lyrics(lyrics, synchronized_lyrics(*sylt));
    }
}

void collect_xiph(TagLib::Ogg::XiphComment *comment, std::vector<embedded_lyrics> *lyrics)
{
    if (!comment)
        return;
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    for (const char *key : {"LYRICS", "UNSYNCEDLYRICS"}) {
        auto field = fields.find(key);
        if (field == fields.end())
            continue;
        for (const TagLib::String &value : field->second)
            add_lyrics(lyrics, {key, {}, {}, utf8(value), lyrics_time_none, {}});
    }
}

void collect_mp4(TagLib::MP4::Tag *tag, std::vector<embedded_lyrics> *lyrics)
{
    // TagLib names MP4 atoms in Latin-1: 0xA9 is the copyright sign.
    static const char lyrics_atom[] = "\251lyr";
    if (!tag || !tag->contains(lyrics_atom))
        return;
    for (const TagLib::String &value : tag->item(lyrics_atom).toStringList())
        add_lyrics(lyrics, {"\xC2\xA9lyr", {}, {}, utf8(value), lyrics_time_none, {}});
}

void collect_ape(TagLib::APE::Tag *tag, std::vector<embedded_lyrics> *lyrics)
{
    if (!tag)
        return;
    // APE keys are matched without regard to case; TagLib's map holds them
    // in upper case.
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    auto item = items.find("LYRICS");
    if (item == items.end() || item->second.type() != TagLib::APE::Item::Text)
        return;
    for (const TagLib::String &value : item->second.values())
        add_lyrics(lyrics, {"Lyrics", {}, {}, utf8(value), lyrics_time_none, {}});
}

// The ID3v2 tag of the formats that can hold one, when the file has it.
TagLib::ID3v2::Tag *id3v2_tag_of(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr;
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
        return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file))
        return tta->hasID3v2Tag() ? tta->ID3v2Tag() : nullptr;
    return nullptr;
}

// The Vorbis comment: FLAC's own, or the tag of Ogg Vorbis, Opus, Speex and
// Ogg FLAC, which keep one as their only tag.
TagLib::Ogg::XiphComment *xiph_comment_of(TagLib::File *file)
{
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
        return flac->hasXiphComment() ? flac->xiphComment() : nullptr;
    return file ? dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag()) : nullptr;
}

TagLib::APE::Tag *ape_tag_of(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
        return mpeg->hasAPETag() ? mpeg->APETag() : nullptr;
    if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file))
        return wavpack->hasAPETag() ? wavpack->APETag() : nullptr;
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file))
        return ape->hasAPETag() ? ape->APETag() : nullptr;
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file))
        return mpc->hasAPETag() ? mpc->APETag() : nullptr;
    return nullptr;
}

} // namespace

std::string tidy_lyrics_text(const std::string &text)
{
    std::string tidy;
    tidy.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            tidy += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else {
            tidy += text[i];
        }
    }
    size_t end = tidy.find_last_not_of(" \t\n");
    tidy.erase(end == std::string::npos ? 0 : end + 1);
    return tidy;
}

void collect_embedded_lyrics(TagLib::File *file, std::vector<embedded_lyrics> *lyrics)
{
    collect_id3v2(id3v2_tag_of(file), lyrics);
    collect_xiph(xiph_comment_of(file), lyrics);
    if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file))
        collect_mp4(mp4->tag(), lyrics);
    collect_ape(ape_tag_of(file), lyrics);
}
