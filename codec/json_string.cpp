// The JSON string writer. UTF-8 is read through the codec's replacing
// decoder, so a byte that is not part of well-formed UTF-8 becomes U+FFFD
// exactly as lyricsd and the page writer read such bytes.
#include "json_string.h"

#include "utf8.h"

namespace codec {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_ascii(std::string *out, unsigned char c)
{
    if (c == '"' || c == '\\') {
        *out += '\\';
        *out += static_cast<char>(c);
    } else if (c == '\n') {
        *out += "\\n";
    } else if (c == '\t') {
        *out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
        *out += "\\u00";
        *out += hex_digits[c >> 4];
        *out += hex_digits[c & 0x0F];
    } else {
        *out += static_cast<char>(c);
    }
}

} // namespace

std::string json_string(std::string_view utf8)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            append_ascii(&out, c);
            ++at;
            continue;
        }
        const std::size_t from = at;
        if (utf8_decode_or_replace(utf8, &at) == replacement_character)
            out += replacement_utf8; // a bad byte, or U+FFFD itself
        else
            out.append(utf8.substr(from, at - from));
    }
    return out + "\"";
}

} // namespace codec
