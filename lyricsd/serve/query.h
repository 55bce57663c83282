// Splits a query string into its name=value pairs and decodes "+" and "%XX".
// Its own file because both search and song requests rely on the same
// decoding, and a bad escape must be refused the same way everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyricsd {

// Decodes one query component: "+" becomes a space, "%XX" (hex digits of either
// case) the byte XX; other bytes stay. Returns nothing when a "%" is not
// followed by two hex digits. The result is raw bytes (our client sends
// Windows-1252), not yet text of any code page.
std::optional<std::string> decode_query_component(std::string_view text);

// Splits "a=1&b=2" at "&" into decoded (name, value) pairs in their order; a
// pair without "=" has an empty value, empty pieces are skipped. Returns
// nothing when any name or value holds a bad escape.
using query_pairs = std::vector<std::pair<std::string, std::string>>;
std::optional<query_pairs> parse_query(std::string_view query);

// The value of the first pair named name, or an empty string when there is none.
std::string query_value(const query_pairs &pairs, std::string_view name);

} // namespace lyricsd
