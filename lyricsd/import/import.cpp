// The catalogue's song files (UTF-8 text: Artist, Album and Title header
// lines, a blank line, the lyrics) and song keys; import_sources stores them.
#include "import/import.h"

#include "catalogue/matching.h"

#include "fnv1a.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace lyricsd {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::runtime_error line_error(std::size_t line_number, const std::string &what)
{
    return std::runtime_error("line " + std::to_string(line_number) + ": " + what);
}

bool has_bad_control_bytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::string_view trim_trailing_spaces(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return lines;
}

// The header lines from the first up to the first blank one, which index
// is left at: Artist, Album and Title, each once. Throws naming the line at
// fault, or the header that is missing.
std::map<std::string, std::string> read_headers(const std::vector<std::string_view> &lines,
                                                std::size_t &index)
{
    std::map<std::string, std::string> headers;
    for (index = 0; index < lines.size() && !trim_spaces(lines[index]).empty(); ++index) {
        std::string_view line = lines[index];
        std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        if (colon == std::string_view::npos ||
            (name != "Artist" && name != "Album" && name != "Title"))
            throw line_error(index + 1, "expected a header line Artist:, Album: or Title:");
        std::string_view value = trim_spaces(line.substr(colon + 1));
        if (value.empty() || has_bad_control_bytes(value))
            throw line_error(index + 1, name + " is empty or holds control bytes");
        if (!headers.emplace(name, std::string(value)).second)
            throw line_error(index + 1, name + " given twice");
    }
    for (const char *name : {"Artist", "Album", "Title"})
        if (headers.find(name) == headers.end())
            throw std::runtime_error(std::string("no ") + name + ": header line");
    return headers;
}

// The lyrics from lines[first] on: verses one blank line apart, each line
// without its trailing spaces and ended by '\n'. Throws naming the line at
// fault, or when there are none.
std::string read_lyrics(const std::vector<std::string_view> &lines, std::size_t first)
{
    std::string lyrics;
    bool verse_break = false;
    for (std::size_t index = first; index < lines.size(); ++index) {
        std::string_view line = trim_trailing_spaces(lines[index]);
        if (has_bad_control_bytes(line))
            throw line_error(index + 1, "control bytes in the lyrics");
        if (line.empty()) {
            verse_break = !lyrics.empty();
            continue;
        }
        if (verse_break)
            lyrics += '\n';
        verse_break = false;
        lyrics.append(line);
        lyrics += '\n';
    }
    if (lyrics.empty())
        throw std::runtime_error("no lyrics after the header lines");
    return lyrics;
}

} // namespace

std::string song_key(std::string_view artist, std::string_view album, std::string_view title)
{
    // FNV-1a, 64 bits; the unit separator keeps ("ab", "c") and ("a", "bc") apart.
    codec::fnv1a hash;
    hash.add(artist);
    hash.add(0x1F);
    hash.add(album);
    hash.add(0x1F);
    hash.add(title);
    char digits[13];
    std::snprintf(digits, sizeof digits, "%012llx",
                  static_cast<unsigned long long>(hash.hash & 0xFFFFFFFFFFFFULL));
    return std::string("vg") + digits;
}

song parse_song_text(std::string_view text)
{
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark)
        text.remove_prefix(byte_order_mark.size());
    if (!codec::is_valid_utf8(text))
        throw std::runtime_error("not valid UTF-8");
    std::vector<std::string_view> lines = split_lines(text);
    std::size_t index = 0;
    std::map<std::string, std::string> headers = read_headers(lines, index);
    std::string lyrics = read_lyrics(lines, index + 1);

    song parsed;
    parsed.entry.artist = headers["Artist"];
    parsed.entry.album = headers["Album"];
    parsed.entry.title = headers["Title"];
    parsed.entry.key = song_key(parsed.entry.artist, parsed.entry.album, parsed.entry.title);
    parsed.lyrics = std::move(lyrics);
    return parsed;
}

} // namespace lyricsd
