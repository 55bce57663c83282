// Serves one client connection: reads the request within the time limit,
// sends the reply, then closes in an orderly way (send side first, then
// reading what the client still sends) so the close never resets the reply.
#pragma once

#include "catalogue.h"
#include "connection_ledger.h"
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
    // Tells ledger its events under ticket (the one ledger.accepted filled):
    // the request line, the reply's start (just before its first byte, so a
    // client that connects again as soon as it has the reply finds its share
    // given back), a timeout, the close. on_freed runs after the reply's
    // start and after the close, when the ledger may have room again. None of
    // this happens when the connection is destroyed open because the
    // io_context goes away. The connection holds songs until it is
    // destroyed, so a reload of the server's catalogue leaves it answering
    // from the one it began with; live and ledger must outlive it.
    connection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint &peer,
               std::shared_ptr<catalogue> songs, const connection_settings &settings,
               connection_list &live, connection_ledger &ledger, connection_ledger::ticket ticket,
               std::function<void()> on_freed);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Reads one request and answers it.
    void serve();

    // Answers 503 at once without reading a request: for a connection beyond
    // the server's cap.
    void refuse_busy();

    // Closes the socket at once, whatever the connection was doing (also when
    // serve or refuse_busy could not start for want of resources).
    void close();

  private:
    friend void close_waiting_connections(connection_list &live);

    void close_if_waiting();
    void read_request();
    // The request line is in (once per connection): false when the ledger
    // says close; else the rest of the request gets the rest of its time.
    bool request_line_arrived();
    void answer_request();
    void answer(int status_for_log, std::string bytes);
    void drain();
    void arm_timer(std::chrono::milliseconds limit);
    void unlink();
    void reply_started();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    std::shared_ptr<catalogue> songs_;
    connection_settings settings_;
    connection_ledger &ledger_;
    connection_ledger::ticket ticket_;
    std::function<void()> on_freed_;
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
    bool line_reported_ = false;    // the ledger was told of the request line
    bool replying_ = false;         // the reply has begun: a stop lets it finish
    bool closed_ = false;
};

} // namespace lyricsd
