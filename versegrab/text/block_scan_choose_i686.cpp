// Chooses the editor's block path on 32-bit x86: SSE2 where the processor has
// it, else memchr. A file of its own, built for the target's default
// instruction set, so the check itself runs on any processor the module loads on.
#include "text/block_scan.h"

#include <cpuid.h>

// The path in use: block_path_unset until the first edit asks (nothing runs at
// load), then the processor's best, or what a test selected.
static block_path path_in_use;

// Asks the processor itself: __builtin_cpu_supports would need the runtime's
// start-up to have run its initialiser. __get_cpuid also reports a processor
// without the cpuid instruction as lacking every feature.
static int processor_has_sse2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    return (edx & bit_SSE2) != 0;
}

// The processor's best path, asked once: the answer cannot change.
static block_path best_path()
{
    static block_path best = block_path_unset;
    if (best == block_path_unset)
        best = processor_has_sse2() ? block_path_sse2 : block_path_memchr;
    return best;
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
    if (current_path() == block_path_sse2)
        return block_find_sse2(text, start, last_start, marker, marker_length);
    return block_find_memchr(text, start, last_start, marker, marker_length);
}

void block_replace(const char *source, size_t source_length, char *destination, const char *marker,
                   size_t marker_length, const char *replacement, size_t replacement_length,
                   size_t *read, size_t *written)
{
    if (current_path() == block_path_sse2)
        block_replace_sse2(source, source_length, destination, marker, marker_length, replacement,
                           replacement_length, read, written);
    else
        block_replace_memchr(source, source_length, destination, marker, marker_length, replacement,
                             replacement_length, read, written);
}

void block_substitute(const char *source, size_t length, char *destination, char marker,
                      char replacement)
{
    if (current_path() == block_path_sse2)
        block_substitute_sse2(source, length, destination, marker, replacement);
    else
        block_substitute_memchr(source, length, destination, marker, replacement);
}

int select_block_path(block_path path)
{
    if (path == block_path_avx2 || (path == block_path_sse2 && best_path() != block_path_sse2))
        return 0;
    path_in_use = path; // block_path_unset: chosen again at the next edit
    return 1;
}
