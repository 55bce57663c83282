// The Latin letters Windows-1252 lacks, spelled with the letters it has: the
// letter without its marks, case kept (Ł to L, ą to a, đ to d). A table of
// its own, generated from Unicode's data (letter_fold_table.h), since the
// cross-built programs cannot link a Unicode library; which texts are folded
// is the caller's rule.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// The Windows-1252 spelling of a Latin letter the code page lacks: one or two
// bytes, zero-ended ("L" for Ł, "a" for ą, "Dz" for ǅ, "SS" for ẞ). Null for
// every other character: one the code page has, which needs no fold, and one
// no fold spells (Cyrillic, Greek, CJK, ŋ).
const char *windows1252_folded_letter(char32_t code_point);

// Well-formed UTF-8 as Windows-1252 in *out: each character the code page has
// as its byte, each letter it lacks as windows1252_folded_letter spells it.
// False at the first malformed sequence or character with neither; *out then
// holds the bytes converted before it.
bool utf8_to_windows1252_folded(std::string_view utf8, std::string *out);

} // namespace codec
