// Parsing of track lists, both formats, into tracks that name their line, so a
// list that cannot be used is refused with the line and the reason before any
// lookup runs.
#include "track_list.h"

#include "tab_fields.h"
#include "text_encoding.h"

#include <string.h>

#include <algorithm>
#include <iterator>

namespace {

// The commands of a CUE sheet; a list whose first line starts with one of them
// is read as a sheet.
const char *const cue_commands[] = {"REM",     "TITLE",      "PERFORMER",  "FILE",  "TRACK",
                                    "CATALOG", "CDTEXTFILE", "SONGWRITER", "FLAGS", "INDEX",
                                    "ISRC",    "PREGAP",     "POSTGAP"};

// The text split into lines at LF; a CR before the LF is dropped.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

size_t skip_blanks(const std::string &line, size_t at)
{
    while (at < line.size() && is_blank(line[at]))
        at++;
    return at;
}

bool is_blank_line(const std::string &line)
{
    return skip_blanks(line, 0) == line.size();
}

bool same_word_ignoring_case(const std::string &word, const char *command)
{
    if (word.size() != strlen(command))
        return false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = word[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != command[i])
            return false;
    }
    return true;
}

bool is_cue_command(const std::string &word)
{
    return std::any_of(
        std::begin(cue_commands), std::end(cue_commands),
        [&word](const char *command) { return same_word_ignoring_case(word, command); });
}

void set_problem(list_problem *problem, int line, const std::string &what)
{
    problem->line = line;
    problem->what = what;
}

// A CUE line as its command word and the text of its first value: a quoted
// value up to its closing quote, else the rest of the line without its
// surrounding blanks.
struct cue_line {
    std::string command, value;
    bool unclosed_quote = false;
};

cue_line read_cue_line(const std::string &line)
{
    cue_line parsed;
    size_t at = skip_blanks(line, 0);
    size_t word_end = at;
    while (word_end < line.size() && !is_blank(line[word_end]))
        word_end++;
    parsed.command = line.substr(at, word_end - at);
    at = skip_blanks(line, word_end);
    if (at < line.size() && line[at] == '"') {
        size_t close = line.find('"', at + 1);
        if (close == std::string::npos) {
            parsed.unclosed_quote = true;
            return parsed;
        }
        parsed.value = line.substr(at + 1, close - at - 1);
        return parsed;
    }
    size_t end = line.size();
    while (end > at && is_blank(line[end - 1]))
        end--;
    parsed.value = line.substr(at, end - at);
    return parsed;
}

// The track being read from a sheet, finished when the next TRACK or the end
// comes.
struct cue_track {
    int line = 0;
    std::string number, title, performer;
};

bool finish_cue_track(const cue_track &track, const std::string &disc_title,
                      const std::string &disc_performer, std::vector<track_entry> *tracks,
                      list_problem *problem)
{
    if (track.title.empty()) {
        set_problem(problem, track.line, "TRACK " + track.number + " has no TITLE");
        return false;
    }
    const std::string &performer = track.performer.empty() ? disc_performer : track.performer;
    if (performer.empty()) {
        set_problem(problem, track.line,
                    "TRACK " + track.number + " has no PERFORMER, and the disc has none");
        return false;
    }
    tracks->push_back({track.line, performer, disc_title, track.title});
    return true;
}

// What a sheet has said so far: the disc's texts and the track being read.
struct cue_reader {
    std::string disc_title, disc_performer;
    cue_track track;
    bool in_track = false;
};

// Takes one line of a sheet: a TRACK finishes the one before it, TITLE and
// PERFORMER belong to the disc before the first TRACK and to the track after.
bool read_cue_command(cue_reader *reader, const std::string &text, int number,
                      std::vector<track_entry> *tracks, list_problem *problem)
{
    if (text.find('\0') != std::string::npos) {
        set_problem(problem, number, "holds a zero byte");
        return false;
    }
    cue_line line = read_cue_line(text);
    if (line.command.empty() || same_word_ignoring_case(line.command, "REM"))
        return true;
    if (line.unclosed_quote) {
        set_problem(problem, number, line.command + " has a quote that is not closed");
        return false;
    }
    if (same_word_ignoring_case(line.command, "TRACK")) {
        if (!reader->in_track && reader->disc_title.empty()) {
            set_problem(problem, number, "no disc TITLE before the first TRACK");
            return false;
        }
        if (reader->in_track && !finish_cue_track(reader->track, reader->disc_title,
                                                  reader->disc_performer, tracks, problem))
            return false;
        reader->track = cue_track();
        reader->track.line = number;
        reader->track.number = line.value.substr(0, line.value.find(' '));
        reader->in_track = true;
    } else if (same_word_ignoring_case(line.command, "TITLE")) {
        (reader->in_track ? reader->track.title : reader->disc_title) = line.value;
    } else if (same_word_ignoring_case(line.command, "PERFORMER")) {
        (reader->in_track ? reader->track.performer : reader->disc_performer) = line.value;
    }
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

bool parse_tab_separated(const std::string &text, std::vector<track_entry> *tracks,
                         list_problem *problem)
{
    static const char *const field_names[] = {"artist", "album", "song"};
    tracks->clear();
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
        tracks->push_back({number, fields[0], fields[1], fields[2]});
    }
    if (tracks->empty()) {
        set_problem(problem, 0, "names no track");
        return false;
    }
    return true;
}

bool parse_cue_sheet(const std::string &text, std::vector<track_entry> *tracks,
                     list_problem *problem)
{
    tracks->clear();
    cue_reader reader;
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++)
        if (!read_cue_command(&reader, lines[i], (int)i + 1, tracks, problem))
            return false;
    if (!reader.in_track) {
        set_problem(problem, 0, "CUE sheet names no TRACK");
        return false;
    }
    return finish_cue_track(reader.track, reader.disc_title, reader.disc_performer, tracks,
                            problem);
}

bool parse_track_list(const std::string &text, std::vector<track_entry> *tracks,
                      list_problem *problem)
{
    if (looks_like_cue_sheet(text))
        return parse_cue_sheet(text, tracks, problem);
    return parse_tab_separated(text, tracks, problem);
}

bool decode_track_list(const std::string &bytes, std::vector<track_entry> *tracks,
                       std::vector<int> *unconvertible_lines, list_problem *problem)
{
    unconvertible_lines->clear();
    bool is_utf8 = false;
    std::vector<track_entry> parsed;
    if (!parse_track_list(strip_byte_order_mark(bytes, &is_utf8), &parsed, problem))
        return false;
    tracks->clear();
    for (const track_entry &track : parsed) {
        if (!is_utf8) {
            tracks->push_back(track);
            continue;
        }
        track_entry converted = {track.line, {}, {}, {}};
        if (utf8_to_windows1252(track.artist, &converted.artist) &&
            utf8_to_windows1252(track.album, &converted.album) &&
            utf8_to_windows1252(track.song, &converted.song))
            tracks->push_back(converted);
        else
            unconvertible_lines->push_back(track.line);
    }
    return true;
}
