// Serves on worker threads that each accept on a listening socket of their
// own and serve what they accepted on their own event loop with their own
// catalogue connection, so no connection passes between threads. Asks the
// one connection ledger (the caps in all and per client address) what to do
// with each, backs off while accept fails, takes a new catalogue on SIGHUP
// and stops on SIGINT/SIGTERM.
// Kept apart from the per-connection work.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/connection.h"
#include "serve/connection_ledger.h"
#include "serve/event_loop.h"

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lyricsd {

struct server_settings {
    boost::asio::ip::tcp::endpoint endpoint;
    connection_settings connection;
    connection_limits limits; // the caps, kept by the connection ledger
    unsigned threads = 1;     // worker threads, each with its own catalogue connection
    // After SIGINT/SIGTERM, how long replies already being sent may take.
    std::chrono::milliseconds stop_timeout{2000};
    // Bytes of replies each worker keeps to send again (0: none kept).
    std::size_t reply_cache_bytes = 1024 * 1024;
};

class server {
  public:
    // Opens one read-only catalogue per worker thread from catalogue_path and
    // one listening socket per worker on settings.endpoint (SO_REUSEPORT, so
    // the kernel spreads new connections over them). Throws
    // std::runtime_error when a catalogue cannot be opened,
    // boost::system::system_error when the address cannot be bound, also when
    // another program listens there already.
    server(const std::string &catalogue_path, const server_settings &settings);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // The address and port actually bound (the port chosen when 0 was asked).
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Accepts and serves on the worker threads, each on its own listening
    // socket, until SIGINT or SIGTERM (watched on the calling thread); then
    // stops accepting, closes connections still waiting for their request,
    // lets replies in flight finish within stop_timeout, and returns once
    // every thread has ended. On SIGHUP it opens catalogue_path again, off
    // the serving threads: connections accepted once that is done are
    // answered from the new file, those already accepted from the one they
    // began with. A file that cannot be opened as a catalogue of this format
    // is refused with a log line, and the catalogue before stays in service.
    void run();

  private:
    struct worker;

    static void listen_on(worker &w, const boost::asio::ip::tcp::endpoint &endpoint);
    void accept_next(worker &w);
    void set_listening(worker &w, bool on);
    void accept_one(worker &w);
    void accept_failed(worker &w, int error);
    void accept_worked();
    void slot_freed();
    void begin_stop(int signal_number);
    static void stop_worker(worker &w);
    void finish();
    void wait_for_reload();
    void begin_reload();
    void reloaded(std::vector<std::shared_ptr<catalogue>> fresh, const std::string &error);
    std::vector<std::shared_ptr<catalogue>> open_catalogues();

    std::string catalogue_path_;
    server_settings settings_;
    boost::asio::ip::tcp::endpoint endpoint_; // as bound
    // The calling thread's: signals, reloads, the bound on replies at a stop,
    // and the closing of catalogues no connection uses any more. Declared
    // before the workers, so it outlives the connections that release them.
    boost::asio::io_context io_{1};
    // Called from every worker; it locks itself, so the caps hold for the
    // whole server whichever worker accepts.
    connection_ledger ledger_;
    std::vector<std::unique_ptr<worker>> workers_;
    boost::asio::signal_set signals_;
    boost::asio::signal_set reload_signals_;
    // Opens the catalogues of a reload, so that the serving threads never wait for it.
    std::thread reload_thread_;
    bool reloading_ = false;    // reload_thread_ runs; io_'s thread only
    bool reload_again_ = false; // a SIGHUP came while it ran
    boost::asio::steady_timer stop_timer_;
    std::atomic<bool> stopping_{false}; // a signal came; set on io_'s thread
    // The current run of failed accepts over all workers, logged once when it
    // starts and once when it ends. failing_ is read on every accept; the
    // rest only under failure_mutex_.
    std::atomic<bool> failing_{false};
    std::mutex failure_mutex_;
    std::size_t failed_accepts_ = 0;
    std::chrono::steady_clock::time_point first_failure_;
    std::chrono::steady_clock::time_point last_failure_;
};

} // namespace lyricsd
