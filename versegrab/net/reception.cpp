// Reply reception. Owns receive_buffer: both replies pass through it, the
// search reply as a whole, the page in blocks of 4096 bytes.
#include "net/reception.h"

#include "net/socket_errors.h"
#include "net/socket_library.h"
#include "platform/file_system.h"
#include "text/conversion.h"
#include "text/lyrics_name.h"

#include <string.h>

char receive_buffer[receive_block_size];

namespace {

constexpr size_t end_marker_length = sizeof page_end_marker - 1;

// The marker is followed byte by byte with one count of bytes matched; that
// count may restart at the mismatching byte only because the marker's first
// byte occurs nowhere else in it.
constexpr bool first_byte_unique(const char *marker)
{
    for (size_t i = 1; marker[i]; i++)
        if (marker[i] == marker[0])
            return false;
    return true;
}
static_assert(first_byte_unique(page_end_marker),
              "the end marker's search needs a unique first byte");

// One page download: its temporary file, whether all of it reached the file,
// and how far the end marker has been seen.
struct download {
    output_file file;
    char temporary_path[lyrics_path_size];
    bool write_failed; // from then on nothing more is written, but the reply is read on
    size_t marker_matched;
    bool marker_seen;
};

void note_byte(download *page, char byte)
{
    if (byte == page_end_marker[page->marker_matched])
        page->marker_matched++;
    else
        page->marker_matched = byte == page_end_marker[0] ? 1 : 0;
    if (page->marker_matched == end_marker_length) {
        page->marker_seen = true;
        page->marker_matched = 0;
    }
}

void write_block(download *page, int length)
{
    if (length > 0 && !page->write_failed &&
        write_file_bytes(&page->file, receive_buffer, (size_t)length) != 0)
        page->write_failed = true;
}

// Moves the closed temporary file into place when the page deserves it, and
// says what became of it.
page_outcome place_page(const download *page, const char *lyrics_path, int result)
{
    if (page->write_failed)
        return page_not_written;
    if (result < 0)
        return page_failed;
    // An early end, an error page: an older lyrics file is worth more.
    if (!page->marker_seen && file_exists(lyrics_path))
        return page_cut_short;
    return replace_file(page->temporary_path, lyrics_path) == 0 ? page_stored : page_not_written;
}

// Closes the file and puts the page in place, or removes it and leaves the
// lyrics file as it was. result is the reception's own (1, 0 or -1).
page_reception finish_download(download *page, const char *lyrics_path, int result)
{
    if (close_file(&page->file) != 0)
        page->write_failed = true;
    page_outcome outcome = place_page(page, lyrics_path, result);
    if (outcome == page_stored)
        return {result, outcome};
    remove_file(page->temporary_path);
    return {outcome == page_cut_short ? result : -1, outcome};
}

} // namespace

int receive_reply_to_buffer()
{
    int stored = 0;
    for (;;) {
        char received = 0;
        int code = gensock_getchar_entry(connection_handle, 0, &received);
        if (code != 0) {
            receive_buffer[stored] = 0;
            if (code == gensock_end_of_data)
                return 1;
            report_socket_error("gensock_getchar", code);
            return -1;
        }
        // Past 4095 characters the reply is read on and dropped, so the
        // server sees a client that read it all and the connection ends cleanly.
        if (stored < receive_block_size - 1)
            receive_buffer[stored++] = received;
    }
}

page_reception receive_reply_to_file(const char *lyrics_path)
{
    download page = {};
    if (create_temporary_beside(lyrics_path, file_binary, page.temporary_path,
                                sizeof page.temporary_path, &page.file) != 0)
        return {-1, page_not_written};

    char received = ' ';
    int pending = 0;
    while (received != 0) {
        int code = gensock_getchar_entry(connection_handle, 0, &received);
        if (code != 0) {
            write_block(&page, pending);
            if (code == gensock_end_of_data)
                return finish_download(&page, lyrics_path, 0);
            page_reception failed = finish_download(&page, lyrics_path, -1);
            report_socket_error("gensock_getchar", code);
            return failed;
        }
        receive_buffer[pending++] = received;
        note_byte(&page, received);
        if (pending == receive_block_size) {
            write_block(&page, receive_block_size);
            pending = 0;
        }
    }
    write_block(&page, pending);
    return finish_download(&page, lyrics_path, 1);
}
