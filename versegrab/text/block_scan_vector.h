// The block loops that the SSE2 and AVX2 paths share, written once over a
// lanes type that each path's file supplies (the 64-position block tests, one
// block copy, one block substitution). x86 only: the marker test below compares
// with SSE2. Everything here is static, so each path's file compiles its own
// copy with its own instruction set and no copy can stand in for another.
#pragma once

#include "text/block_scan.h"
#include "text/editor.h"

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

static const size_t block_positions = 64;   // positions tested per step
static const size_t small_replacement = 16; // a replacement this short is stored in one piece

// A lanes type has, for the block at at[0 .. 63]:
//   template <bool copying> static uint64_t candidates(at, tail_at, first, last, copy_to):
//     bit i set when at[i] is the marker's first byte and tail_at[i] its last
//     (tail_at is at plus the marker's length less one); reads at[0 .. 63] and
//     tail_at[0 .. 63] and, when copying, also stores at[0 .. 63] at copy_to.
//   static void copy_block(to, from): stores from[0 .. 63] at to.
//   static void substitute_block(to, from, marker, flip): to[i] = from[i], or
//     from[i] ^ flip where from[i] is marker, for i in 0 .. 63.

// The index of the lowest set bit of bits (not 0). On 32-bit x86 GCC calls a
// library routine for a 64-bit count; two 32-bit counts stay inline.
static inline unsigned lowest_bit(uint64_t bits)
{
#if defined(__i386__)
    const uint32_t low = (uint32_t)bits;
    return low ? (unsigned)__builtin_ctz(low)
               : 32 + (unsigned)__builtin_ctz((uint32_t)(bits >> 32));
#else
    return (unsigned)__builtin_ctzll(bits);
#endif
}

// The offset of the first candidate at which the whole marker stands, or -1.
static inline long first_match(uint64_t candidates, const char *block, const char *marker,
                               size_t marker_length)
{
    while (candidates) {
        const unsigned offset = lowest_bit(candidates);
        if (inner_bytes_match(block + offset, marker, marker_length))
            return (long)offset;
        candidates &= candidates - 1;
    }
    return -1;
}

// Searches from *position on, a block at a time, while a block fits before
// last_start; returns the match or -1 with *position left where the blocks
// stopped, for the memchr search to finish.
template <class lanes>
static inline long find_in_blocks(const char *text, size_t *position, size_t last_start,
                                  const char *marker, size_t marker_length)
{
    if (*position + block_positions > last_start + 1)
        return -1;
    const char first = marker[0], last = marker[marker_length - 1];
    const char *const at = text + *position, *const tail_at = at + marker_length - 1;
    const size_t span = last_start + 1 - block_positions - *position; // the last block's offset
    size_t i = 0;
    for (; i <= span; i += block_positions) {
        const uint64_t bits =
            lanes::template candidates<false>(at + i, tail_at + i, first, last, nullptr);
        const long offset = bits ? first_match(bits, at + i, marker, marker_length) : -1;
        if (offset >= 0)
            return (long)(*position + i) + offset;
    }
    *position += i;
    return -1;
}

// What the matches of a block are replaced by, set up once per edit. A marker
// of at most 8 bytes is compared as one word (marker_word, zero-padded, under
// word_mask), one of at most 16 as one vector (marker_vector, under mask); a
// replacement of at most 16 bytes is stored in one vector (padded_replacement).
struct match_job {
    const char *marker;
    size_t marker_length;
    const char *replacement;
    size_t replacement_length;
    __m128i marker_vector;
    __m128i padded_replacement;
    unsigned mask;
    uint64_t marker_word, word_mask;
    char *destination_end; // no store reaches this
};

// True when the whole marker stands at candidate; 16 bytes there are readable.
static inline bool marker_at(const char *candidate, const match_job *job)
{
    if (job->marker_length <= sizeof job->marker_word) {
        uint64_t bytes;
        memcpy(&bytes, candidate, sizeof bytes);
        return ((bytes ^ job->marker_word) & job->word_mask) == 0;
    }
    if (job->marker_length > sizeof(__m128i))
        return memcmp(candidate, job->marker, job->marker_length) == 0;
    const __m128i bytes = _mm_loadu_si128((const __m128i *)candidate);
    const unsigned equal = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, job->marker_vector));
    return (~equal & job->mask) == 0;
}

// The rare part of a replacing step. The block was already stored at *out;
// its candidates (bits, none of them inside an earlier match of the text) are
// tried in order, and those inside a match taken passed over: each match
// moves the end to it (the text before it is in place), stores the
// replacement and behind it 64 bytes of what follows the match, the surplus
// overwritten later. The candidates are checked here, where they are taken,
// so that a block is gone through once however many of them match. Returns
// how many source bytes the step consumed (64 or more, when a match runs past
// the block) and moves *out on; a result below 64 means the limit stopped the
// step there, with *out at the matching destination position.
template <class lanes>
static inline size_t take_matches(const char *block, uint64_t bits, char **out,
                                  const match_job *job)
{
    // Read once: the stores below may alias *job as far as the compiler knows.
    const size_t marker_length = job->marker_length, replacement_length = job->replacement_length;
    const char *const replacement = job->replacement;
    const __m128i padded_replacement = job->padded_replacement;
    const char *const destination_end = job->destination_end;
    char *to = *out; // the destination position of block[done]
    size_t done = 0; // block bytes before done are in the destination
    while (bits) {
        const size_t offset = lowest_bit(bits);
        bits &= bits - 1;
        if (!marker_at(block + offset, job))
            continue;
        to += offset - done;
        // The replacement and the copy behind it stay below the limit, or the
        // step stops at the match.
        if ((size_t)(destination_end - to) < replacement_length + block_positions) {
            *out = to;
            return offset;
        }
        if (replacement_length <= small_replacement)
            _mm_storeu_si128((__m128i *)to, padded_replacement);
        else
            memcpy(to, replacement, replacement_length);
        to += replacement_length;
        done = offset + marker_length;
        // From inside the block, or (a match past its end) from its end: the
        // next block is stored over that anyway. No branch, so none to miss.
        const size_t from = done < block_positions ? done : block_positions;
        lanes::copy_block(to, block + from);
        // Candidates inside the match are passed over: matches never overlap.
        bits = done < block_positions ? bits & (~(uint64_t)0 << done) : 0;
    }
    if (done < block_positions) {
        to += block_positions - done;
        done = block_positions;
    }
    *out = to;
    return done;
}

// Scans and copies in one pass, a block at a time: each block is stored whole
// at the destination's end first, and as most blocks hold no match that store
// is their copy; take_matches deals with the others. A block starts only
// where every read of its step stays inside the text, and only where its
// store stays below the limit, so nothing here is cut; *read and *written say
// where the exact loop of copy_replacing_of goes on.
template <class lanes>
static inline void replace_in_blocks(const char *source, size_t source_length, char *destination,
                                     const char *marker, size_t marker_length,
                                     const char *replacement, size_t replacement_length,
                                     size_t *read, size_t *written)
{
    // Bytes a step may read from its block start: the tail test reaches
    // 63 + marker_length - 1, a copy from inside the block or from its end 127,
    // the one-vector compare 63 + 15.
    const size_t reach = marker_length - 1 > block_positions ? block_positions + marker_length - 1
                                                             : 2 * block_positions;
    if (source_length < reach || *read > source_length - reach ||
        *written + block_positions > (size_t)edit_text_limit)
        return;
    match_job job;
    job.marker = marker;
    job.marker_length = marker_length;
    job.replacement = replacement;
    job.replacement_length = replacement_length;
    char bytes[small_replacement] = {0};
    memcpy(bytes, marker, marker_length < sizeof bytes ? marker_length : sizeof bytes);
    job.marker_vector = _mm_loadu_si128((const __m128i *)bytes);
    memcpy(&job.marker_word, bytes, sizeof job.marker_word);
    memset(bytes, 0, sizeof bytes);
    memcpy(bytes, replacement,
           replacement_length < sizeof bytes ? replacement_length : sizeof bytes);
    job.padded_replacement = _mm_loadu_si128((const __m128i *)bytes);
    job.mask = marker_length >= 16 ? 0xFFFFu : (1u << marker_length) - 1;
    job.word_mask = marker_length >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (8 * marker_length)) - 1;
    job.destination_end = destination + edit_text_limit;

    const char first = marker[0], last = marker[marker_length - 1];
    // Pointers, not indexes: the 32-bit build has registers for little more
    // than these, and an index spilled to the stack slows every block. A
    // block with matches is dealt with where it stands and the loop goes on
    // behind it, so a text full of matches never leaves the loop.
    const char *const last_block = source + (source_length - reach); // the last block start
    char *const last_store = destination + (edit_text_limit - block_positions); // ends at the limit
    const size_t tail_offset = marker_length - 1;
    const char *block = source + *read;
    char *to = destination + *written;
    while (block <= last_block && to <= last_store) {
        uint64_t bits =
            lanes::template candidates<true>(block, block + tail_offset, first, last, to);
        if (bits) {
            const size_t consumed = take_matches<lanes>(block, bits, &to, &job);
            block += consumed;
            if (consumed < block_positions)
                break; // the limit is near: the exact loop takes over
        } else {
            block += block_positions;
            to += block_positions;
        }
    }
    *read = (size_t)(block - source);
    *written = (size_t)(to - destination);
}

// Writes source[0 .. length - 1] to destination with every marker byte turned
// into the replacement byte: a one-byte marker with a one-byte replacement
// keeps every position, so this needs no search.
template <class lanes>
static inline void substitute_in_blocks(const char *source, size_t length, char *destination,
                                        char marker, char replacement)
{
    const char flip = (char)(marker ^ replacement);
    size_t i = 0;
    for (; i + block_positions <= length; i += block_positions)
        lanes::substitute_block(destination + i, source + i, marker, flip);
    if (i < length && length >= block_positions) // the last 64 bytes again, overlapping
        lanes::substitute_block(destination + length - block_positions,
                                source + length - block_positions, marker, flip);
    else
        for (; i < length; ++i)
            destination[i] = source[i] == marker ? replacement : source[i];
}

// A whole search: blocks while they fit, then memchr for the rest.
template <class lanes>
static inline long find_with_blocks(const char *text, size_t start, size_t last_start,
                                    const char *marker, size_t marker_length)
{
    size_t position = start;
    const long found = find_in_blocks<lanes>(text, &position, last_start, marker, marker_length);
    if (found >= 0)
        return found;
    return block_find_memchr(text, position, last_start, marker, marker_length);
}
