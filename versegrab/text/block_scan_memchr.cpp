// The editor's memchr path: the C library's memchr finds the candidates for a
// marker's first byte. It runs on every target; it is the whole path where no
// vector path is built, the fallback of a 32-bit processor without SSE2, and
// the vector paths finish each search with it.
#include "text/block_scan.h"

#include <string.h>

long block_find_memchr(const char *text, size_t start, size_t last_start, const char *marker,
                       size_t marker_length)
{
    const char final_byte = marker[marker_length - 1];
    for (size_t position = start; position <= last_start;) {
        const char *candidate = (const char *)memchr(text + position, (unsigned char)marker[0],
                                                     last_start - position + 1);
        if (!candidate)
            return -1;
        if (candidate[marker_length - 1] == final_byte &&
            inner_bytes_match(candidate, marker, marker_length))
            return (long)(candidate - text);
        position = (size_t)(candidate - text) + 1;
    }
    return -1;
}

void block_replace_memchr(const char *, size_t, char *, const char *, size_t, const char *, size_t,
                          size_t *, size_t *)
{
    // No blocks here: *read and *written stay, and the editor's exact loop,
    // which searches with block_find, does the whole replacement.
}

void block_substitute_memchr(const char *source, size_t length, char *destination, char marker,
                             char replacement)
{
    for (size_t i = 0; i < length; ++i)
        destination[i] = source[i] == marker ? replacement : source[i];
}
