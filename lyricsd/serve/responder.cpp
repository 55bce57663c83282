// Turns a parsed request into the reply: routes the two query paths to the
// catalogue and the page renderer, and frames the reply for the request's
// HTTP version. No sockets here, so the routing is tested on plain values.
#include "serve/responder.h"

#include "catalogue/matching.h"
#include "serve/api.h"
#include "serve/pages.h"
#include "serve/query.h"

#include "windows1252.h"

namespace lyricsd {

namespace {

// A query value as UTF-8. The five bytes Windows-1252 leaves undefined
// become U+FFFD, so they can never match a catalogue text.
std::string query_text(const query_pairs &pairs, std::string_view name)
{
    return codec::windows1252_to_utf8(query_value(pairs, name), codec::undefined_as_replacement);
}

reply search(const query_pairs &pairs, catalogue &songs)
{
    search_query query;
    query.artist = query_text(pairs, "artist");
    query.album = query_text(pairs, "album");
    query.song = query_text(pairs, "song");
    query.exact = query_value(pairs, "exact") == "on";
    return {200, render_results_page(songs.search(query))};
}

reply fetch(const query_pairs &pairs, catalogue &songs)
{
    std::optional<song> found = songs.find(query_value(pairs, "s"));
    if (!found)
        return error_reply(404);
    return {200, render_song_page(*found)};
}

} // namespace

reply error_reply(int status)
{
    return {status, render_error_page(status)};
}

reply respond(const request_line &request, catalogue &songs)
{
    target_parts target;
    bool split = split_target(request.target, target);
    if (split && is_api_path(target.path))
        return respond_api(request.method, target, songs);
    if (request.method != "GET")
        return error_reply(405);
    if (!split)
        return error_reply(400);
    if (target.path != "/query/normal" && target.path != "/query/get")
        return error_reply(404);
    std::optional<query_pairs> pairs = parse_query(target.query);
    if (!pairs)
        return error_reply(400);
    return target.path == "/query/normal" ? search(*pairs, songs) : fetch(*pairs, songs);
}

std::string frame_reply(http_version version, const reply &r)
{
    if (version == http_version::v0_9)
        return r.head ? std::string() : r.body;
    std::string framed = version == http_version::v1_1 ? "HTTP/1.1 " : "HTTP/1.0 ";
    framed += std::to_string(r.status) + " " + std::string(status_reason(r.status)) + "\r\n";
    if (r.kind == reply_kind::preflight) {
        // Browsers send Lrclib-Client, as LRCLIB asks, which makes them ask first.
        framed += "Access-Control-Allow-Origin: *\r\n"
                  "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                  "Access-Control-Allow-Headers: Lrclib-Client, Content-Type\r\n"
                  "Connection: close\r\n\r\n";
        return framed;
    }
    framed += r.kind == reply_kind::json ? "Content-Type: application/json\r\n"
                                         : "Content-Type: text/html; charset=windows-1252\r\n";
    framed += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (r.kind == reply_kind::json)
        framed += "Access-Control-Allow-Origin: *\r\n";
    if (r.status == 405)
        framed += r.kind == reply_kind::json ? "Allow: GET, HEAD, OPTIONS\r\n" : "Allow: GET\r\n";
    framed += "Connection: close\r\n\r\n";
    if (!r.head)
        framed += r.body;
    return framed;
}

} // namespace lyricsd
