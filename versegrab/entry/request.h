// Composition of the two HTTP requests of a lookup, each in its direct form
// (HTTP/0.9 simple request) or its proxy form (HTTP/1.0, optional Basic
// credentials, ended by three CR LF pairs).
#pragma once

#include "host_settings.h"

#include <stddef.h>

constexpr size_t request_text_size = 4096;    // a request and its terminator
constexpr size_t credentials_text_size = 260; // "user:password"
constexpr size_t base64_text_size = 260;      // the lookup lends status_text for it
constexpr size_t auth_line_size = 260;        // "Proxy-Authorization: Basic ...\r\n"
constexpr size_t credentials_limit = 170;     // user and password together: what auth_line holds

// The module's lyrics server, built in (CMake setting VERSEGRAB_SERVER_HOST).
extern const char default_server_host[];

// Writes the search request for artist, album and song into request_text
// (request_text_size bytes); base64_text is scratch of base64_text_size
// bytes. In the three texts a space becomes "+", and control bytes and
// "%", "&", "+", "#" are percent-encoded. Returns 0, or -1 when the request
// would not fit (request_text then holds an empty text).
int compose_search_request(char *request_text, char *base64_text, const char *artist,
                           const char *album, const char *song, const proxy_settings *proxy);
// Writes the fetch request for song_key; only its control bytes are encoded.
int compose_fetch_request(char *request_text, char *base64_text, const char *song_key,
                          const proxy_settings *proxy);
