// The two-buffer text editor: owns edit_buffers and edit_side. Every edit is
// one pass over the current text into the other buffer. Lengths are taken once
// per edit (or handed on by the caller), candidates for a marker are found 64
// positions at a time and the text between matches is copied in blocks, so a
// 49,999-byte text costs about as much as copying it a few times. A one-byte
// marker with a one-byte replacement needs no search at all: each byte is
// substituted where it stands.
#include "editor.h"

#include <stdint.h>
#include <string.h>

// x86-64 always has SSE2; where the processor also has AVX2 the same block
// loops run on 32-byte vectors. Elsewhere (the 32-bit Windows build) memchr
// finds the candidates.
#if defined(__x86_64__) && defined(__GNUC__)
#define EDITOR_BLOCK_SCAN 1
#include <immintrin.h>
#else
#define EDITOR_BLOCK_SCAN 0
#endif

char edit_buffers[2][edit_buffer_size]; // the two texts; zero at load
int edit_side;                          // 0: the first buffer is current, 1: the second

namespace {

// True when the marker's inner bytes stand at candidate; its first and last
// byte are known to match there. Markers are short, so a plain loop.
inline bool inner_bytes_match(const char *candidate, const char *marker, size_t marker_length)
{
    for (size_t i = 1; i + 1 < marker_length; ++i)
        if (candidate[i] != marker[i])
            return false;
    return true;
}

// The leftmost position p in start..last_start at which the marker stands
// (its length marker_length >= 1, the text's last position that fits it
// last_start), or -1: memchr finds the first-byte candidates.
long find_by_memchr(const char *text, size_t start, size_t last_start, const char *marker,
                    size_t marker_length)
{
    const char final_byte = marker[marker_length - 1];
    for (size_t position = start; position <= last_start;) {
        const char *candidate = (const char *)memchr(text + position, (unsigned char)marker[0],
                                                     last_start - position + 1);
        if (!candidate)
            return -1;
        if (candidate[marker_length - 1] == final_byte &&
            inner_bytes_match(candidate, marker, marker_length))
            return (long)(candidate - text);
        position = (size_t)(candidate - text) + 1;
    }
    return -1;
}

// Appends up to length bytes to destination at *written, never past
// edit_text_limit characters. Returns false once the limit is reached, so the
// caller stops: the rest of the result would be cut anyway.
bool append_capped(char *destination, size_t *written, const char *bytes, size_t length)
{
    const size_t room = (size_t)edit_text_limit - *written;
    const size_t taken = length < room ? length : room;
    memcpy(destination + *written, bytes, taken);
    *written += taken;
    return *written < (size_t)edit_text_limit;
}

#if EDITOR_BLOCK_SCAN
const size_t block_positions = 64;   // positions tested per step
const size_t small_replacement = 16; // a replacement this short is stored in one piece

// The block tests for the two vector widths. candidates() sets bit i when
// at[i] is the marker's first byte and tail[i] its last (tail is at plus the
// marker's length less one, handed in so that both stay plain pointers); it
// reads at[0 .. 63] and tail[0 .. 63] and, when copying, also stores at[0 .. 63]
// at copy_to. Most blocks hold no candidate: one test decides that first.
struct sse2_lanes {
    template <bool copying>
    static uint64_t candidates(const char *at, const char *tail_at, char first, char last,
                               char *copy_to)
    {
        const __m128i firsts = _mm_set1_epi8(first), lasts = _mm_set1_epi8(last);
        __m128i both[4];
        for (int part = 0; part < 4; ++part) {
            const __m128i head = _mm_loadu_si128((const __m128i *)(at + 16 * part));
            const __m128i tail = _mm_loadu_si128((const __m128i *)(tail_at + 16 * part));
            if (copying)
                _mm_storeu_si128((__m128i *)(copy_to + 16 * part), head);
            both[part] = _mm_and_si128(_mm_cmpeq_epi8(head, firsts), _mm_cmpeq_epi8(tail, lasts));
        }
        const __m128i any =
            _mm_or_si128(_mm_or_si128(both[0], both[1]), _mm_or_si128(both[2], both[3]));
        if (_mm_movemask_epi8(any) == 0)
            return 0;
        uint64_t bits = 0;
        for (int part = 0; part < 4; ++part)
            bits |= (uint64_t)(uint32_t)_mm_movemask_epi8(both[part]) << (16 * part);
        return bits;
    }
    // Stores from[0 .. 63] at to.
    static void copy_block(char *to, const char *from)
    {
        for (int part = 0; part < 4; ++part)
            _mm_storeu_si128((__m128i *)(to + 16 * part),
                             _mm_loadu_si128((const __m128i *)(from + 16 * part)));
    }
    // to[i] = from[i], or swapped when from[i] is marker, for i in 0 .. 63:
    // an equal byte flips to the replacement by xor with (marker ^ replacement).
    static void substitute_block(char *to, const char *from, char marker, char flip)
    {
        const __m128i markers = _mm_set1_epi8(marker), flips = _mm_set1_epi8(flip);
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128((const __m128i *)(from + 16 * part));
            const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(bytes, markers), flips);
            _mm_storeu_si128((__m128i *)(to + 16 * part), _mm_xor_si128(bytes, hits));
        }
    }
};

struct avx2_lanes {
    template <bool copying>
    __attribute__((target("avx2"))) static uint64_t candidates(const char *at, const char *tail_at,
                                                               char first, char last, char *copy_to)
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
    __attribute__((target("avx2"))) static void copy_block(char *to, const char *from)
    {
        _mm256_storeu_si256((__m256i *)to, _mm256_loadu_si256((const __m256i *)from));
        _mm256_storeu_si256((__m256i *)(to + 32), _mm256_loadu_si256((const __m256i *)(from + 32)));
    }
    __attribute__((target("avx2"))) static void substitute_block(char *to, const char *from,
                                                                 char marker, char flip)
    {
        const __m256i markers = _mm256_set1_epi8(marker), flips = _mm256_set1_epi8(flip);
        for (int part = 0; part < 2; ++part) {
            const __m256i bytes = _mm256_loadu_si256((const __m256i *)(from + 32 * part));
            const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, markers), flips);
            _mm256_storeu_si256((__m256i *)(to + 32 * part), _mm256_xor_si256(bytes, hits));
        }
    }
};

// The offset of the first candidate at which the whole marker stands, or -1.
inline long first_match(uint64_t candidates, const char *block, const char *marker,
                        size_t marker_length)
{
    while (candidates) {
        const unsigned offset = (unsigned)__builtin_ctzll(candidates);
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
inline long find_in_blocks(const char *text, size_t *position, size_t last_start,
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
inline bool marker_at(const char *candidate, const match_job *job)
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

// The candidates (bits of block) at which the whole marker stands.
inline uint64_t matches_among(uint64_t candidates, const char *block, const match_job *job)
{
    uint64_t matches = 0;
    for (; candidates; candidates &= candidates - 1)
        if (marker_at(block + __builtin_ctzll(candidates), job))
            matches |= candidates & (~candidates + 1); // the lowest candidate
    return matches;
}

// The rare part of a replacing step. The block was already stored at *out;
// its matches (bits, none of them overlapping an earlier match of the text)
// are taken in order, those inside a taken one passed over: each one moves the
// end to the match (the text before it is in place), stores the replacement
// and behind it 64 bytes of what follows the match, the surplus overwritten
// later. Returns how many source bytes the step consumed (64 or more, when a
// match runs past the block) and moves *out on; a result below 64 means the
// limit stopped the step there, with *out at the matching destination position.
template <class lanes>
inline size_t take_matches(const char *block, uint64_t bits, char **out, const match_job *job)
{
    // Read once: the stores below may alias *job as far as the compiler knows.
    const size_t marker_length = job->marker_length, replacement_length = job->replacement_length;
    const char *const replacement = job->replacement;
    const __m128i padded_replacement = job->padded_replacement;
    const char *const destination_end = job->destination_end;
    char *to = *out; // the destination position of block[done]
    size_t done = 0; // block bytes before done are in the destination
    while (bits) {
        const size_t offset = (size_t)__builtin_ctzll(bits);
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
inline void replace_in_blocks(const char *source, size_t source_length, char *destination,
                              const char *marker, size_t marker_length, const char *replacement,
                              size_t replacement_length, size_t *read, size_t *written)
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
    const size_t last_block = source_length - reach;                     // the last block start
    const size_t last_store = (size_t)edit_text_limit - block_positions; // ends at the limit
    size_t r = *read, w = *written;
    while (r <= last_block && w <= last_store) {
        // The blocks from here that fit both bounds, without a match.
        const size_t span = last_block - r < last_store - w ? last_block - r : last_store - w;
        const char *const at = source + r, *const tail_at = at + marker_length - 1;
        char *const to = destination + w;
        uint64_t bits = 0;
        size_t i = 0;
        for (; i <= span; i += block_positions) {
            bits = lanes::template candidates<true>(at + i, tail_at + i, first, last, to + i);
            if (bits && (bits = matches_among(bits, at + i, &job)))
                break;
        }
        r += i;
        w += i;
        if (!bits)
            break;
        char *end = destination + w;
        const size_t consumed = take_matches<lanes>(source + r, bits, &end, &job);
        r += consumed;
        w = (size_t)(end - destination);
        if (consumed < block_positions)
            break; // the limit is near: the exact loop takes over
    }
    *read = r;
    *written = w;
}

// Writes source[0 .. length - 1] to destination with every marker byte turned
// into the replacement byte: a one-byte marker with a one-byte replacement
// keeps every position, so this needs no search.
template <class lanes>
inline void substitute_in_blocks(const char *source, size_t length, char *destination, char marker,
                                 char replacement)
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

// The block loops compiled for each width; flatten pulls the lanes' code in,
// so the AVX2 instructions stay inside functions built for AVX2.
__attribute__((flatten)) long find_in_blocks_sse2(const char *text, size_t *position,
                                                  size_t last_start, const char *marker,
                                                  size_t marker_length)
{
    return find_in_blocks<sse2_lanes>(text, position, last_start, marker, marker_length);
}

__attribute__((target("avx2"), flatten)) long
find_in_blocks_avx2(const char *text, size_t *position, size_t last_start, const char *marker,
                    size_t marker_length)
{
    return find_in_blocks<avx2_lanes>(text, position, last_start, marker, marker_length);
}

__attribute__((flatten)) void replace_in_blocks_sse2(const char *source, size_t source_length,
                                                     char *destination, const char *marker,
                                                     size_t marker_length, const char *replacement,
                                                     size_t replacement_length, size_t *read,
                                                     size_t *written)
{
    replace_in_blocks<sse2_lanes>(source, source_length, destination, marker, marker_length,
                                  replacement, replacement_length, read, written);
}

__attribute__((target("avx2"), flatten)) void
replace_in_blocks_avx2(const char *source, size_t source_length, char *destination,
                       const char *marker, size_t marker_length, const char *replacement,
                       size_t replacement_length, size_t *read, size_t *written)
{
    replace_in_blocks<avx2_lanes>(source, source_length, destination, marker, marker_length,
                                  replacement, replacement_length, read, written);
}

__attribute__((flatten)) void substitute_in_blocks_sse2(const char *source, size_t length,
                                                        char *destination, char marker,
                                                        char replacement)
{
    substitute_in_blocks<sse2_lanes>(source, length, destination, marker, replacement);
}

__attribute__((target("avx2"), flatten)) void
substitute_in_blocks_avx2(const char *source, size_t length, char *destination, char marker,
                          char replacement)
{
    substitute_in_blocks<avx2_lanes>(source, length, destination, marker, replacement);
}

// VG_EDITOR_NO_AVX2 builds the SSE2 loops only, so that a test on an AVX2
// machine can check them too.
bool has_avx2()
{
#ifdef VG_EDITOR_NO_AVX2
    return false;
#else
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
#endif
}
#endif

// The leftmost position p >= start at which marker (length marker_length >= 1)
// lies wholly inside text (length text_length), or -1. Only positions whose
// first and last marker bytes match get the full compare.
long find_from(const char *text, size_t text_length, size_t start, const char *marker,
               size_t marker_length)
{
    if (marker_length > text_length)
        return -1;
    const size_t last_start = text_length - marker_length; // last position that fits
    size_t position = start;
#if EDITOR_BLOCK_SCAN
    const long found =
        has_avx2() ? find_in_blocks_avx2(text, &position, last_start, marker, marker_length)
                   : find_in_blocks_sse2(text, &position, last_start, marker, marker_length);
    if (found >= 0)
        return found;
#endif
    return find_by_memchr(text, position, last_start, marker, marker_length);
}

// copy_without_range for a source of known length; returns the result's length.
size_t copy_without_range_of(const char *source, size_t source_length, char *destination, int first,
                             int last)
{
    const long long length = (long long)source_length;
    long long head_end = length;   // positions [0, head_end) are kept
    long long tail_start = length; // and [tail_start, length)
    if (first <= last) {
        head_end = first < 0 ? 0 : (first > length ? length : first);
        const long long after = (long long)last + 1;
        tail_start = after < 0 ? 0 : (after > length ? length : after);
    }
    memcpy(destination, source, (size_t)head_end);
    memcpy(destination + head_end, source + tail_start, (size_t)(length - tail_start));
    const size_t written = (size_t)(head_end + (length - tail_start));
    destination[written] = 0;
    return written;
}

// The first length bytes of source to destination, each marker byte turned
// into the replacement byte.
void substitute_byte(const char *source, size_t length, char *destination, char marker,
                     char replacement)
{
#if EDITOR_BLOCK_SCAN
    if (has_avx2())
        substitute_in_blocks_avx2(source, length, destination, marker, replacement);
    else
        substitute_in_blocks_sse2(source, length, destination, marker, replacement);
#else
    for (size_t i = 0; i < length; ++i)
        destination[i] = source[i] == marker ? replacement : source[i];
#endif
}

// copy_replacing for a source of known length; returns the result's length.
size_t copy_replacing_of(const char *source, size_t source_length, char *destination,
                         const char *marker, const char *replacement)
{
    const size_t marker_length = strlen(marker);
    const size_t replacement_length = strlen(replacement);
    size_t read = 0, written = 0;
    if (marker_length == 0) {
        // An empty marker matches nowhere: the text is copied as it is.
        append_capped(destination, &written, source, source_length);
        destination[written] = 0;
        return written;
    }
    if (marker_length == 1 && replacement_length == 1) {
        // Every byte keeps its place: a substitution, cut like any result.
        written = source_length < (size_t)edit_text_limit ? source_length : edit_text_limit;
        substitute_byte(source, written, destination, marker[0], replacement[0]);
        destination[written] = 0;
        return written;
    }
#if EDITOR_BLOCK_SCAN
    if (has_avx2())
        replace_in_blocks_avx2(source, source_length, destination, marker, marker_length,
                               replacement, replacement_length, &read, &written);
    else
        replace_in_blocks_sse2(source, source_length, destination, marker, marker_length,
                               replacement, replacement_length, &read, &written);
#endif
    // The rest, and the cut at the limit, exactly: copy up to the next match,
    // then the replacement, each piece only as far as the limit allows.
    while (read < source_length) {
        const long match = find_from(source, source_length, read, marker, marker_length);
        const size_t span_end = match < 0 ? source_length : (size_t)match;
        if (!append_capped(destination, &written, source + read, span_end - read))
            break;
        if (match < 0)
            break;
        if (!append_capped(destination, &written, replacement, replacement_length))
            break;
        read = span_end + marker_length;
    }
    destination[written] = 0;
    return written;
}

char *other_text()
{
    return edit_buffers[edit_side ? 0 : 1];
}

void flip_edit_side()
{
    edit_side = edit_side ? 0 : 1;
}

// Position of marker in the current text of the given length, or -1.
long find_in_current_of(const char *marker, size_t length)
{
    const size_t marker_length = strlen(marker);
    return marker_length ? find_from(current_text(), length, 0, marker, marker_length) : -1;
}

} // namespace

int marker_matches_at(const char *text, const char *marker, int position)
{
    const size_t marker_length = strlen(marker);
    if (marker_length == 0 || position < 0)
        return 0;
    const size_t text_length = strlen(text);
    if ((size_t)position + marker_length > text_length)
        return 0;
    return memcmp(text + position, marker, marker_length) == 0 ? 1 : 0;
}

int find_marker(const char *text, const char *marker)
{
    const size_t marker_length = strlen(marker);
    if (marker_length == 0)
        return -1;
    return (int)find_from(text, strlen(text), 0, marker, marker_length);
}

void copy_without_range(const char *source, char *destination, int first, int last)
{
    copy_without_range_of(source, strlen(source), destination, first, last);
}

void copy_replacing(const char *source, char *destination, const char *marker,
                    const char *replacement)
{
    copy_replacing_of(source, strlen(source), destination, marker, replacement);
}

int find_in_current(const char *marker)
{
    return find_marker(current_text(), marker);
}

void delete_range(int first, int last)
{
    copy_without_range(current_text(), other_text(), first, last);
    flip_edit_side();
}

size_t cut_before_marker_of_length(const char *marker, size_t length)
{
    const long position = find_in_current_of(marker, length);
    if (position == -1)
        return length;
    const size_t kept =
        copy_without_range_of(current_text(), length, other_text(), 0, (int)position - 1);
    flip_edit_side();
    return kept;
}

size_t cut_from_marker_of_length(const char *marker, size_t length)
{
    const long position = find_in_current_of(marker, length);
    if (position == -1)
        return length;
    // The buffer size lies beyond the last position of any text.
    const size_t kept = copy_without_range_of(current_text(), length, other_text(), (int)position,
                                              edit_buffer_size);
    flip_edit_side();
    return kept;
}

size_t replace_all_of_length(const char *marker, const char *replacement, size_t length)
{
    const size_t written =
        copy_replacing_of(current_text(), length, other_text(), marker, replacement);
    flip_edit_side();
    return written;
}

void cut_before_marker(const char *marker)
{
    cut_before_marker_of_length(marker, strlen(current_text()));
}

void cut_from_marker(const char *marker)
{
    cut_from_marker_of_length(marker, strlen(current_text()));
}

void replace_all(const char *marker, const char *replacement)
{
    replace_all_of_length(marker, replacement, strlen(current_text()));
}

void clear_edit_buffers()
{
    memset(edit_buffers, 0, sizeof edit_buffers);
}

char *current_text()
{
    return edit_buffers[edit_side ? 1 : 0];
}
