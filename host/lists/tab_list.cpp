// Tab-separated track lists: artist, album and song on each line, as a user
// writes them by hand or a spreadsheet saves them. The simplest of the three
// formats, and the one a list is taken for when it is neither of the others.
#include "lists/list_formats.h"

#include "lists/list_text.h"
#include "lists/tab_fields.h"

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
