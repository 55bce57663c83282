// CUE sheets as rippers and cue libraries write them: each command on a line
// of its own in any letter case and indentation, values quoted or not, data
// tracks beside the audio ones, and tracks without CD-Text. Only the disc's
// and the tracks' TITLE and PERFORMER matter to a lookup; every other command
// (FILE, INDEX, PREGAP, FLAGS, ISRC, CATALOG, ...) is read past.
#include "lists/list_formats.h"

#include "lists/list_text.h"

#include <algorithm>
#include <iterator>

namespace {

// The commands of a CUE sheet; a list whose first line starts with one of them
// is read as a sheet.
const char *const cue_commands[] = {"REM",     "TITLE",      "PERFORMER",  "FILE",  "TRACK",
                                    "CATALOG", "CDTEXTFILE", "SONGWRITER", "FLAGS", "INDEX",
                                    "ISRC",    "PREGAP",     "POSTGAP"};

bool is_cue_command(const std::string &word)
{
    return std::any_of(
        std::begin(cue_commands), std::end(cue_commands),
        [&word](const char *command) { return same_word_ignoring_case(word, command); });
}

// A CUE line as its command word and the text of its first value.
struct cue_line {
    std::string command, value;
    bool unclosed_quote = false;
};

// Reads the quoted value whose opening quote is at line[open]. Inside it a
// doubled quote is one quote, and so is \" when backslash_escapes is set.
// False when no closing quote comes.
bool read_quoted(const std::string &line, size_t open, bool backslash_escapes, std::string *value,
                 bool *saw_backslash_quote)
{
    value->clear();
    for (size_t at = open + 1; at < line.size(); at++) {
        const bool next_is_quote = at + 1 < line.size() && line[at + 1] == '"';
        if (line[at] == '\\' && next_is_quote && backslash_escapes) {
            *saw_backslash_quote = true;
            *value += '"';
            at++;
        } else if (line[at] == '"' && next_is_quote) {
            *value += '"';
            at++;
        } else if (line[at] == '"') {
            return true;
        } else {
            *value += line[at];
        }
    }
    return false;
}

// A quoted value ends at its closing quote; a quote that is never closed
// takes the rest of the line, as players read such sheets. A value that only
// fails to close because a last backslash was taken for an escape ("C:\")
// is read again with backslashes as they are.
cue_line read_cue_line(const std::string &line)
{
    cue_line parsed;
    size_t at = skip_blanks(line, 0);
    size_t word_end = at;
    while (word_end < line.size() && !is_blank(line[word_end]))
        word_end++;
    parsed.command = line.substr(at, word_end - at);
    at = skip_blanks(line, word_end);
    if (at >= line.size() || line[at] != '"') {
        parsed.value = trim_blanks(line.substr(at));
        return parsed;
    }
    bool saw_backslash_quote = false;
    if (read_quoted(line, at, true, &parsed.value, &saw_backslash_quote))
        return parsed;
    if (saw_backslash_quote && read_quoted(line, at, false, &parsed.value, &saw_backslash_quote))
        return parsed;
    parsed.unclosed_quote = true;
    parsed.value = trim_blanks(line.substr(at + 1));
    return parsed;
}

// The track being read from a sheet, finished when the next TRACK or the end
// comes.
struct cue_track {
    int line = 0;
    std::string number, title, performer;
    bool audio = true;
};

// What a sheet has said so far: the disc's texts and the track being read.
struct cue_reader {
    std::string disc_title, disc_performer;
    cue_track track;
    bool in_track = false;
    int audio_tracks = 0;
};

// A finished track goes to the tracks to fetch, to the untitled ones with
// what it lacks, or (not being audio) nowhere.
void finish_cue_track(const cue_reader &reader, track_list *list)
{
    const cue_track &track = reader.track;
    if (!track.audio)
        return;
    const std::string &performer =
        track.performer.empty() ? reader.disc_performer : track.performer;
    const track_entry entry = {track.line, performer, reader.disc_title, track.title};
    std::string lacks;
    if (track.title.empty())
        lacks = "no TITLE";
    if (performer.empty())
        lacks += std::string(lacks.empty() ? "" : " and ") + "no PERFORMER, and the disc has none";
    if (lacks.empty())
        list->tracks.push_back(entry);
    else
        list->untitled.push_back({entry, "TRACK " + track.number + " has " + lacks});
}

// Starts the track of a TRACK line ("01 AUDIO"): any type but AUDIO (MODE1/2352,
// MODE2/2336, CDG, ...) is data, not a song. A TRACK line without a type is
// taken for audio.
bool start_cue_track(cue_reader *reader, const std::string &value, int number, track_list *list,
                     list_problem *problem)
{
    if (!reader->in_track && reader->disc_title.empty()) {
        set_problem(problem, number, "no disc TITLE before the first TRACK");
        return false;
    }
    if (reader->in_track)
        finish_cue_track(*reader, list);
    reader->track = cue_track();
    reader->track.line = number;
    size_t number_end = value.find_first_of(" \t");
    reader->track.number = value.substr(0, number_end);
    const std::string type =
        number_end == std::string::npos ? std::string() : trim_blanks(value.substr(number_end));
    reader->track.audio = type.empty() || same_word_ignoring_case(type, "AUDIO");
    if (reader->track.audio)
        reader->audio_tracks++;
    reader->in_track = true;
    return true;
}

// Takes one line of a sheet: a TRACK finishes the one before it, TITLE and
// PERFORMER belong to the disc before the first TRACK and to the track after.
bool read_cue_command(cue_reader *reader, const std::string &text, int number, track_list *list,
                      list_problem *problem)
{
    if (text.find('\0') != std::string::npos) {
        set_problem(problem, number, "holds a zero byte");
        return false;
    }
    cue_line line = read_cue_line(text);
    if (line.command.empty() || same_word_ignoring_case(line.command, "REM"))
        return true;
    if (line.unclosed_quote)
        list->warnings.push_back({number, line.command + " has a quote that is not closed; the "
                                                         "rest of the line is taken as its value"});
    if (same_word_ignoring_case(line.command, "TRACK"))
        return start_cue_track(reader, line.value, number, list, problem);
    if (same_word_ignoring_case(line.command, "TITLE"))
        (reader->in_track ? reader->track.title : reader->disc_title) = line.value;
    else if (same_word_ignoring_case(line.command, "PERFORMER"))
        (reader->in_track ? reader->track.performer : reader->disc_performer) = line.value;
    return true;
}

} // namespace

bool looks_like_cue_sheet(const std::string &text)
{
    for (const std::string &line : split_lines(text)) {
        size_t at = skip_blanks(line, 0);
        if (at == line.size() || line[at] == '#')
            continue;
        // A tab past the indentation separates fields: a tab-separated list.
        if (line.find('\t', at) != std::string::npos)
            return false;
        size_t word_end = line.find(' ', at);
        return is_cue_command(
            line.substr(at, word_end == std::string::npos ? word_end : word_end - at));
    }
    return false;
}

bool parse_cue_sheet(const std::string &text, track_list *list, list_problem *problem)
{
    *list = track_list();
    cue_reader reader;
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++)
        if (!read_cue_command(&reader, lines[i], (int)i + 1, list, problem))
            return false;
    if (!reader.in_track) {
        set_problem(problem, 0, "CUE sheet names no TRACK");
        return false;
    }
    finish_cue_track(reader, list);
    if (reader.audio_tracks == 0) {
        set_problem(problem, 0, "CUE sheet names no audio TRACK");
        return false;
    }
    if (list->tracks.empty()) {
        set_problem(problem, list->untitled.front().track.line,
                    "no audio TRACK can be looked up: " + list->untitled.front().why);
        return false;
    }
    return true;
}
