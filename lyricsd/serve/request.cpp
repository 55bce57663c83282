// Reads a client's request from the bytes as they arrive: the request line,
// then for HTTP/1.x the header block up to the blank line. Kept apart from the
// sockets so every framing and limit rule can be tested on plain strings.
#include "serve/request.h"

#include <algorithm>

namespace lyricsd {

namespace {

// Received bytes enter through feed, which cuts them at each LF and passes whole lines to
// take_line. The first line goes to parse_request_line and later ones to is_valid_header_line,
// until an empty line completes the request; header fields are checked and counted but not stored.
// in_headers_ marks the switch between the two phases and selects the limits and the status for
// breaking them. split_target is a separate step on the target of a parsed line.
bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool has_control_bytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// RFC 9110 token characters, used for the method and for header field names.
bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    const std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Only text is lowered, so prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// "HTTP/" digit "." digit, the only version syntax HTTP/1.x knows.
bool is_version_syntax(std::string_view text)
{
    return text.size() == 8 && text.substr(0, 5) == "HTTP/" && text[5] >= '0' && text[5] <= '9' &&
           text[6] == '.' && text[7] >= '0' && text[7] <= '9';
}

} // namespace

int parse_request_line(std::string_view line, request_line &out)
{
    if (line.empty() || has_control_bytes(line))
        return 400;
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos)
        return 400;
    std::string_view method = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    std::size_t second = rest.find(' ');
    // Without a second space, second is npos and the target is all of rest, which is the HTTP/0.9
    // form.
    std::string_view target = rest.substr(0, second);
    if (!is_token(method) || target.empty())
        return 400;
    out.method = std::string(method);
    out.target = std::string(target);
    if (second == std::string_view::npos) {
        out.version = http_version::v0_9;
        return 0;
    }
    std::string_view version = rest.substr(second + 1);
    // A surplus space ends up in version: "GET /a b HTTP/1.1" leaves "b HTTP/1.1" and gets 400.
    // "HTTP/2.0" passes here and gets 505 below.
    if (!is_version_syntax(version))
        return 400;
    if (version == "HTTP/1.0")
        out.version = http_version::v1_0;
    else if (version == "HTTP/1.1")
        out.version = http_version::v1_1;
    else
        return 505;
    return 0;
}

bool is_valid_header_line(std::string_view line)
{
    // A leading colon gives an empty name, and a folded continuation line starts with a space or
    // tab; is_token refuses both.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
        return false;
    std::string_view value = line.substr(colon + 1);
    return std::none_of(value.begin(), value.end(), [](char c) {
        return c != '\t' && is_control(static_cast<unsigned char>(c));
    });
}

bool split_target(std::string_view target, target_parts &out)
{
    if (starts_with_ignoring_case(target, "http://")) {
        std::string_view after_scheme = target.substr(7);
        std::size_t host_end = after_scheme.find_first_of("/?");
        if (host_end == 0) // no host at all
            return false;
        target =
            host_end == std::string_view::npos ? std::string_view() : after_scheme.substr(host_end);
    } else if (target.empty() || target.front() != '/') {
        return false;
    }
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    // Only the leading run is collapsed: "//a//b" becomes "/a//b".
    std::size_t first_after_slashes = path.find_first_not_of('/');
    out.path = "/";
    if (first_after_slashes != std::string_view::npos)
        out.path += path.substr(first_after_slashes);
    out.query = question == std::string_view::npos ? std::string()
                                                   : std::string(target.substr(question + 1));
    return true;
}

http_version request_reader::reply_version() const
{
    // in_headers_ stays set after a header fails, so a 431 still goes out in the request's own
    // version.
    if (in_headers_ || state_ == state::complete)
        return line_.version;
    return raw_line_.find(" HTTP/") != std::string::npos ? http_version::v1_0 : http_version::v0_9;
}

request_reader::state request_reader::fail(int status)
{
    error_status_ = status;
    state_ = state::failed;
    return state_;
}

request_reader::state request_reader::take_line(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (!in_headers_) {
        // Stored before any check, so a refused line can still be logged and reply_version can
        // search it.
        raw_line_ = std::string(text.substr(0, max_request_line));
        // feed allows two bytes for the line end, so 8193 characters and a bare LF (8194 bytes)
        // get through there and are caught here.
        if (text.size() > max_request_line)
            return fail(414);
        int status = parse_request_line(text, line_);
        if (status != 0)
            return fail(status);
        if (line_.version == http_version::v0_9) {
            state_ = state::complete;
            return state_;
        }
        in_headers_ = true;
        return state_;
    }
    if (text.empty()) {
        state_ = state::complete;
        return state_;
    }
    // The empty line returned above, so it is not counted; the 101st header line fails.
    if (text.size() > max_header_line || ++header_lines_ > max_header_lines)
        return fail(431);
    return is_valid_header_line(text) ? state_ : fail(400);
}

request_reader::state request_reader::feed(std::string_view bytes)
{
    // Counted before the loop, so bytes that arrive after the request has completed or failed are
    // included.
    bytes_received_ += bytes.size();
    while (state_ == state::need_more && !bytes.empty()) {
        std::size_t lf = bytes.find('\n');
        std::string_view piece =
            bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1);
        bytes.remove_prefix(piece.size());
        if (in_headers_) {
            // Partial pieces count as they arrive, so the block limit holds even for a line whose
            // LF never comes.
            header_bytes_ += piece.size();
            if (header_bytes_ > max_header_bytes)
                return fail(431);
        }
        // A line may carry one CR more than its limit, just before the LF.
        std::size_t limit = (in_headers_ ? max_header_line : max_request_line) + 2;
        // Checked before appending, so pending_ cannot outgrow the limit however the bytes are
        // split between calls.
        if (pending_.size() + piece.size() > limit) {
            if (!in_headers_)
                raw_line_ = (pending_ + std::string(piece)).substr(0, max_request_line);
            return fail(in_headers_ ? 431 : 414);
        }
        pending_ += piece;
        if (lf == std::string_view::npos) {
            if (!in_headers_) // a pending line may run two bytes past the cap before it fails
                raw_line_.assign(pending_, 0, max_request_line);
            break;
        }
        pending_.pop_back(); // the LF
        std::string complete_line = std::move(pending_);
        pending_.clear();
        // The result shows in state_, which the loop tests; in_headers_ may have changed too, so
        // the next piece falls under the header limits.
        take_line(complete_line);
    }
    return state_;
}

} // namespace lyricsd
