// The editor's block loops, one set per path: memchr (runs everywhere), SSE2
// (x86-64, and 32-bit x86 where the processor has it) and AVX2 (x86-64). Each
// path lives in a file of its own, built only for the targets it runs on; a
// chooser file per target picks one path at the first edit. Internal to the
// text code: only the editor and its tests include it.
#pragma once

#include <stddef.h>

// The paths. block_path_unset stands for the build's own choice.
enum block_path { block_path_unset, block_path_memchr, block_path_sse2, block_path_avx2 };

// The entries the editor calls; the chooser hands each to the chosen path.
//
// The leftmost position p in start..last_start at which marker (marker_length
// >= 1) stands in text, or -1. Every position up to last_start + marker_length
// - 1 is readable; nothing behind it is read.
long block_find(const char *text, size_t start, size_t last_start, const char *marker,
                size_t marker_length);
// The bulk of copy_replacing: replaces marker (marker_length >= 1) by
// replacement from source[*read] on, writing from destination[*written] on, as
// far as a block fits inside the source and below edit_text_limit, and moves
// *read and *written to where it stopped. It never cuts: the editor's exact
// loop goes on from there (and does all of it on a path that has no blocks).
// destination needs edit_buffer_size bytes.
void block_replace(const char *source, size_t source_length, char *destination, const char *marker,
                   size_t marker_length, const char *replacement, size_t replacement_length,
                   size_t *read, size_t *written);
// destination[i] = source[i], or replacement where source[i] is marker, for i
// in 0 .. length - 1. Writes no terminator.
void block_substitute(const char *source, size_t length, char *destination, char marker,
                      char replacement);

// Makes path the one in use, for tests that run every path in one program.
// Returns 1 when the path is built for this target and runs on this processor
// (block_path_unset: back to the build's own choice, always 1); otherwise 0,
// and the path in use stays.
int select_block_path(block_path path);

// The paths themselves, each with the contract of the entry above of the same
// name. The vector paths finish a search with block_find_memchr.
long block_find_memchr(const char *text, size_t start, size_t last_start, const char *marker,
                       size_t marker_length);
void block_replace_memchr(const char *source, size_t source_length, char *destination,
                          const char *marker, size_t marker_length, const char *replacement,
                          size_t replacement_length, size_t *read, size_t *written);
void block_substitute_memchr(const char *source, size_t length, char *destination, char marker,
                             char replacement);

long block_find_sse2(const char *text, size_t start, size_t last_start, const char *marker,
                     size_t marker_length);
void block_replace_sse2(const char *source, size_t source_length, char *destination,
                        const char *marker, size_t marker_length, const char *replacement,
                        size_t replacement_length, size_t *read, size_t *written);
void block_substitute_sse2(const char *source, size_t length, char *destination, char marker,
                           char replacement);

// Only for a processor with AVX2.
long block_find_avx2(const char *text, size_t start, size_t last_start, const char *marker,
                     size_t marker_length);
void block_replace_avx2(const char *source, size_t source_length, char *destination,
                        const char *marker, size_t marker_length, const char *replacement,
                        size_t replacement_length, size_t *read, size_t *written);
void block_substitute_avx2(const char *source, size_t length, char *destination, char marker,
                           char replacement);

// True when the marker's inner bytes stand at candidate; its first and last
// byte are known to match there. Markers are short, so a plain loop. Static:
// each path's file keeps its own copy, built with that file's options.
static inline bool inner_bytes_match(const char *candidate, const char *marker,
                                     size_t marker_length)
{
    for (size_t i = 1; i + 1 < marker_length; ++i)
        if (candidate[i] != marker[i])
            return false;
    return true;
}
