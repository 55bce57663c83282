// The escape writer and its reader. The reader accepts exactly what the
// writer can write under any rule, so no rule's output is ambiguous.
#include "byte_escape.h"

namespace codec {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_escaped(unsigned char c, unsigned rule)
{
    if (c < 0x20 || c == 0x7F || c == '\\')
        return true;
    if (c >= 0x80)
        return (rule & escape_high_bytes) != 0;
    return c == '"' && (rule & escape_quote) != 0;
}

// The letter of the named escape of c, or 0 when it has none.
char escape_name(unsigned char c)
{
    switch (c) {
    case '\\':
        return '\\';
    case '\r':
        return 'r';
    case '\n':
        return 'n';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// The byte of a named escape's letter; -1 for a letter that names none.
int named_byte(char letter)
{
    switch (letter) {
    case '\\':
        return '\\';
    case 'r':
        return '\r';
    case 'n':
        return '\n';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

} // namespace

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_escaped_bytes(std::string *out, std::string_view bytes, unsigned rule)
{
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (!is_escaped(c, rule)) {
            *out += byte;
            continue;
        }
        *out += '\\';
        const char name = (rule & escape_by_name) ? escape_name(c) : '\0';
        if (name) {
            *out += name;
        } else {
            *out += 'x';
            *out += hex_digits[c >> 4];
            *out += hex_digits[c & 0x0F];
        }
    }
}

std::string escape_bytes(std::string_view bytes, unsigned rule)
{
    std::string out;
    out.reserve(bytes.size());
    append_escaped_bytes(&out, bytes, rule);
    return out;
}

bool unescape_bytes(std::string_view text, std::string *decoded)
{
    decoded->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *decoded += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        if (text[i] != 'x') {
            const int byte = named_byte(text[i]);
            if (byte < 0)
                return false;
            *decoded += static_cast<char>(byte);
            continue;
        }
        const int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        *decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace codec
