// Request composition: the request line with its escaped texts, then the
// tail that the proxy form needs. All appends are bounded, the Base64
// credentials too; a file of its own so the request bytes are found by name.
#include "entry/http/request.h"

#include "entry/http/base64.h"
#include "generated/server_host.h"
#include "text/bounded_text.h"

#include <stdio.h>
#include <string.h>

const char default_server_host[] = VERSEGRAB_SERVER_HOST;

namespace {

bool is_control(unsigned char byte)
{
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// Bytes that would change what a query value means to a server: a "%" starts
// an escape, "&" a new parameter, "+" reads as a space, "#" ends the query.
bool changes_query(unsigned char byte)
{
    return strchr("%&+#", byte) && byte != 0;
}

void append_percent_encoded(bounded_text *text, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    const char escape[3] = {'%', hex[byte >> 4], hex[byte & 15]};
    bounded_append_bytes(text, escape, sizeof escape);
}

void append_query_value(bounded_text *text, const char *value)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(value); *c; c++) {
        if (*c == ' ')
            bounded_append_bytes(text, "+", 1);
        else if (is_control(*c) || changes_query(*c))
            append_percent_encoded(text, *c);
        else
            bounded_append_bytes(text, reinterpret_cast<const char *>(c), 1);
    }
}

void append_song_key(bounded_text *text, const char *key)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(key); *c; c++) {
        if (is_control(*c))
            append_percent_encoded(text, *c);
        else
            bounded_append_bytes(text, reinterpret_cast<const char *>(c), 1);
    }
}

// Appends "Proxy-Authorization: Basic ", the Base64 text of "user:password"
// written in place, and CR LF.
void append_credentials_line(bounded_text *text, const proxy_settings *proxy)
{
    char credentials_text[credentials_text_size];
    int length =
        snprintf(credentials_text, sizeof credentials_text, "%s:%s", proxy->user, proxy->password);
    if (length < 0 || (size_t)length >= sizeof credentials_text) {
        text->overflow = true;
        return;
    }
    bounded_append(text, "Proxy-Authorization: Basic ");
    char *encoded = bounded_reserve(text, base64_length((size_t)length));
    if (encoded)
        base64_encode(encoded, (size_t)length, credentials_text);
    bounded_append(text, "\r\n");
}

// Appends the end of the request: CR LF for the direct form; for the proxy
// form the version, the credentials line when a user is set, and three CR LF.
void append_request_tail(bounded_text *text, const proxy_settings *proxy)
{
    if (!proxy->host[0]) {
        bounded_append(text, "\r\n");
        return;
    }
    bounded_append(text, " HTTP/1.0\r\n");
    if (proxy->user[0])
        append_credentials_line(text, proxy);
    bounded_append(text, "\r\n\r\n");
}

int finish_request(bounded_text *text)
{
    if (!text->overflow)
        return 0;
    text->buffer[0] = 0;
    return -1;
}

} // namespace

int compose_search_request(char *request_text, const char *artist, const char *album,
                           const char *song, const proxy_settings *proxy)
{
    bounded_text text = bounded_text_start(request_text, request_text_size);
    bounded_append(&text, "GET http://");
    bounded_append(&text, default_server_host);
    bounded_append(&text, "/query/normal?exact=on&artist=");
    append_query_value(&text, artist);
    bounded_append(&text, "&album=");
    append_query_value(&text, album);
    bounded_append(&text, "&song=");
    append_query_value(&text, song);
    append_request_tail(&text, proxy);
    return finish_request(&text);
}

int compose_fetch_request(char *request_text, const char *song_key, const proxy_settings *proxy)
{
    bounded_text text = bounded_text_start(request_text, request_text_size);
    bounded_append(&text, "GET http://");
    bounded_append(&text, default_server_host);
    // The direct form has two slashes before "query"; servers expect it so.
    bounded_append(&text, proxy->host[0] ? "/query/get?s=" : "//query/get?s=");
    append_song_key(&text, song_key);
    append_request_tail(&text, proxy);
    return finish_request(&text);
}
