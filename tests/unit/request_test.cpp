// Request composition and Base64: the exact bytes of every request form.
#include "entry/http/base64.h"
#include "entry/http/request.h"
#include "show_bytes.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

struct search_case {
    const char *name;
    const char *artist, *album, *song;
    const char *proxy_host, *proxy_user, *proxy_password;
    const char *expected;
};

// The tests build with the default server host "localhost".
const search_case search_cases[] = {
    {"direct", "Abba", "Gold", "Song", "", "", "",
     "GET http://localhost/query/normal?exact=on&artist=Abba&album=Gold&song=Song\r\n"},
    {"spaces become plus", "The Band", "Big Pink", "The Weight", "", "", "",
     "GET "
     "http://localhost/query/normal?exact=on&artist=The+Band&album=Big+Pink&song=The+Weight\r\n"},
    {"query bytes are escaped", "100%", "A#B", "Rock & Roll C++", "", "", "",
     "GET http://localhost/query/normal?exact=on&artist=100%25&album=A%23B"
     "&song=Rock+%26+Roll+C%2B%2B\r\n"},
    {"control bytes are escaped", "a\tb", "\x7f", "x\r\ny", "", "", "",
     "GET http://localhost/query/normal?exact=on&artist=a%09b&album=%7F&song=x%0D%0Ay\r\n"},
    {"other bytes pass", "=?/\"", "\xb9\xe9", "", "", "", "",
     "GET http://localhost/query/normal?exact=on&artist==?/\"&album=\xb9\xe9&song=\r\n"},
    {"empty album", "A", "", "S", "", "", "",
     "GET http://localhost/query/normal?exact=on&artist=A&album=&song=S\r\n"},
    {"user without proxy is ignored", "A", "B", "S", "", "user", "pw",
     "GET http://localhost/query/normal?exact=on&artist=A&album=B&song=S\r\n"},
    {"proxy without user", "A", "B", "S", "proxy", "", "pw",
     "GET http://localhost/query/normal?exact=on&artist=A&album=B&song=S HTTP/1.0\r\n\r\n\r\n"},
    {"proxy with credentials", "A", "B", "S", "proxy", "Aladdin", "open sesame",
     "GET http://localhost/query/normal?exact=on&artist=A&album=B&song=S HTTP/1.0\r\n"
     "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n\r\n"},
    {"proxy with empty password", "A", "B", "S", "proxy", "u", "",
     "GET http://localhost/query/normal?exact=on&artist=A&album=B&song=S HTTP/1.0\r\n"
     "Proxy-Authorization: Basic dTo=\r\n\r\n\r\n"},
};

TEST(compose_search_request, gives_the_exact_bytes_of_each_form)
{
    for (const search_case &row : search_cases) {
        char request[request_text_size];
        memset(request, '#', sizeof request);
        proxy_settings proxy = {row.proxy_host, row.proxy_user, row.proxy_password};
        EXPECT_EQ(0, compose_search_request(request, row.artist, row.album, row.song, &proxy))
            << row.name;
        EXPECT_EQ(show_bytes(row.expected), show_bytes(request)) << row.name;
    }
}

struct fetch_case {
    const char *name;
    const char *key;
    const char *proxy_host, *proxy_user, *proxy_password;
    const char *expected;
};

const fetch_case fetch_cases[] = {
    {"direct has two slashes", "abc", "", "", "", "GET http://localhost//query/get?s=abc\r\n"},
    {"empty key", "", "", "", "", "GET http://localhost//query/get?s=\r\n"},
    {"key keeps its space and plus", "a b+%", "", "", "",
     "GET http://localhost//query/get?s=a b+%\r\n"},
    {"key control bytes are escaped", "a\rb\x01", "", "", "",
     "GET http://localhost//query/get?s=a%0Db%01\r\n"},
    {"proxy has one slash", "k1", "p", "", "",
     "GET http://localhost/query/get?s=k1 HTTP/1.0\r\n\r\n\r\n"},
    {"proxy with credentials", "k1", "p", "user", "pass",
     "GET http://localhost/query/get?s=k1 HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"
     "\r\n\r\n"},
};

TEST(compose_fetch_request, gives_the_exact_bytes_of_each_form)
{
    for (const fetch_case &row : fetch_cases) {
        char request[request_text_size];
        proxy_settings proxy = {row.proxy_host, row.proxy_user, row.proxy_password};
        EXPECT_EQ(0, compose_fetch_request(request, row.key, &proxy)) << row.name;
        EXPECT_EQ(show_bytes(row.expected), show_bytes(request)) << row.name;
    }
}

TEST(compose_search_request, fills_the_buffer_exactly_and_refuses_one_byte_more)
{
    const std::string head = "GET http://localhost/query/normal?exact=on&artist=&album=&song=";
    proxy_settings direct = {"", "", ""};
    for (size_t extra : {0, 1}) {
        // An escaped byte takes three: the longest song that fits ends on "%".
        std::string song(request_text_size - 1 - head.size() - 2 - 3 + extra, 's');
        song += "%";
        char request[request_text_size];
        int result = compose_search_request(request, "", "", song.c_str(), &direct);
        if (extra == 0) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(request_text_size - 1, strlen(request));
            EXPECT_EQ(std::string("%25\r\n"), std::string(request + strlen(request) - 5));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(0, request[0]) << "a refused request leaves an empty text";
        }
    }
}

TEST(compose_search_request, carries_credentials_of_170_characters)
{
    std::string user(100, 'u');
    std::string password(70, 'p');
    proxy_settings proxy = {"proxy", user.c_str(), password.c_str()};
    char request[request_text_size];
    ASSERT_EQ(0, compose_search_request(request, "A", "B", "S", &proxy));
    std::string text = request;
    size_t line = text.find("Proxy-Authorization: Basic ");
    ASSERT_NE(std::string::npos, line);
    size_t end = text.find("\r\n", line);
    EXPECT_EQ(27u + 228u, end - line) << "171 bytes of credentials encode to 228 characters";
}

struct base64_case {
    const char *input;
    size_t length;
    const char *expected;
};

TEST(base64_encode, pads_and_writes_nothing_else)
{
    const base64_case cases[] = {
        {"", 0, ""},
        {"M", 1, "TQ=="},
        {"Ma", 2, "TWE="},
        {"Man", 3, "TWFu"},
        {"\xff\xfe\x00", 3, "//4A"},
        {"foobar", 6, "Zm9vYmFy"},
    };
    for (const base64_case &row : cases) {
        char output[16];
        memset(output, '#', sizeof output);
        base64_encode(output, row.length, row.input);
        size_t written = strlen(row.expected);
        EXPECT_EQ(std::string(row.expected), std::string(output, written)) << row.input;
        EXPECT_EQ('#', output[written]) << "no terminator after " << row.input;
    }
}

TEST(base64_encode, encodes_171_bytes_in_one_line)
{
    std::string input(171, '\xa5');
    char output[260] = {};
    base64_encode(output, input.size(), input.data());
    EXPECT_EQ(228u, strlen(output));
    EXPECT_EQ(nullptr, strpbrk(output, "\r\n="));
}

} // namespace
