// Track lists: the tab-separated format, the choice of parser by content, and
// the step from a list file's bytes to tracks in the module's code page. The
// CUE sheet and CD database parsers live in files of their own.
#include "lists/track_list.h"

#include "lists/list_text.h"
#include "lists/tab_fields.h"
#include "lists/text_encoding.h"

namespace {

void set_problem(list_problem *problem, int line, const std::string &what)
{
    problem->line = line;
    problem->what = what;
}

// The first line of an xmcd entry, which without its DTITLE line is read as a
// tab-separated list's comment.
bool starts_like_xmcd_entry(const std::string &text)
{
    return text.compare(0, 6, "# xmcd") == 0;
}

// A track's texts in Windows-1252; false when one has no such form.
bool to_windows1252(const track_entry &track, track_entry *converted)
{
    converted->line = track.line;
    return utf8_to_windows1252(track.artist, &converted->artist) &&
           utf8_to_windows1252(track.album, &converted->album) &&
           utf8_to_windows1252(track.song, &converted->song);
}

// An untitled track is only listed, so a text without a Windows-1252 form
// is left empty rather than the track dropped.
std::string windows1252_or_empty(const std::string &utf8)
{
    std::string converted;
    return utf8_to_windows1252(utf8, &converted) ? converted : std::string();
}

} // namespace

bool parse_tab_separated(const std::string &text, track_list *list, list_problem *problem)
{
    static const char *const field_names[] = {"artist", "album", "song"};
    *list = track_list();
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        int number = (int)i + 1;
        if (is_blank_line(line) || line[0] == '#')
            continue;
        if (line.find('\0') != std::string::npos) {
            set_problem(problem, number, "holds a zero byte");
            return false;
        }
        std::vector<std::string> fields = split_tab_fields(line);
        if (fields.size() != 3) {
            set_problem(problem, number,
                        std::to_string(fields.size()) +
                            (fields.size() == 1 ? " field" : " fields") +
                            ", expected 3 (artist, album and song separated by tabs)");
            return false;
        }
        for (int f = 0; f < 3; f++)
            if (fields[f].empty()) {
                set_problem(problem, number, std::string("the ") + field_names[f] + " is empty");
                return false;
            }
        list->tracks.push_back({number, fields[0], fields[1], fields[2]});
    }
    if (list->tracks.empty()) {
        set_problem(problem, 0, "names no track");
        return false;
    }
    return true;
}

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

bool decode_track_list(const std::string &bytes, track_list *list, list_problem *problem)
{
    bool is_utf8 = false;
    track_list parsed;
    if (!parse_track_list(decode_list_bytes(bytes, &is_utf8), &parsed, problem))
        return false;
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
            list->unconvertible_lines.push_back(track.line);
    }
    for (const untitled_track &untitled : parsed.untitled)
        list->untitled.push_back({{untitled.track.line, windows1252_or_empty(untitled.track.artist),
                                   windows1252_or_empty(untitled.track.album),
                                   windows1252_or_empty(untitled.track.song)},
                                  untitled.why});
    return true;
}
