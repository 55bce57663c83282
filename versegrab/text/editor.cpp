// The two-buffer text editor: owns edit_buffers and edit_side. Every edit is
// one pass over the current text into the other buffer; lengths are taken once
// per edit and the spans between matches are copied whole, so a 49,999-byte
// text costs a few scans rather than a marker test with a length at every byte.
#include "editor.h"

#include <string.h>

char edit_buffers[2][edit_buffer_size]; // the two texts; zero at load
int edit_side;                          // 0: the first buffer is current, 1: the second

namespace {

// The leftmost position p >= start at which marker (length marker_length >= 1)
// lies wholly inside text (length text_length), or -1. Candidates come from
// memchr on the marker's first byte; the last byte is tested before the rest
// so that most false candidates cost one comparison.
long find_from(const char *text, size_t text_length, size_t start, const char *marker,
               size_t marker_length)
{
    if (marker_length > text_length)
        return -1;
    const size_t last_start = text_length - marker_length; // last position that fits
    const unsigned char first = (unsigned char)marker[0];
    const char final_byte = marker[marker_length - 1];
    const char *const base = text;
    size_t position = start;
    while (position <= last_start) {
        const char *candidate =
            (const char *)memchr(base + position, first, last_start - position + 1);
        if (!candidate)
            return -1;
        position = (size_t)(candidate - base);
        if (candidate[marker_length - 1] == final_byte &&
            (marker_length <= 2 || memcmp(candidate + 1, marker + 1, marker_length - 2) == 0))
            return (long)position;
        ++position;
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

char *other_text() { return edit_buffers[edit_side ? 0 : 1]; }

void flip_edit_side() { edit_side = edit_side ? 0 : 1; }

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
    const long long length = (long long)strlen(source);
    long long head_end = length; // positions [0, head_end) are kept
    long long tail_start = length; // and [tail_start, length)
    if (first <= last) {
        head_end = first < 0 ? 0 : (first > length ? length : first);
        const long long after = (long long)last + 1;
        tail_start = after < 0 ? 0 : (after > length ? length : after);
    }
    memcpy(destination, source, (size_t)head_end);
    memcpy(destination + head_end, source + tail_start, (size_t)(length - tail_start));
    destination[head_end + (length - tail_start)] = 0;
}

void copy_replacing(const char *source, char *destination, const char *marker,
                    const char *replacement)
{
    const size_t source_length = strlen(source);
    const size_t marker_length = strlen(marker);
    const size_t replacement_length = strlen(replacement);
    size_t written = 0;
    if (marker_length == 0) {
        // An empty marker matches nowhere: the text is copied as it is.
        append_capped(destination, &written, source, source_length);
        destination[written] = 0;
        return;
    }
    size_t read = 0;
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
}

int find_in_current(const char *marker) { return find_marker(current_text(), marker); }

void delete_range(int first, int last)
{
    copy_without_range(current_text(), other_text(), first, last);
    flip_edit_side();
}

void cut_before_marker(const char *marker)
{
    const int position = find_in_current(marker);
    if (position == -1)
        return;
    delete_range(0, position - 1);
}

void cut_from_marker(const char *marker)
{
    const int position = find_in_current(marker);
    if (position == -1)
        return;
    // The buffer size lies beyond the last position of any text.
    delete_range(position, edit_buffer_size);
}

void replace_all(const char *marker, const char *replacement)
{
    copy_replacing(current_text(), other_text(), marker, replacement);
    flip_edit_side();
}

void clear_edit_buffers() { memset(edit_buffers, 0, sizeof edit_buffers); }

char *current_text() { return edit_buffers[edit_side ? 1 : 0]; }
