// The search replies of a running lyricsd, byte for byte, against replies
// recorded earlier (fixtures/search/): exact and word searches, hits, misses,
// empty values, accents and case, in the module's form and in HTTP/1.x.
#include "loopback_client.h"
#include "server_process.h"
#include "show_bytes.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path fixtures = LYRICSD_SEARCH_FIXTURES;

// The lines of a fixture list, without blank lines and "#" comments.
std::vector<std::string> read_list(const std::filesystem::path &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Decodes the \xHH, \r, \n and \\ escapes of a request in queries.txt.
std::string unescape(const std::string &text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        char kind = text[++i];
        if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += kind == 'r' ? '\r' : kind == 'n' ? '\n' : kind;
        }
    }
    return bytes;
}

// Sends request on a new loopback connection and returns everything the server
// sends until it closes ("(timeout)" or "(reset)" appended if it does not).
std::string exchange(unsigned short port, const std::string &request)
{
    loopback_client client(port);
    client.send_bytes(request);
    loopback_client::reception got = client.receive_all();
    if (got.ended != "close")
        got.bytes += "(" + got.ended + ")";
    return got.bytes;
}

TEST(SearchFixtures, RepliesAreTheRecordedBytes)
{
    temp_dir dir;
    std::filesystem::create_directories(dir.path() / "songs");
    for (const std::string &name : read_list(fixtures / "songs.txt"))
        std::filesystem::copy_file(std::filesystem::path(LYRICSD_SONGS) / name,
                                   dir.path() / "songs" / name);
    std::string db = (dir.path() / "c.sqlite").string();
    ASSERT_EQ(run_import(db, (dir.path() / "songs").string()), 0);
    server_process server(db, {});

    std::vector<std::string> queries = read_list(fixtures / "queries.txt");
    ASSERT_GE(queries.size(), 40u);
    for (const std::string &line : queries) {
        std::string name = line.substr(0, line.find(' '));
        SCOPED_TRACE(name);
        std::filesystem::path expected = fixtures / (name + ".reply");
        ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
        EXPECT_TRUE(same_bytes(exchange(server.port(), unescape(line.substr(name.size() + 1))),
                               read_file(expected.string())));
    }
}

} // namespace
