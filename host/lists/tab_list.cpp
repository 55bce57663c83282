// Tab-separated track lists: artist, album and song on each line, as a user
// writes them by hand or a spreadsheet saves them, optionally followed by the
// audio file and its length, as `vgtags list` writes them for a music folder.
// The simplest of the three formats, and the one a list is taken for when it
// is neither of the others.
#include "lists/list_formats.h"

#include "lists/list_text.h"
#include "lists/tab_fields.h"

namespace {

constexpr size_t largest_seconds_digits = 9; // over 31 years; no recording is longer

// Reads the duration field: digits, or empty for an unknown length (-1).
bool read_seconds(const std::string &field, long *seconds)
{
    if (field.empty() || field.size() > largest_seconds_digits)
        return field.empty();
    long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    *seconds = value;
    return true;
}

// The track of one line's fields, checked: three fields, or five with the
// audio file and its seconds. False, with *problem set, otherwise.
bool read_tab_track(const std::vector<std::string> &fields, int number, track_entry *track,
                    list_problem *problem)
{
    static const char *const field_names[] = {"artist", "album", "song", "audio file"};
    if (fields.size() != 3 && fields.size() != 5) {
        set_problem(problem, number,
                    std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                        ", expected 3 (artist, album and song separated by tabs) or 5 (then "
                        "the audio file and its length in seconds)");
        return false;
    }
    for (size_t f = 0; f < fields.size() && f < 4; f++)
        if (fields[f].empty()) {
            set_problem(problem, number, std::string("the ") + field_names[f] + " is empty");
            return false;
        }
    *track = {number, fields[0], fields[1], fields[2]};
    if (fields.size() == 5) {
        track->has_audio = true;
        track->audio = fields[3];
        if (!read_seconds(fields[4], &track->seconds)) {
            set_problem(problem, number,
                        "the length is not whole seconds (at most " +
                            std::to_string(largest_seconds_digits) + " digits, or empty)");
            return false;
        }
    }
    return true;
}

bool is_skipped_line(const std::string &line)
{
    return is_blank_line(line) || line[0] == '#';
}

} // namespace

bool parse_tab_separated(const std::string &text, track_list *list, list_problem *problem)
{
    *list = track_list();
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        int number = (int)i + 1;
        if (is_skipped_line(line))
            continue;
        if (line.find('\0') != std::string::npos) {
            set_problem(problem, number, "holds a zero byte");
            return false;
        }
        track_entry track = {};
        if (!read_tab_track(split_tab_fields(line), number, &track, problem))
            return false;
        list->tracks.push_back(track);
    }
    if (list->tracks.empty()) {
        set_problem(problem, 0, "names no track");
        return false;
    }
    return true;
}

std::string tab_list_names_text(const std::string &text)
{
    std::string names;
    names.reserve(text.size());
    for (const std::string &line : split_lines(text)) {
        std::vector<std::string> fields = split_tab_fields(line);
        if (!is_skipped_line(line) && fields.size() == 5)
            fields[3].clear();
        for (size_t f = 0; f < fields.size(); f++)
            names += (f ? "\t" : "") + fields[f];
        names += '\n';
    }
    return names;
}
