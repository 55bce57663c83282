// Byte comparison for the text tests: a failure shows where got and expected
// part and both sides' bytes there, with control and high bytes in hex, so a
// table row's failure can be read without a debugger.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

// The bytes from..from+count as a quoted text; printable ASCII as it is,
// everything else (and the quote and backslash) as \xNN.
inline std::string show_bytes(const std::string &bytes, size_t from = 0,
                              size_t count = std::string::npos)
{
    if (from > bytes.size())
        from = bytes.size();
    size_t end =
        count == std::string::npos || count > bytes.size() - from ? bytes.size() : from + count;
    std::string shown = from > 0 ? "...\"" : "\"";
    for (size_t i = from; i < end; ++i) {
        unsigned char c = (unsigned char)bytes[i];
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
inline ::testing::AssertionResult same_bytes(const std::string &got, const std::string &expected)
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
