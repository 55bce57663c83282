// Serves one client connection: reads the request within the time limit,
// sends the reply, then closes in an orderly way (send side first, then
// reading what the client still sends) so the close never resets the reply.
#pragma once

#include "catalogue.h"
#include "request.h"

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lyricsd {

struct connection_settings {
    // Time for the whole request to arrive, and again for the reply to be sent.
    std::chrono::milliseconds timeout{10000};
};

class connection : public std::enable_shared_from_this<connection> {
  public:
    // Takes over an accepted socket. on_close runs once, when the connection
    // closes its socket, whatever the outcome (not when it is destroyed open
    // because the io_context goes away); songs must outlive the connection.
    connection(boost::asio::ip::tcp::socket socket, catalogue &songs,
               const connection_settings &settings, std::function<void()> on_close);
    ~connection();

    // Reads one request and answers it.
    void serve();

    // Answers 503 at once without reading a request: for a connection beyond
    // the server's cap.
    void refuse_busy();

  private:
    void read_request();
    void answer_request();
    void answer(int status_for_log, std::string bytes);
    void drain();
    void arm_timer(std::chrono::milliseconds limit);
    void close();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    catalogue &songs_;
    connection_settings settings_;
    std::function<void()> on_close_;
    std::string peer_; // "address:port", for the log
    request_reader reader_;
    std::string log_line_; // the request line as received, for the log
    std::string outgoing_; // the reply being sent
    std::size_t drained_ = 0;
    // One read's worth: a page-sized chunk; the request reader keeps what it needs.
    static constexpr std::size_t read_chunk_size = 4096;
    char buffer_[read_chunk_size] = {};
    unsigned timer_generation_ = 0; // which arm_timer call the pending wait belongs to
    bool closed_ = false;
};

// Writes the log line of one request to stderr: peer, the request line in
// quotes (non-printable bytes, "\" and '"' as \xHH, cut after 200 characters),
// status, bytes sent. A request that got no reply is logged with 0 bytes: 408
// when it timed out, 400 when the client left in the middle of it.
void log_request(const std::string &peer, const std::string &line, int status, std::size_t bytes);

} // namespace lyricsd
