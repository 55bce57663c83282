// Renders the pages the server sends: the song page in the exact layout our
// client cuts and converts, the search results, and short error pages. Kept
// apart so the page bytes can be tested without a server or a database.
#include "pages.h"

#include "charset.h"

namespace lyricsd {

namespace {

constexpr std::string_view page_footer =
    "Sample lyrics of the versegrab catalogue, served by lyricsd.";

// "<" and ">" as entities; "&" too where asked (the results page is plain
// HTML, the song page follows the client's conversion, which decodes only these two).
std::string escape_text(std::string_view text, bool escape_ampersand)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '&' && escape_ampersand)
            escaped += "&amp;";
        else
            escaped += c;
    }
    return escaped;
}

void append_lyrics(std::string &page, std::string_view lyrics)
{
    bool first_line_of_verse = true;
    bool first_verse = true;
    while (!lyrics.empty()) {
        std::size_t lf = lyrics.find('\n');
        std::string_view line = lyrics.substr(0, lf);
        lyrics.remove_prefix(lf == std::string_view::npos ? lyrics.size() : lf + 1);
        if (line.empty()) { // the blank line between two verses
            first_line_of_verse = true;
            continue;
        }
        if (first_line_of_verse && !first_verse)
            page += "<BR>\n ";
        page += escape_text(line, false);
        page += "<BR>\n";
        first_line_of_verse = false;
        first_verse = false;
    }
}

} // namespace

std::string_view status_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

std::string render_song_page(const song &s)
{
    std::string artist = escape_text(s.entry.artist, false);
    std::string album = escape_text(s.entry.album, false);
    std::string title = escape_text(s.entry.title, false);
    std::string page;
    page.reserve(s.lyrics.size() * 2 + 512);
    page += "<HTML><HEAD><TITLE>" + artist + " - " + title + "</TITLE></HEAD><BODY>\n";
    page += "<CENTER>\n";
    page += "<FONT SIZE=6><I><B>" + artist + "</B></I></FONT><BR>\n";
    page += "<FONT SIZE=5><I><B>" + album + "</B></I></FONT><P>\n";
    page += "</CENTER>\n";
    page += "<I><B>" + title + "</B></I><P>\n";
    append_lyrics(page, s.lyrics);
    page += "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\n";
    page += std::string(page_footer) + "\n";
    page += "</BODY></HTML>\n";
    return utf8_to_page_bytes(page);
}

std::string render_results_page(const std::vector<song_entry> &entries)
{
    std::string page = "<HTML><HEAD><TITLE>Search results</TITLE></HEAD><BODY>\n";
    if (entries.empty())
        page += std::string(no_songs_text) + "<BR>\n";
    for (const song_entry &entry : entries)
        page += "<A HREF=\"/query/get?s=" + entry.key + "\">" +
                escape_text(entry.artist + " - " + entry.album + " - " + entry.title, true) +
                "</A><BR>\n";
    page += "</BODY></HTML>\n";
    return utf8_to_page_bytes(page);
}

std::string render_error_page(int status)
{
    std::string heading = std::to_string(status) + " " + std::string(status_reason(status));
    return "<HTML><HEAD><TITLE>" + heading + "</TITLE></HEAD><BODY>" + heading + "</BODY></HTML>\n";
}

} // namespace lyricsd
