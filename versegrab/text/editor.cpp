// The two-buffer text editor: owns edit_buffers and edit_side. Every edit is
// one pass over the current text into the other buffer. Lengths are taken once
// per edit (or handed on by the caller); the search for a marker and the bulk
// of a replacement run in the block loops of block_scan.h (one file per path,
// chosen by the build), and the exact loops here finish each edit and make the
// cut at the limit. A one-byte marker with a one-byte replacement needs no
// search at all: each byte is substituted where it stands.
#include "text/editor.h"

#include "text/block_scan.h"

#include <string.h>

char edit_buffers[2][edit_buffer_size]; // the two texts; zero at load
int edit_side;                          // 0: the first buffer is current, 1: the second

namespace {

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

// The leftmost position p >= start at which marker (length marker_length >= 1)
// lies wholly inside text (length text_length), or -1.
long find_from(const char *text, size_t text_length, size_t start, const char *marker,
               size_t marker_length)
{
    if (marker_length > text_length)
        return -1;
    const size_t last_start = text_length - marker_length; // last position that fits
    return block_find(text, start, last_start, marker, marker_length);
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
        block_substitute(source, written, destination, marker[0], replacement[0]);
        destination[written] = 0;
        return written;
    }
    block_replace(source, source_length, destination, marker, marker_length, replacement,
                  replacement_length, &read, &written);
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
