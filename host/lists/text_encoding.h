// The code pages of track lists: a list is UTF-8 (with or without a byte order
// mark), UTF-16 with a byte order mark, or Windows-1252, and the module takes
// Windows-1252 texts. Kept apart
// from the parsers so each conversion is tested on its own, both ways.
#pragma once

#include <string>

// True when the whole of bytes is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const std::string &bytes);
// Converts well-formed UTF-8 to Windows-1252. False, with *converted
// unspecified, when a character has no Windows-1252 form.
bool utf8_to_windows1252(const std::string &utf8, std::string *converted);
// A name in Windows-1252 as the host sends it: every character the code page
// has as it is, a Latin letter it lacks folded to the letters it has, case
// kept ("Łąki" to "Laki"; the codec's letter_fold.h). False, with
// *converted unspecified, for malformed UTF-8 and for a character with
// neither form (Cyrillic, Greek, CJK): the name is unspellable.
bool spell_in_windows1252(const std::string &utf8, std::string *converted);
// Converts Windows-1252 to UTF-8; the five bytes the code page leaves
// undefined (0x81 0x8D 0x8F 0x90 0x9D) become the C1 controls of the same
// number, as Windows converts them, so nothing is lost.
std::string windows1252_to_utf8(const std::string &text);
// A list's text from its bytes: UTF-16 (little or big endian, told by its
// byte order mark) converted to UTF-8, a UTF-8 byte order mark removed.
// *is_utf8 tells whether the result is UTF-8 (the whole of it well-formed, as
// converted UTF-16 always is) or Windows-1252.
std::string decode_list_bytes(const std::string &bytes, bool *is_utf8);
