// A slow, plainly correct model of the page conversion on std::string: the
// edits written out one byte test at a time, the cap applied to the finished
// result. The differential test and the fuzz target compare the module to it.
#pragma once

#include <string>

namespace reference {

const size_t text_limit = 49999; // the longest text an edit buffer holds

// Every occurrence of marker, leftmost first, never overlapping, replaced;
// the result cut to text_limit characters. An empty marker matches nowhere.
inline std::string replace_all(const std::string &text, const std::string &marker,
                               const std::string &replacement)
{
    std::string out;
    size_t r = 0;
    while (r < text.size()) {
        if (!marker.empty() && r + marker.size() <= text.size() &&
            text.compare(r, marker.size(), marker) == 0) {
            out += replacement;
            r += marker.size();
        } else {
            out += text[r];
            r += 1;
        }
    }
    if (out.size() > text_limit)
        out.resize(text_limit);
    return out;
}

// The text from the first occurrence of marker on; unchanged when absent.
inline std::string cut_before(const std::string &text, const std::string &marker)
{
    size_t p = marker.empty() ? std::string::npos : text.find(marker);
    return p == std::string::npos ? text : text.substr(p);
}

// The text before the first occurrence of marker; unchanged when absent.
inline std::string cut_from(const std::string &text, const std::string &marker)
{
    size_t p = marker.empty() ? std::string::npos : text.find(marker);
    return p == std::string::npos ? text : text.substr(0, p);
}

// The page text as the conversion reads it: at most text_limit bytes of the
// file, ended by its first zero byte.
inline std::string page_text(const std::string &file)
{
    std::string text = file.substr(0, text_limit);
    size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
}

// The fifteen edits in their order.
inline std::string convert(std::string t)
{
    t = cut_before(t, "<FONT SIZE=6><I><B>");
    t = cut_from(t, "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>");
    t = replace_all(t, "<FONT SIZE=6><I><B>", "@ARTIST: ");
    t = replace_all(t, "<FONT SIZE=5><I><B>", "@ALBUM: ");
    t = replace_all(t, "\n<I><B>", "\n@SONG: ");
    t = replace_all(t, "</CENTER>", "");
    t = replace_all(t, "</B></I></FONT><BR>", "");
    t = replace_all(t, "</B></I></FONT><P>", "");
    t = replace_all(t, "</B></I><P>", "\n");
    t = replace_all(t, "<P>", "");
    t = replace_all(t, "<BR>", "");
    t = replace_all(t, "&lt;", "<");
    t = replace_all(t, "&gt;", ">");
    t = replace_all(t, "\xB9", "'");
    t = replace_all(t, "\n\n ", "\n\n.       ");
    return t;
}

// The file bytes that Windows text mode gives for text and one line feed:
// every line feed stored as CR LF, every other byte as it is.
inline std::string text_mode_file(const std::string &text)
{
    std::string out;
    for (char c : text + "\n") {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace reference
