// libFuzzer target over lyricsd's request parsing: any bytes, fed to the
// request reader whole and again in pieces cut where the input says, must
// give the same outcome, within the limits, and what a complete request
// yields (target, query, its values in UTF-8) must keep the parser's promises.
#include "charset.h"
#include "query.h"
#include "request.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "lyricsd request parsing: %s\n", what);
    __builtin_trap();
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
        std::string value = lyricsd::cp1252_to_utf8(pair.second);
        if (!lyricsd::is_valid_utf8(value))
            fail("a decoded value is not valid UTF-8");
        if (lyricsd::utf8_to_page_bytes(value).size() > value.size())
            fail("the page bytes of a text are longer than its UTF-8");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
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
        break;
    case lyricsd::request_reader::state::need_more:
        break;
    }
    return 0;
}
