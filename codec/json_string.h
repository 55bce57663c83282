// JSON string literals for machine-readable output (vgtags's lines, vghost's
// summary). The texts may be any bytes (file paths are not always UTF-8),
// so the writer copes with every byte and always writes valid JSON.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// utf8 as a quoted JSON string: the quote and the backslash escaped by a
// backslash, LF and tab as \n and \t, the other control bytes and 0x7F as
// \u00xx (lower-case hex); well-formed UTF-8 copied as it is and each byte
// that is not part of it written as U+FFFD.
std::string json_string(std::string_view utf8);

} // namespace codec
