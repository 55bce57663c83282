// Serves on worker threads that each accept on a listening socket of their
// own and serve what they accepted on their own event loop with their own
// catalogue connection, so no connection passes between threads. Asks the
// one connection ledger (the caps in all and per client address) what to do
// with each, backs off while accept fails, takes a new catalogue on SIGHUP
// and stops on SIGINT/SIGTERM; the calling thread runs the same kind of loop
// for the signals, the stop's deadline, reloads and closing old catalogues.
// Kept apart from the per-connection work.
#pragma once

#include "catalogue/catalogue.h"
#include "serve/connection.h"
#include "serve/connection_ledger.h"
#include "serve/event_loop.h"
#include "serve/ip_address.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lyricsd {

struct server_settings {
    ip_endpoint endpoint; // where to listen; port 0 picks a free one
    connection_settings connection;
    connection_limits limits; // the caps, kept by the connection ledger
    unsigned threads = 1;     // worker threads, each with its own catalogue connection
    // After SIGINT/SIGTERM, how long replies already being sent may take.
    std::chrono::milliseconds stop_timeout{2000};
    // Bytes of replies each worker keeps to send again (0: none kept).
    std::size_t reply_cache_bytes = 1024 * 1024;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts afterwards: the server reads them from a signalfd, which
// only sees signals no thread takes. Call it before starting any thread (the
// request log's writer); the server's constructor calls it as well.
void block_server_signals();

class server final : private event_loop::handler {
  public:
    // Blocks the server's signals (block_server_signals) and opens a signalfd
    // for them, one read-only catalogue per worker thread from
    // catalogue_path and one listening socket per worker on
    // settings.endpoint (SO_REUSEPORT, so the kernel spreads new connections
    // over them). Throws std::runtime_error when a catalogue cannot be
    // opened, std::system_error when the address cannot be bound (also when
    // another program listens there already) or a descriptor cannot be made.
    server(const std::string &catalogue_path, const server_settings &settings);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // The address and port actually bound (the port chosen when 0 was asked).
    ip_endpoint local_endpoint() const;

    // Accepts and serves on the worker threads, each on its own listening
    // socket, until SIGINT or SIGTERM (read on the calling thread); then
    // stops accepting, closes connections still waiting for their request,
    // lets replies in flight finish within stop_timeout, and returns once
    // every thread has ended. Signals that come during the stop change
    // nothing. On SIGHUP it opens catalogue_path again, off the serving
    // threads: connections accepted once that is done are answered from the
    // new file, those already accepted from the one they began with. A file
    // that cannot be opened as a catalogue of this format is refused with a
    // log line, and the catalogue before stays in service.
    void run();

  private:
    struct worker;

    // The calling thread's loop: the signalfd is readable, or the stop's
    // deadline passed.
    void ready(std::uint32_t events) override;
    void expired() override;

    void take_signal(int signal_number);
    static void listen_on(worker &w, const ip_endpoint &endpoint);
    void accept_next(worker &w);
    void set_listening(worker &w, bool on);
    void accept_one(worker &w);
    void accept_failed(worker &w, int error);
    void accept_worked();
    void slot_freed();
    void begin_stop(int signal_number);
    static void stop_worker(worker &w);
    void finish();
    void begin_reload();
    void reloaded(std::vector<std::shared_ptr<catalogue>> fresh, const std::string &error);
    std::vector<std::shared_ptr<catalogue>> open_catalogues();

    std::string catalogue_path_;
    server_settings settings_;
    ip_endpoint endpoint_; // as bound
    // The calling thread's loop: signals, reloads, the bound on replies at a
    // stop, and the closing of catalogues no connection uses any more.
    // Declared before the workers, so it outlives the connections that
    // release them.
    event_loop control_;
    int signal_fd_ = -1; // SIGINT, SIGTERM and SIGHUP, in control_'s set
    // Called from every worker; it locks itself, so the caps hold for the
    // whole server whichever worker accepts.
    connection_ledger ledger_;
    std::vector<std::unique_ptr<worker>> workers_;
    // Opens the catalogues of a reload, so that the serving threads never wait for it.
    std::thread reload_thread_;
    bool reloading_ = false;             // reload_thread_ runs; control_'s thread only
    bool reload_again_ = false;          // a SIGHUP came while it ran
    event_loop::deadline stop_deadline_; // the bound on replies in flight at a stop
    std::atomic<bool> stopping_{false};  // a signal came; set on control_'s thread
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
