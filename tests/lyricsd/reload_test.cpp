// lyricsd serve takes a new catalogue on SIGHUP: clients that search without
// pause while imports move new catalogues over the served file get no failed
// or wrong reply, and each reload's new songs are found as soon as the server
// says it serves the new file; a file that is not a catalogue is refused and
// the one before goes on serving.
#include "loopback_client.h"
#include "server_process.h"
#include "show_bytes.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int swaps = 25;
constexpr int clients = 4;
// What the server logs once connections go to the new file, and when it refuses one.
constexpr const char *reloaded_line = "as reloaded";
constexpr const char *refused_line = "reload refused";

std::string song_file(const std::string &title, const std::string &line)
{
    return "Artist: Reload Band\nAlbum: Swaps\nTitle: " + title + "\n\n" + line + "\nsecond line\n";
}

// The lyrics line of the song a round adds: none is part of another.
std::string round_line(int round)
{
    return "line of round " + std::to_string(round) + " ends";
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Waits (up to 10 s) until the server's log holds the line at least count times.
bool log_reaches(const std::string &log, const char *line, std::size_t count)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (count_of(read_file(log), line) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ask(unsigned short port, const std::string &request)
{
    loopback_client c(port);
    c.send_bytes(request);
    return c.receive_all().bytes;
}

std::string search(unsigned short port, const std::string &title)
{
    std::string value = title;
    for (char &c : value)
        if (c == ' ')
            c = '+';
    return ask(port, "GET /query/normal?exact=on&artist=Reload+Band&album=&song=" + value +
                         " HTTP/1.0\r\n\r\n");
}

// The key the first link of a search reply names, or "" when there is none.
std::string first_key(const std::string &reply)
{
    std::size_t at = reply.find("/query/get?s=");
    if (at == std::string::npos)
        return "";
    at += 13;
    return reply.substr(at, reply.find('"', at) - at);
}

// The song's page through its search link, or why there is none.
std::string page_of(unsigned short port, const std::string &title)
{
    std::string found = search(port, title);
    std::string key = first_key(found);
    if (found.rfind("HTTP/1.0 200", 0) != 0 || key.empty())
        return "search failed: " + found;
    return ask(port, "GET /query/get?s=" + key + " HTTP/1.0\r\n\r\n");
}

bool page_has(const std::string &page, const std::string &line)
{
    return page.rfind("HTTP/1.0 200", 0) == 0 && page.find(line) != std::string::npos;
}

int import_into(const std::string &catalogue, const std::string &source)
{
    return run_lyricsd({"import", "--strict", "--catalogue", catalogue, source});
}

TEST(Reload, CatalogueSwapsUnderSearchingClients)
{
    temp_dir dir;
    std::string served = (dir.path() / "served.sqlite").string();
    std::string log = (dir.path() / "server.log").string();
    dir.write("round-0/always.txt", song_file("Always Here", "the steady line"));
    ASSERT_EQ(import_into(served, (dir.path() / "round-0").string()), 0);
    server_process server(served, {"--threads", "3", "--no-log"}, log);

    // Every client asks, one connection after another, for the song every
    // catalogue holds and for the newest song of a reload already logged:
    // each must be found with its own lyrics.
    std::atomic<int> live_round{0};
    std::atomic<bool> done{false};
    std::atomic<long> replies{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> searching;
    for (int i = 0; i < clients; ++i)
        searching.emplace_back([&] {
            while (!done) {
                int round = live_round;
                std::string steady = page_of(server.port(), "Always Here");
                std::string newest = page_of(server.port(), "Round " + std::to_string(round));
                bool right = page_has(steady, "the steady line") &&
                             (round == 0 || page_has(newest, round_line(round)));
                if (!right && wrong++ == 0)
                    ADD_FAILURE() << "round " << round << ":\n"
                                  << show_bytes(steady) << "\n"
                                  << show_bytes(newest);
                ++replies;
            }
        });

    // Each round's import adds one song to a copy of the served file and
    // renames the copy over it, as any import does, while the server reads it.
    for (int round = 1; round <= swaps && wrong == 0; ++round) {
        std::string source = (dir.path() / ("round-" + std::to_string(round))).string();
        dir.write("round-" + std::to_string(round) + "/song.txt",
                  song_file("Round " + std::to_string(round), round_line(round)));
        ASSERT_EQ(import_into(served, source), 0);
        ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
        ASSERT_TRUE(log_reaches(log, reloaded_line, static_cast<std::size_t>(round)))
            << read_file(log);
        live_round = round;
        // Connections accepted from now on see this round's song at once.
        EXPECT_TRUE(
            page_has(page_of(server.port(), "Round " + std::to_string(round)), round_line(round)));
    }
    done = true;
    for (auto &t : searching)
        t.join();
    EXPECT_EQ(wrong, 0) << "of " << replies << " replies";
    EXPECT_GT(replies, clients);
    // Every song of every round is there after the last reload.
    for (int round = 1; round <= swaps; ++round)
        EXPECT_TRUE(
            page_has(page_of(server.port(), "Round " + std::to_string(round)), round_line(round)))
            << round;
    EXPECT_EQ(count_of(read_file(log), refused_line), 0u) << read_file(log);
    EXPECT_EQ(server.stop(), 0);
}

// An SQLite file made by running sql.
void make_database(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST(Reload, FileThatIsNoCatalogueIsRefusedAndTheOldOneServes)
{
    temp_dir dir;
    std::string served = (dir.path() / "served.sqlite").string();
    std::string log = (dir.path() / "server.log").string();
    dir.write("first/song.txt", song_file("First Song", "first lyrics"));
    ASSERT_EQ(import_into(served, (dir.path() / "first").string()), 0);
    server_process server(served, {"--threads", "2", "--no-log"}, log);

    struct bad_file {
        const char *what;
        const char *sql; // nullptr: text is the file's bytes instead
        const char *text;
    };
    const bad_file bad_files[] = {
        {"text", nullptr, "Artist: A\nAlbum: B\nTitle: C\n\nnot a database\n"},
        {"empty file", nullptr, ""},
        {"database without songs", "CREATE TABLE other (x);", nullptr},
        {"older format", "CREATE TABLE songs (key, artist, album, title, lyrics);", nullptr},
        {"newer format", "CREATE TABLE songs (key); PRAGMA user_version = 99;", nullptr},
    };
    std::size_t refused = 0;
    for (const bad_file &bad : bad_files) {
        SCOPED_TRACE(bad.what);
        std::string made = (dir.path() / "bad.sqlite").string();
        if (bad.sql)
            make_database(made, bad.sql);
        else
            dir.write("bad.sqlite", bad.text);
        std::filesystem::rename(made, served);
        ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
        ASSERT_TRUE(log_reaches(log, refused_line, ++refused)) << read_file(log);
        EXPECT_TRUE(page_has(page_of(server.port(), "First Song"), "first lyrics"));
    }
    // No file at the path at all.
    std::filesystem::remove(served);
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    ASSERT_TRUE(log_reaches(log, refused_line, ++refused)) << read_file(log);
    EXPECT_TRUE(page_has(page_of(server.port(), "First Song"), "first lyrics"));

    // A catalogue again: the refusals left the server able to reload.
    dir.write("second/song.txt", song_file("Second Song", "second lyrics"));
    ASSERT_EQ(import_into(served, (dir.path() / "second").string()), 0);
    ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
    ASSERT_TRUE(log_reaches(log, reloaded_line, 1)) << read_file(log);
    EXPECT_TRUE(page_has(page_of(server.port(), "Second Song"), "second lyrics"));
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
