// Composition of the two HTTP requests of a lookup, each in its direct form
// (HTTP/0.9 simple request) or its proxy form (HTTP/1.0, optional Basic
// credentials, ended by three CR LF pairs). Every request byte is written here.
#pragma once

#include "entry/host_settings.h"

#include <stddef.h>

constexpr size_t request_text_size = 4096;    // a request and its terminator
constexpr size_t credentials_text_size = 260; // "user:password"
// User and password together, at most, as the lookup allows them before it
// connects: with the colon 171 bytes, 228 Base64 characters, and a
// credentials line of 257 characters with its CR LF.
constexpr size_t credentials_limit = 170;

// The module's lyrics server, built in (CMake setting VERSEGRAB_SERVER_HOST).
extern const char default_server_host[];

// Writes the search request for artist, album and song into request_text
// (request_text_size bytes). In the three texts a space becomes "+", and
// control bytes and "%", "&", "+", "#" are percent-encoded; the Base64
// credentials are encoded straight into the request. Returns 0, or -1 when
// the request would not fit (request_text then holds an empty text).
int compose_search_request(char *request_text, const char *artist, const char *album,
                           const char *song, const proxy_settings *proxy);
// Writes the fetch request for song_key; only its control bytes are encoded.
// Results as for compose_search_request.
int compose_fetch_request(char *request_text, const char *song_key, const proxy_settings *proxy);
