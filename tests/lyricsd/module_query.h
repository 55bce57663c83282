// A search value as the module writes it into its request: the host's
// Windows-1252 bytes, a space as "+", and "%", "&", "+", "#" and control bytes
// percent-encoded; every other byte as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string module_query_value(std::string_view cp1252)
{
    std::string encoded;
    for (char c : cp1252) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            encoded += '+';
        } else if (byte < 0x20 || byte == 0x7F || c == '%' || c == '&' || c == '+' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            encoded += hex;
        } else {
            encoded += c;
        }
    }
    return encoded;
}
