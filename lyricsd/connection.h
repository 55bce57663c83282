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
    // Time for the request line to arrive: a client that connects and sends
    // nothing gives up its slot this soon. Our client sends the line at once.
    std::chrono::milliseconds request_line_timeout{2000};
};

class connection;

// The open connections of one worker thread, linked through the connections
// themselves, so that a stop can close those still waiting for a request.
// Used by its own thread only.
struct connection_list {
    connection *first = nullptr;
};

// Closes every connection of live that has not begun its reply; the replies
// in flight go on. Runs on the thread that owns live.
void close_waiting_connections(connection_list &live);

class connection : public std::enable_shared_from_this<connection> {
  public:
    // Takes over an accepted socket from peer and joins live until it closes.
    // on_answered runs once, just before the first byte of the reply is sent,
    // or at the close when no reply was sent: from then on the client holds
    // the connection only to read the reply and close, so it stops counting
    // against the client's own cap. Since it runs before the client can have
    // the reply, anything it posts is queued before the client's next connect
    // can be accepted. on_close runs once after it, when the connection closes
    // its socket, whatever the outcome. Neither runs when the connection is
    // destroyed open because the io_context goes away. songs and live must
    // outlive the connection.
    connection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint &peer,
               catalogue &songs, const connection_settings &settings, connection_list &live,
               std::function<void()> on_answered, std::function<void()> on_close);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Reads one request and answers it.
    void serve();

    // Answers 503 at once without reading a request: for a connection beyond
    // the server's cap.
    void refuse_busy();

  private:
    friend void close_waiting_connections(connection_list &live);

    void close_if_waiting();
    void read_request();
    void answer_request();
    void answer(int status_for_log, std::string bytes);
    void drain();
    void arm_timer(std::chrono::milliseconds limit);
    void close();
    void unlink();
    void answered();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    catalogue &songs_;
    connection_settings settings_;
    std::function<void()> on_answered_; // cleared once run
    std::function<void()> on_close_;
    connection_list &live_;
    connection *previous_ = nullptr; // neighbours in live_
    connection *next_ = nullptr;
    std::string peer_; // "address:port", for the log
    std::chrono::steady_clock::time_point accepted_;
    request_reader reader_;
    std::string log_line_; // the request line as received, for the log
    std::string outgoing_; // the reply being sent
    std::size_t drained_ = 0;
    // One read's worth: a page-sized chunk; the request reader keeps what it needs.
    static constexpr std::size_t read_chunk_size = 4096;
    char buffer_[read_chunk_size] = {};
    unsigned timer_generation_ = 0; // which arm_timer call the pending wait belongs to
    bool line_deadline_ = false;    // the timer bounds the request line, not the whole request
    bool replying_ = false;         // the reply has begun: a stop lets it finish
    bool closed_ = false;
};

} // namespace lyricsd
