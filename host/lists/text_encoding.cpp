// UTF-8 and Windows-1252 conversions for the host's track lists and its JSON
// output, by a fixed table of the 27 characters Windows-1252 places at 0x80
// to 0x9F; every other byte is the Unicode character of the same number.
#include "lists/text_encoding.h"

#include <stdint.h>

namespace {

// Unicode characters of the bytes 0x80 to 0x9F; 0 where the code page has
// none.
const uint16_t high_controls[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one UTF-8 character at bytes[*at] and moves *at past it. False for
// a malformed sequence.
bool next_code_point(const std::string &bytes, size_t *at, uint32_t *code_point)
{
    unsigned char lead = (unsigned char)bytes[*at];
    int trailing;
    uint32_t value;
    uint32_t smallest; // below it the form is overlong
    if (lead < 0x80) {
        *code_point = lead;
        (*at)++;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
        return false;
    }
    if (bytes.size() - *at <= (size_t)trailing)
        return false;
    for (int i = 1; i <= trailing; i++) {
        unsigned char next = (unsigned char)bytes[*at + i];
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *code_point = value;
    *at += trailing + 1;
    return true;
}

void append_utf8(std::string *out, uint32_t code_point)
{
    if (code_point < 0x80) {
        *out += (char)code_point;
    } else if (code_point < 0x800) {
        *out += (char)(0xC0 | (code_point >> 6));
        *out += (char)(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out += (char)(0xE0 | (code_point >> 12));
        *out += (char)(0x80 | ((code_point >> 6) & 0x3F));
        *out += (char)(0x80 | (code_point & 0x3F));
    } else {
        *out += (char)(0xF0 | (code_point >> 18));
        *out += (char)(0x80 | ((code_point >> 12) & 0x3F));
        *out += (char)(0x80 | ((code_point >> 6) & 0x3F));
        *out += (char)(0x80 | (code_point & 0x3F));
    }
}

constexpr uint32_t replacement_character = 0xFFFD;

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
                append_utf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        append_utf8(&out, (unit >= 0xD800 && unit <= 0xDFFF) ? replacement_character : unit);
    }
    if (at < bytes.size())
        append_utf8(&out, replacement_character);
    return out;
}

} // namespace

bool is_valid_utf8(const std::string &bytes)
{
    size_t at = 0;
    uint32_t code_point;
    while (at < bytes.size())
        if (!next_code_point(bytes, &at, &code_point))
            return false;
    return true;
}

bool utf8_to_windows1252(const std::string &utf8, std::string *converted)
{
    converted->clear();
    size_t at = 0;
    uint32_t code_point;
    while (at < utf8.size()) {
        if (!next_code_point(utf8, &at, &code_point))
            return false;
        if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
            *converted += (char)code_point;
            continue;
        }
        // The C1 controls have no place in a song's name; only the table's
        // characters land at 0x80 to 0x9F.
        int byte = -1;
        for (int i = 0; i < 32 && byte < 0; i++)
            if (high_controls[i] == code_point)
                byte = 0x80 + i;
        if (byte < 0)
            return false;
        *converted += (char)byte;
    }
    return true;
}

std::string windows1252_to_utf8(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        uint32_t code_point = c;
        if (c >= 0x80 && c <= 0x9F && high_controls[c - 0x80])
            code_point = high_controls[c - 0x80];
        append_utf8(&out, code_point);
    }
    return out;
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
