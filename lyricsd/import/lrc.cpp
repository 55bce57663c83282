// Reads LRC lyrics into plain lyrics and synced lyrics. The plain text uses
// the times only for the order of its lines; the synced text keeps them, in
// one tag shape, with the file's [offset:] applied, so a client that knows no
// [offset:] still shows each line on time.
#include "import/lrc.h"

#include "catalogue/search_keys.h"
#include "import/lyrics_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lyricsd {

namespace {

// A time tag's minutes: any LRC file fits in four digits (166 hours), and a
// bound keeps the arithmetic far from overflow.
constexpr std::size_t max_minute_digits = 4;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to max digits at text[pos]; returns how many were read (0: none).
std::size_t read_number(std::string_view text, std::size_t &pos, std::size_t max,
                        std::int64_t &value)
{
    std::size_t count = 0;
    value = 0;
    while (pos < text.size() && count < max && is_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    return count;
}

// The time in milliseconds of a tag body "mm:ss", "mm:ss.xx" or "mm:ss:xx"
// (one to three fraction digits), or -1 when body is not a time.
std::int64_t parse_time(std::string_view body)
{
    std::size_t pos = 0;
    std::int64_t minutes = 0, seconds = 0, fraction = 0;
    if (read_number(body, pos, max_minute_digits, minutes) == 0 || pos >= body.size() ||
        body[pos] != ':')
        return -1;
    ++pos;
    if (read_number(body, pos, 2, seconds) != 2)
        return -1;
    std::int64_t milliseconds = (minutes * 60 + seconds) * 1000;
    if (pos == body.size())
        return milliseconds;
    if (body[pos] != '.' && body[pos] != ':')
        return -1;
    ++pos;
    std::size_t digits = read_number(body, pos, 3, fraction);
    if (digits == 0 || pos != body.size())
        return -1;
    for (std::size_t i = digits; i < 3; ++i)
        fraction *= 10;
    return milliseconds + fraction;
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ID tag's name: a letter, then letters and digits; or '#' (the comment
// lines of some tools). A bad time such as [0:1] is no tag and stays text.
bool is_tag_name(std::string_view name)
{
    if (name == "#")
        return true;
    return !name.empty() && is_letter(name.front()) &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return is_letter(c) || is_digit(c); });
}

// text without word time tags "<mm:ss.xx>"; other angle brackets stay.
std::string without_word_tags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '<') {
            std::size_t close = text.find('>', pos);
            if (close != std::string_view::npos &&
                parse_time(text.substr(pos + 1, close - pos - 1)) >= 0) {
                pos = close + 1;
                continue;
            }
        }
        out += text[pos++];
    }
    return out;
}

// Spaces left where word tags stood: one between words, none at either end.
std::string collapse_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : trim_spaces(text)) {
        bool space = c == ' ' || c == '\t';
        if (space && !out.empty() && out.back() == ' ')
            continue;
        out += space ? ' ' : c;
    }
    return out;
}

struct timed_line {
    std::int64_t time;
    std::size_t order; // position in the file, for equal times
    std::string text;
    bool timed; // from a time tag, not an untimed line placed after one
};

// An [offset:] of hours is no real adjustment; seven digits keep the
// arithmetic far from overflow.
constexpr std::size_t max_offset_digits = 7;

// The value of [offset:]: milliseconds with an optional sign, or nothing.
std::optional<std::int64_t> parse_offset(std::string_view value)
{
    value = trim_spaces(value);
    bool negative = !value.empty() && value.front() == '-';
    if (!value.empty() && (value.front() == '-' || value.front() == '+'))
        value.remove_prefix(1);
    std::size_t pos = 0;
    std::int64_t number = 0;
    if (read_number(value, pos, max_offset_digits, number) == 0 || pos != value.size())
        return std::nullopt;
    return negative ? -number : number;
}

// The value of [length:]: a time ("mm:ss", "mm:ss.xx") or whole seconds.
std::int64_t parse_length(std::string_view value)
{
    value = trim_spaces(value);
    std::int64_t time = parse_time(value);
    if (time >= 0)
        return time;
    std::size_t pos = 0;
    std::int64_t seconds = 0;
    if (read_number(value, pos, max_minute_digits + 2, seconds) == 0 || pos != value.size())
        return 0;
    return seconds * 1000;
}

// Stores an ID tag's value when it names artist, album or title and that
// name has no value yet, or gives the length or the offset (the first of
// each counts); other tags ([by:], [re:], ...) are dropped.
void take_id_tag(std::string_view name, std::string_view value, lrc_lyrics &result,
                 std::optional<std::int64_t> &offset_ms)
{
    std::string lowered(name);
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lowered == "offset" && !offset_ms)
        offset_ms = parse_offset(value);
    if (lowered == "length" && result.length_ms == 0)
        result.length_ms = parse_length(value);
    std::string *field = lowered == "ar"   ? &result.artist
                         : lowered == "al" ? &result.album
                         : lowered == "ti" ? &result.title
                                           : nullptr;
    if (field && field->empty())
        *field = normalize_name(value);
}

// The synced text of lines sorted by time: the timed ones, shifted by
// offset_ms (a positive offset shows the lines sooner).
std::string synced_text(const std::vector<timed_line> &lines, std::int64_t offset_ms)
{
    std::string synced;
    for (const timed_line &line : lines) {
        if (!line.timed)
            continue;
        synced += '[';
        append_lrc_time(synced, std::max<std::int64_t>(0, line.time - offset_ms));
        synced += ']';
        if (!line.text.empty()) {
            synced += ' ';
            synced += line.text;
        }
        synced += '\n';
    }
    return synced;
}

// Reads the tags at the start of line: the times of its time tags into
// times, and returns the text after them. An ID tag takes its whole line:
// it is stored in result and nothing is returned.
std::optional<std::string_view> read_leading_tags(std::string_view line,
                                                  std::vector<std::int64_t> &times,
                                                  lrc_lyrics &result,
                                                  std::optional<std::int64_t> &offset_ms)
{
    std::string_view rest = trim_spaces(line);
    times.clear();
    while (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            break;
        std::string_view body = rest.substr(1, close - 1);
        std::int64_t time = parse_time(body);
        if (time >= 0) {
            times.push_back(time);
            rest = trim_spaces(rest.substr(close + 1));
            continue;
        }
        std::size_t colon = body.find(':');
        if (times.empty() && colon != std::string_view::npos &&
            is_tag_name(body.substr(0, colon))) {
            take_id_tag(body.substr(0, colon), body.substr(colon + 1), result, offset_ms);
            return std::nullopt;
        }
        break;
    }
    return rest;
}

} // namespace

void append_lrc_time(std::string &out, std::int64_t time_ms)
{
    std::int64_t centiseconds = (std::max<std::int64_t>(0, time_ms) + 5) / 10;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld",
                  static_cast<long long>(centiseconds / 6000),
                  static_cast<long long>(centiseconds / 100 % 60),
                  static_cast<long long>(centiseconds % 100));
    out += text;
}

namespace {

// The lines of an LRC text in the file's order, each at its time; fills the
// ID tags' values into result and the offset into offset_ms.
std::vector<timed_line> read_lines(std::string_view utf8, lrc_lyrics &result,
                                   std::optional<std::int64_t> &offset_ms)
{
    std::vector<timed_line> lines;
    std::int64_t last_time = -1;
    std::size_t output_bytes = 0;
    std::vector<std::int64_t> times;
    while (!utf8.empty()) {
        std::size_t end = utf8.find_first_of("\r\n");
        std::string_view line = utf8.substr(0, end);
        utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);

        std::optional<std::string_view> rest = read_leading_tags(line, times, result, offset_ms);
        if (!rest)
            continue;
        std::string text = collapse_spaces(without_word_tags(*rest));
        bool timed = !times.empty();
        if (!timed) {
            if (text.empty())
                continue; // a blank line between tags means nothing in LRC
            times.push_back(last_time);
        } else {
            result.timed = true;
            last_time = *std::max_element(times.begin(), times.end());
        }
        // Checked before the copies are made: a line under many time tags
        // would otherwise grow without bound. The synced text adds a tag of
        // at most 14 bytes and a space to every line.
        output_bytes += times.size() * (text.size() + 16);
        if (output_bytes > max_lyrics_bytes)
            throw std::runtime_error("lyrics longer than " + std::to_string(max_lyrics_bytes) +
                                     " bytes");
        for (std::int64_t time : times)
            lines.push_back({time, lines.size(), text, timed});
    }
    return lines;
}

} // namespace

lrc_lyrics parse_lrc(std::string_view utf8)
{
    lrc_lyrics result;
    std::optional<std::int64_t> offset_ms;
    std::vector<timed_line> lines = read_lines(utf8, result, offset_ms);
    std::sort(lines.begin(), lines.end(), [](const timed_line &a, const timed_line &b) {
        return a.time != b.time ? a.time < b.time : a.order < b.order;
    });
    std::string joined;
    for (const timed_line &line : lines) {
        joined += line.text; // an empty timed line becomes the blank line of a verse break
        joined += '\n';
    }
    result.lyrics = normalize_lyrics(joined);
    if (result.timed && !result.lyrics.empty())
        result.synced = synced_text(lines, offset_ms.value_or(0));
    return result;
}

} // namespace lyricsd
