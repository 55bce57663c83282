// The request log: one line per request, gathered in memory and written in
// whole lines at most every flush period, when a buffer fills, and at the
// end, so that serving a request costs no write of its own and a crash loses
// at most the last period's lines. Kept apart from the connections, which
// only hand it their lines.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lyricsd {

class request_log {
  public:
    // How long a line may wait in memory before it is written.
    static constexpr std::chrono::milliseconds default_period{100};
    // Each buffer is written once it holds this much: about 800 lines.
    static constexpr std::size_t default_capacity = 64 * 1024;

    // Writes to fd (not closed here; -1 discards every line) from a thread
    // of its own that wakes every period.
    explicit request_log(int fd, std::chrono::milliseconds period = default_period,
                         std::size_t capacity = default_capacity);
    // Writes what is still buffered and stops the writing thread; when
    // log_request wrote here, it writes to stderr again.
    ~request_log();
    request_log(const request_log &) = delete;
    request_log &operator=(const request_log &) = delete;

    // Adds line (without its newline) from any thread. Threads mostly use
    // buffers of their own, so adding takes no lock another thread holds.
    void add(std::string_view line);
    // Writes every buffered line now.
    void flush();
    // Whether lines are dropped (--no-log), so that callers need not make them.
    bool discards() const { return fd_ < 0; }

  private:
    struct buffer {
        std::mutex mutex;
        std::string text;
    };
    // Enough buffers that every worker thread of a large machine has its own.
    static constexpr std::size_t buffer_count = 32;

    buffer &own_buffer();
    void write_out(buffer &b); // with b.mutex held
    void write_all(const std::string &text);
    void run_flusher();

    const int fd_;
    const std::chrono::milliseconds period_;
    const std::size_t capacity_;
    std::array<buffer, buffer_count> buffers_;
    std::mutex write_mutex_;    // one write to fd at a time, so lines stay whole
    bool write_failed_ = false; // reported once; guarded by write_mutex_
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false; // guarded by stop_mutex_
    std::thread flusher_;
};

// Where log_request writes: log (which must outlive the calls), or, when null
// (the default), straight to stderr.
void use_request_log(request_log *log);

// The log line of one request: peer, the request line in quotes
// (non-printable bytes, "\" and '"' as \xHH, cut after 200 characters),
// status, bytes sent.
std::string request_log_line(const std::string &peer, const std::string &line, int status,
                             std::size_t bytes);

// Whether the log use_request_log set drops every line (--no-log), so that
// callers need not make them.
bool request_log_discarded();

// Logs one request (see request_log_line) to the log use_request_log set. A
// request that got no reply is logged with 0 bytes: 408 when it timed out,
// 400 when the client left in the middle of it.
void log_request(const std::string &peer, const std::string &line, int status, std::size_t bytes);

} // namespace lyricsd
