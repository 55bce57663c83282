// Converts between the catalogue's UTF-8 and the Windows-1252 bytes that our
// client sends in queries and expects in pages. One file owns the code page so
// the page's own conventions (0xB9 for the typographic apostrophe) live in one place.
#include "charset.h"

namespace lyricsd {

namespace {

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD"; // U+FFFD
constexpr char32_t typographic_apostrophe = 0x2019;
constexpr char page_apostrophe = '\xB9';
constexpr char unmappable = '?';
// Tag characters are invisible markers (language tags, emoji flag
// sequences): dropped from a page rather than shown as "?", as glibc's
// Windows-1252 converter does.
constexpr char32_t first_tag_character = 0xE0000;
constexpr char32_t last_tag_character = 0xE007F;

// What Windows-1252 puts at 0x80 to 0x9F; 0 marks the five undefined bytes.
// The rest of the code page is Latin-1, byte value equal to code point.
constexpr char32_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The page byte of one code point, or unmappable when Windows-1252 lacks it.
// Only the 27 characters of 0x80 to 0x9F need a search; they are rare in lyrics.
char page_byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    if (c == typographic_apostrophe)
        return page_apostrophe;
    for (std::size_t i = 0; i < sizeof cp1252_high / sizeof cp1252_high[0]; ++i)
        if (cp1252_high[i] == c)
            return static_cast<char>(0x80 + i);
    return unmappable;
}

} // namespace

char32_t next_code_point(std::string_view text, std::size_t &pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (text.size() - pos < length) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return value;
}

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        // U+FFFD decoded from its own three bytes is valid; anything else that
        // yields it is a bad sequence.
        if (next_code_point(text, pos) == 0xFFFD &&
            text.substr(start, pos - start) != replacement_utf8)
            return false;
    }
    return true;
}

std::string cp1252_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char byte : bytes) {
        auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out += byte;
        } else if (b >= 0xA0) {
            append_utf8(out, b);
        } else if (char32_t c = cp1252_high[b - 0x80]; c != 0) {
            append_utf8(out, c);
        } else {
            out += replacement_utf8; // an undefined byte
        }
    }
    return out;
}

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
        char32_t c = next_code_point(utf8, pos);
        if (c < first_tag_character || c > last_tag_character)
            out += page_byte(c);
    }
}

std::string utf8_to_page_bytes(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    append_page_bytes(out, utf8);
    return out;
}

} // namespace lyricsd
