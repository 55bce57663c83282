// The LRCLIB-style API: its routes, its parameters and how a lookup chooses
// its song. The lookups use the catalogue's staged matching, so the API
// never answers with a song the module's search would not find by those
// names; every reply is made from method, target and catalogue alone, so
// the reply cache may keep it.
#include "serve/api.h"

#include "catalogue/matching.h"
#include "serve/api_json.h"
#include "serve/query.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace lyricsd {

namespace {

// LRCLIB's own body for a lookup that finds nothing; clients test for it.
constexpr std::string_view track_not_found_body =
    "{\"message\":\"Failed to find specified track\",\"name\":\"TrackNotFound\","
    "\"statusCode\":404}";

// Decimal seconds beyond a week are no recording; the bound keeps the
// arithmetic far from overflow.
constexpr std::int64_t max_duration_ms = 7 * 24 * 3600 * 1000LL;

// Durations at most this far apart are of one recording, as the import keeps
// them; further apart, another take (a radio edit, a live one).
constexpr std::int64_t same_recording_ms = 2000;

reply json_reply(int status, std::string body)
{
    return {status, std::move(body), reply_kind::json};
}

reply bad_request(std::string_view message)
{
    return json_reply(400, json_error(400, "ValidationError", message));
}

reply track_not_found()
{
    return json_reply(404, std::string(track_not_found_body));
}

// A parameter as UTF-8 text: its first value, "" when absent; nothing (and
// error set) when its bytes are not UTF-8.
std::optional<std::string> text_parameter(const query_pairs &pairs, const char *name, reply &error)
{
    std::string value = query_value(pairs, name);
    if (codec::is_valid_utf8(value))
        return value;
    error = bad_request(std::string(name) + " is not valid UTF-8");
    return std::nullopt;
}

// The three name parameters of /api/get and /api/search, read in this
// order, so the first that is not UTF-8 is the one the error names.
struct name_parameters {
    std::string track, artist, album;
};

std::optional<name_parameters> name_parameters_of(const query_pairs &pairs, reply &error)
{
    std::optional<std::string> track = text_parameter(pairs, "track_name", error);
    std::optional<std::string> artist =
        track ? text_parameter(pairs, "artist_name", error) : std::nullopt;
    std::optional<std::string> album =
        artist ? text_parameter(pairs, "album_name", error) : std::nullopt;
    if (!album)
        return std::nullopt;
    return name_parameters{*track, *artist, *album};
}

// "233", "233.52": seconds as digits with an optional fraction, into ms
// (rounded to the nearest). False for anything else: a sign, an exponent,
// "nan", "inf", more than max_duration_ms.
bool parse_duration(std::string_view text, std::int64_t &ms)
{
    std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return false;
    std::int64_t seconds = 0;
    for (char c : whole) {
        seconds = seconds * 10 + (c - '0');
        if (seconds > max_duration_ms / 1000)
            return false;
    }
    std::int64_t thousandths = 0;
    for (std::size_t i = 0; i < 4; ++i) // the fourth digit rounds
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    ms = seconds * 1000 + (thousandths + 5) / 10;
    return true;
}

// How far a song's duration is from the one asked for; a song of unknown
// duration comes after every one within the bound.
std::int64_t duration_distance(const song &s, std::int64_t wanted_ms)
{
    if (s.duration_ms == 0)
        return max_duration_ms;
    return s.duration_ms > wanted_ms ? s.duration_ms - wanted_ms : wanted_ms - s.duration_ms;
}

// Removes from found the songs whose duration is more than 2 seconds from
// wanted_ms; with known_only, those of unknown duration too.
void keep_within_2_seconds(std::vector<api_match> &found, std::int64_t wanted_ms, bool known_only)
{
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const api_match &m) {
                                   std::int64_t d = duration_distance(m.found, wanted_ms);
                                   return d == max_duration_ms ? known_only : d > same_recording_ms;
                               }),
                found.end());
}

// Of songs found (not empty), the closest duration to wanted_ms when one is
// asked for, then the first in the module's order.
song closest_song(std::vector<api_match> &found, std::optional<std::int64_t> wanted_ms)
{
    auto best =
        std::min_element(found.begin(), found.end(), [&](const api_match &a, const api_match &b) {
            if (wanted_ms) {
                std::int64_t da = duration_distance(a.found, *wanted_ms);
                std::int64_t db = duration_distance(b.found, *wanted_ms);
                if (da != db)
                    return da < db;
            }
            return module_order(a, b);
        });
    return std::move(best->found);
}

// The song /api/get answers with: the first stage of the exact search that
// finds one (of a duration within 2 seconds of wanted_ms, or unknown, when
// one is asked for), then the closest duration, then the module's order.
// When none does and an album and a duration are asked for, the song may be
// filed under another album: of the songs of those names on any album whose
// duration is known and within 2 seconds (the duration being what tells that
// it is the recording asked for), the closest, when all hold the same lyrics.
std::optional<song> choose_song(catalogue &songs, const search_query &names,
                                std::optional<std::int64_t> wanted_ms)
{
    for (int stage = 0; stage < stage_count; ++stage) {
        std::vector<api_match> found = songs.api_exact(names, static_cast<match_stage>(stage));
        if (wanted_ms)
            keep_within_2_seconds(found, *wanted_ms, false);
        if (!found.empty())
            return closest_song(found, wanted_ms);
    }
    if (!wanted_ms || trim_spaces(names.album).empty())
        return std::nullopt; // without an album the stages above looked at every album
    std::vector<api_match> found = songs.any_album(names, false);
    keep_within_2_seconds(found, *wanted_ms, true);
    found = same_lyrics_first_stage(std::move(found));
    if (found.empty())
        return std::nullopt;
    return closest_song(found, wanted_ms);
}

reply song_reply(const song &s)
{
    std::string body;
    append_song_json(body, s);
    return json_reply(200, std::move(body));
}

// /api/get and /api/get-cached.
reply get_by_names(const query_pairs &pairs, catalogue &songs)
{
    reply error;
    std::optional<name_parameters> names = name_parameters_of(pairs, error);
    if (!names)
        return error;
    if (trim_spaces(names->track).empty())
        return bad_request("track_name is required");
    if (trim_spaces(names->artist).empty())
        return bad_request("artist_name is required");
    std::optional<std::int64_t> wanted_ms;
    std::string duration = query_value(pairs, "duration");
    if (!duration.empty()) {
        std::int64_t ms = 0;
        if (!parse_duration(duration, ms))
            return bad_request("duration must be a number of seconds, such as 233 or 233.52");
        wanted_ms = ms;
    }
    std::optional<song> found =
        choose_song(songs, {names->artist, names->album, names->track, true}, wanted_ms);
    return found ? song_reply(*found) : track_not_found();
}

// /api/get/{id}: digits naming an id, else no track.
reply get_by_id(std::string_view id_text, catalogue &songs)
{
    if (id_text.empty() || id_text.size() > 18 ||
        !std::all_of(id_text.begin(), id_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return track_not_found();
    std::optional<song> found = songs.api_song(std::stoll(std::string(id_text)));
    return found ? song_reply(*found) : track_not_found();
}

// How well a song answers a search: one point for each given field whose
// folded key is the whole value's (for q, the title's).
int whole_field_points(const api_match &m, const song_keys &wanted, bool any_field)
{
    if (any_field)
        return m.keys.title.folded == wanted.title.folded ? 1 : 0;
    int points = 0;
    for (auto [field, value] :
         {std::pair{&m.keys.artist, &wanted.artist}, std::pair{&m.keys.album, &wanted.album},
          std::pair{&m.keys.title, &wanted.title}})
        points += !value->folded.empty() && field->folded == value->folded;
    return points;
}

// /api/search: q (words in any field), else track_name with artist_name and
// album_name (each field's words); the songs whose whole fields match first,
// then the module's order.
reply search_songs(const query_pairs &pairs, catalogue &songs)
{
    reply error;
    std::optional<std::string> q = text_parameter(pairs, "q", error);
    std::optional<name_parameters> names = q ? name_parameters_of(pairs, error) : std::nullopt;
    if (!names)
        return error;
    bool any_field = !trim_spaces(*q).empty();
    if (!any_field && trim_spaces(names->track).empty())
        return bad_request("q or track_name is required");
    search_query query = any_field ? search_query{"", "", *q, false}
                                   : search_query{names->artist, names->album, names->track, false};
    std::vector<api_match> found = songs.api_words(query, any_field, api_search_candidates);
    song_keys wanted = query_search_keys(query);
    std::vector<std::pair<int, api_match *>> ranked;
    ranked.reserve(found.size());
    for (api_match &m : found)
        ranked.emplace_back(whole_field_points(m, wanted, any_field), &m);
    std::size_t shown = std::min(api_search_limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown),
                      ranked.end(), [](const auto &a, const auto &b) {
                          return a.first != b.first ? a.first > b.first
                                                    : module_order(*a.second, *b.second);
                      });
    std::string body = "[";
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            body += ',';
        append_song_json(body, ranked[i].second->found);
    }
    body += ']';
    return json_reply(200, std::move(body));
}

// A GET (or HEAD) of an API path.
reply get_api(const target_parts &target, catalogue &songs)
{
    std::optional<query_pairs> pairs = parse_query(target.query);
    if (!pairs)
        return bad_request("the query holds a \"%\" not followed by two hex digits");
    if (target.path == "/api/get" || target.path == "/api/get-cached")
        return get_by_names(*pairs, songs);
    if (target.path == "/api/search")
        return search_songs(*pairs, songs);
    if (target.path.compare(0, 9, "/api/get/") == 0)
        return get_by_id(std::string_view(target.path).substr(9), songs);
    return json_reply(404, json_error(404, "NotFound", "no such API path"));
}

} // namespace

bool is_api_path(std::string_view path)
{
    return path.substr(0, 5) == "/api/";
}

reply respond_api(std::string_view method, const target_parts &target, catalogue &songs)
{
    if (method == "OPTIONS")
        return {204, "", reply_kind::preflight};
    if (method == "POST" &&
        (target.path == "/api/publish" || target.path == "/api/request-challenge"))
        return json_reply(501, json_error(501, "NotImplemented",
                                          "a self-hosted versegrab catalogue takes new songs "
                                          "through lyricsd import, not through the API"));
    if (method != "GET" && method != "HEAD")
        return json_reply(
            405, json_error(405, "MethodNotAllowed", "the API answers GET, HEAD and OPTIONS"));
    reply r;
    try {
        r = get_api(target, songs);
    } catch (const std::runtime_error &failure) {
        std::fprintf(stderr, "lyricsd: %s\n", failure.what());
        r = json_reply(500, json_error(500, "InternalServerError", "the catalogue failed"));
        r.keep = false;
    }
    r.head = method == "HEAD";
    return r;
}

} // namespace lyricsd
