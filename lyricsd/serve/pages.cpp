// Renders the pages the server sends: the song page in the exact layout our
// client cuts and converts, the search results, and short error pages. Kept
// apart so the page bytes can be tested without a server or a database.
#include "serve/pages.h"

#include "letter_fold.h"
#include "utf8.h"
#include "windows1252.h"

namespace lyricsd {

namespace {

constexpr std::string_view page_footer =
    "Sample lyrics of the versegrab catalogue, served by lyricsd.";

// The page's own conventions over Windows-1252: the typographic apostrophe
// as 0xB9, which the client turns back into "'", a Latin letter the code
// page lacks spelled without its marks (codec's letter_fold.h), as the host
// sends it, and "?" for any other character the code page lacks.
constexpr char32_t typographic_apostrophe = 0x2019;
constexpr char page_apostrophe = '\xB9';
constexpr char unmappable = '?';
// Tag characters are invisible markers (language tags, emoji flag
// sequences): dropped from a page rather than shown as "?", as glibc's
// Windows-1252 converter does.
constexpr char32_t first_tag_character = 0xE0000;
constexpr char32_t last_tag_character = 0xE007F;

// Appends the page bytes of one character: one byte, or the two of a
// folded letter such as "Dz".
void append_page_character(std::string &out, char32_t c)
{
    unsigned char byte;
    if (c == typographic_apostrophe)
        out += page_apostrophe;
    else if (codec::windows1252_byte(c, &byte))
        out += static_cast<char>(byte);
    else if (const char *folded = codec::windows1252_folded_letter(c))
        out += folded;
    else
        out += unmappable;
}

// Appends utf8 as page bytes (see utf8_to_page_bytes), for renderers that
// build a page piece by piece without an intermediate copy.
void append_page_bytes(std::string &out, std::string_view utf8)
{
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Runs of ASCII, nearly all of a page, are copied as they are.
        std::size_t ascii_end = pos;
        while (ascii_end < utf8.size() && static_cast<unsigned char>(utf8[ascii_end]) < 0x80)
            ++ascii_end;
        out.append(utf8.data() + pos, ascii_end - pos);
        pos = ascii_end;
        if (pos == utf8.size())
            break;
        // An invalid sequence decodes as U+FFFD, which Windows-1252 lacks: "?".
        char32_t c = codec::utf8_decode_or_replace(utf8, &pos);
        if (c < first_tag_character || c > last_tag_character)
            append_page_character(out, c);
    }
}

// Appends text as page bytes with "<" and ">" as entities; "&" too where
// asked (the results page is plain HTML, the song page follows the client's
// conversion, which decodes only these two). One pass: the runs between the
// escaped characters go straight through the code page conversion.
void append_escaped(std::string &page, std::string_view text, bool escape_ampersand)
{
    // A plain loop: find_first_of calls memchr on the set for every byte.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '<' && c != '>' && (c != '&' || !escape_ampersand))
            continue;
        append_page_bytes(page, text.substr(run, i - run));
        page += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
        run = i + 1;
    }
    append_page_bytes(page, text.substr(run));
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
        append_escaped(page, line, false);
        page += "<BR>\n";
        first_line_of_verse = false;
        first_verse = false;
    }
}

} // namespace

std::string utf8_to_page_bytes(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    append_page_bytes(out, utf8);
    return out;
}

std::string_view status_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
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
    case 501:
        return "Not Implemented";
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
    const song_entry &e = s.entry;
    std::string page;
    // The template and the texts, which escaping rarely lengthens much.
    page.reserve(s.lyrics.size() + s.lyrics.size() / 8 + 2 * e.artist.size() + e.album.size() +
                 2 * e.title.size() + 512);
    page += "<HTML><HEAD><TITLE>";
    append_escaped(page, e.artist, false);
    page += " - ";
    append_escaped(page, e.title, false);
    page += "</TITLE></HEAD><BODY>\n<CENTER>\n<FONT SIZE=6><I><B>";
    append_escaped(page, e.artist, false);
    page += "</B></I></FONT><BR>\n<FONT SIZE=5><I><B>";
    append_escaped(page, e.album, false);
    page += "</B></I></FONT><P>\n</CENTER>\n<I><B>";
    append_escaped(page, e.title, false);
    page += "</B></I><P>\n";
    append_lyrics(page, s.lyrics);
    page += "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>\n";
    page += page_footer;
    page += "\n</BODY></HTML>\n";
    return page;
}

std::string render_results_page(const std::vector<song_entry> &entries)
{
    std::string page = "<HTML><HEAD><TITLE>Search results</TITLE></HEAD><BODY>\n";
    if (entries.empty()) {
        page += no_songs_text;
        page += "<BR>\n";
    }
    for (const song_entry &entry : entries) {
        page += "<A HREF=\"/query/get?s=";
        append_page_bytes(page, entry.key);
        page += "\">";
        append_escaped(page, entry.artist, true);
        page += " - ";
        append_escaped(page, entry.album, true);
        page += " - ";
        append_escaped(page, entry.title, true);
        page += "</A><BR>\n";
    }
    page += "</BODY></HTML>\n";
    return page;
}

std::string render_error_page(int status)
{
    std::string heading = std::to_string(status) + " " + std::string(status_reason(status));
    return "<HTML><HEAD><TITLE>" + heading + "</TITLE></HEAD><BODY>" + heading + "</BODY></HTML>\n";
}

} // namespace lyricsd
