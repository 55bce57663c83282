// Request framing and parsing: the request line forms, target normalisation
// and the limits of the request reader, each as a table of cases.
#include "serve/request.h"
#include "show_bytes.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

// The versions are compared as text so that a failure prints "1.0" and not the raw value of an
// enum. Whatever is neither 0.9 nor 1.0 is named "1.1".
const char *version_name(http_version v)
{
    return v == http_version::v0_9 ? "0.9" : v == http_version::v1_0 ? "1.0" : "1.1";
}

TEST(RequestLine, FormsAndErrors)
{
    struct row {
        const char *line;
        // 0 when the line is accepted, otherwise the HTTP status to refuse it with; the fields
        // after it are then fillers.
        int status;
        const char *method;
        const char *target;
        http_version version;
    };
    // A line of two words is a simple request and counts as HTTP/0.9. A third word has to be a
    // version in capitals with both numbers: "HTTP/2.0" is well formed but not supported and gives
    // 505, while "HTTP/1" is malformed and gives 400. The target is kept as it was sent, host and
    // double slash included.
    const row rows[] = {
        {"GET http://localhost/query/normal?exact=on&artist=A&album=B&song=C", 0, "GET",
         "http://localhost/query/normal?exact=on&artist=A&album=B&song=C", http_version::v0_9},
        {"GET http://localhost//query/get?s=vg1", 0, "GET", "http://localhost//query/get?s=vg1",
         http_version::v0_9},
        {"GET http://localhost/query/get?s=vg1 HTTP/1.0", 0, "GET",
         "http://localhost/query/get?s=vg1", http_version::v1_0},
        {"GET /x HTTP/1.1", 0, "GET", "/x", http_version::v1_1},
        {"POST /x HTTP/1.0", 0, "POST", "/x", http_version::v1_0}, // refused later, with 405
        {"GET /x HTTP/2.0", 505, "", "", http_version::v0_9},
        {"GET /x HTTP/1", 400, "", "", http_version::v0_9},
        {"GET /x http/1.0", 400, "", "", http_version::v0_9},
        {"GET /x HTTP/1.0 more", 400, "", "", http_version::v0_9},
        {"GET  /x", 400, "", "", http_version::v0_9}, // two spaces: empty target
        {"GET /x ", 400, "", "", http_version::v0_9},
        {"GET", 400, "", "", http_version::v0_9},
        {"", 400, "", "", http_version::v0_9},
        {"GET /a\tb", 400, "", "", http_version::v0_9},
        {"GET /a\rb HTTP/1.0", 400, "", "", http_version::v0_9},
        {"G(T /x", 400, "", "", http_version::v0_9},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.line));
        request_line parsed;
        int status = parse_request_line(r.line, parsed);
        EXPECT_EQ(status, r.status);
        // The parts are compared only when both sides accept the line; a wrong status has already
        // been reported above.
        if (status == 0 && r.status == 0) {
            EXPECT_EQ(parsed.method, r.method);
            EXPECT_EQ(parsed.target, r.target);
            EXPECT_STREQ(version_name(parsed.version), version_name(r.version));
        }
    }
}

TEST(RequestTarget, AbsoluteFormAndDoubleSlash)
{
    struct row {
        const char *target;
        bool ok;
        const char *path;
        const char *query;
    };
    const row rows[] = {
        {"http://localhost/query/normal?exact=on&song=C", true, "/query/normal", "exact=on&song=C"},
        {"http://localhost//query/get?s=vg1", true, "/query/get", "s=vg1"},
        {"//query/get?s=vg1", true, "/query/get", "s=vg1"},
        {"///query/get", true, "/query/get", ""},
        {"/query/get", true, "/query/get", ""},
        {"HTTP://Other.Example:8080/x?y", true, "/x", "y"},
        {"http://localhost", true, "/", ""},
        {"http://localhost?s=1", true, "/", "s=1"},
        {"/a?b?c", true, "/a", "b?c"},
        {"/", true, "/", ""},
        {"http:///x", false, "", ""},
        {"query/get?s=1", false, "", ""},
        {"ftp://host/x", false, "", ""},
        {"*", false, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.target);
        target_parts parts;
        bool ok = split_target(r.target, parts);
        EXPECT_EQ(ok, r.ok);
        if (ok && r.ok) {
            EXPECT_EQ(parts.path, r.path);
            EXPECT_EQ(parts.query, r.query);
        }
    }
}

// One case for the reader. Both table tests below use the same rows, so the outcome may not depend
// on how the input is divided into reads.
struct reader_row {
    const char *name;
    std::string input;
    request_reader::state state;
    int status;                 // when failed
    http_version reply_version; // when complete or failed
};

std::string repeated(char c, std::size_t n)
{
    return std::string(n, c);
}

std::vector<reader_row> reader_rows()
{
    using st = request_reader::state;
    // "GET /" is 5 characters long, which brings the line to exactly max_request_line; a single
    // further "a" makes it too long.
    const std::string longest_line = "GET /" + repeated('a', max_request_line - 5);
    std::string many_headers = "GET / HTTP/1.0\r\n";
    // The <= is meant: it adds max_header_lines + 1 lines, one more than the limit.
    for (std::size_t i = 0; i <= max_header_lines; ++i)
        many_headers += "X-A: b\r\n";
    std::string big_headers = "GET / HTTP/1.0\r\n";
    // Each of these lines takes 4007 bytes with its CR LF. They must stay within max_header_line,
    // and few enough for max_header_lines, or another limit is hit first; the row would not show
    // it, since all three header limits answer 431.
    while (big_headers.size() <= max_header_bytes)
        big_headers += "X-A: " + repeated('b', 4000) + "\r\n";
    // The request line's limit leaves out the line end. So one byte over followed by a CR still
    // waits, and 414 comes once the LF arrives; input that runs on far beyond the limit fails
    // without any line end. A failure in the headers is answered in the request's own version, an
    // unknown version in 1.0, and a malformed simple request in 0.9.
    return {
        {"simple request", "GET /x\r\n", st::complete, 0, http_version::v0_9},
        {"bare LF", "GET /x\n", st::complete, 0, http_version::v0_9},
        {"no line end yet", "GET /x", st::need_more, 0, http_version::v0_9},
        {"versioned, empty header block", "GET /x HTTP/1.0\r\n\r\n", st::complete, 0,
         http_version::v1_0},
        {"proxy form with credentials and extra CR LF",
         "GET http://localhost/query/get?s=k HTTP/1.0\r\nProxy-Authorization: Basic "
         "dTpw\r\n\r\n\r\n",
         st::complete, 0, http_version::v1_0},
        {"header block not ended", "GET /x HTTP/1.1\r\nHost: a\r\n", st::need_more, 0,
         http_version::v1_1},
        {"header without colon", "GET /x HTTP/1.1\r\nHost a\r\n\r\n", st::failed, 400,
         http_version::v1_1},
        {"header with empty name", "GET /x HTTP/1.0\r\n: a\r\n\r\n", st::failed, 400,
         http_version::v1_0},
        {"space before colon", "GET /x HTTP/1.0\r\nHost : a\r\n\r\n", st::failed, 400,
         http_version::v1_0},
        {"malformed simple request", "BLAH\r\n", st::failed, 400, http_version::v0_9},
        {"unknown version", "GET /x HTTP/3.0\r\n\r\n", st::failed, 505, http_version::v1_0},
        {"longest request line", longest_line + "\r\n", st::complete, 0, http_version::v0_9},
        {"longest request line, bare LF", longest_line + "\n", st::complete, 0, http_version::v0_9},
        {"one byte over", longest_line + "a\r\n", st::failed, 414, http_version::v0_9},
        {"one byte over, line end not yet whole", longest_line + "a\r", st::need_more, 0,
         http_version::v0_9},
        {"overlong without line end", "GET /" + repeated('a', 9000), st::failed, 414,
         http_version::v0_9},
        {"overlong header line",
         "GET / HTTP/1.0\r\nX-A: " + repeated('b', max_header_line) + "\r\n\r\n", st::failed, 431,
         http_version::v1_0},
        {"too many header lines", many_headers + "\r\n", st::failed, 431, http_version::v1_0},
        {"header block too big", big_headers + "\r\n", st::failed, 431, http_version::v1_0},
    };
}

void check_reader(const reader_row &r, const request_reader &reader, request_reader::state got)
{
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(r.state));
    EXPECT_LE(reader.raw_line().size(), max_request_line); // what the log shows is capped
    // error_status is read only after a failure, and only when the row expected one.
    if (got == request_reader::state::failed && r.state == got) {
        EXPECT_EQ(reader.error_status(), r.status);
    }
    // While the reader needs more input the reply version is not checked, so the value in those
    // rows is a filler.
    if (got != request_reader::state::need_more) {
        EXPECT_STREQ(version_name(reader.reply_version()), version_name(r.reply_version));
    }
}

TEST(RequestReader, WholeInput)
{
    for (const reader_row &r : reader_rows()) {
        SCOPED_TRACE(r.name);
        request_reader reader;
        // The reader is passed by reference, so check_reader sees it after the feed, in whatever
        // order the arguments are evaluated. Each row needs a fresh reader because input adds up
        // from feed to feed.
        check_reader(r, reader, reader.feed(r.input));
    }
}

// The same cases a byte at a time: a line end split across reads, or a limit
// checked per read rather than per line, shows here.
TEST(RequestReader, OneByteAtATime)
{
    for (const reader_row &r : reader_rows()) {
        SCOPED_TRACE(r.name);
        request_reader reader;
        request_reader::state got = request_reader::state::need_more;
        // Only the last state is checked, and feeding goes on after the reader has completed or
        // failed, so both states have to last: the proxy row has a CR LF after its end, and the
        // 9000-character row runs on past its limit. Each view points at the loop's own c, so the
        // reader has to copy the bytes it keeps.
        for (char c : r.input)
            got = reader.feed(std::string_view(&c, 1));
        check_reader(r, reader, got);
    }
}

// The empty line in the second feed completes the request. What comes later must change neither
// the state nor the stored line, which keeps its absolute target and loses only its CR LF.
TEST(RequestReader, KeepsLineAndIgnoresWhatFollows)
{
    request_reader reader;
    reader.feed("GET http://localhost/query/get?s=vg1 HTTP/1.0\r\n");
    reader.feed("Proxy-Authorization: Basic dTpw\r\n\r\n");
    EXPECT_EQ(reader.feed("\r\nGARBAGE\r\n"), request_reader::state::complete);
    EXPECT_EQ(reader.line().target, "http://localhost/query/get?s=vg1");
    EXPECT_EQ(reader.raw_line(), "GET http://localhost/query/get?s=vg1 HTTP/1.0");
}

} // namespace
