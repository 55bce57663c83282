// Reads a client's request from the bytes as they arrive: the request line,
// then for HTTP/1.x the header block up to the blank line. Kept apart from the
// sockets so every framing and limit rule can be tested on plain strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lyricsd {

// 8 KiB for the request line (without its line end); our own client's requests
// stay below 4 KiB, and a longer line is a fault or an attack.
constexpr std::size_t max_request_line = 8192;
// One header line may be as long as a request line; proxies add a few short ones.
constexpr std::size_t max_header_line = 8192;
// The whole header block (line ends included): room for a proxy's headers and
// cookies of a browser, small enough that a connection never holds much memory.
constexpr std::size_t max_header_bytes = 32768;
// No real client sends more than a few dozen header lines.
constexpr std::size_t max_header_lines = 100;

enum class http_version { v0_9, v1_0, v1_1 };

struct request_line {
    std::string method;
    std::string target; // as sent: origin form or absolute form
    http_version version = http_version::v0_9;
};

// Parses one request line, given without its line end: "METHOD TARGET" (HTTP/0.9)
// or "METHOD TARGET HTTP/1.x", single spaces, no control bytes. Returns 0 and fills
// out, or the status to answer: 400 for a malformed line, 505 for a version
// other than HTTP/1.0 or HTTP/1.1. out is unspecified on failure.
int parse_request_line(std::string_view line, request_line &out);

// Checks one header line (no line end): a non-empty field name without spaces
// or control bytes, a colon, then any value without control bytes but tab.
bool is_valid_header_line(std::string_view line);

// The path and query of a target. An absolute-form target ("http://host/...")
// loses its scheme and host (any host: we serve one site); leading runs of "/"
// become one "/". Returns false when the target is neither origin nor absolute
// form; out is unspecified then.
struct target_parts {
    std::string path;
    std::string query; // without the "?"; empty when there is none
};
bool split_target(std::string_view target, target_parts &out);

// Accumulates received bytes until a whole request has arrived. Lines end in LF
// with an optional CR before it. Bytes after the request (such as the extra
// CR LF of our client's proxy form) are left for the connection to drain.
class request_reader {
  public:
    enum class state { need_more, complete, failed };

    // Takes the next received bytes. Returns complete once the request line
    // (HTTP/0.9) or the blank line ending the header block has arrived, failed
    // when a limit or syntax rule is broken (see error_status), else need_more.
    // After complete or failed, further bytes are ignored.
    state feed(std::string_view bytes);

    state current() const { return state_; }
    // Valid once complete.
    const request_line &line() const { return line_; }
    // The status to answer once failed: 400, 414, 431 or 505.
    int error_status() const { return error_status_; }
    // The request line as received so far (for the log), capped at max_request_line.
    std::string_view raw_line() const { return raw_line_; }
    // True once the request line has arrived and parsed (the headers may still be due).
    bool has_line() const { return in_headers_ || state_ == state::complete; }
    // The HTTP version to answer in: the request's own once its line parsed;
    // before that HTTP/1.0 when the line so far shows " HTTP/", else HTTP/0.9
    // (so a malformed simple request gets a body alone, as it expects).
    http_version reply_version() const;
    // Total bytes taken by feed, the request and anything after it.
    std::size_t bytes_received() const { return bytes_received_; }

  private:
    state fail(int status);
    state take_line(std::string_view text);

    state state_ = state::need_more;
    bool in_headers_ = false;
    std::string pending_;  // the unfinished current line
    std::string raw_line_; // the request line, for the log
    request_line line_;
    int error_status_ = 0;
    std::size_t header_bytes_ = 0;
    std::size_t header_lines_ = 0;
    std::size_t bytes_received_ = 0;
};

} // namespace lyricsd
