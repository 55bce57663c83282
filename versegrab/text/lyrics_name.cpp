// Lyrics file naming: both the download and the conversion name the file
// through these routines, so they arrive at the same path. The format and the
// removed characters are the public header's, which hosts name the file by.
#include "text/lyrics_name.h"

#include "versegrab.h"

#include <stdio.h>
#include <string.h>

namespace {

// In the order in which sanitize_name strips them.
const char removed_characters[] = VERSEGRAB_NAME_REMOVED;

// The characters a printf format adds to the texts its %s conversions take.
constexpr size_t format_own_length(const char *format)
{
    size_t length = 0;
    for (; *format; format++) {
        if (format[0] == '%' && format[1] == 's')
            format++;
        else
            length++;
    }
    return length;
}

// "_", "_" and ".txt": the six characters the header's limits count.
constexpr size_t path_format_own_length = format_own_length(VERSEGRAB_LYRICS_PATH_FORMAT);
static_assert(path_format_own_length == 6, "the header's path limit counts six characters");

} // namespace

char *strip_char(char *text, int character)
{
    const char removed = (char)(character & 0xFF);
    char *write = text;
    for (const char *read = text; *read; read++)
        if (*read != removed)
            *write++ = *read;
    *write = 0;
    return text;
}

char *sanitize_name(char *text)
{
    for (const char *c = removed_characters; *c; c++)
        strip_char(text, (unsigned char)*c);
    return text;
}

size_t sanitized_length(const char *text)
{
    size_t length = 0;
    for (; *text; text++)
        if (!strchr(removed_characters, *text))
            length++;
    return length;
}

size_t sanitized_lyrics_path_length(const char *folder, const char *artist, const char *album,
                                    const char *song)
{
    return strlen(folder) + sanitized_length(artist) + sanitized_length(album) +
           sanitized_length(song) + path_format_own_length;
}

int compose_lyrics_path(char *path, const char *folder, const char *artist, const char *album,
                        const char *song)
{
    int length =
        snprintf(path, lyrics_path_size, VERSEGRAB_LYRICS_PATH_FORMAT, folder, artist, album, song);
    if (length < 0 || length >= lyrics_path_size) {
        path[0] = 0;
        return -1;
    }
    return 0;
}
