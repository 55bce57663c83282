// Accepts connections on one thread and hands each to one of the worker
// threads, which serve them with their own catalogue connection. Keeps the
// connection caps (in all, and per client address), backs off while accept
// fails, and stops on SIGINT/SIGTERM. Kept apart from the per-connection work.
#pragma once

#include "catalogue.h"
#include "connection.h"

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lyricsd {

// How many answered connections may wait for their clients' close beyond the
// cap: as many again as the cap, and never fewer than 64, so a small cap on a
// busy machine still serves one client's requests one after another.
constexpr std::size_t closing_allowance(std::size_t max_connections)
{
    return max_connections > 64 ? max_connections : 64;
}

struct server_settings {
    boost::asio::ip::tcp::endpoint endpoint;
    connection_settings connection;
    // Connections served at once. As many again get 503 at once; past that,
    // accepting pauses and the kernel's backlog holds the rest.
    std::size_t max_connections = 1024;
    // Connections of one client address that are waiting for, reading or
    // answering their request, so that one client's idle connections cannot
    // take every slot; more from it get 503. A connection whose reply has
    // begun counts in max_connections only, until it closes.
    std::size_t max_per_client = 128;
    // Addresses without the per-client cap (a load balancer in front of us).
    std::vector<boost::asio::ip::address> uncapped_clients;
    unsigned threads = 1; // worker threads, each with its own catalogue connection
    // After SIGINT/SIGTERM, how long replies already being sent may take.
    std::chrono::milliseconds stop_timeout{2000};
};

class server {
  public:
    // Opens one read-only catalogue per worker thread from catalogue_path and
    // binds and listens on settings.endpoint. Throws std::runtime_error when a
    // catalogue cannot be opened, boost::system::system_error when the address
    // cannot be bound.
    server(const std::string &catalogue_path, const server_settings &settings);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // The address and port actually bound (the port chosen when 0 was asked).
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Serves on the worker threads and accepts on the calling thread until
    // SIGINT or SIGTERM; then stops accepting, closes connections still
    // waiting for their request, lets replies in flight finish within
    // stop_timeout, and returns once every thread has ended.
    void run();

  private:
    struct worker;
    enum class slot { served, refused, uncapped };

    void accept_next();
    void accepted(boost::system::error_code error, boost::asio::ip::tcp::socket socket, worker &w);
    void accept_failed(boost::system::error_code error);
    slot choose_slot(const boost::asio::ip::address &client);
    bool at_cap() const;
    void answered(const boost::asio::ip::address &client, slot kind);
    void client_released(const boost::asio::ip::address &client);
    void released(slot kind);
    void begin_stop(int signal_number);
    void finish();

    server_settings settings_;
    // Declared before io_ so that they outlive it: a pending accept holds a
    // socket of a worker's io_context.
    std::vector<std::unique_ptr<worker>> workers_;
    // Everything below runs on the accepting thread only, so the counts need no lock.
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer retry_timer_; // the one pending retry after accept failed
    boost::asio::steady_timer stop_timer_;  // the bound on replies in flight at a stop
    std::size_t next_worker_ = 0;           // round robin over the workers
    std::size_t active_ = 0;                // connections being served
    std::size_t answered_ = 0;              // of those, answered and only closing
    std::size_t refusing_ = 0;              // connections being answered 503
    // Per capped address, its connections whose reply has not begun.
    std::map<boost::asio::ip::address, std::size_t> per_client_;
    bool accepting_ = false;     // an accept is pending
    bool retry_pending_ = false; // accepting waits for retry_timer_
    bool stopping_ = false;      // a signal came: no more accepts
    // The current run of failed accepts, logged once when it starts and once when it ends.
    std::size_t failed_accepts_ = 0;
    std::chrono::steady_clock::time_point first_failure_;
    std::chrono::steady_clock::time_point last_failure_;
};

} // namespace lyricsd
