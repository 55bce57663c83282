// Shows bytes readably in test failures, for every test program: printable
// ASCII as is and every other byte as \xHH, so a missing CR, a stray zero byte
// or a Windows-1252 byte is visible; and a byte comparison that says where two
// texts part.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <string_view>

// The bytes from..from+count as a quoted text: printable ASCII as it is, the
// quote, the backslash and every other byte as \xHH. A part that is left off
// at either end is marked with "...". A from past the end shows an empty text.
inline std::string show_bytes(std::string_view bytes, size_t from = 0,
                              size_t count = std::string_view::npos)
{
    if (from > bytes.size())
        from = bytes.size();
    const size_t end = count > bytes.size() - from ? bytes.size() : from + count;
    std::string shown = from > 0 ? "...\"" : "\"";
    for (size_t i = from; i < end; ++i) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            shown += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    shown += end < bytes.size() ? "\"..." : "\"";
    return shown;
}

// Success when got equals expected; otherwise the lengths, the first offset at
// which they differ and the bytes around it (whole texts when they are short).
inline ::testing::AssertionResult same_bytes(std::string_view got, std::string_view expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "got " << got.size() << " bytes, expected " << expected.size()
            << "; first difference at byte " << at << "\n";
    const size_t short_text = 160;
    if (got.size() <= short_text && expected.size() <= short_text) {
        failure << "     got: " << show_bytes(got) << "\nexpected: " << show_bytes(expected);
    } else {
        const size_t from = at > 24 ? at - 24 : 0;
        failure << "     got: " << show_bytes(got, from, 64)
                << "\nexpected: " << show_bytes(expected, from, 64);
    }
    return failure;
}
