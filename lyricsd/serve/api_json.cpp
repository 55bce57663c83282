// The JSON the API sends. Field order and spelling follow LRCLIB's public
// API, since clients compare against it; numbers are written without
// locale, so a decimal point is always ".".
#include "serve/api_json.h"

#include "json_string.h"

#include <cstdio>

namespace lyricsd {

namespace {

// Text as the lyrics fields carry it: the stored lines without the last
// line end, as LRCLIB's texts end.
std::string_view without_last_line_end(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

void append_text_or_null(std::string &out, std::string_view text)
{
    if (text.empty())
        out += "null";
    else
        append_json_string(out, without_last_line_end(text));
}

// Milliseconds as seconds: "233", "233.5", "233.52", "0.001".
void append_seconds(std::string &out, std::int64_t ms)
{
    if (ms < 0)
        ms = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(ms / 1000));
    out += text;
    int fraction = static_cast<int>(ms % 1000);
    if (fraction == 0)
        return;
    std::snprintf(text, sizeof text, ".%03d", fraction);
    std::string_view digits(text);
    while (digits.back() == '0')
        digits.remove_suffix(1);
    out += digits;
}

} // namespace

void append_json_string(std::string &out, std::string_view utf8)
{
    out += codec::json_string(utf8);
}

void append_song_json(std::string &out, const song &s)
{
    out += "{\"id\":" + std::to_string(s.id) + ",\"name\":";
    append_json_string(out, s.entry.title);
    out += ",\"trackName\":";
    append_json_string(out, s.entry.title);
    out += ",\"artistName\":";
    append_json_string(out, s.entry.artist);
    out += ",\"albumName\":";
    append_json_string(out, s.entry.album);
    out += ",\"duration\":";
    append_seconds(out, s.duration_ms);
    out += s.instrumental ? ",\"instrumental\":true" : ",\"instrumental\":false";
    out += ",\"plainLyrics\":";
    append_text_or_null(out, s.instrumental ? std::string_view() : std::string_view(s.lyrics));
    out += ",\"syncedLyrics\":";
    append_text_or_null(out, s.instrumental ? std::string_view() : std::string_view(s.synced));
    out += '}';
}

std::string json_error(int status, std::string_view name, std::string_view message)
{
    std::string body = "{\"message\":";
    append_json_string(body, message);
    body += ",\"name\":";
    append_json_string(body, name);
    body += ",\"statusCode\":" + std::to_string(status) + "}";
    return body;
}

} // namespace lyricsd
