// CD database entries (xmcd) as CD applications and rippers cache them:
// "KEY=value" lines after a "# xmcd" first line, a long value split over
// several lines of the same key, and on a various-artists disc each track's
// artist written into its title. Only DTITLE and TTITLEn matter to a lookup.
#include "lists/list_formats.h"

#include "lists/list_text.h"

#include <algorithm>
#include <map>

namespace {

constexpr int largest_track_index = 999; // TTITLEn: far beyond any disc's tracks

// A key's value as gathered over its lines, and the line it started on.
struct xmcd_value {
    int line = 0;
    std::string text;
};

bool is_xmcd_first_line(const std::string &line)
{
    return line.compare(0, 6, "# xmcd") == 0 &&
           (line.size() == 6 || is_blank(line[6]) || line[6] == '\r');
}

// \n, \t and \\ as the format escapes them; a song name is one line, so
// line ends and tabs become spaces. Any other backslash stays as it is. The
// blanks at the ends are kept until the value is split ("Vale / ").
std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\\' && (next == 'n' || next == 't')) {
            out += ' ';
            i++;
        } else if (text[i] == '\\' && next == '\\') {
            out += '\\';
            i++;
        } else {
            out += (text[i] == '\t' || text[i] == '\r') ? ' ' : text[i];
        }
    }
    return out;
}

// The track index of a TTITLEn key, or -1 when the key is not one.
int track_index(const std::string &key)
{
    if (key.size() <= 6 || key.size() > 9 || !same_word_ignoring_case(key.substr(0, 6), "TTITLE"))
        return -1;
    int index = 0;
    for (size_t i = 6; i < key.size(); i++) {
        if (key[i] < '0' || key[i] > '9')
            return -1;
        index = index * 10 + (key[i] - '0');
    }
    return index <= largest_track_index ? index : -1;
}

// text split at the first separator into its two sides, blanks trimmed.
bool split_at(const std::string &text, const char *separator, std::string *before,
              std::string *after)
{
    size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    *before = trim_blanks(text.substr(0, at));
    *after = trim_blanks(text.substr(at + std::string(separator).size()));
    return true;
}

bool is_various_artists(const std::string &artist)
{
    return same_word_ignoring_case(artist, "Various") ||
           same_word_ignoring_case(artist, "Various Artists");
}

// One TTITLE as a track: on a various-artists disc its artist comes from the
// title ("ARTIST / SONG", else "ARTIST - SONG", else by "Various").
void add_xmcd_track(int index, const xmcd_value &title, const std::string &disc_artist,
                    const std::string &album, bool various, track_list *list)
{
    const std::string text = unescaped(title.text);
    track_entry entry = {title.line, disc_artist, album, trim_blanks(text)};
    std::string artist, song;
    if (various &&
        (split_at(text, " / ", &artist, &song) || split_at(text, " - ", &artist, &song))) {
        entry.artist = artist.empty() ? "Various" : artist;
        entry.song = song;
    } else if (various) {
        entry.artist = "Various";
    }
    if (entry.song.empty())
        list->untitled.push_back({entry, "TTITLE" + std::to_string(index) + " has no title"});
    else
        list->tracks.push_back(entry);
}

// The DTITLE and TTITLEn values of an entry, each gathered over its lines.
bool gather_xmcd_keys(const std::string &text, xmcd_value *disc, std::map<int, xmcd_value> *titles,
                      list_problem *problem)
{
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        const int number = (int)i + 1;
        if (line.find('\0') != std::string::npos) {
            set_problem(problem, number, "holds a zero byte");
            return false;
        }
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        const std::string key = trim_blanks(line.substr(0, equals));
        xmcd_value *value = nullptr;
        if (same_word_ignoring_case(key, "DTITLE"))
            value = disc;
        else if (track_index(key) >= 0)
            value = &(*titles)[track_index(key)];
        if (!value)
            continue;
        if (value->line == 0)
            value->line = number;
        value->text += line.substr(equals + 1);
    }
    return true;
}

} // namespace

bool looks_like_xmcd_entry(const std::string &text)
{
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty() || !is_xmcd_first_line(lines[0]))
        return false;
    return std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return same_word_ignoring_case(line.substr(0, 7), "DTITLE=");
    });
}

bool parse_xmcd_entry(const std::string &text, track_list *list, list_problem *problem)
{
    *list = track_list();
    xmcd_value disc;
    std::map<int, xmcd_value> titles;
    if (!gather_xmcd_keys(text, &disc, &titles, problem))
        return false;
    if (disc.line == 0) {
        set_problem(problem, 0, "CD database entry has no DTITLE= line");
        return false;
    }
    const std::string disc_title = unescaped(disc.text);
    std::string artist, album;
    // A DTITLE without " / " names a disc whose artist and title are the same.
    if (!split_at(disc_title, " / ", &artist, &album))
        artist = album = trim_blanks(disc_title);
    if (artist.empty() || album.empty()) {
        set_problem(problem, disc.line, "DTITLE names no artist and album (\"ARTIST / ALBUM\")");
        return false;
    }
    if (titles.empty()) {
        set_problem(problem, 0, "CD database entry has no TTITLE line");
        return false;
    }
    for (const auto &title : titles)
        add_xmcd_track(title.first, title.second, artist, album, is_various_artists(artist), list);
    if (list->tracks.empty()) {
        set_problem(problem, list->untitled.front().track.line,
                    "no track can be looked up: " + list->untitled.front().why);
        return false;
    }
    return true;
}
