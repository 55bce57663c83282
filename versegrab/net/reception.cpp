// Reply reception. Owns receive_buffer: both replies pass through it, the
// search reply as a whole, the page in blocks of 4096 bytes.
#include "net/reception.h"

#include "net/socket_errors.h"
#include "net/socket_library.h"
#include "platform/file_system.h"
#include "text/lyrics_name.h"

#include <stdio.h>
#include <string.h>

char receive_buffer[receive_block_size];

namespace {

const char partial_suffix[] = ".part";

// The page goes to a temporary file beside the lyrics file; when the two
// names do not both fit a path, straight into the lyrics file.
struct download_target {
    const char *lyrics_path;
    char partial_path[lyrics_path_size];
    bool direct;
    FILE *file;
};

bool open_download(download_target *target)
{
    size_t length = strlen(target->lyrics_path);
    target->direct = length + sizeof partial_suffix > sizeof target->partial_path;
    if (!target->direct) {
        memcpy(target->partial_path, target->lyrics_path, length);
        memcpy(target->partial_path + length, partial_suffix, sizeof partial_suffix);
    }
    target->file = fopen(target->direct ? target->lyrics_path : target->partial_path, "wb");
    return target->file != nullptr;
}

// Closes the file and puts the page in place. Returns result, or -1 when a
// complete page could not be moved over the lyrics file.
page_reception finish_download(download_target *target, int result)
{
    fclose(target->file);
    if (target->direct)
        return {result, true};
    if (result >= 0 && replace_file(target->partial_path, target->lyrics_path) == 0)
        return {result, true};
    remove(target->partial_path);
    return {-1, false};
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
    download_target target = {};
    target.lyrics_path = lyrics_path;
    if (!open_download(&target))
        return {-1, false};

    char received = ' ';
    int pending = 0;
    while (received != 0) {
        int code = gensock_getchar_entry(connection_handle, 0, &received);
        if (code != 0) {
            if (pending > 0)
                fwrite(receive_buffer, 1, pending, target.file);
            if (code == gensock_end_of_data)
                return finish_download(&target, 0);
            page_reception failed = finish_download(&target, -1);
            report_socket_error("gensock_getchar", code);
            return failed;
        }
        receive_buffer[pending++] = received;
        if (pending == receive_block_size) {
            fwrite(receive_buffer, 1, receive_block_size, target.file);
            pending = 0;
        }
    }
    if (pending > 0)
        fwrite(receive_buffer, 1, pending, target.file);
    return finish_download(&target, 1);
}
