// The lookup sequence: the progress texts, the choice of target and port, the
// two connections and what is done at every outcome. Every buffer of a call
// lives on its stack; nothing is allocated.
#include "entry/lookup.h"

#include "entry/host_settings.h"
#include "entry/http/request.h"
#include "net/reception.h"
#include "net/socket_library.h"
#include "text/conversion.h"
#include "text/lyrics_name.h"

#include "versegrab.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t port_text_size = 10; // 9 digits or sign and 8 digits
constexpr size_t song_key_size = 20;  // 19 characters and the terminator
constexpr size_t status_text_size = 260;
constexpr size_t song_limit = 243; // "Song not found: " and the song fit status_text
const char song_key_marker[] = "/query/get?s=";
// The public header tells hosts how far into the password the module reads:
// the length check below looks at no more than this many bytes.
static_assert(credentials_limit + 1 == versegrab_proxy_password_size,
              "the header's password read size follows the credentials limit");

void show_status(HWND dialog, const char *text)
{
    SetDlgItemTextA(dialog, VERSEGRAB_STATUS_CONTROL_ID, text);
}

void show_status_with(HWND dialog, char *status_text, const char *format, const char *value)
{
    snprintf(status_text, status_text_size, format, value);
    show_status(dialog, status_text);
}

// The checks that end a lookup before it connects, rather than cutting a text
// that would go into a request, a status text or a file name. Returns the
// status text that names the cause, or null when the lookup may go on.
const char *refusal_before_connecting(const proxy_settings *proxy, int32_t port, const char *folder,
                                      const char *artist, const char *album, const char *song,
                                      char *port_text, char *request_text)
{
    if (strlen(song) > song_limit)
        return VERSEGRAB_REFUSED_SONG;
    if (bounded_length(proxy->host, versegrab_proxy_host_size) == versegrab_proxy_host_size)
        return VERSEGRAB_REFUSED_PROXY_HOST;
    int port_length = snprintf(port_text, port_text_size, "%ld", (long)(port ? port : 80));
    if (port_length < 0 || (size_t)port_length >= port_text_size)
        return VERSEGRAB_REFUSED_PORT;
    if (proxy->host[0] && proxy->user[0]) {
        size_t user = bounded_length(proxy->user, versegrab_proxy_user_size);
        size_t password = bounded_length(proxy->password, credentials_limit + 1);
        if (user == versegrab_proxy_user_size || user + password > credentials_limit)
            return VERSEGRAB_REFUSED_CREDENTIALS;
    }
    if (compose_search_request(request_text, artist, album, song, proxy) != 0)
        return VERSEGRAB_REFUSED_REQUEST;
    if (sanitized_lyrics_path_length(folder, artist, album, song) >= (size_t)lyrics_path_size)
        return VERSEGRAB_REFUSED_PATH;
    return nullptr;
}

// Copies the key that follows the marker up to the next double quote.
// Returns null, or the status text for a key that is too long or unended.
const char *take_song_key(const char *after_marker, char *song_key)
{
    for (size_t i = 0;; i++) {
        if (after_marker[i] == '"')
            return nullptr;
        if (after_marker[i] == 0)
            return VERSEGRAB_STATUS_KEY_UNENDED;
        if (i + 1 >= song_key_size)
            return VERSEGRAB_STATUS_KEY_TOO_LONG;
        song_key[i] = after_marker[i];
    }
}

// "Lyrics file not written: " and as much of the path as fits status_text.
void show_not_written(HWND dialog, char *status_text, const char *lyrics_path)
{
    const char lead[] = VERSEGRAB_STATUS_NOT_WRITTEN;
    const size_t lead_length = sizeof lead - 1;
    size_t path_length = bounded_length(lyrics_path, status_text_size - 1 - lead_length);
    memcpy(status_text, lead, lead_length);
    memcpy(status_text + lead_length, lyrics_path, path_length);
    status_text[lead_length + path_length] = 0;
    show_status(dialog, status_text);
}

// The last status of a page that did not become a lyrics file, where the
// host would otherwise see "Reading: " and the song, as after a success. A
// failed download has shown its message box; the status stays.
void show_page_outcome(HWND dialog, char *status_text, page_outcome outcome, const char *song,
                       const char *lyrics_path)
{
    if (outcome == page_cut_short)
        show_status_with(dialog, status_text, VERSEGRAB_STATUS_CUT_SHORT "%s", song);
    else if (outcome == page_not_written)
        show_not_written(dialog, status_text, lyrics_path);
}

} // namespace

int run_lookup(const unsigned char *settings, const char *folder, char *artist, char *album,
               char *song, HWND dialog)
{
    char port_text[port_text_size] = {};
    char song_key[song_key_size] = {};
    char status_text[status_text_size];
    char lyrics_path[lyrics_path_size];
    char request_text[request_text_size];

    const proxy_settings proxy = read_proxy_settings(settings);
    const char *refusal = refusal_before_connecting(&proxy, read_target_port(settings), folder,
                                                    artist, album, song, port_text, request_text);
    if (refusal) {
        show_status(dialog, refusal);
        return 0;
    }

    show_status_with(dialog, status_text, VERSEGRAB_STATUS_CONNECTING "%s", default_server_host);
    const char *target = proxy.host[0] ? proxy.host : default_server_host;
    if (connect_server(target, port_text) != 0)
        return -1;
    show_status_with(dialog, status_text, VERSEGRAB_STATUS_QUERYING "%s", song);
    // Not looked at: a failed send has shown its message, and the reply that
    // follows (none, or the server's answer to a partial request) decides.
    send_data(connection_handle, request_text, (unsigned long)strlen(request_text));
    // Not looked at: a failed reception has shown its message and left the
    // text received so far, which is searched like a whole reply.
    receive_reply_to_buffer();

    const char *marker = strstr(receive_buffer, song_key_marker);
    if (!marker) {
        // Not looked at: a failed close has shown its message; the lookup ends here anyway.
        close_server();
        if (strstr(receive_buffer, "No songs found"))
            show_status_with(dialog, status_text, VERSEGRAB_STATUS_NOT_FOUND "%s", song);
        else
            show_status(dialog, VERSEGRAB_STATUS_UNSUITABLE_OUTPUT);
        return 0;
    }
    // The key is taken now: the page download reuses receive_buffer.
    const char *bad_key = take_song_key(marker + strlen(song_key_marker), song_key);
    // Not looked at: a failed close has shown its message, and the second
    // connection is opened all the same.
    close_server();
    if (bad_key) {
        show_status(dialog, bad_key);
        return 0;
    }
    show_status_with(dialog, status_text, VERSEGRAB_STATUS_READING "%s", song);
    if (connect_server(target, port_text) != 0)
        return -1;
    // Not looked at: besides the host name the fetch request takes at most
    // 354 bytes (a key of 19 escaped bytes, credentials at their limit), so
    // it fits request_text as the longer search request did.
    compose_fetch_request(request_text, song_key, &proxy);
    // Not looked at: as for the search, the reply decides.
    send_data(connection_handle, request_text, (unsigned long)strlen(request_text));

    // The page is on its way: from here on the host's names lose the
    // characters a file name may not hold, and they name the lyrics file.
    sanitize_name(artist);
    sanitize_name(album);
    sanitize_name(song);
    page_reception page = {-1, page_not_written};
    // The path's length was checked before connecting; were it too long,
    // nothing would be read, as when the file cannot be made.
    if (compose_lyrics_path(lyrics_path, folder, artist, album, song) == 0)
        page = receive_reply_to_file(lyrics_path);
    // Not looked at: a failed close has shown its message; the page is stored either way.
    close_server();
    show_page_outcome(dialog, status_text, page.outcome, song, lyrics_path);
    // Converted only when the page now lies under the path: a download that
    // kept an older file leaves nothing new. The conversion's result is not
    // looked at: a file it cannot replace keeps the stored page, and the
    // lookup's result does not depend on it.
    if (page.outcome == page_stored)
        convert_page_file(lyrics_path);
    return 0;
}
