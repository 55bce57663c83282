// Splits a query string into its name=value pairs and decodes "+" and "%XX".
// Its own file because both search and song requests rely on the same
// decoding, and a bad escape must be refused the same way everywhere.
#include "serve/query.h"

#include "byte_escape.h"

namespace lyricsd {

std::optional<std::string> decode_query_component(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            if (text.size() - i < 3) // fewer than two bytes after the "%"
                return std::nullopt;
            int high = codec::hex_digit_value(text[i + 1]);
            int low = codec::hex_digit_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::optional<query_pairs> parse_query(std::string_view query)
{
    query_pairs pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (piece.empty())
            continue;
        std::size_t equals = piece.find('=');
        auto name = decode_query_component(piece.substr(0, equals));
        auto value = decode_query_component(
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
        if (!name || !value)
            return std::nullopt;
        pairs.emplace_back(std::move(*name), std::move(*value));
    }
    return pairs;
}

std::string query_value(const query_pairs &pairs, std::string_view name)
{
    for (const auto &pair : pairs)
        if (pair.first == name)
            return pair.second;
    return {};
}

} // namespace lyricsd
