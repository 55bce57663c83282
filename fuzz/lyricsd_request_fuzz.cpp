// libFuzzer target over lyricsd's request parsing: any bytes, fed to the
// request reader whole and again in pieces cut where the input says, must
// give the same outcome, within the limits, and what a complete request
// yields (target, query, its values in UTF-8) must keep the parser's promises.
// The values, and the raw bytes, then go through the search keys, which must
// keep theirs: the strict stage of a text always finds that text. A complete
// request is then answered from a small catalogue: an API reply must be JSON
// in UTF-8 with no raw control byte, of a status the API gives.
#include "catalogue/catalogue.h"
#include "catalogue/matching.h"
#include "catalogue/search_keys.h"
#include "serve/api.h"
#include "serve/pages.h"
#include "serve/query.h"
#include "serve/request.h"
#include "serve/responder.h"

#include "utf8.h"
#include "windows1252.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "lyricsd request parsing: %s\n", what);
    __builtin_trap();
}

// The search keys of text (any bytes) as each field, and the matcher on them.
void check_keys(std::string_view text)
{
    for (auto field :
         {lyricsd::text_field::artist, lyricsd::text_field::album, lyricsd::text_field::title}) {
        lyricsd::text_keys keys = lyricsd::search_keys(text, field);
        if (keys.strict.empty() != keys.folded.empty() || keys.strict.empty() != keys.loose.empty())
            fail("a later key is empty where the strict one is not, or the other way round");
        if (keys.strict != lyricsd::strict_key(text) || keys.folded != lyricsd::folded_key(text))
            fail("the keys of search_keys differ from the single ones");
        if (!keys.folded.empty() && !codec::is_valid_utf8(keys.folded) &&
            codec::is_valid_utf8(keys.strict))
            fail("the folded key of valid UTF-8 is not valid UTF-8");
        if (lyricsd::search_keys(keys.strict, field).strict != keys.strict)
            fail("the strict key is not its own strict key");
    }
    lyricsd::song_keys song = lyricsd::song_search_keys(text, text, text);
    std::optional<lyricsd::song_rank> rank = lyricsd::rank_song(song, song);
    if (!rank || rank->stage != lyricsd::match_stage::strict || rank->loosened_fields != 0)
        fail("a text does not find itself at the strict stage");
    if (!lyricsd::song_has_words(song, song))
        fail("a text does not have its own words");
}

// A catalogue of three songs (one synced, one instrumental kept for the API
// only, one in Cyrillic), made once in a temporary file and then read only.
lyricsd::catalogue &fuzz_catalogue()
{
    static std::unique_ptr<lyricsd::catalogue> songs;
    if (songs)
        return *songs;
    char folder[] = "/tmp/lyricsd-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        fail("cannot make a temporary folder");
    std::string path = std::string(folder) + "/c.sqlite";
    {
        lyricsd::catalogue writer(path, lyricsd::catalogue::mode::read_write);
        lyricsd::song s;
        s.entry = {"vg000000000001", "Mira Castell", "Rue", "Café Noir"};
        s.lyrics = "Un café noir\n";
        s.synced = "[00:01.50] Un café noir\n";
        s.duration_ms = 200000;
        s.id = 7;
        writer.store(s);
        s.entry = {"", "Juniper Vale", "", "Interlude"};
        s.lyrics = s.synced = "";
        s.instrumental = true;
        s.id = 10;
        writer.store(s);
        s.entry = {"vg000000000002", "Кино", "", "Кукушка"};
        s.lyrics = "Песен\n";
        s.instrumental = false;
        s.id = (std::int64_t{1} << 52) + 5;
        writer.store(s);
    }
    songs = std::make_unique<lyricsd::catalogue>(path, lyricsd::catalogue::mode::read_only);
    // The file stays open; its name is not needed any more.
    unlink(path.c_str());
    rmdir(folder);
    return *songs;
}

void check_reply(const lyricsd::request_line &request)
{
    lyricsd::reply r = lyricsd::respond(request, fuzz_catalogue());
    std::string framed = lyricsd::frame_reply(request.version, r);
    lyricsd::target_parts target;
    if (!lyricsd::split_target(request.target, target) || !lyricsd::is_api_path(target.path)) {
        if (r.kind != lyricsd::reply_kind::page)
            fail("a module path got an API reply");
        return;
    }
    if (r.status == 204) {
        if (r.kind != lyricsd::reply_kind::preflight || request.method != "OPTIONS")
            fail("a 204 that is no preflight");
        return;
    }
    if (r.kind != lyricsd::reply_kind::json)
        fail("an API reply that is not JSON");
    const int allowed[] = {200, 400, 404, 405, 501};
    if (std::find(std::begin(allowed), std::end(allowed), r.status) == std::end(allowed))
        fail("an API status outside 200, 400, 404, 405, 501");
    if (!codec::is_valid_utf8(r.body))
        fail("an API body that is not UTF-8");
    for (char c : r.body)
        if (static_cast<unsigned char>(c) < 0x20)
            fail("a raw control byte in an API body");
    if (r.body.empty() || (r.body.front() != '{' && r.body.front() != '['))
        fail("an API body that is no JSON object or array");
    if (framed.size() <
        (r.head || request.version == lyricsd::http_version::v0_9 ? 0 : r.body.size()))
        fail("a framed reply shorter than its body");
}

// The first byte says where to cut the rest: every (first byte + 1) bytes.
lyricsd::request_reader read_in_pieces(std::string_view bytes, std::size_t piece)
{
    lyricsd::request_reader reader;
    while (!bytes.empty()) {
        std::size_t n = bytes.size() < piece ? bytes.size() : piece;
        reader.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return reader;
}

void check_complete(const lyricsd::request_reader &reader)
{
    lyricsd::request_line again;
    if (lyricsd::parse_request_line(reader.raw_line(), again) != 0)
        fail("a complete request's line does not parse on its own");
    if (again.method != reader.line().method || again.target != reader.line().target ||
        again.version != reader.line().version)
        fail("the line parses differently on its own");
    lyricsd::target_parts target;
    if (!lyricsd::split_target(reader.line().target, target))
        return;
    if (target.path.empty() || target.path[0] != '/' ||
        (target.path.size() > 1 && target.path[1] == '/'))
        fail("a split path does not start with exactly one slash");
    std::optional<lyricsd::query_pairs> pairs = lyricsd::parse_query(target.query);
    if (!pairs)
        return;
    for (const auto &pair : *pairs) {
        std::string value =
            codec::windows1252_to_utf8(pair.second, codec::undefined_as_replacement);
        if (!codec::is_valid_utf8(value))
            fail("a decoded value is not valid UTF-8");
        if (lyricsd::utf8_to_page_bytes(value).size() > value.size())
            fail("the page bytes of a text are longer than its UTF-8");
        check_keys(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    // A search value is at most a request line long.
    check_keys(bytes.substr(0, lyricsd::max_request_line));
    lyricsd::request_reader whole;
    whole.feed(bytes);
    lyricsd::request_reader pieces = read_in_pieces(bytes, std::size_t{data[0]} + 1);

    if (whole.current() != pieces.current() || whole.raw_line() != pieces.raw_line() ||
        whole.reply_version() != pieces.reply_version())
        fail("the outcome depends on how the bytes arrive");
    if (whole.raw_line().size() > lyricsd::max_request_line)
        fail("the logged request line exceeds its limit");
    switch (whole.current()) {
    case lyricsd::request_reader::state::failed:
        if (whole.error_status() != pieces.error_status())
            fail("the error status depends on how the bytes arrive");
        if (whole.error_status() != 400 && whole.error_status() != 414 &&
            whole.error_status() != 431 && whole.error_status() != 505)
            fail("an error status outside 400, 414, 431, 505");
        break;
    case lyricsd::request_reader::state::complete:
        if (whole.line().method != pieces.line().method ||
            whole.line().target != pieces.line().target)
            fail("the request depends on how the bytes arrive");
        check_complete(whole);
        check_reply(whole.line());
        break;
    case lyricsd::request_reader::state::need_more:
        break;
    }
    return 0;
}
