// lyricsd over loopback: the client's exact request forms, the page bytes,
// errors and limits, timeouts and the connection cap, and that it keeps
// serving after bad requests. One server for the suite, stopped by process id.
#include "import/import.h"
#include "loopback_client.h"
#include "page_fixture.h"
#include "server_process.h"
#include "show_bytes.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The suite's server gives a request this long to arrive: short, so the
// timeout tests stay quick, and still far above a loopback round trip.
constexpr int server_timeout_ms = 1000;
constexpr int server_max_connections = 3;
class Server : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<temp_dir>();
        dir_->write("songs/fixture.txt",
                    "Artist: Ann & <Co>\nAlbum: Été\nTitle: It’s 2 < 3\n\n"
                    "first line\n  indented line\n\n second verse\nx > y & z\n\nlast\n");
        std::string long_song =
            "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: The Long Road North\n\n";
        for (int verse = 0; verse < 60; ++verse)
            long_song += "Verse " + std::to_string(verse) +
                         " of the long road, line one\n"
                         "and the grey horse walking on, line two\n\n";
        dir_->write("songs/long.txt", long_song);
        catalogue_ = (dir_->path() / "c.sqlite").string();
        ASSERT_EQ(run_import(catalogue_, (dir_->path() / "songs").string()), 0);
        server_ = std::make_unique<server_process>(
            catalogue_,
            std::vector<std::string>{"--timeout-ms", std::to_string(server_timeout_ms),
                                     "--max-connections", std::to_string(server_max_connections)});
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        dir_.reset();
    }
    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "no server";
    }

    static loopback_client::reception exchange(const std::string &request)
    {
        loopback_client c(server_->port());
        c.send_bytes(request);
        return c.receive_all();
    }
    // The key of a title, from the server's own search reply.
    static std::string key_of(const std::string &song)
    {
        std::string page =
            exchange("GET /query/normal?exact=on&artist=&album=&song=" + song + "\r\n").bytes;
        std::size_t at = page.find("/query/get?s=");
        if (at == std::string::npos)
            return "(not found)";
        at += 13;
        return page.substr(at, page.find('"', at) - at);
    }
    static void expect_still_serving()
    {
        loopback_client::reception got =
            exchange("GET http://localhost/query/normal?exact=on&artist=&album=&song=last\r\n");
        EXPECT_NE(got.bytes.find("No songs found"), std::string::npos) << show_bytes(got.bytes);
        EXPECT_EQ(got.ended, "close");
    }

    static std::unique_ptr<temp_dir> dir_;
    static std::string catalogue_;
    static std::unique_ptr<server_process> server_;
};

std::unique_ptr<temp_dir> Server::dir_;
std::string Server::catalogue_;
std::unique_ptr<server_process> Server::server_;

// The body of a versioned reply, checked against its Content-Length.
std::string body_of(const std::string &reply)
{
    std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return "(no header block)";
    std::string body = reply.substr(end + 4);
    std::string length_field = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    EXPECT_NE(reply.substr(0, end + 2).find(length_field), std::string::npos) << show_bytes(reply);
    return body;
}

TEST_F(Server, SimpleSearchGetsBodyWithLink)
{
    loopback_client::reception got =
        exchange("GET "
                 "http://localhost/query/"
                 "normal?exact=on&artist=ann+%26+%3Cco%3E&album=%C9T%C9&song=It%92s+2+%3C+3\r\n");
    EXPECT_EQ(got.ended, "close");
    EXPECT_EQ(got.bytes.rfind("<HTML>", 0), 0u) << show_bytes(got.bytes);
    EXPECT_NE(got.bytes.find("<A HREF=\"/query/get?s=" + key_of("It%92s+2+%3C+3") + "\">"),
              std::string::npos)
        << show_bytes(got.bytes);
    EXPECT_EQ(key_of("It%92s+2+%3C+3").size(), 14u);
}

TEST_F(Server, VersionedRequestGetsStatusLineAndClose)
{
    loopback_client::reception got =
        exchange("GET /query/normal?exact=on&artist=&album=&song=nothing HTTP/1.1\r\n"
                 "Host: localhost\r\nUser-Agent: test\r\n\r\n");
    EXPECT_EQ(got.ended, "close");
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << show_bytes(got.bytes);
    EXPECT_NE(got.bytes.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(got.bytes.find("\r\nContent-Type: text/html; charset=windows-1252\r\n"),
              std::string::npos);
    EXPECT_NE(body_of(got.bytes).find("No songs found"), std::string::npos);
}

TEST_F(Server, FixturePageBytesInDirectForm)
{
    loopback_client::reception got =
        exchange("GET http://localhost//query/get?s=" + key_of("It%92s+2+%3C+3") + "\r\n");
    EXPECT_EQ(got.ended, "close");
    EXPECT_EQ(show_bytes(got.bytes), show_bytes(fixture_page));
}

// The proxy form ends with one CR LF more than the header block needs. Sent
// with the request, or late, after the server has answered; the client reads
// only once the server is done, so a close over unread input (a reset) would
// cut the reply here.
TEST_F(Server, ProxyFormWithExtraCrLfGetsWholeReply)
{
    std::string key = key_of("The+Long+Road+North");
    std::string head = "GET http://localhost/query/get?s=" + key +
                       " HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "extra CR LF sent late" : "extra CR LF sent with the request");
        loopback_client c(server_->port());
        c.send_bytes(late ? head : head + "\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (late) {
            c.send_bytes("\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        loopback_client::reception got = c.receive_all();
        EXPECT_EQ(got.ended, "close");
        EXPECT_EQ(got.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u)
            << show_bytes(got.bytes.substr(0, 200));
        std::string body = body_of(got.bytes);
        EXPECT_GT(body.size(), 4096u);
        EXPECT_EQ(body.substr(body.size() - 15), "</BODY></HTML>\n");
    }
}

TEST_F(Server, UnknownKeyIs404)
{
    loopback_client::reception got =
        exchange("GET http://localhost/query/get?s=vg000000000000 HTTP/1.0\r\n\r\n\r\n");
    EXPECT_EQ(got.bytes.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << show_bytes(got.bytes);
    got = exchange("GET http://localhost//query/get?s=\r\n");
    EXPECT_NE(got.bytes.find("404 Not Found"), std::string::npos) << show_bytes(got.bytes);
    EXPECT_EQ(got.bytes.find("HTTP/1."), std::string::npos)
        << "a simple request gets no status line";
}

TEST_F(Server, BadRequestsAreAnsweredAndServingGoesOn)
{
    std::string oversized_header_block;
    for (int i = 0; i < 5; ++i) // each line within its limit, together over the block's
        oversized_header_block +=
            "X-Part-" + std::to_string(i) + ": " + std::string(8000, 'y') + "\r\n";
    struct row {
        const char *name;
        std::string request;
        std::string reply_start;
    };
    const row rows[] = {
        {"garbage simple request", "HELLO\r\n", "<HTML><HEAD><TITLE>400 Bad Request"},
        {"bad escape", "GET /query/get?s=%zz HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"bad header line", "GET /query/get?s=x HTTP/1.1\r\nno colon here\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"unknown path", "GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
        {"other method", "POST /query/get?s=x HTTP/1.0\r\n\r\n",
         "HTTP/1.0 405 Method Not Allowed\r\n"},
        {"other version", "GET /query/get?s=x HTTP/2.0\r\n\r\n",
         "HTTP/1.0 505 HTTP Version Not Supported\r\n"},
        {"oversized request line", "GET /query/normal?song=" + std::string(20000, 'a') + "\r\n",
         "<HTML><HEAD><TITLE>414 URI Too Long"},
        {"overlong header line", "GET / HTTP/1.0\r\nX-Long: " + std::string(9000, 'y') + "\r\n\r\n",
         "HTTP/1.0 431 Request Header Fields Too Large\r\n"},
        {"oversized header block", "GET / HTTP/1.1\r\n" + oversized_header_block,
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        loopback_client::reception got = exchange(r.request);
        EXPECT_EQ(got.ended, "close");
        EXPECT_EQ(show_bytes(got.bytes.substr(0, r.reply_start.size())), show_bytes(r.reply_start));
        expect_still_serving();
    }
}

TEST_F(Server, IdleAndPartialRequestsTimeOut)
{
    for (std::string sent : {std::string(), std::string("GET /query/normal?song=x"),
                             std::string("GET /query/normal HTTP/1.0\r\nHost: x\r\n")}) {
        SCOPED_TRACE(show_bytes(sent));
        auto start = std::chrono::steady_clock::now();
        loopback_client c(server_->port());
        c.send_bytes(sent);
        loopback_client::reception got = c.receive_all();
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got.ended, "close");
        EXPECT_EQ(got.bytes, "");
        // Closed by the server's timeout, not at once.
        EXPECT_GE(waited, std::chrono::milliseconds(server_timeout_ms / 2));
    }
    expect_still_serving();
}

TEST(Commands, ImportAndList)
{
    temp_dir dir;
    dir.write("songs/a.txt", "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Él\n\nla\n");
    dir.write("songs/b.txt",
              "Artist: Binary Orchard\nAlbum: C++ Dreams\nTitle: One + One\n\nbits\n");
    dir.write("bad/a.txt", "Artist: A\nTitle: C\n\nla\n");
    std::string db = (dir.path() / "c.sqlite").string();
    EXPECT_EQ(run_import(db, (dir.path() / "songs").string()), 0);
    EXPECT_NE(run_import(db, (dir.path() / "bad").string()), 0);
    EXPECT_NE(run_import(db, (dir.path() / "missing").string()), 0);

    std::string listed;
    EXPECT_EQ(run_lyricsd({"list", "--catalogue", db}, &listed), 0);
    EXPECT_EQ(listed, lyricsd::song_key("Binary Orchard", "C++ Dreams", "One + One") +
                          "\tBinary Orchard\tC++ Dreams\tOne + One\n" +
                          lyricsd::song_key("Mira Castell", "Rue des Étoiles", "Él") +
                          "\tMira Castell\tRue des Étoiles\tÉl\n");
    EXPECT_NE(run_lyricsd({"list", "--catalogue", (dir.path() / "missing.sqlite").string()}), 0);
    // Through server_process, so a server that did start anyway is stopped.
    EXPECT_THROW(server_process((dir.path() / "missing.sqlite").string(), {}), std::runtime_error);
}

// A catalogue of one song in dir, for the tests that start servers of their own.
std::string small_catalogue(temp_dir &dir)
{
    dir.write("songs/a.txt", "Artist: A\nAlbum: B\nTitle: C\n\nla\n");
    std::string db = (dir.path() / "c.sqlite").string();
    EXPECT_EQ(run_import(db, (dir.path() / "songs").string()), 0);
    return db;
}

const std::string search_request =
    "GET /query/normal?exact=on&artist=&album=&song=x HTTP/1.0\r\n\r\n";

loopback_client::reception exchange_with(unsigned short port, const std::string &request,
                                         const char *source = nullptr)
{
    loopback_client c(port, source);
    c.send_bytes(request);
    return c.receive_all();
}

// The reply to a search once the server answers 200 again: tries for a few seconds.
std::string reply_when_served(unsigned short port)
{
    std::string reply;
    for (int attempt = 0; attempt < 100; ++attempt) {
        reply = exchange_with(port, search_request).bytes;
        if (reply.rfind("HTTP/1.0 200", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return reply;
}

// User plus system CPU time of a process so far, from /proc.
double cpu_seconds(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // past the command name
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) // utime, stime
            ticks += std::stoull(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(pid_t pid)
{
    auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

std::size_t lines_containing(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.find(part) != std::string::npos;
    return count;
}

// How many of clients the server answers at once, each checked to be a 503:
// waits (generously) until expected of them have their reply, then a moment
// more, so that one refusal too many shows as well. The clients it serves get
// nothing until they send their request.
std::size_t refused_at_once(std::vector<std::unique_ptr<loopback_client>> &clients,
                            std::size_t expected)
{
    auto answered = [&clients] {
        std::size_t count = 0;
        for (auto &c : clients)
            count += c->answered_within(0);
        return count;
    };
    for (int waited = 0; waited < loopback_client::wait_ms && answered() < expected; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::size_t refused = 0;
    for (auto &c : clients) {
        if (!c->answered_within(0))
            continue;
        loopback_client::reception got = c->receive_all();
        EXPECT_EQ(got.bytes.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u)
            << show_bytes(got.bytes);
        ++refused;
    }
    return refused;
}

// More waiting clients than the server has descriptors: it waits for one to
// free instead of spinning, logs the episode in a few lines, and serves again
// once the clients are gone.
TEST(Pressure, DescriptorExhaustionWaitsAndRecovers)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    std::string log_path = (dir.path() / "server.log").string();
    server_process server(db, {"--threads", "2", "--request-line-timeout-ms", "5000"}, log_path);
    // Served first on both threads: the sanitizer build's run-time type
    // checks need a pipe the first time they meet a type, and there will be
    // no descriptor to spare for one later.
    // The kernel hands each connection to one worker by its addresses and
    // ports, so sixteen reach both.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(reply_when_served(server.port()).rfind("HTTP/1.0 200", 0), 0u);
    // And a request that arrives after its connection was accepted, so a
    // connection's own readiness call is checked too: a request there at
    // once never needs one, and the waiting clients below do.
    {
        loopback_client late(server.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        late.send_bytes(search_request);
        EXPECT_EQ(late.receive_all().bytes.rfind("HTTP/1.0 200", 0), 0u);
    }
    // Room for four connections beyond what the server holds already.
    rlimit limit{};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = open_descriptors(server.pid()) + 4;
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    {
        std::vector<std::unique_ptr<loopback_client>> waiting;
        for (int i = 0; i < 40; ++i)
            waiting.push_back(std::make_unique<loopback_client>(server.port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // accept fails by now
        double before = cpu_seconds(server.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Retrying every 100 ms costs next to nothing; a busy loop takes the whole second.
        EXPECT_LT(cpu_seconds(server.pid()) - before, 0.3);
    }
    std::string reply = reply_when_served(server.port());
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u)
        << show_bytes(reply.substr(0, 100)) << "\nserver log:\n"
        << read_file(log_path);
    server.stop();
    std::string log = read_file(log_path);
    // One line when the episode begins, one when it has ended (logged at the
    // first accept after a quiet second, so perhaps not yet), however often
    // accepts and failures alternate while the waiting clients are taken in.
    std::size_t accept_lines = lines_containing(log, "lyricsd: accept");
    EXPECT_GE(accept_lines, 1u) << log;
    EXPECT_LE(accept_lines, 2u) << log;
    EXPECT_LT(log.size(), 4096u) << log;
}

// One client host's idle connections take its share of the slots only: the
// next one from it gets 503 at once, another host is still served, and
// without the cap (a load balancer's address) all of them are served.
TEST(Pressure, IdleConnectionsOfOneClientLeaveOthersServed)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    constexpr int idle_count = 160; // beyond the default cap per client, within the cap in all
    constexpr std::size_t default_per_client = 128;
    for (bool uncapped : {false, true}) {
        SCOPED_TRACE(uncapped ? "127.0.0.2 without the cap" : "default caps");
        std::vector<std::string> args = {"--request-line-timeout-ms", "10000"};
        if (uncapped)
            args.insert(args.end(), {"--no-client-cap-for", "127.0.0.2"});
        server_process server(db, args);
        std::vector<std::unique_ptr<loopback_client>> idle;
        for (int i = 0; i < idle_count; ++i)
            idle.push_back(std::make_unique<loopback_client>(server.port(), "127.0.0.2"));
        loopback_client::reception other =
            exchange_with(server.port(), search_request, "127.0.0.1");
        EXPECT_EQ(other.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << show_bytes(other.bytes);
        EXPECT_EQ(refused_at_once(idle, uncapped ? 0 : idle_count - default_per_client),
                  uncapped ? 0 : idle_count - default_per_client);
        if (uncapped) {
            loopback_client &last = *idle.back();
            last.send_bytes(search_request);
            loopback_client::reception got = last.receive_all();
            EXPECT_EQ(got.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << show_bytes(got.bytes);
        }
    }
}

// The caps hold for the whole server while every worker accepts for itself:
// of more connections than a cap allows, arriving at once and taken by
// several workers in whatever order, exactly the cap's worth are served
// (they wait for their request, which gets its reply) and the rest get 503 at
// once. Once they close, the slots are free again.
TEST(Pressure, CapsHoldForTheWholeServerWhileEveryWorkerAccepts)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    constexpr std::size_t cap = 3;
    // Two over the cap: the refusals stay within their own slots (as many as the cap).
    constexpr std::size_t opened = 5;
    for (const char *option : {"--max-connections", "--max-per-client"}) {
        SCOPED_TRACE(option);
        server_process server(db, {option, std::to_string(cap), "--threads", "4",
                                   "--request-line-timeout-ms", "10000"});
        {
            std::vector<std::unique_ptr<loopback_client>> idle;
            for (std::size_t i = 0; i < opened; ++i)
                idle.push_back(std::make_unique<loopback_client>(server.port()));
            EXPECT_EQ(refused_at_once(idle, opened - cap), opened - cap);
            for (auto &c : idle) {
                if (c->answered_within(0))
                    continue; // refused, read by refused_at_once
                c->send_bytes(search_request);
                loopback_client::reception got = c->receive_all();
                EXPECT_EQ(got.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << show_bytes(got.bytes);
            }
        }
        EXPECT_EQ(reply_when_served(server.port()).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    }
}

// A connection that has had its whole reply no longer counts against its
// client's cap, even while the client has not closed it yet: a client that
// closes after every reply and connects again at once is never refused for
// connections it is done with. With a cap of one, each new connection comes
// while the earlier ones are still open.
TEST(Pressure, AnsweredConnectionsLeaveTheClientCap)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    // One worker, so that the connections are taken in the order they come.
    server_process server(db, {"--max-per-client", "1", "--threads", "1"});
    std::vector<std::unique_ptr<loopback_client>> answered;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i + 1));
        answered.push_back(std::make_unique<loopback_client>(server.port()));
        answered.back()->send_bytes(search_request);
        loopback_client::reception got = answered.back()->receive_all();
        EXPECT_EQ(got.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << show_bytes(got.bytes);
    }
    // A connection still waiting for its request keeps its count.
    loopback_client waiting(server.port());
    loopback_client::reception refused = exchange_with(server.port(), search_request);
    EXPECT_EQ(refused.bytes.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u)
        << show_bytes(refused.bytes);
}

// A client that sends nothing loses its connection at the short deadline for
// the request line; one whose line has come gets the whole request's time.
TEST(Pressure, RequestLineHasItsOwnDeadline)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    server_process server(db, {"--request-line-timeout-ms", "300", "--timeout-ms", "1500"});
    struct row {
        const char *sent;
        int at_least_ms;
        int below_ms;
    };
    const row rows[] = {
        {"", 150, 1000},
        {"GET /query/norm", 150, 1000},
        {"GET /query/normal HTTP/1.0\r\nHost: x\r\n", 1000, 5000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(show_bytes(r.sent));
        auto start = std::chrono::steady_clock::now();
        loopback_client c(server.port());
        c.send_bytes(r.sent);
        loopback_client::reception got = c.receive_all();
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        EXPECT_EQ(got.ended, "close");
        EXPECT_EQ(got.bytes, "");
        EXPECT_GE(waited, r.at_least_ms);
        EXPECT_LT(waited, r.below_ms);
    }
}

// The request log goes to --log's file (appended to, stderr keeps the
// server's own messages), to stderr by default, nowhere with --no-log. A line
// is written within moments of its request by itself: a server killed half a
// second later has it in its file all the same.
TEST(ServerProcess, RequestLogGoesWhereAskedAndSurvivesAKill)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    std::string file = (dir.path() / "requests.log").string();
    std::string stderr_path = (dir.path() / "stderr.log").string();
    const std::string logged = "\"GET /query/normal?exact=on&artist=&album=&song=x HTTP/1.0\" 200 ";
    struct row {
        const char *name;
        std::vector<std::string> args;
        bool kill_it;
        std::size_t in_file;
        std::size_t in_stderr;
    };
    const row rows[] = {
        {"--log, stopped", {"--log", file}, false, 1, 0},
        {"--log again, appended, killed", {"--log", file}, true, 2, 0},
        {"stderr, killed", {}, true, 2, 1},
        {"--no-log", {"--no-log"}, false, 2, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        server_process server(db, r.args, stderr_path);
        loopback_client::reception got = exchange_with(server.port(), search_request);
        EXPECT_EQ(got.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << show_bytes(got.bytes);
        if (r.kill_it) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(server.pid(), SIGKILL);
        }
        server.stop();
        EXPECT_EQ(lines_containing(read_file(file), logged), r.in_file) << read_file(file);
        std::string said = read_file(stderr_path);
        EXPECT_EQ(lines_containing(said, logged), r.in_stderr) << said;
    }
    EXPECT_NE(run_lyricsd({"serve", "--catalogue", db, "--port", "0", "--log",
                           (dir.path() / "no" / "such" / "folder.log").string()}),
              0);
}

// Every worker listens on the port with a socket of its own, which the port
// allows only to sockets that ask to share it: a second lyricsd on a port
// the first listens on fails at the start instead of sharing its clients.
TEST(ServerProcess, PortInUseIsRefused)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    server_process first(db, {"--threads", "2"});
    // timeout ends a second server that did start, so a regression fails instead of hanging.
    std::string command = std::string("timeout 10 ") + LYRICSD_PATH + " serve --catalogue '" + db +
                          "' --no-log --port " + std::to_string(first.port()) + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(reply_when_served(first.port()).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

// SIGTERM ends the server at once when nothing is in flight, also with a
// connection that is still waiting for its request, and with status 0.
TEST(ServerProcess, StopsCleanlyAndFastOnSigterm)
{
    temp_dir dir;
    std::string db = small_catalogue(dir);
    for (bool with_idle_client : {false, true}) {
        SCOPED_TRACE(with_idle_client ? "a connection waits for its request" : "no connection");
        server_process server(db, {});
        std::unique_ptr<loopback_client> idle;
        if (with_idle_client) {
            idle = std::make_unique<loopback_client>(server.port());
            // Served once, so the server has surely taken the idle one in.
            EXPECT_EQ(reply_when_served(server.port()).rfind("HTTP/1.0 200", 0), 0u);
        }
        auto start = std::chrono::steady_clock::now();
        int status = server.stop();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_LT(took, std::chrono::milliseconds(500));
    }
}

// A stop under way is bounded and not changed by more signals: a second
// SIGTERM, a SIGINT or a SIGHUP neither end it early nor open the catalogue
// again, and the server exits with status 0 once its last connection is
// closed; a connection still open at the stop's deadline is closed then.
// The connection is one whose reply went out and whose client has not closed
// (the server waits up to a second for that close).
TEST(ServerProcess, StopIsBoundedAndFurtherSignalsChangeNothing)
{
    struct row {
        const char *name;
        const char *stop_timeout_ms;
        bool more_signals; // SIGTERM, SIGINT, SIGHUP once the stop has begun
        bool client_closes;
        std::size_t still_open_lines; // the deadline's "connections still open"
    };
    const row rows[] = {
        {"more signals during the stop", "5000", true, true, 0},
        {"the stop's deadline", "100", false, false, 1},
    };
    temp_dir dir;
    std::string db = small_catalogue(dir);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string log_path = (dir.path() / "server.log").string();
        server_process server(db, {"--stop-timeout-ms", r.stop_timeout_ms}, log_path);
        auto client = std::make_unique<loopback_client>(server.port());
        client->send_bytes(search_request);
        ASSERT_TRUE(client->answered_within(loopback_client::wait_ms));
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
        int status = -1;
        if (r.more_signals) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
                ASSERT_EQ(kill(server.pid(), signal_number), 0);
            EXPECT_FALSE(server.exited_within(200, status)) << "ended with the connection open";
        }
        if (r.client_closes)
            client.reset();
        ASSERT_TRUE(server.exited_within(5000, status));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        if (!r.client_closes) { // the deadline, not the client's close or the drain's end
            EXPECT_LT(took, std::chrono::milliseconds(800));
        }
        std::string log = read_file(log_path);
        EXPECT_EQ(lines_containing(log, "stopping"), 1u) << log;
        EXPECT_EQ(lines_containing(log, "SIGHUP"), 0u) << log;
        EXPECT_EQ(lines_containing(log, "connections still open"), r.still_open_lines) << log;
    }
}

} // namespace
