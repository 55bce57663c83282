// The editor's block path on targets that build no vector path (neither x86-64
// nor 32-bit x86): memchr, always. A file of its own so that such a target's
// build names it instead of a chooser that refers to vector paths.
#include "text/block_scan.h"

long block_find(const char *text, size_t start, size_t last_start, const char *marker,
                size_t marker_length)
{
    return block_find_memchr(text, start, last_start, marker, marker_length);
}

void block_replace(const char *source, size_t source_length, char *destination, const char *marker,
                   size_t marker_length, const char *replacement, size_t replacement_length,
                   size_t *read, size_t *written)
{
    block_replace_memchr(source, source_length, destination, marker, marker_length, replacement,
                         replacement_length, read, written);
}

void block_substitute(const char *source, size_t length, char *destination, char marker,
                      char replacement)
{
    block_substitute_memchr(source, length, destination, marker, replacement);
}

int select_block_path(block_path path)
{
    return path == block_path_unset || path == block_path_memchr ? 1 : 0;
}
