// Base64 (RFC 4648, section 4) with padding and no line breaks, for the
// proxy credentials.
#pragma once

#include <stddef.h>

// Writes 4 characters for every group of up to 3 input bytes at output;
// no terminator, nothing for length 0.
void base64_encode(char *output, size_t length, const char *input);

// Characters base64_encode writes for length bytes.
constexpr size_t base64_length(size_t length)
{
    return (length + 2) / 3 * 4;
}
