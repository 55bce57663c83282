// Accepts connections on one thread and hands each to one of the worker
// threads, which serve them with their own catalogue connection. Asks the
// connection ledger (the caps in all and per client address) what to do with
// each, backs off while accept fails, and stops on SIGINT/SIGTERM. Kept apart
// from the per-connection work.
#pragma once

#include "catalogue.h"
#include "connection.h"
#include "connection_ledger.h"

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lyricsd {

struct server_settings {
    boost::asio::ip::tcp::endpoint endpoint;
    connection_settings connection;
    connection_limits limits; // the caps, kept by the connection ledger
    unsigned threads = 1;     // worker threads, each with its own catalogue connection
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

    void accept_next();
    void accepted(boost::system::error_code error, boost::asio::ip::tcp::socket socket, worker &w);
    void accept_failed(boost::system::error_code error);
    void slot_freed();
    void begin_stop(int signal_number);
    void finish();

    server_settings settings_;
    // Called from the accepting thread and the workers; it locks itself.
    connection_ledger ledger_;
    // Declared before io_ so that they outlive it: a pending accept holds a
    // socket of a worker's io_context.
    std::vector<std::unique_ptr<worker>> workers_;
    // Everything below runs on the accepting thread only, so it needs no lock.
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer retry_timer_; // the one pending retry after accept failed
    boost::asio::steady_timer stop_timer_;  // the bound on replies in flight at a stop
    std::size_t next_worker_ = 0;           // round robin over the workers
    bool accepting_ = false;                // an accept is pending
    bool retry_pending_ = false;            // accepting waits for retry_timer_
    bool stopping_ = false;                 // a signal came: no more accepts
    // The current run of failed accepts, logged once when it starts and once when it ends.
    std::size_t failed_accepts_ = 0;
    std::chrono::steady_clock::time_point first_failure_;
    std::chrono::steady_clock::time_point last_failure_;
};

} // namespace lyricsd
