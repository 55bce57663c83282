// Shows bytes readably in test failures: printable ASCII as is, every other
// byte as \xHH, so a CR, a 0xB9 or a stray Windows-1252 byte is visible.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string show_bytes(std::string_view bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}
