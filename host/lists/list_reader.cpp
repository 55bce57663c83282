// Track lists read: the choice of parser by content, and the step from a
// list file's bytes to tracks in the module's code page. Each format's
// parser lives in a file of its own.
#include "lists/list_reader.h"

#include "lists/list_formats.h"
#include "lists/text_encoding.h"

namespace {

// The first line of an xmcd entry, which without its DTITLE line is read as a
// tab-separated list's comment.
bool starts_like_xmcd_entry(const std::string &text)
{
    return text.compare(0, 6, "# xmcd") == 0;
}

// A track's names in Windows-1252; false when one cannot be spelled there.
// The audio file stays the list's bytes: it is a path, not a name.
bool to_windows1252(const track_entry &track, track_entry *converted)
{
    *converted = track;
    return spell_in_windows1252(track.artist, &converted->artist) &&
           spell_in_windows1252(track.album, &converted->album) &&
           spell_in_windows1252(track.song, &converted->song);
}

// An untitled track is only listed, so a text without a Windows-1252
// spelling is left empty rather than the track dropped.
std::string windows1252_or_empty(const std::string &utf8)
{
    std::string converted;
    return spell_in_windows1252(utf8, &converted) ? converted : std::string();
}

} // namespace

bool parse_track_list(const std::string &text, track_list *list, list_problem *problem)
{
    if (looks_like_xmcd_entry(text))
        return parse_xmcd_entry(text, list, problem);
    if (looks_like_cue_sheet(text))
        return parse_cue_sheet(text, list, problem);
    if (parse_tab_separated(text, list, problem))
        return true;
    if (starts_like_xmcd_entry(text))
        set_problem(problem, 0, "starts as a CD database entry (# xmcd) but has no DTITLE= line");
    return false;
}

namespace {

// Whether a list's text is UTF-8: a tab-separated list's audio files are
// left out of the question, so a path whose bytes are not UTF-8 does not make
// its UTF-8 names read as Windows-1252.
bool list_is_utf8(const std::string &text, bool whole_text_is_utf8)
{
    if (whole_text_is_utf8 || looks_like_xmcd_entry(text) || looks_like_cue_sheet(text))
        return whole_text_is_utf8;
    return is_valid_utf8(tab_list_names_text(text));
}

} // namespace

bool decode_track_list(const std::string &bytes, track_list *list, list_problem *problem)
{
    bool is_utf8 = false;
    track_list parsed;
    const std::string text = decode_list_bytes(bytes, &is_utf8);
    if (!parse_track_list(text, &parsed, problem))
        return false;
    is_utf8 = list_is_utf8(text, is_utf8);
    if (!is_utf8) {
        *list = parsed;
        return true;
    }
    *list = track_list();
    list->warnings = parsed.warnings;
    for (const track_entry &track : parsed.tracks) {
        track_entry converted;
        if (to_windows1252(track, &converted))
            list->tracks.push_back(converted);
        else
            list->unspellable.push_back(track);
    }
    for (const untitled_track &untitled : parsed.untitled)
        list->untitled.push_back({{untitled.track.line, windows1252_or_empty(untitled.track.artist),
                                   windows1252_or_empty(untitled.track.album),
                                   windows1252_or_empty(untitled.track.song)},
                                  untitled.why});
    return true;
}
