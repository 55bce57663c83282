// Lyrics text from outside sources brought to the catalogue's form: one
// encoding, one line end, no invisible differences between two copies of a song.
#include "import/lyrics_text.h"

#include "catalogue/search_keys.h"

#include "utf8.h"
#include "windows1252.h"

namespace lyricsd {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_dropped_control(char c)
{
    // Through a plain char, which may be signed, the bytes of a multi-byte UTF-8 character could
    // be negative, pass for less than 0x20 and be dropped.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
}

std::string_view trim_trailing_blanks(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

bool is_blank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

} // namespace

std::string text_as_utf8(std::string_view bytes)
{
    // The mark goes before the check, so it is also gone from text that then falls back to
    // Windows-1252.
    if (bytes.substr(0, byte_order_mark.size()) == byte_order_mark)
        bytes.remove_prefix(byte_order_mark.size());
    if (codec::is_valid_utf8(bytes))
        return std::string(bytes);
    return codec::windows1252_to_utf8(bytes, codec::undefined_as_replacement);
}

std::string normalize_lyrics(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 1);
    std::string line;
    bool verse_break = false;
    // A blank line only sets verse_break, and the next visible line writes the break, so "\na
    // \n\n\nb" gives "a\n\nb\n" and blank lines at either end leave nothing.
    auto end_line = [&] {
        std::string_view kept = trim_trailing_blanks(line);
        if (is_blank(kept)) {
            verse_break = !out.empty();
        } else {
            if (verse_break)
                out += '\n';
            verse_break = false;
            out.append(kept);
            out += '\n';
        }
        line.clear();
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\r' || c == '\n') {
            // Taken as two line ends, CR LF would put a verse break after every line.
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
            end_line();
        } else if (!is_dropped_control(c)) {
            line += c;
        }
    }
    // Ends a last line that has no line end; after a final one, the empty line adds nothing.
    end_line();
    return out;
}

std::string normalize_name(std::string_view utf8)
{
    utf8 = utf8.substr(0, utf8.find_first_of("\r\n"));
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8)
        if (!is_dropped_control(c))
            out += c;
    // Trimmed last, since a dropped control character may have hidden a space at either end.
    return std::string(trim_spaces(out));
}

} // namespace lyricsd
