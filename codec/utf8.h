// UTF-8 decoding and encoding for the codec and its callers: one strict
// decoder (no overlong forms, no surrogates, nothing above U+10FFFF), its
// replacing form and the encoder. Every UTF-8 read in the codec goes
// through utf8_decode, so all parts agree on what well-formed means.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codec {

// What a byte that starts no well-formed sequence decodes to in the
// replacing decoder, and what the JSON writer writes for it.
constexpr char32_t replacement_character = 0xFFFD;
// U+FFFD in UTF-8.
constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

// Decodes the well-formed UTF-8 character at text[*at] into *code_point and
// moves *at past it. False for a malformed or cut sequence, and for *at at
// or past the end; then *at and *code_point are left as they were.
bool utf8_decode(std::string_view text, std::size_t *at, char32_t *code_point);

// The character at text[*at] as utf8_decode reads it, with *at moved past
// it; a byte that starts no well-formed sequence is U+FFFD and *at moves by
// that one byte. Needs *at < text.size() (at or past the end: U+FFFD, *at
// unchanged).
char32_t utf8_decode_or_replace(std::string_view text, std::size_t *at);

// True when the whole of text is well-formed UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of code_point to *out: one to four bytes. A value
// that is no Unicode scalar value (a surrogate, above U+10FFFF) is written
// as U+FFFD, so the output is always well-formed.
void utf8_append(std::string *out, char32_t code_point);

} // namespace codec
