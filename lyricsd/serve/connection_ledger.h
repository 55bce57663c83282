// The server's connection caps as one ledger: every connection's life is
// told to it as events (accepted, request line read, reply started, timed
// out, closed) and it answers with what to do (serve, refuse with 503,
// close). It holds the counts the caps are made of:
//   - served: connections being served, from their accept to their close;
//   - replied: of those, the ones whose reply has begun (or that are closing
//     without one); they only wait for their client to read and close, so
//     they leave the cap in all and have a bound of their own (the closing
//     allowance) instead;
//   - refusing: connections being answered 503, bounded by the cap as well,
//     so a flood holds at most about twice the cap in sockets;
//   - per client address: its connections whose reply has not begun, so one
//     client's idle connections cannot take every slot.
//
// Thread safety: every member function takes one mutex, so the ledger may be
// called from several threads at once (the accepting thread and the workers).
// A ticket belongs to one connection and is passed by that connection's own
// thread only; it needs no lock of its own.
#pragma once

#include "serve/ip_address.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace lyricsd {

// How many connections whose reply has begun may wait for their clients'
// close beyond the cap: as many again as the cap, and never fewer than 64, so
// a small cap on a busy machine still serves one client's requests one after
// another.
constexpr std::size_t closing_allowance(std::size_t max_connections)
{
    return max_connections > 64 ? max_connections : 64;
}

struct connection_limits {
    // Connections served at once, not counting those whose reply has begun.
    // As many again get 503 at once; past that, accepting pauses.
    std::size_t max_connections = 1024;
    // Connections of one client address whose reply has not begun; more
    // from it get 503.
    std::size_t max_per_client = 128;
    // Addresses without the per-client cap (a load balancer in front of us).
    std::vector<ip_address> uncapped_clients;
};

class connection_ledger {
  public:
    enum class decision {
        serve,  // read the request and answer it
        refuse, // answer 503 at once without reading a request
        close,  // close without a reply
    };

    // One connection's entry, filled in by accepted and passed to every later
    // event of that connection.
    class ticket {
      public:
        ticket() = default;

      private:
        friend class connection_ledger;
        enum class kind { none, served, uncapped, refused };
        ip_address client;
        kind held = kind::none;
        bool replied = false; // reply begun, timed out, or closed: the client's share is given back
        bool closed = false;
    };

    explicit connection_ledger(connection_limits limits);
    connection_ledger(const connection_ledger &) = delete;
    connection_ledger &operator=(const connection_ledger &) = delete;

    // Whether to accept another connection now. False while every slot and
    // every refusal slot is taken, and after stop; the kernel's backlog then
    // holds the next clients. Ask again after each reply_started or closed.
    bool may_accept() const;

    // A connection from client was accepted; fills t. serve: it holds a
    // slot (and a share of its client's); refuse: a refusal slot, answer 503;
    // close: nothing is held (every refusal slot taken, or stopping).
    decision accepted(const ip_address &client, ticket &t);

    // Its request line arrived: serve, or close once the server stops.
    decision request_line_read(const ticket &t);

    // Its reply is about to be sent: from now on the client only reads it and
    // closes, so the connection leaves its client's share and the cap in all
    // and counts as closing.
    void reply_started(ticket &t);

    // Its request did not arrive in time: close without a reply. Counted as
    // reply_started until the close.
    decision timed_out(ticket &t);

    // Its socket was closed, whatever came before (also when it could not be
    // set up at all): everything it held is given back. A second call, or one
    // for a ticket that holds nothing, does nothing.
    void closed(ticket &t);

    // No more connections are served: accepted and request_line_read answer
    // close from now on.
    void stop();

    // Connections accepted and not yet closed (served and refused).
    std::size_t open_connections() const;

  private:
    bool at_cap() const; // with the mutex held
    void give_back_client_share(ticket &t);

    const connection_limits limits_;
    mutable std::mutex mutex_;
    std::size_t served_ = 0;
    std::size_t replied_ = 0;
    std::size_t refusing_ = 0;
    std::map<ip_address, std::size_t> per_client_;
    bool stopping_ = false;
};

} // namespace lyricsd
