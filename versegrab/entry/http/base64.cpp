// Base64 encoding of the proxy credentials; a file of its own because it is
// a general encoding that knows nothing of requests.
#include "entry/http/base64.h"

namespace {
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void base64_encode(char *output, size_t length, const char *input)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(input);
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        unsigned long group = (unsigned long)bytes[i] << 16;
        if (left > 1)
            group |= (unsigned long)bytes[i + 1] << 8;
        if (left > 2)
            group |= bytes[i + 2];
        *output++ = alphabet[(group >> 18) & 63];
        *output++ = alphabet[(group >> 12) & 63];
        *output++ = left > 1 ? alphabet[(group >> 6) & 63] : '=';
        *output++ = left > 2 ? alphabet[group & 63] : '=';
    }
}
