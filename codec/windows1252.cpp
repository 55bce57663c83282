// The Windows-1252 table and the conversions over it. The bytes 0x80 to 0x9F
// are looked up in one table both ways; the 27 characters there are rare in
// names and lyrics, so the way from Unicode searches it rather than keeping a
// second, inverted copy.
#include "windows1252.h"

#include "utf8.h"

namespace codec {

namespace {

constexpr unsigned char first_high_byte = 0x80;
constexpr unsigned char last_high_byte = 0x9F;
constexpr std::size_t high_byte_count = last_high_byte - first_high_byte + 1;

// What Windows-1252 puts at 0x80 to 0x9F; 0 marks the five undefined bytes.
constexpr char32_t high_characters[high_byte_count] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// True for the characters whose byte has their own number: ASCII and
// Latin-1 without the C1 controls.
bool is_same_number(char32_t code_point)
{
    return code_point < first_high_byte || (code_point > last_high_byte && code_point <= 0xFF);
}

} // namespace

bool windows1252_character(unsigned char byte, char32_t *code_point)
{
    if (is_same_number(byte)) {
        *code_point = byte;
        return true;
    }
    const char32_t found = high_characters[byte - first_high_byte];
    if (found == 0)
        return false;
    *code_point = found;
    return true;
}

bool windows1252_byte(char32_t code_point, unsigned char *byte)
{
    if (is_same_number(code_point)) {
        *byte = static_cast<unsigned char>(code_point);
        return true;
    }
    for (std::size_t i = 0; i < high_byte_count; ++i) {
        if (high_characters[i] == code_point) {
            *byte = static_cast<unsigned char>(first_high_byte + i);
            return true;
        }
    }
    return false;
}

std::string windows1252_to_utf8(std::string_view text, undefined_byte_rule rule)
{
    std::string out;
    // Room for a text with a few non-ASCII bytes without growing.
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < first_high_byte) {
            out += c;
            continue;
        }
        char32_t code_point;
        if (!windows1252_character(byte, &code_point))
            code_point = rule == undefined_as_c1_control ? byte : replacement_character;
        utf8_append(&out, code_point);
    }
    return out;
}

bool utf8_to_windows1252(std::string_view utf8, std::string *out)
{
    out->clear();
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code_point;
        unsigned char byte;
        if (!utf8_decode(utf8, &at, &code_point) || !windows1252_byte(code_point, &byte))
            return false;
        *out += static_cast<char>(byte);
    }
    return true;
}

} // namespace codec
