// The \xHH byte escapes that keep any byte of a text on one line of output:
// one writer, whose rule says which bytes beyond the always escaped ones it
// escapes and how, and one strict reader for all of its forms.
//
// Forms: \xHH (two upper-case hex digits when written, either case when
// read), and with escape_by_name \\ \r \n \t. The control bytes 0x00 to
// 0x1F, 0x7F and the backslash are always escaped, so the escaped text holds
// no line end and reads back to the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// Rules of the escape writer, or-ed together.
constexpr unsigned escape_hex_only = 0;         // every escaped byte as \xHH
constexpr unsigned escape_by_name = 1u << 0;    // backslash, CR, LF and tab as \\ \r \n \t
constexpr unsigned escape_high_bytes = 1u << 1; // also 0x80 to 0xFF
constexpr unsigned escape_quote = 1u << 2;      // also the double quote

// Appends bytes to *out with the bytes that rule (the constants above)
// selects escaped; every other byte is copied as it is.
void append_escaped_bytes(std::string *out, std::string_view bytes, unsigned rule);

// bytes escaped as append_escaped_bytes does.
std::string escape_bytes(std::string_view bytes, unsigned rule);

// The value of one hex digit of either case, or -1 for any other character
// (shared with the percent-decoding of query values).
int hex_digit_value(char c);

// Decodes every form above in text into *decoded. False when text holds any
// other escape, or one cut off at its end; *decoded is then unspecified.
bool unescape_bytes(std::string_view text, std::string *decoded);

} // namespace codec
