// Serves one client connection: reads the request within the time limit,
// sends the reply, then closes in an orderly way (send side first, then
// reading what the client still sends) so the close never resets the reply.
// A connection lives on one worker's event loop, which tells it when its
// socket is ready and when its deadline passed.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/connection_ledger.h"
#include "serve/event_loop.h"
#include "serve/ip_address.h"
#include "serve/reply_cache.h"
#include "serve/request.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lyricsd {

struct connection_settings {
    // Time for the whole request to arrive, and again for the reply to be sent.
    std::chrono::milliseconds timeout{10000};
    // Time for the request line to arrive: a client that connects and sends
    // nothing gives up its slot this soon. Our client sends the line at once.
    std::chrono::milliseconds request_line_timeout{2000};
};

// The event loop's deadline queues, one per kind of deadline, so that each
// queue's deadlines arrive nearly in order.
enum deadline_queue : std::size_t {
    queue_request_line, // the request line's own limit
    queue_request,      // the whole request's
    queue_reply,        // sending the reply
    queue_close_check,  // the first look for the client's close after the reply
    queue_drain,        // waiting for the client's close after the reply
    queue_accept_retry, // a worker's next accept after accept failed
    queue_stop,         // the server's bound on replies in flight at a stop
};

class connection;

// The connections of one worker: the open ones, so that a stop can close
// those still waiting for a request, and those closed during the loop's
// current round, freed when it ends (a later event of the round may still
// name them). Used by its worker's thread only.
class connection_pool {
  public:
    // on_freed runs after a connection's reply starts and after its close,
    // when the ledger may have room again. Replies come through replies.
    // loop, ledger, settings and replies must outlive the pool.
    connection_pool(event_loop &loop, connection_ledger &ledger,
                    const connection_settings &settings, reply_cache &replies,
                    std::function<void()> on_freed);
    // Closes what is still open without telling the ledger: the worker is
    // going away with the server.
    ~connection_pool();
    connection_pool(const connection_pool &) = delete;
    connection_pool &operator=(const connection_pool &) = delete;

    // Takes over the accepted, non-blocking socket fd of client (its
    // address and port), which ledger.accepted let in with ticket: serve reads
    // its request and answers from songs, refuse answers 503 at once. The
    // socket is closed here whatever happens. Throws std::bad_alloc only when
    // the connection cannot be made at all; the ledger has not been told then.
    void start(int fd, const ip_endpoint &client, std::shared_ptr<catalogue> songs,
               const connection_ledger::ticket &ticket, connection_ledger::decision decision);

    // Closes every connection that has not begun its reply; the replies in
    // flight go on.
    void close_waiting();

    // Frees the connections closed since the last call (the round's end).
    void free_closed();

  private:
    friend class connection;

    event_loop &loop_;
    connection_ledger &ledger_;
    const connection_settings &settings_;
    reply_cache &replies_;
    std::function<void()> on_freed_;
    connection *first_open_ = nullptr;
    std::vector<connection *> closed_;
};

class connection final : public event_loop::handler {
  public:
    connection(connection_pool &pool, int fd, const ip_endpoint &client,
               std::shared_ptr<catalogue> songs, const connection_ledger::ticket &ticket);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Reads one request and answers it.
    void serve();
    // Answers 503 at once without reading a request: for a connection beyond
    // the server's cap.
    void refuse_busy();
    // Closes the socket at once, whatever the connection was doing, and
    // tells the ledger.
    void close();

    void ready(std::uint32_t events) override;
    void expired() override;

  private:
    friend class connection_pool;

    // Where the connection is; each phase but closed has its one deadline
    // armed. A refused connection goes straight to writing.
    enum class phase {
        request_line, // reading, the request line not yet in: the ledger has not been told of
                      // it; the line's own deadline, or the whole request's when not shorter
        request_rest, // reading the rest of the request, within the whole request's deadline
        writing,      // sending the reply, within the reply's deadline
        close_check,  // the reply is out and nothing waited unread: one look for the client's
                      // close a moment later, the socket not registered
        draining,     // reading and dropping what the client still sends, until it closes
        closed,
    };
    // Before the reply: a stop closes the connection instead of letting it finish.
    bool reading() const { return phase_ == phase::request_line || phase_ == phase::request_rest; }

    // Registers the socket with the loop the first time it must wait.
    bool wait_for_events();
    void read_more();
    // The request line is in (request_line to request_rest): false when the
    // ledger says close; else the rest of the request gets the rest of its time.
    bool request_line_arrived();
    void answer_request();
    void answer(int status_for_log, std::shared_ptr<const std::string> bytes);
    void write_more();
    void drain_more();
    // Logs the request line as received (the reader keeps it) with status and bytes.
    void log(int status, std::size_t bytes) const;
    void unlink();

    connection_pool &pool_;
    int fd_;
    ip_endpoint client_;
    std::shared_ptr<catalogue> songs_;
    connection_ledger::ticket ticket_;
    event_loop::deadline deadline_;
    connection *previous_ = nullptr; // neighbours among the pool's open connections
    connection *next_ = nullptr;
    event_loop::clock::time_point accepted_;
    request_reader reader_;
    std::shared_ptr<const std::string> outgoing_; // the reply being sent
    std::size_t sent_ = 0;
    std::size_t drained_ = 0;
    event_loop::clock::time_point drain_end_{}; // the drain's deadline
    int status_ = 0;                            // the reply's status, for the log
    phase phase_ = phase::request_line;
    bool registered_ = false;    // the socket is in the loop's epoll set
    bool may_have_input_ = true; // the last read filled the buffer: more may wait unread
    bool peer_closed_ = false;   // epoll told of the client's close or an error
    // One read's worth: a page-sized chunk; the request reader keeps what it needs.
    static constexpr std::size_t read_chunk_size = 4096;
    char buffer_[read_chunk_size] = {};
};

} // namespace lyricsd
