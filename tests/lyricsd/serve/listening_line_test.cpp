// The start line as the server prints it and as the tests read it: a
// printed line reads back as the host and port it was printed with, and
// lines that are not one are refused.
#include "serve/listening_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace lyricsd;

namespace {

TEST(ListeningLine, ReadsBackWhatIsPrinted)
{
    struct row {
        const char *host;
        unsigned port;
    };
    const row rows[] = {{"127.0.0.1", 8080}, {"::1", 1}, {"fe80::1%lo", 65535}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.host);
        char printed[128] = {};
        std::FILE *out = fmemopen(printed, sizeof printed - 1, "w");
        ASSERT_NE(out, nullptr);
        print_listening_line(out, r.host, r.port);
        std::fclose(out);
        std::string line(printed);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        std::string host;
        unsigned short port = 0;
        ASSERT_TRUE(parse_listening_line(line, host, port)) << line;
        EXPECT_EQ(host, r.host);
        EXPECT_EQ(port, r.port);
    }
}

TEST(ListeningLine, RefusesOtherLines)
{
    for (const char *line :
         {"", "listening on ", "listening on 127.0.0.1", "listening on 127.0.0.1:",
          "listening on :8080", "listening on 127.0.0.1:0", "listening on 127.0.0.1:65536",
          "listening on 127.0.0.1:80x", "listening on 127.0.0.1:+80", "listening at 127.0.0.1:8080",
          "lyricsd: bind: Address already in use"}) {
        SCOPED_TRACE(line);
        std::string host = "unchanged";
        unsigned short port = 7;
        EXPECT_FALSE(parse_listening_line(line, host, port));
        EXPECT_EQ(host, "unchanged");
        EXPECT_EQ(port, 7);
    }
}

} // namespace
