// libFuzzer target over the text codec: any bytes escaped under every rule
// read back to themselves; any bytes taken as Windows-1252 go to UTF-8 and
// back unchanged unless they hold one of the five undefined bytes, where the
// way back stops right before the first; every character the UTF-8 decoder
// accepts re-encodes to exactly the bytes it read, so valid UTF-8 decodes and
// re-encodes to itself; and the JSON writer's output is always UTF-8.
#include "byte_escape.h"
#include "json_string.h"
#include "utf8.h"
#include "windows1252.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "codec: %s\n", what);
    __builtin_trap();
}

void check_escapes(std::string_view bytes)
{
    const unsigned rules[] = {codec::escape_hex_only, codec::escape_by_name,
                              codec::escape_high_bytes | codec::escape_quote,
                              codec::escape_by_name | codec::escape_high_bytes |
                                  codec::escape_quote};
    std::string decoded;
    for (unsigned rule : rules) {
        const std::string escaped = codec::escape_bytes(bytes, rule);
        if (escaped.find_first_of("\r\n") != std::string::npos)
            fail("an escaped text holds a line end");
        if (!codec::unescape_bytes(escaped, &decoded) || decoded != bytes)
            fail("escape then read does not give the bytes back");
    }
    // What the reader accepts reads back the same after writing it again.
    std::string read_again;
    if (codec::unescape_bytes(bytes, &decoded) &&
        (!codec::unescape_bytes(codec::escape_bytes(decoded, codec::escape_by_name), &read_again) ||
         read_again != decoded))
        fail("a read text escaped again reads differently");
}

bool is_undefined_byte(char c)
{
    return c == '\x81' || c == '\x8D' || c == '\x8F' || c == '\x90' || c == '\x9D';
}

void check_windows1252(std::string_view bytes)
{
    std::size_t first_undefined = 0;
    while (first_undefined < bytes.size() && !is_undefined_byte(bytes[first_undefined]))
        ++first_undefined;
    for (codec::undefined_byte_rule rule :
         {codec::undefined_as_c1_control, codec::undefined_as_replacement}) {
        const std::string utf8 = codec::windows1252_to_utf8(bytes, rule);
        if (!codec::is_valid_utf8(utf8))
            fail("Windows-1252 gave malformed UTF-8");
        std::string back;
        const bool converted = codec::utf8_to_windows1252(utf8, &back);
        if (converted != (first_undefined == bytes.size()))
            fail("the way back fails for a defined text or passes an undefined byte");
        if (back != bytes.substr(0, first_undefined))
            fail("Windows-1252 to UTF-8 and back changed the bytes");
    }
}

void check_utf8(std::string_view bytes)
{
    std::string reencoded, replaced;
    bool valid = true;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t from = at;
        char32_t code_point;
        if (!codec::utf8_decode(bytes, &at, &code_point)) {
            if (at != from)
                fail("a refused sequence moved the position");
            valid = false;
            reencoded += bytes[at++];
            codec::utf8_append(&replaced, codec::replacement_character);
            continue;
        }
        std::string form;
        codec::utf8_append(&form, code_point);
        if (form != bytes.substr(from, at - from))
            fail("an accepted character is not its own shortest form");
        reencoded += form;
        replaced += form;
    }
    if (reencoded != bytes || codec::is_valid_utf8(bytes) != valid)
        fail("UTF-8 decoded and re-encoded is not itself");
    std::string by_replacing;
    for (std::size_t at = 0; at < bytes.size();)
        codec::utf8_append(&by_replacing, codec::utf8_decode_or_replace(bytes, &at));
    if (by_replacing != replaced || !codec::is_valid_utf8(replaced))
        fail("the replacing decoder differs from the strict one");
    const std::string json = codec::json_string(bytes);
    if (json.size() < 2 || json.front() != '"' || json.back() != '"' || !codec::is_valid_utf8(json))
        fail("a JSON string that is not a quoted UTF-8 text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    check_escapes(bytes);
    check_windows1252(bytes);
    check_utf8(bytes);
    return 0;
}
