// Converts between the catalogue's UTF-8 and the Windows-1252 bytes that our
// client sends in queries and expects in pages. One file owns the code page so
// the page's own conventions (0xB9 for the typographic apostrophe) live in one place.
#include "charset.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace lyricsd {

namespace {

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";       // U+FFFD
constexpr std::string_view typographic_apostrophe = "\xE2\x80\x99"; // U+2019
constexpr char page_apostrophe = '\xB9';

// Owns one iconv conversion descriptor.
class converter {
  public:
    converter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        // (iconv_t)-1 is iconv_open's failure value.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr)
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~converter() { iconv_close(cd_); }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;

    // Converts as much of in as it can, appending to out. Returns true when all
    // of in went through; false when it stopped at a sequence it cannot convert,
    // with in then starting at that sequence.
    bool convert(std::string_view &in, std::string &out)
    {
        char buffer[1024];
        while (!in.empty()) {
            char *in_ptr = const_cast<char *>(in.data());
            std::size_t in_left = in.size();
            char *out_ptr = buffer;
            std::size_t out_left = sizeof buffer;
            std::size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
            out.append(buffer, sizeof buffer - out_left);
            in.remove_prefix(in.size() - in_left);
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG)
                return false; // EILSEQ or EINVAL: in starts at the bad sequence
        }
        return true;
    }

  private:
    iconv_t cd_;
};

std::size_t utf8_length_at(std::string_view text, std::size_t pos)
{
    std::size_t start = pos;
    next_code_point(text, pos);
    return pos - start;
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
    converter to_utf8("UTF-8", "WINDOWS-1252");
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    while (!to_utf8.convert(bytes, out)) {
        out += replacement_utf8; // an undefined byte
        bytes.remove_prefix(1);
    }
    return out;
}

std::string utf8_to_page_bytes(std::string_view utf8)
{
    converter to_page("WINDOWS-1252", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        std::size_t apostrophe = utf8.find(typographic_apostrophe);
        std::string_view run = utf8.substr(0, apostrophe);
        while (!to_page.convert(run, out)) {
            out += '?';
            run.remove_prefix(utf8_length_at(run, 0));
        }
        if (apostrophe == std::string_view::npos)
            break;
        out += page_apostrophe;
        utf8.remove_prefix(apostrophe + typographic_apostrophe.size());
    }
    return out;
}

} // namespace lyricsd
