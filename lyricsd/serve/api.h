// The LRCLIB-style HTTP API beside the module's protocol: /api/get,
// /api/get-cached, /api/get/{id} and /api/search answered from the catalogue
// as JSON, with CORS for browsers. Apart from the responder because its rules
// (parameters in UTF-8, JSON errors, HEAD and OPTIONS) are the API's alone.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/request.h"
#include "serve/responder.h"

#include <string_view>

namespace lyricsd {

// At most this many songs in a search reply, as LRCLIB sends.
constexpr std::size_t api_search_limit = 20;
// A search reads at most this many songs of the word index before it ranks
// them, so a common word costs a bounded amount per request.
constexpr std::size_t api_search_candidates = 1000;

// Whether a path is the API's: "/api/" and anything after it.
bool is_api_path(std::string_view path);

// The reply to an API request with this method and target: GET and HEAD of
// the lookups, OPTIONS (a browser's preflight, 204), POST to /api/publish and
// /api/request-challenge (501: a self-hosted catalogue is filled by lyricsd
// import), other methods 405, other paths 404; every reply but 204 JSON.
// A failing catalogue gives a 500 reply marked not to be kept.
reply respond_api(std::string_view method, const target_parts &target, catalogue &songs);

} // namespace lyricsd
