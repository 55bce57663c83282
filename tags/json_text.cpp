// The JSON string writer: UTF-8 sequences are checked by their lead byte and
// continuation bytes (no overlong forms, no surrogates) and copied whole.
#include "json_text.h"

#include <stdio.h>

namespace {

// The length of the well-formed UTF-8 sequence at bytes[at], or 0.
size_t utf8_sequence_length(const std::string &bytes, size_t at)
{
    const unsigned char lead = (unsigned char)bytes[at];
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        const unsigned char next = (unsigned char)bytes[at + i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

std::string json_string(const std::string &bytes)
{
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char c = (unsigned char)bytes[at];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c >= 0x80) {
            size_t length = utf8_sequence_length(bytes, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                at++;
                continue;
            }
            out.append(bytes, at, length);
            at += length;
            continue;
        } else {
            out += (char)c;
        }
        at++;
    }
    return out + "\"";
}
