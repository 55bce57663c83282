// Lyrics file naming: both the download and the conversion name the file
// through these routines, so they arrive at the same path.
#include "text/lyrics_name.h"

#include "text/bounded_text.h"

#include <string.h>

namespace {
// In the order in which sanitize_name strips them.
const char removed_characters[] = "\"?*:\\/<>|";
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

int compose_lyrics_path(char *path, const char *folder, const char *artist, const char *album,
                        const char *song)
{
    bounded_text text = bounded_text_start(path, lyrics_path_size);
    const char *pieces[] = {folder, artist, "_", album, "_", song, ".txt"};
    for (const char *piece : pieces)
        bounded_append(&text, piece);
    if (text.overflow) {
        path[0] = 0;
        return -1;
    }
    return 0;
}
