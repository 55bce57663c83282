// Turns a parsed request into the reply: routes the two query paths to the
// catalogue and the page renderer, and frames the reply for the request's
// HTTP version. No sockets here, so the routing is tested on plain values.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/request.h"

#include <string>

namespace lyricsd {

struct reply {
    int status = 200;
    std::string body; // page bytes, Windows-1252
};

// The reply to a request that arrived whole: 200 with the results page for
// /query/normal, 200 with the song page for /query/get with a known key, 404
// for an unknown or empty key and for any other path, 405 for a method other
// than GET, 400 for a bad target or a bad "%" escape. Throws
// std::runtime_error when the catalogue fails.
reply respond(const request_line &request, catalogue &songs);

// The bytes to send for a reply. HTTP/0.9: the body alone. HTTP/1.x: a status
// line in the request's version, Content-Type, Content-Length and
// "Connection: close" (405 adds "Allow: GET"), a blank line, then the body.
std::string frame_reply(http_version version, const reply &r);

// A reply for a status other than 200, with the short error page as its body.
reply error_reply(int status);

} // namespace lyricsd
