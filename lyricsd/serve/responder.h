// Turns a parsed request into the reply: routes the two query paths to the
// catalogue and the page renderer, and frames the reply for the request's
// HTTP version. No sockets here, so the routing is tested on plain values.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/request.h"

#include <string>

namespace lyricsd {

// What a reply's body is, which decides its headers.
enum class reply_kind {
    page,     // the module's pages and errors: HTML in Windows-1252
    json,     // the API's replies: UTF-8 JSON, open to every origin
    preflight // the API's answer to a browser's OPTIONS: no body
};

struct reply {
    int status = 200;
    std::string body; // page bytes (Windows-1252) or JSON (UTF-8)
    reply_kind kind = reply_kind::page;
    bool head = false; // HEAD: the headers of the GET reply without its body
    bool keep = true;  // false for a passing failure: no cache may keep it
};

// The reply to a request that arrived whole: an /api/ path goes to the API
// (respond_api); else 200 with the results page for /query/normal, 200 with
// the song page for /query/get with a known key, 404 for an unknown or empty
// key and for any other path, 405 for a method other than GET, 400 for a bad
// target or a bad "%" escape. Throws std::runtime_error when the catalogue
// fails on a page.
reply respond(const request_line &request, catalogue &songs);

// The bytes to send for a reply. HTTP/0.9: the body alone. HTTP/1.x: a status
// line in the request's version, then for a page Content-Type, Content-Length
// and "Connection: close" (405 adds "Allow: GET"); for JSON the same with
// "application/json" and Access-Control-Allow-Origin (405 adds "Allow: GET,
// HEAD, OPTIONS"); for a preflight the CORS headers and "Connection: close";
// a blank line, then the body (none for HEAD).
std::string frame_reply(http_version version, const reply &r);

// A reply for a status other than 200, with the short error page as its body.
reply error_reply(int status);

} // namespace lyricsd
