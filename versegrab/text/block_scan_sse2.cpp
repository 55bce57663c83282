// The editor's SSE2 path: the block loops on 16-byte vectors, four to a block.
// A file of its own so that only targets with SSE2 build it (every x86-64
// processor has SSE2), with the compile options CMake gives it.
#include "text/block_scan.h"
#include "text/block_scan_vector.h"

#ifndef __SSE2__
#error "block_scan_sse2.cpp needs SSE2 (-msse2)"
#endif

namespace {

// The block tests on 16-byte vectors; see block_scan_vector.h for what each
// one does. Most blocks hold no candidate: one test decides that first.
struct sse2_lanes {
    template <bool copying>
    static uint64_t candidates(const char *at, const char *tail_at, char first, char last,
                               char *copy_to)
    {
        const __m128i firsts = _mm_set1_epi8(first), lasts = _mm_set1_epi8(last);
        // Only the union is kept on the way: the 32-bit build has eight vector
        // registers, and four parts kept for the bits would spill every block.
        __m128i any = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int part = 0; part < 4; ++part) {
            const __m128i head = _mm_loadu_si128((const __m128i *)(at + 16 * part));
            if (copying)
                _mm_storeu_si128((__m128i *)(copy_to + 16 * part), head);
            any = _mm_or_si128(any, part_candidates(head, tail_at + 16 * part, firsts, lasts));
        }
        if (_mm_movemask_epi8(any) == 0)
            return 0;
        // A block with a candidate: its parts again, from the cache.
        // Two 32-bit halves: the 32-bit build keeps each in one register.
        uint32_t halves[2] = {0, 0};
#pragma GCC unroll 4
        for (int part = 0; part < 4; ++part) {
            const __m128i head = _mm_loadu_si128((const __m128i *)(at + 16 * part));
            halves[part / 2] |= (uint32_t)_mm_movemask_epi8(
                                    part_candidates(head, tail_at + 16 * part, firsts, lasts))
                                << (16 * (part % 2));
        }
        return (uint64_t)halves[1] << 32 | halves[0];
    }
    // The candidate lanes of 16 positions: head there is the marker's first
    // byte and the byte at tail_at its last.
    static __m128i part_candidates(__m128i head, const char *tail_at, __m128i firsts, __m128i lasts)
    {
        const __m128i tail = _mm_loadu_si128((const __m128i *)tail_at);
        return _mm_and_si128(_mm_cmpeq_epi8(head, firsts), _mm_cmpeq_epi8(tail, lasts));
    }
    // Stores from[0 .. 63] at to.
    static void copy_block(char *to, const char *from)
    {
#pragma GCC unroll 4
        for (int part = 0; part < 4; ++part)
            _mm_storeu_si128((__m128i *)(to + 16 * part),
                             _mm_loadu_si128((const __m128i *)(from + 16 * part)));
    }
    // to[i] = from[i], or swapped when from[i] is marker, for i in 0 .. 63:
    // an equal byte flips to the replacement by xor with (marker ^ replacement).
    static void substitute_block(char *to, const char *from, char marker, char flip)
    {
        const __m128i markers = _mm_set1_epi8(marker), flips = _mm_set1_epi8(flip);
#pragma GCC unroll 4
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128((const __m128i *)(from + 16 * part));
            const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(bytes, markers), flips);
            _mm_storeu_si128((__m128i *)(to + 16 * part), _mm_xor_si128(bytes, hits));
        }
    }
};
} // namespace

// flatten pulls the lanes' code and the shared loops into each entry.
__attribute__((flatten)) long block_find_sse2(const char *text, size_t start, size_t last_start,
                                              const char *marker, size_t marker_length)
{
    return find_with_blocks<sse2_lanes>(text, start, last_start, marker, marker_length);
}

__attribute__((flatten)) void block_replace_sse2(const char *source, size_t source_length,
                                                 char *destination, const char *marker,
                                                 size_t marker_length, const char *replacement,
                                                 size_t replacement_length, size_t *read,
                                                 size_t *written)
{
    replace_in_blocks<sse2_lanes>(source, source_length, destination, marker, marker_length,
                                  replacement, replacement_length, read, written);
}

__attribute__((flatten)) void block_substitute_sse2(const char *source, size_t length,
                                                    char *destination, char marker,
                                                    char replacement)
{
    substitute_in_blocks<sse2_lanes>(source, length, destination, marker, replacement);
}
