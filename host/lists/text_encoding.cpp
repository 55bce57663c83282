// The host's rules over the codec's UTF-8 and Windows-1252: a track's name
// is spelled whole, with the Latin letters the code page lacks folded, or
// not at all, the JSON output keeps the undefined bytes as C1 controls, and
// UTF-16 lists become UTF-8 here.
#include "lists/text_encoding.h"

#include "letter_fold.h"
#include "utf8.h"
#include "windows1252.h"

#include <stdint.h>

namespace {

// UTF-16 after its byte order mark as UTF-8. A surrogate without its other
// half, and a last odd byte, become U+FFFD, which no track can be converted
// with, so such a track is left out by its line rather than the whole list.
std::string utf16_to_utf8(const std::string &bytes, size_t from, bool big_endian)
{
    std::string out;
    auto unit_at = [&bytes, big_endian](size_t at) {
        const unsigned first = (unsigned char)bytes[at], second = (unsigned char)bytes[at + 1];
        return (uint32_t)(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    size_t at = from;
    for (; at + 1 < bytes.size(); at += 2) {
        uint32_t unit = unit_at(at);
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            uint32_t low = unit_at(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codec::utf8_append(&out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        codec::utf8_append(&out, (unit >= 0xD800 && unit <= 0xDFFF) ? codec::replacement_character
                                                                    : unit);
    }
    if (at < bytes.size())
        codec::utf8_append(&out, codec::replacement_character);
    return out;
}

} // namespace

bool is_valid_utf8(const std::string &bytes)
{
    return codec::is_valid_utf8(bytes);
}

// The C1 controls have no place in a song's name: the codec gives them no
// Windows-1252 byte, so such a name is refused like any other it cannot take.
bool utf8_to_windows1252(const std::string &utf8, std::string *converted)
{
    return codec::utf8_to_windows1252(utf8, converted);
}

bool spell_in_windows1252(const std::string &utf8, std::string *converted)
{
    return codec::utf8_to_windows1252_folded(utf8, converted);
}

std::string windows1252_to_utf8(const std::string &text)
{
    return codec::windows1252_to_utf8(text, codec::undefined_as_c1_control);
}

std::string decode_list_bytes(const std::string &bytes, bool *is_utf8)
{
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        *is_utf8 = true;
        return utf16_to_utf8(bytes, 2, bytes[0] == '\xFE');
    }
    static const char mark[] = "\xEF\xBB\xBF";
    if (bytes.compare(0, 3, mark) == 0) {
        std::string rest = bytes.substr(3);
        *is_utf8 = is_valid_utf8(rest);
        return rest;
    }
    *is_utf8 = is_valid_utf8(bytes);
    return bytes;
}
