// The two-buffer text editor: every edit reads the current buffer, writes its
// result into the other one and flips edit_side, so no edit works in place and
// nothing is allocated. The page conversion is built from these operations.
#pragma once

#include <stddef.h>

constexpr int edit_buffer_size = 50000; // a text and its terminating zero
constexpr int edit_text_limit = 49999;  // the longest text a buffer holds

// The two buffers and the flag naming the current one (0: first, 1: second).
// Zero at load; they keep their state between conversions.
extern char edit_buffers[2][edit_buffer_size];
extern int edit_side;

// 1 when marker stands wholly inside text at position, else 0. An empty
// marker, or a negative position, matches nowhere.
int marker_matches_at(const char *text, const char *marker, int position);
// First position of marker in text, or -1 (also for an empty marker).
int find_marker(const char *text, const char *marker);
// Source and destination below are two different buffers.
// destination = source without the positions first..last (inclusive, any
// signed values; only positions inside the text count); last < first copies
// the text unchanged. Never longer than the source.
void copy_without_range(const char *source, char *destination, int first, int last);
// destination = source with every occurrence of marker replaced, leftmost
// first and never overlapping; the replacement is not scanned again. The result
// is the first edit_text_limit characters of the full one (destination needs
// edit_buffer_size bytes). An empty marker copies the text unchanged.
void copy_replacing(const char *source, char *destination, const char *marker,
                    const char *replacement);

// Operations on the current text. Each one that writes a result writes it
// into the other buffer and flips edit_side; an empty marker is found nowhere.
// Position of marker in the current text, or -1; nothing changes.
int find_in_current(const char *marker);
// The current text without first..last goes to the other buffer; always flips.
void delete_range(int first, int last);
// Drops what stands before the first occurrence of marker (which stays);
// an absent marker changes neither the buffers nor edit_side.
void cut_before_marker(const char *marker);
// Drops the first occurrence of marker and all behind it; an absent marker
// changes neither the buffers nor edit_side.
void cut_from_marker(const char *marker);
// copy_replacing into the other buffer; always flips, also when nothing matched.
void replace_all(const char *marker, const char *replacement);
// The three edits for a caller that knows the current text's length (what
// strlen(current_text()) gives): the same results and flips, and each returns
// the length of the text it leaves current, so a chain of edits measures the
// text once.
size_t cut_before_marker_of_length(const char *marker, size_t length);
size_t cut_from_marker_of_length(const char *marker, size_t length);
size_t replace_all_of_length(const char *marker, const char *replacement, size_t length);
// Zeroes both buffers; edit_side keeps its value.
void clear_edit_buffers();

// The current text, as edit_side names it.
char *current_text();
