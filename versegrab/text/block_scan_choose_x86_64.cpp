// Chooses the editor's block path on x86-64: AVX2 where the processor has it,
// else SSE2, which every x86-64 processor has. A file of its own so that each
// target's build names its chooser beside the paths it builds.
#include "text/block_scan.h"

// The path in use: block_path_unset until the first edit asks (nothing runs at
// load), then the processor's best, or what a test selected.
static block_path path_in_use;

static block_path best_path()
{
    return __builtin_cpu_supports("avx2") ? block_path_avx2 : block_path_sse2;
}

static block_path current_path()
{
    if (path_in_use == block_path_unset)
        path_in_use = best_path();
    return path_in_use;
}

long block_find(const char *text, size_t start, size_t last_start, const char *marker,
                size_t marker_length)
{
    switch (current_path()) {
    case block_path_avx2:
        return block_find_avx2(text, start, last_start, marker, marker_length);
    case block_path_sse2:
        return block_find_sse2(text, start, last_start, marker, marker_length);
    default:
        return block_find_memchr(text, start, last_start, marker, marker_length);
    }
}

void block_replace(const char *source, size_t source_length, char *destination, const char *marker,
                   size_t marker_length, const char *replacement, size_t replacement_length,
                   size_t *read, size_t *written)
{
    switch (current_path()) {
    case block_path_avx2:
        block_replace_avx2(source, source_length, destination, marker, marker_length, replacement,
                           replacement_length, read, written);
        break;
    case block_path_sse2:
        block_replace_sse2(source, source_length, destination, marker, marker_length, replacement,
                           replacement_length, read, written);
        break;
    default:
        block_replace_memchr(source, source_length, destination, marker, marker_length, replacement,
                             replacement_length, read, written);
        break;
    }
}

void block_substitute(const char *source, size_t length, char *destination, char marker,
                      char replacement)
{
    switch (current_path()) {
    case block_path_avx2:
        block_substitute_avx2(source, length, destination, marker, replacement);
        break;
    case block_path_sse2:
        block_substitute_sse2(source, length, destination, marker, replacement);
        break;
    default:
        block_substitute_memchr(source, length, destination, marker, replacement);
        break;
    }
}

int select_block_path(block_path path)
{
    if (path == block_path_avx2 && best_path() != block_path_avx2)
        return 0;
    path_in_use = path; // block_path_unset: chosen again at the next edit
    return 1;
}
