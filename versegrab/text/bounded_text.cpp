// The one bounded append of request composition. A file of its own because
// the search and fetch requests and the credentials' Base64 all use it.
#include "text/bounded_text.h"

#include <string.h>

bounded_text bounded_text_start(char *buffer, size_t size)
{
    bounded_text text = {buffer, size, 0, size == 0};
    if (size)
        buffer[0] = 0;
    return text;
}

char *bounded_reserve(bounded_text *text, size_t length)
{
    if (text->overflow || length >= text->size - text->length) {
        text->overflow = true;
        return nullptr;
    }
    char *room = text->buffer + text->length;
    text->length += length;
    text->buffer[text->length] = 0;
    return room;
}

void bounded_append_bytes(bounded_text *text, const char *bytes, size_t length)
{
    char *room = bounded_reserve(text, length);
    if (room)
        memcpy(room, bytes, length);
}

void bounded_append(bounded_text *text, const char *string)
{
    bounded_append_bytes(text, string, strlen(string));
}
