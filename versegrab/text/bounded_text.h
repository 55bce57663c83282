// Appending into a fixed buffer through one helper that refuses, rather than
// cuts, what would not fit: every composed request goes through it, the
// Base64 credentials included, which are encoded in place.
#pragma once

#include <stddef.h>

struct bounded_text {
    char *buffer;  // always zero-terminated
    size_t size;   // bytes of storage, terminator included
    size_t length; // characters written
    bool overflow; // set once an append did not fit; later appends do nothing
};

// Starts an empty text in buffer.
bounded_text bounded_text_start(char *buffer, size_t size);
// Appends length bytes; on overflow the text stays as it was before this call.
void bounded_append_bytes(bounded_text *text, const char *bytes, size_t length);
void bounded_append(bounded_text *text, const char *string);
// Takes length bytes at the end of the text for a writer that fills them in
// place, and returns where they start; the caller must write all of them.
// The text stays terminated behind them. Null on overflow, which then stays
// set as after an append that did not fit.
char *bounded_reserve(bounded_text *text, size_t length);
