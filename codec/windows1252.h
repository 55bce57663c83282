// Windows-1252 both ways from one table of the 27 characters the code page
// places at 0x80 to 0x9F; every other byte is the Unicode character of the
// same number. What becomes of a byte or a character the code page lacks is
// the caller's rule: the conversions here refuse, or take the rule given.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// Sets *code_point to the character of Windows-1252 byte. False, with
// *code_point unchanged, for the five bytes the code page leaves undefined
// (0x81 0x8D 0x8F 0x90 0x9D).
bool windows1252_character(unsigned char byte, char32_t *code_point);

// Sets *byte to the Windows-1252 byte of code_point. False, with *byte
// unchanged, when the code page has none; the C1 controls (U+0080 to
// U+009F) have none, since only the table's characters sit at 0x80 to 0x9F.
bool windows1252_byte(char32_t code_point, unsigned char *byte);

// What windows1252_to_utf8 makes of the five undefined bytes.
enum undefined_byte_rule {
    undefined_as_c1_control,  // the C1 control of the same number, as Windows converts them
    undefined_as_replacement, // U+FFFD, which no real text holds
};

// Windows-1252 text as UTF-8 (always well-formed), the undefined bytes as
// rule says.
std::string windows1252_to_utf8(std::string_view text, undefined_byte_rule rule);

// Well-formed UTF-8 as Windows-1252 in *out. False at the first malformed
// sequence or character without a Windows-1252 byte; *out then holds the
// bytes converted before it.
bool utf8_to_windows1252(std::string_view utf8, std::string *out);

} // namespace codec
