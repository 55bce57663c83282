// The editor's AVX2 path: the block loops on 32-byte vectors, two to a block.
// A file of its own because it is built with -mavx2: nothing in it may run
// before the chooser has seen AVX2 on the processor.
#include "text/block_scan.h"
#include "text/block_scan_vector.h"

#ifndef __AVX2__
#error "block_scan_avx2.cpp needs AVX2 (-mavx2)"
#endif

namespace {

// The block tests on 32-byte vectors; see block_scan_vector.h for what each
// one does. Most blocks hold no candidate: one test decides that first.
struct avx2_lanes {
    template <bool copying>
    static uint64_t candidates(const char *at, const char *tail_at, char first, char last,
                               char *copy_to)
    {
        const __m256i firsts = _mm256_set1_epi8(first), lasts = _mm256_set1_epi8(last);
        const __m256i head0 = _mm256_loadu_si256((const __m256i *)at);
        const __m256i head1 = _mm256_loadu_si256((const __m256i *)(at + 32));
        const __m256i tail0 = _mm256_loadu_si256((const __m256i *)tail_at);
        const __m256i tail1 = _mm256_loadu_si256((const __m256i *)(tail_at + 32));
        if (copying) {
            _mm256_storeu_si256((__m256i *)copy_to, head0);
            _mm256_storeu_si256((__m256i *)(copy_to + 32), head1);
        }
        const __m256i both0 =
            _mm256_and_si256(_mm256_cmpeq_epi8(head0, firsts), _mm256_cmpeq_epi8(tail0, lasts));
        const __m256i both1 =
            _mm256_and_si256(_mm256_cmpeq_epi8(head1, firsts), _mm256_cmpeq_epi8(tail1, lasts));
        if (_mm256_testz_si256(_mm256_or_si256(both0, both1), _mm256_set1_epi8(-1)))
            return 0;
        return (uint64_t)(uint32_t)_mm256_movemask_epi8(both0) |
               (uint64_t)(uint32_t)_mm256_movemask_epi8(both1) << 32;
    }
    static void copy_block(char *to, const char *from)
    {
        _mm256_storeu_si256((__m256i *)to, _mm256_loadu_si256((const __m256i *)from));
        _mm256_storeu_si256((__m256i *)(to + 32), _mm256_loadu_si256((const __m256i *)(from + 32)));
    }
    static void substitute_block(char *to, const char *from, char marker, char flip)
    {
        const __m256i markers = _mm256_set1_epi8(marker), flips = _mm256_set1_epi8(flip);
        for (int part = 0; part < 2; ++part) {
            const __m256i bytes = _mm256_loadu_si256((const __m256i *)(from + 32 * part));
            const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, markers), flips);
            _mm256_storeu_si256((__m256i *)(to + 32 * part), _mm256_xor_si256(bytes, hits));
        }
    }
};
} // namespace

// flatten pulls the lanes' code and the shared loops into each entry.
__attribute__((flatten)) long block_find_avx2(const char *text, size_t start, size_t last_start,
                                              const char *marker, size_t marker_length)
{
    return find_with_blocks<avx2_lanes>(text, start, last_start, marker, marker_length);
}

__attribute__((flatten)) void block_replace_avx2(const char *source, size_t source_length,
                                                 char *destination, const char *marker,
                                                 size_t marker_length, const char *replacement,
                                                 size_t replacement_length, size_t *read,
                                                 size_t *written)
{
    replace_in_blocks<avx2_lanes>(source, source_length, destination, marker, marker_length,
                                  replacement, replacement_length, read, written);
}

__attribute__((flatten)) void block_substitute_avx2(const char *source, size_t length,
                                                    char *destination, char marker,
                                                    char replacement)
{
    substitute_in_blocks<avx2_lanes>(source, length, destination, marker, replacement);
}
