// The request log: lines reach the file whole and once each from many
// threads, a full buffer is written at once, the period writes the rest
// without help, the end writes what is left; and the line's format.
#include "serve/request_log.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A file for the log to write to, and what it holds so far.
class log_target {
  public:
    log_target() : path_(dir_.write("requests.log", "")), fd_(open(path_.c_str(), O_WRONLY)) {}
    ~log_target() { close(fd_); }
    log_target(const log_target &) = delete;
    log_target &operator=(const log_target &) = delete;
    int fd() const { return fd_; }
    std::string text() const { return read_file(path_); }

  private:
    temp_dir dir_;
    std::string path_;
    int fd_;
};

// A period no test waits for: only a full buffer or the end writes.
constexpr auto never = std::chrono::hours(1);

TEST(RequestLog, LinesOfManyThreadsArriveWholeAndOnce)
{
    constexpr int thread_count = 40; // more than the log has buffers, so some share one
    constexpr int lines_per_thread = 2000;
    log_target target;
    {
        lyricsd::request_log log(target.fd(), 1ms, 4096); // frequent writes of both kinds
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < lines_per_thread; ++i)
                    log.add("thread " + std::to_string(t) + " line " + std::to_string(i) +
                            std::string(static_cast<std::size_t>(i % 97), '.'));
            });
        for (auto &thread : threads)
            thread.join();
    }
    std::set<std::string> seen;
    std::vector<int> next(thread_count, 0); // each thread's lines stay in their order
    std::istringstream lines(target.text());
    for (std::string line; std::getline(lines, line);) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < thread_count) << line;
        EXPECT_EQ(i, next[t]) << "out of order: " << line;
        next[t] = i + 1;
        EXPECT_EQ(line.size() - line.find_last_not_of('.') - 1, static_cast<std::size_t>(i % 97))
            << line;
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(thread_count * lines_per_thread));
}

TEST(RequestLog, FullBufferIsWrittenAtOnceAndTheEndWritesTheRest)
{
    log_target target;
    {
        lyricsd::request_log log(target.fd(), never, 100);
        log.add(std::string(40, 'a'));
        log.add(std::string(40, 'b'));
        EXPECT_EQ(target.text(), "") << "written before the buffer was full";
        log.add(std::string(40, 'c')); // 123 bytes with the newlines: full
        EXPECT_EQ(target.text(), std::string(40, 'a') + "\n" + std::string(40, 'b') + "\n" +
                                     std::string(40, 'c') + "\n");
        log.add("last");
    }
    EXPECT_EQ(target.text().substr(123), "last\n");
}

TEST(RequestLog, PeriodWritesWithoutAnotherLine)
{
    log_target target;
    lyricsd::request_log log(target.fd(), 20ms);
    log.add("one line");
    // Generous: only that it comes by itself, not how fast.
    for (int waited = 0; waited < 5000 && target.text().empty(); waited += 10)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(target.text(), "one line\n");
}

TEST(RequestLog, LineFormat)
{
    struct row {
        const char *name;
        std::string request_line;
        int status;
        std::size_t bytes;
        std::string expected;
    };
    const row rows[] = {
        {"plain", "GET /query/get?s=x HTTP/1.0", 200, 1234,
         "127.0.0.1:5000 \"GET /query/get?s=x HTTP/1.0\" 200 1234"},
        {"quote, backslash and control bytes", std::string("GET /\"a\\b\x01\x7F\xE9", 12), 400, 0,
         "127.0.0.1:5000 \"GET /\\x22a\\x5Cb\\x01\\x7F\\xE9\" 400 0"},
        {"cut after 200 characters", std::string(201, 'a'), 414, 7,
         "127.0.0.1:5000 \"" + std::string(200, 'a') + "...\" 414 7"},
        {"exactly 200 characters", std::string(200, 'a'), 408, 0,
         "127.0.0.1:5000 \"" + std::string(200, 'a') + "\" 408 0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lyricsd::request_log_line("127.0.0.1:5000", r.request_line, r.status, r.bytes),
                  r.expected);
    }
}

} // namespace
