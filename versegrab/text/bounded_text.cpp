// The one bounded append that request and path composition share.
#include "bounded_text.h"

#include <string.h>

bounded_text bounded_text_start(char *buffer, size_t size)
{
    bounded_text text = {buffer, size, 0, size == 0};
    if (size)
        buffer[0] = 0;
    return text;
}

void bounded_append_bytes(bounded_text *text, const char *bytes, size_t length)
{
    if (text->overflow || length >= text->size - text->length) {
        text->overflow = true;
        return;
    }
    memcpy(text->buffer + text->length, bytes, length);
    text->length += length;
    text->buffer[text->length] = 0;
}

void bounded_append(bounded_text *text, const char *string)
{
    bounded_append_bytes(text, string, strlen(string));
}
