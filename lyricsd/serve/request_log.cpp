// The request log: one line per request, gathered in memory and written in
// whole lines at most every flush period, when a buffer fills, and at the
// end, so that serving a request costs no write of its own and a crash loses
// at most the last period's lines. Kept apart from the connections, which
// only hand it their lines.
#include "serve/request_log.h"

#include "byte_escape.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace lyricsd {

namespace {

// Enough of a request line in the log to recognise it.
constexpr std::size_t log_line_limit = 200;

// The log log_request writes to; null: stderr, unbuffered.
std::atomic<request_log *> current_log{nullptr};

// Threads take buffers in the order they first log, so up to buffer_count
// threads each have one to themselves.
std::atomic<std::size_t> threads_seen{0};

} // namespace

request_log::request_log(int fd, std::chrono::milliseconds period, std::size_t capacity)
    : fd_(fd), period_(period), capacity_(capacity)
{
    if (fd_ >= 0)
        for (buffer &b : buffers_)
            b.text.reserve(capacity_);
    flusher_ = std::thread([this] { run_flusher(); });
}

request_log::~request_log()
{
    request_log *self = this;
    current_log.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_one();
    flusher_.join();
    flush();
}

request_log::buffer &request_log::own_buffer()
{
    thread_local const std::size_t index = threads_seen++ % buffer_count;
    return buffers_[index];
}

void request_log::add(std::string_view line)
{
    if (fd_ < 0)
        return;
    buffer &b = own_buffer();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.text.append(line);
    b.text += '\n';
    if (b.text.size() >= capacity_)
        write_out(b);
}

void request_log::flush()
{
    for (buffer &b : buffers_) {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.text.empty())
            write_out(b);
    }
}

// Written with the buffer's lock held, so the lines of one buffer reach the
// file in the order they were added.
void request_log::write_out(buffer &b)
{
    {
        std::lock_guard<std::mutex> lock(write_mutex_);
        write_all(b.text);
    }
    b.text.clear();
}

void request_log::write_all(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk or a closed pipe: these lines are lost, serving goes on.
            if (!write_failed_)
                std::fprintf(stderr, "lyricsd: cannot write the request log: %s\n",
                             n < 0 ? std::strerror(errno) : "nothing written");
            write_failed_ = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void request_log::run_flusher()
{
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!stopping_) {
        stop_signal_.wait_for(lock, period_);
        lock.unlock();
        flush();
        lock.lock();
    }
}

void use_request_log(request_log *log)
{
    current_log = log;
}

std::string request_log_line(const std::string &peer, const std::string &line, int status,
                             std::size_t bytes)
{
    std::string shown = peer + " \"";
    // The log's rule: printable ASCII but the quote and the backslash as it
    // is, every other byte as \xHH, so a line stays ASCII and its quotes
    // cannot be forged.
    codec::append_escaped_bytes(&shown, std::string_view(line).substr(0, log_line_limit),
                                codec::escape_high_bytes | codec::escape_quote);
    if (line.size() > log_line_limit)
        shown += "...";
    shown += "\" " + std::to_string(status) + " " + std::to_string(bytes);
    return shown;
}

bool request_log_discarded()
{
    request_log *log = current_log.load(std::memory_order_acquire);
    return log && log->discards();
}

void log_request(const std::string &peer, const std::string &line, int status, std::size_t bytes)
{
    request_log *log = current_log.load(std::memory_order_acquire);
    if (log && log->discards())
        return;
    std::string text = request_log_line(peer, line, status, bytes);
    if (log)
        log->add(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace lyricsd
