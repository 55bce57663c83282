// The two-buffer editor: matching at the text's end, leftmost non-overlapping
// replacement, range bounds of any sign, which buffer each operation writes
// and when edit_side flips, and the cut at 49,999 characters. What searches or
// replaces runs on every block path of the build.
#include "block_paths.h"
#include "show_bytes.h"
#include "text/editor.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

const char junk = 0x5A; // fills outputs so that a missing terminator shows

// Puts text into the buffer of side, makes it current and fills the other
// buffer with junk behind a zero, so a result that was not written shows.
void start_with(const std::string &text, int side)
{
    // The junk goes in first because it covers both buffers; the text and the zero are then laid
    // over it.
    memset(edit_buffers, junk, sizeof edit_buffers);
    // The extra byte is the terminator. Without it the text would run on into the junk.
    memcpy(edit_buffers[side], text.c_str(), text.size() + 1);
    edit_buffers[side ? 0 : 1][0] = 0;
    edit_side = side;
}

// Copies up to the first zero, so the buffer has to hold one. The range and cap tests assert that
// with memchr before they call this.
std::string text_of(const char *buffer)
{
    return std::string(buffer);
}

// Three empty fixtures only give the suites separate names. Each TEST_P below runs once per block
// path, and the base fixture selects that path before the body and resets it afterwards.
class marker_search : public on_every_block_path {};
class replacing : public on_every_block_path {};
class operations : public on_every_block_path {};
VG_ON_EVERY_BLOCK_PATH(marker_search);
VG_ON_EVERY_BLOCK_PATH(replacing);
VG_ON_EVERY_BLOCK_PATH(operations);

TEST(block_paths, this_target_builds_its_paths)
{
    // A vector path that the build left out would only show as skipped.
    EXPECT_EQ(select_block_path(block_path_memchr), 1);
#if defined(__x86_64__) && !defined(_WIN32)
    // SSE2 belongs to the x86-64 baseline, so here the selection has to succeed without asking the
    // processor.
    EXPECT_EQ(select_block_path(block_path_sse2), 1);
    // The builtin promises only some nonzero value for a supported feature, so it is reduced to 1
    // or 0 before it is compared with the result.
    EXPECT_EQ(select_block_path(block_path_avx2), __builtin_cpu_supports("avx2") ? 1 : 0);
#elif defined(__i386__)
    // SSE2 where the processor has it (every one these tests run on), never AVX2.
    EXPECT_EQ(select_block_path(block_path_sse2), 1);
    EXPECT_EQ(select_block_path(block_path_avx2), 0);
#endif
    // This is a plain TEST without the fixture's TearDown, so it hands the choice of path back
    // itself; otherwise the last path selected would carry over into later tests.
    EXPECT_EQ(select_block_path(block_path_unset), 1);
}

struct find_case {
    const char *name;
    const char *text;
    const char *marker;
    // The byte offset of the first match, or -1 when there is none; an empty marker also counts as
    // not found.
    int expected;
};

TEST_P(marker_search, positions)
{
    // Two rows need a search that recovers from a false start. In "aaab" the marker "aab" fails at
    // 0 on its third byte and matches at 1. In "<BX><BR>" the first and last bytes agree at 0, but
    // the X does not, so the answer is 4.
    const find_case cases[] = {
        {"marker at the start", "<BR>abc", "<BR>", 0},
        {"marker ending exactly at the end", "abc<BR>", "<BR>", 3},
        {"marker reaching past the end", "abc<BR", "<BR>", -1},
        {"marker longer than the text", "<B", "<BR>", -1},
        {"marker equal to the text", "<BR>", "<BR>", 0},
        {"first of two occurrences", "x<P>y<P>", "<P>", 1},
        {"case-sensitive", "abc<br>", "<BR>", -1},
        {"empty text", "", "<BR>", -1},
        {"empty marker", "abc", "", -1},
        {"empty marker, empty text", "", "", -1},
        {"repeated first byte before the match", "aaab", "aab", 1},
        {"first and last byte right, middle wrong", "<BX><BR>", "<BR>", 4},
        {"single byte", "ab\xB9", "\xB9", 2},
        {"line feeds", "a\n \n\n b", "\n\n ", 3},
    };
    for (const find_case &row : cases)
        EXPECT_EQ(find_marker(row.text, row.marker), row.expected) << "row: " << row.name;
}

struct match_case {
    const char *name;
    const char *text;
    const char *marker;
    // May be any int, also negative or beyond the text; such a position has to give 0.
    int position;
    int expected;
};

TEST(marker_matches_at, bounds)
{
    // "x<P>" has four bytes, so a three-byte marker fits at positions 0 and 1 only. At 2 just "P>"
    // is left, 4 is the terminator, and 1000 lies outside the literal altogether.
    const match_case cases[] = {
        {"at the start", "<P>x", "<P>", 0, 1},
        {"ending exactly at the end", "x<P>", "<P>", 1, 1},
        {"one past the fit", "x<P>", "<P>", 2, 0},
        {"at the terminator", "x<P>", "<P>", 4, 0},
        {"far beyond the text", "x<P>", "<P>", 1000, 0},
        {"negative position", "<P>", "<P>", -1, 0},
        {"different byte", "x<Q>", "<P>", 1, 0},
        {"other case", "x<p>", "<P>", 1, 0},
        {"empty marker", "abc", "", 1, 0},
    };
    for (const match_case &row : cases)
        EXPECT_EQ(marker_matches_at(row.text, row.marker, row.position), row.expected)
            << "row: " << row.name;
}

// Both bounds are inclusive and count from 0: removing 1 to 3 from "abcdef" takes out b, c and d
// and leaves "aef". A last below first names an empty range.
struct range_case {
    const char *name;
    const char *source;
    int first;
    int last;
    const char *expected;
};

TEST(copy_without_range, bounds)
{
    // Bounds outside the text are clipped to it: -5 to 1 removes only a and b. The rows with
    // INT_MAX are there because last + 1, the natural start of the tail, would overflow an int.
    const range_case cases[] = {
        {"middle", "abcdef", 1, 3, "aef"},
        {"single position", "abcdef", 2, 2, "abdef"},
        {"head", "abcdef", 0, 1, "cdef"},
        {"tail to beyond the text", "abcdef", 4, 50000, "abcd"},
        {"whole text", "abcdef", 0, 5, ""},
        {"last before first", "abcdef", 3, 2, "abcdef"},
        {"empty range before the start", "abcdef", 0, -1, "abcdef"},
        {"negative first", "abcdef", -5, 1, "cdef"},
        {"range wholly before the text", "abcdef", -9, -2, "abcdef"},
        {"range wholly behind the text", "abcdef", 6, 50000, "abcdef"},
        {"extreme bounds", "abcdef", INT_MIN, INT_MAX, ""},
        {"last at the largest int", "abcdef", 2, INT_MAX, "ab"},
        {"empty source", "", 0, 5, ""},
    };
    for (const range_case &row : cases) {
        char destination[64];
        // Junk is not zero, so any zero that memchr finds below was written by the call.
        memset(destination, junk, sizeof destination);
        copy_without_range(row.source, destination, row.first, row.last);
        // Has to stop the test, not just report: without a terminator text_of would read past the
        // end of the array.
        ASSERT_TRUE(memchr(destination, 0, sizeof destination)) << "row: " << row.name;
        EXPECT_TRUE(same_bytes(text_of(destination), row.expected)) << "row: " << row.name;
    }
}

struct replace_case {
    const char *name;
    const char *source;
    const char *marker;
    const char *replacement;
    const char *expected;
};

TEST_P(replacing, results)
{
    // Matching goes left to right and resumes behind each match. "aaa" gives "b" for the first two
    // letters and then copies the last one: "ba". In "&lt;lt;" the new "&" and the copied "lt;"
    // spell the marker again, but output is not searched, so it stays. With three line feeds the
    // match starts at the second, so the first is simply copied.
    const replace_case cases[] = {
        {"leftmost wins, no overlap", "aaa", "aa", "b", "ba"},
        {"adjacent occurrences", "aaaa", "aa", "X", "XX"},
        {"replacement not scanned again", "<P>", "<P>", "<P><P>", "<P><P>"},
        {"replacement forms the marker with what follows", "&lt;lt;", "&lt;", "&", "&lt;"},
        {"empty replacement deletes", "a<BR>b<BR>", "<BR>", "", "ab"},
        {"marker at the very end", "ab\xB9", "\xB9", "'", "ab'"},
        {"partial marker at the end stays", "ab<B", "<BR>", "", "ab<B"},
        {"absent marker copies", "abc", "<BR>", "x", "abc"},
        {"empty source", "", "<BR>", "x", ""},
        {"empty marker copies unchanged", "abc", "", "x", "abc"},
        {"lengthening", "\n\n x\n\n y", "\n\n ", "\n\n.       ", "\n\n.       x\n\n.       y"},
        {"three line feeds", "\n\n\n x", "\n\n ", "\n\n.       ", "\n\n\n.       x"},
        {"case-sensitive", "<br><BR>", "<BR>", "", "<br>"},
    };
    for (const replace_case &row : cases) {
        // Static because it is too large to put on the stack lightly. The junk fill in every round
        // keeps one row's result from standing in for the next.
        static char destination[edit_buffer_size];
        memset(destination, junk, sizeof destination);
        copy_replacing(row.source, destination, row.marker, row.replacement);
        EXPECT_TRUE(same_bytes(text_of(destination), row.expected)) << "row: " << row.name;
    }
}

// Builds the full replacement the slow way, for the cap cases below.
std::string replaced_in_full(const std::string &source, const std::string &marker,
                             const std::string &replacement)
{
    std::string out;
    for (size_t r = 0; r < source.size();) {
        // Near the end compare sees only the bytes that are left, so a partial marker is unequal
        // and gets copied. The marker must not be empty: it would match without advancing r, and
        // the loop would not end.
        if (source.compare(r, marker.size(), marker) == 0) {
            out += replacement;
            r += marker.size();
        } else {
            out += source[r++];
        }
    }
    return out;
}

struct cap_case {
    const char *name;
    std::string source;
    // Counted by hand for each row, so the length is checked independently of replaced_in_full.
    size_t expected_length;
};

TEST_P(replacing, cut_at_the_text_limit)
{
    // Each replacement lengthens the text by seven characters, three becoming ten; the row lengths
    // below follow from that.
    const std::string marker = "abc", replacement = "0123456789";
    // The six characters left out make room for two markers, so that row's source has exactly
    // 49,990.
    const std::string filler_6 = std::string(49990 - 6, 'x');
    const cap_case cases[] = {
        // 49,990 characters, two markers: the full result has 50,004 and the
        // second replacement is cut after its fifth character.
        {"49,990 characters, last replacement crosses", marker + filler_6 + marker, 49999},
        {"many markers, replacement crosses",
         [] {
             // Fits 16,663 markers, 49,989 characters, and one y fills up to 49,990. In the result
             // 4,999 whole replacements take 49,990 characters, and the next one is cut after its
             // ninth.
             std::string s;
             while (s.size() + 3 <= 49990)
                 s += "abc";
             return s + std::string(49990 - s.size(), 'y');
         }(),
         49999},
        {"copied span crosses", marker + std::string(49995, 'x'), 49999},
        {"result exactly at the limit", marker + std::string(49999 - 10, 'x'), 49999},
        {"one short of the limit", marker + std::string(49999 - 11, 'x'), 49998},
        {"49,999-character source, marker at its end", std::string(49999 - 3, 'x') + marker, 49999},
        {"no marker, 49,999 characters", std::string(49999, 'x'), 49999},
    };
    // The remaining rows move the crossing point. Ten characters and 49,995 x make 50,005, so six
    // x are lost; with 49,989 x the result fits exactly. A marker behind 49,996 x leaves room for
    // only "012".
    for (const cap_case &row : cases) {
        static char destination[edit_buffer_size];
        memset(destination, junk, sizeof destination);
        copy_replacing(row.source.c_str(), destination, marker.c_str(), replacement.c_str());
        std::string expected = replaced_in_full(row.source, marker, replacement);
        // The capped result is a plain prefix of the full one: a replacement that crosses the
        // limit is cut inside, not left out.
        if (expected.size() > (size_t)edit_text_limit)
            expected.resize(edit_text_limit);
        ASSERT_TRUE(memchr(destination, 0, sizeof destination)) << "row: " << row.name;
        EXPECT_EQ(strlen(destination), row.expected_length) << "row: " << row.name;
        EXPECT_TRUE(same_bytes(text_of(destination), expected)) << "row: " << row.name;
    }
}

TEST_P(replacing, cut_replacement_in_the_49990_case)
{
    // The end of the result shows the cut: the filler, then "01234".
    const std::string source = "abc" + std::string(49984, 'x') + "abc";
    ASSERT_EQ(source.size(), 49990u);
    static char destination[edit_buffer_size];
    copy_replacing(source.c_str(), destination, "abc", "0123456789");
    const std::string got = destination;
    ASSERT_EQ(got.size(), 49999u);
    EXPECT_TRUE(same_bytes(got.substr(0, 10), "0123456789"));
    // The first replacement and the filler take 10 + 49,984 characters, so the second starts at
    // 49,994. The last six characters are therefore one x and five digits.
    EXPECT_TRUE(same_bytes(got.substr(49999 - 6), "x01234"));
}

// One operation on the current text and what it must leave.
struct operation_case {
    const char *name;
    const char *text;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they reach
    // the text through the shared edit buffers.
    void (*run)();
    const char *expected;
    bool flips; // false: the buffers and edit_side must stay as they were
};

TEST_P(operations, results_and_flips)
{
    // The two cuts flip only when the marker is found, even at 0 where cut_before_marker leaves
    // equal text. delete_range and replace_all write the other buffer and flip even when nothing
    // is removed or replaced.
    const operation_case cases[] = {
        {"cut_before_marker, marker inside", "head<B>tail", [] { cut_before_marker("<B>"); },
         "<B>tail", true},
        {"cut_before_marker, marker at 0", "<B>tail", [] { cut_before_marker("<B>"); }, "<B>tail",
         true},
        {"cut_before_marker, first of two", "a<B>b<B>c", [] { cut_before_marker("<B>"); },
         "<B>b<B>c", true},
        {"cut_before_marker, absent", "head tail", [] { cut_before_marker("<B>"); }, "head tail",
         false},
        {"cut_before_marker, empty marker", "head tail", [] { cut_before_marker(""); }, "head tail",
         false},
        {"cut_from_marker, marker inside", "lyrics<HR>foot<HR>", [] { cut_from_marker("<HR>"); },
         "lyrics", true},
        {"cut_from_marker, marker at 0", "<HR>foot", [] { cut_from_marker("<HR>"); }, "", true},
        {"cut_from_marker, absent", "lyrics", [] { cut_from_marker("<HR>"); }, "lyrics", false},
        {"cut_from_marker, empty marker", "lyrics", [] { cut_from_marker(""); }, "lyrics", false},
        {"delete_range, last before first", "abc", [] { delete_range(2, 1); }, "abc", true},
        {"delete_range, middle", "abcde", [] { delete_range(1, 3); }, "ae", true},
        {"replace_all, absent marker", "abc", [] { replace_all("<BR>", ""); }, "abc", true},
        {"replace_all, empty text", "", [] { replace_all("<BR>", "x"); }, "", true},
        {"replace_all, empty marker", "abc", [] { replace_all("", "x"); }, "abc", true},
        {"replace_all, occurrences", "a<BR>b", [] { replace_all("<BR>", "\n"); }, "a\nb", true},
    };
    for (const operation_case &row : cases) {
        // Starting from both sides exposes an operation that reads or writes a fixed buffer
        // instead of following edit_side.
        for (int side = 0; side <= 1; ++side) {
            start_with(row.text, side);
            static char before[2][edit_buffer_size];
            // Taken after start_with and before the operation, and covering both buffers, so the
            // rows that must not flip can be compared byte for byte, junk included.
            memcpy(before, edit_buffers, sizeof before);
            row.run();
            const std::string label =
                std::string(row.name) + ", starting on side " + std::to_string(side);
            EXPECT_EQ(edit_side, row.flips ? 1 - side : side) << "row: " << label;
            EXPECT_TRUE(same_bytes(current_text(), row.expected)) << "row: " << label;
            if (row.flips) {
                // Compares addresses, not text: the result has to be in the buffer that was not
                // current before.
                EXPECT_EQ(current_text(), edit_buffers[1 - side]) << "row: " << label;
                EXPECT_TRUE(same_bytes(edit_buffers[side], row.text))
                    << "row: " << label << " (the source buffer must stay)";
            } else {
                EXPECT_EQ(memcmp(before, edit_buffers, sizeof before), 0)
                    << "row: " << label << " (no buffer may change)";
            }
        }
    }
}

TEST_P(operations, find_in_current_reads_the_current_side_only)
{
    start_with("xx<B>", 1);
    // Both buffers now hold the marker, at different offsets, so the result tells which one was
    // searched: 2 for side 1, 0 for side 0.
    strcpy(edit_buffers[0], "<B>");
    EXPECT_EQ(find_in_current("<B>"), 2);
    EXPECT_EQ(find_in_current(""), -1);
    EXPECT_EQ(edit_side, 1);
    edit_side = 0;
    EXPECT_EQ(find_in_current("<B>"), 0);
}

TEST_P(operations, two_writing_edits_return_to_the_starting_buffer)
{
    start_with("a<BR>b<P>", 0);
    // The first edit goes from buffer 0 to 1, the second back to 0 over the original text. The
    // second must therefore read the first one's output, or "<BR>" would reappear.
    replace_all("<BR>", "");
    replace_all("<P>", "");
    EXPECT_EQ(edit_side, 0);
    EXPECT_EQ(current_text(), edit_buffers[0]);
    EXPECT_TRUE(same_bytes(current_text(), "ab"));
}

TEST_P(operations, replace_all_cuts_at_the_limit_and_flips)
{
    // The full result would have 50,004 characters. Starting on side 1 makes the flip end on 0.
    start_with("abc" + std::string(49984, 'x') + "abc", 1);
    replace_all("abc", "0123456789");
    EXPECT_EQ(edit_side, 0);
    EXPECT_EQ(strlen(current_text()), 49999u);
}

TEST_P(replacing, one_byte_for_one_byte_at_every_length)
{
    // The byte substitution works 64 bytes at a time and ends on an
    // overlapping block or byte by byte: every length up to a few blocks, with
    // the marker at both ends and inside.
    static char destination[edit_buffer_size];
    // 200 is three blocks of 64 and 8 bytes more, so the loop meets each possible remainder after
    // a whole block, and also texts shorter than one block.
    for (size_t length = 0; length <= 200; ++length) {
        std::string source;
        // At length 10 the marker stands at 0, 3 and 9. The bytes between are letters that change
        // with the position, so a block stored at the wrong offset shows up.
        for (size_t i = 0; i < length; ++i)
            source += i == 0 || i + 1 == length || i % 7 == 3 ? '\xB9' : (char)('a' + i % 26);
        memset(destination, junk, sizeof destination);
        copy_replacing(source.c_str(), destination, "\xB9", "'");
        EXPECT_TRUE(same_bytes(text_of(destination), replaced_in_full(source, "\xB9", "'")))
            << "length " << length;
    }
}

TEST_P(replacing, markers_longer_than_a_word)
{
    // Markers of 9 to 16 bytes are compared as one vector and longer ones byte
    // by byte; over two letters they meet near-misses and matches all the time,
    // also where a match runs past a 64-byte block and near the cut.
    static char destination[edit_buffer_size];
    unsigned state = 12345;
    // Unsigned arithmetic wraps, so the fixed seed gives the same cases on every run. The shift
    // drops the low bits, which repeat after short periods in such a generator.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 300; ++i) {
        // Gives 5 to 24 bytes, which covers markers below, within and above the range compared as
        // one vector.
        const size_t marker_length = 5 + next() % 20;
        std::string marker;
        for (size_t j = 0; j < marker_length; ++j)
            marker += next() % 4 ? 'a' : 'b';
        // Every tenth source has 49,960 to 49,999 characters, so lengthening replacements can run
        // into the cap; the others stay below 600.
        const size_t length = i % 10 == 0 ? 49960 + next() % 40 : next() % 600;
        std::string source;
        // Two times in three this adds a prefix of the marker, from nothing up to the whole of it,
        // which produces both near-misses and real matches.
        while (source.size() < length)
            source += next() % 3 ? marker.substr(0, next() % (marker_length + 1)) : "b";
        // Trims the last piece to the exact length, which can leave an incomplete marker at the
        // very end.
        source.resize(length);
        // Has 0 to 23 letters, so deletion is covered too. The source holds no r, so replaced
        // places stand out in a failure.
        const std::string replacement(next() % 24, 'r');
        std::string expected = replaced_in_full(source, marker, replacement);
        if (expected.size() > (size_t)edit_text_limit)
            expected.resize(edit_text_limit);
        memset(destination, junk, sizeof destination);
        copy_replacing(source.c_str(), destination, marker.c_str(), replacement.c_str());
        EXPECT_TRUE(same_bytes(text_of(destination), expected))
            << "case " << i << ", marker " << show_bytes(marker);
    }
}

TEST(clear_edit_buffers, zeroes_both_and_keeps_the_side)
{
    for (int side = 0; side <= 1; ++side) {
        memset(edit_buffers, junk, sizeof edit_buffers);
        edit_side = side;
        clear_edit_buffers();
        EXPECT_EQ(edit_side, side) << "side " << side;
        // As large as both buffers together, so the comparison covers every byte and not just the
        // text up to the first zero.
        std::vector<char> zeros(sizeof edit_buffers, 0);
        EXPECT_EQ(memcmp(edit_buffers, zeros.data(), zeros.size()), 0) << "side " << side;
    }
}

#if defined(__i386__)
// Calls run(argument) with the stack pointer offset bytes below a 16-byte
// boundary before the call, as a 32-bit host that keeps the stack only 4-byte
// aligned may: a vector path that assumed 16 bytes would fault on some offset.
void call_at_stack_offset(void (*run)(void *), void *argument, unsigned offset)
{
    // esi keeps the old stack pointer because the called function has to preserve it. The further
    // 16 bytes hold the argument without changing the alignment: offset 4 leaves esp at 12 modulo
    // 16 at the call. ecx, ebx and edi are in-out operands, so the compiler does not count on
    // their old values.
    __asm__ __volatile__("movl %%esp, %%esi\n\t"
                         "andl $-16, %%esp\n\t"
                         "subl %%ecx, %%esp\n\t"
                         "subl $16, %%esp\n\t"
                         "movl %%edi, (%%esp)\n\t"
                         "call *%%ebx\n\t"
                         "movl %%esi, %%esp"
                         : "+c"(offset), "+b"(run), "+D"(argument)
                         :
                         : "eax", "edx", "esi", "memory", "cc");
}

// What the search, the replacement and the substitution give on one text,
// long enough for the blocks; only fixed buffers, as the stack is odd here.
struct block_results {
    // The test's text is 35 lines of 26 bytes and an 11-byte tail, 921 in all, so it fits with its
    // terminator.
    char source[1024];
    int found;
    char replaced[edit_buffer_size];
    char substituted[edit_buffer_size];
};

// Takes a void pointer so that it can be called through call_at_stack_offset, which passes a
// single argument.
void run_block_edits(void *results)
{
    block_results *const r = (block_results *)results;
    r->found = find_marker(r->source, "&lt;");
    copy_replacing(r->source, r->replaced, "</B></I><P>", "\n@"); // compared as one vector
    copy_replacing(r->source, r->substituted, "\xB9", "'");
}

TEST(block_paths, sse2_path_on_a_stack_of_any_4_byte_alignment)
{
    if (!select_block_path(block_path_sse2))
        GTEST_SKIP() << "no SSE2 on this processor";
    static block_results expected, seen;
    std::string source;
    while (source.size() < 900)
        source += "There\xB9s a line</B></I><P>\n";
    source += "&lt;end&gt;";
    memcpy(expected.source, source.c_str(), source.size() + 1);
    // The reference run uses the ordinary stack; the runs below must give the same results at
    // every offset.
    run_block_edits(&expected);
    for (unsigned offset = 0; offset < 16; offset += 4) {
        memset(&seen, junk, sizeof seen);
        // The memset also wiped the source, so it is copied in again for each offset.
        memcpy(seen.source, source.c_str(), source.size() + 1);
        call_at_stack_offset(run_block_edits, &seen, offset);
        EXPECT_EQ(seen.found, expected.found) << "offset " << offset;
        EXPECT_STREQ(seen.replaced, expected.replaced) << "offset " << offset;
        EXPECT_STREQ(seen.substituted, expected.substituted) << "offset " << offset;
    }
    // Checks the reference itself, since all runs could agree on a wrong answer. "&lt;" begins the
    // 11-byte tail, so it is found at 921 - 11 = 910.
    EXPECT_EQ(expected.found, (int)source.size() - 11);
    // No fixture resets the path for a plain TEST, so it is done here.
    select_block_path(block_path_unset);
}
#endif

} // namespace
