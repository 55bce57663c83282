// Shows bytes readably in test failures: printable ASCII as is, every other
// byte as \xHH, so a missing CR or a stray zero byte is visible.
#pragma once

#include <stdio.h>

#include <string>

inline std::string hex_text(const std::string &bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += (char)c;
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}
