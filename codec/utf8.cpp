// UTF-8 decoding and encoding: the one decoder of the codec, checked by the
// lead byte's length, the continuation bytes and the decoded value.
#include "utf8.h"

namespace codec {

namespace {

constexpr char32_t last_code_point = 0x10FFFF;
constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t last_surrogate = 0xDFFF;

bool is_surrogate(char32_t code_point)
{
    return code_point >= first_surrogate && code_point <= last_surrogate;
}

// The sequence a lead byte from 0x80 up starts: how many continuation bytes
// follow, the value bits of the lead and the smallest code point of that
// length (below it the form is overlong). False for a byte that starts none.
bool lead_form(unsigned char lead, std::size_t *trailing, char32_t *value, char32_t *smallest)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        *trailing = 1, *value = lead & 0x1F, *smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        *trailing = 2, *value = lead & 0x0F, *smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        *trailing = 3, *value = lead & 0x07, *smallest = 0x10000;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool utf8_decode(std::string_view text, std::size_t *at, char32_t *code_point)
{
    const std::size_t from = *at;
    if (from >= text.size())
        return false;
    const auto lead = static_cast<unsigned char>(text[from]);
    if (lead < 0x80) {
        *code_point = lead;
        *at = from + 1;
        return true;
    }
    std::size_t trailing;
    char32_t value, smallest;
    if (!lead_form(lead, &trailing, &value, &smallest) || text.size() - from <= trailing)
        return false;
    for (std::size_t i = 1; i <= trailing; ++i) {
        const auto next = static_cast<unsigned char>(text[from + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > last_code_point || is_surrogate(value))
        return false;
    *code_point = value;
    *at = from + trailing + 1;
    return true;
}

char32_t utf8_decode_or_replace(std::string_view text, std::size_t *at)
{
    char32_t code_point;
    if (utf8_decode(text, at, &code_point))
        return code_point;
    if (*at < text.size())
        ++*at;
    return replacement_character;
}

bool is_valid_utf8(std::string_view text)
{
    char32_t code_point;
    for (std::size_t at = 0; at < text.size();)
        if (!utf8_decode(text, &at, &code_point))
            return false;
    return true;
}

void utf8_append(std::string *out, char32_t code_point)
{
    if (code_point > last_code_point || is_surrogate(code_point))
        code_point = replacement_character;
    if (code_point < 0x80) {
        *out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out += static_cast<char>(0xC0 | (code_point >> 6));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out += static_cast<char>(0xE0 | (code_point >> 12));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code_point >> 18));
        *out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace codec
