// Accepts connections on one thread and hands each to one of the worker
// threads, which serve them with their own catalogue connection. Asks the
// connection ledger (the caps in all and per client address) what to do with
// each, backs off while accept fails, and stops on SIGINT/SIGTERM. Kept apart
// from the per-connection work.
#include "server.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

namespace lyricsd {

namespace asio = boost::asio;

namespace {

// While accept fails (out of file descriptors, say), the next try waits this
// long: the waiting connection keeps the socket readable, so trying again at
// once would spin.
constexpr std::chrono::milliseconds accept_retry_delay{100};
// A run of failed accepts ends when accepting has worked this long since the last failure.
constexpr std::chrono::milliseconds episode_quiet{1000};

long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

// One worker thread and everything only it touches. The members are
// destroyed in reverse order: the io_context (and the connections it still
// holds) before the list and the catalogue they refer to.
struct server::worker {
    explicit worker(const std::string &catalogue_path)
        : songs(catalogue_path, catalogue::mode::read_only)
    {
    }
    catalogue songs;
    connection_list live;
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{
        io.get_executor()};
    // Made at start so that the io_context's reactor and timer queue (an
    // epoll, an eventfd and a timerfd) exist before descriptors can run out;
    // made lazily, by a worker's first connection, they could fail then.
    asio::ip::tcp::socket unused_socket{io};
    asio::steady_timer unused_timer{io};
    std::thread thread;
};

server::server(const std::string &catalogue_path, const server_settings &settings)
    : settings_(settings), ledger_(settings.limits), acceptor_(io_), signals_(io_, SIGINT, SIGTERM),
      retry_timer_(io_), stop_timer_(io_)
{
    for (unsigned i = 0; i < std::max(1u, settings.threads); ++i)
        workers_.push_back(std::make_unique<worker>(catalogue_path));
    acceptor_.open(settings.endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(settings.endpoint);
    acceptor_.listen();
}

server::~server()
{
    // Only when run was never called or left by an exception.
    for (auto &w : workers_) {
        w->io.stop();
        if (w->thread.joinable())
            w->thread.join();
    }
}

asio::ip::tcp::endpoint server::local_endpoint() const
{
    return acceptor_.local_endpoint();
}

void server::run()
{
    for (auto &w : workers_)
        w->thread = std::thread([&io = w->io] {
            try {
                io.run();
            } catch (const std::exception &failure) {
                // Handlers catch what a request can throw; this is the unexpected rest.
                std::fprintf(stderr, "lyricsd: worker stopped: %s\n", failure.what());
                std::_Exit(1);
            }
        });
    signals_.async_wait([this](boost::system::error_code error, int signal_number) {
        if (!error)
            begin_stop(signal_number);
    });
    accept_next();
    io_.run();
    for (auto &w : workers_)
        w->thread.join();
}

void server::accept_next()
{
    // Past the ledger's slots and refusal slots the kernel's backlog holds the rest.
    if (accepting_ || retry_pending_ || stopping_ || !ledger_.may_accept())
        return;
    accepting_ = true;
    worker &w = *workers_[next_worker_];
    try {
        acceptor_.async_accept(
            w.io, [this, &w](boost::system::error_code error, asio::ip::tcp::socket socket) {
                accepted(error, std::move(socket), w);
            });
    } catch (const boost::system::system_error &failure) { // no resources to start it
        accepting_ = false;
        accept_failed(failure.code());
    }
}

void server::accepted(boost::system::error_code error, asio::ip::tcp::socket socket, worker &w)
{
    accepting_ = false;
    if (error) {
        accept_failed(error);
        return;
    }
    // While the backlog drains, accepts and failures alternate; the episode
    // ends with the first accept after a quiet spell, so it is logged once.
    if (failed_accepts_ > 0 && std::chrono::steady_clock::now() - last_failure_ >= episode_quiet) {
        std::fprintf(stderr, "lyricsd: accepting again after %zu failed attempts in %lld ms\n",
                     failed_accepts_, milliseconds_since(first_failure_));
        failed_accepts_ = 0;
    }
    next_worker_ = (next_worker_ + 1) % workers_.size();
    boost::system::error_code peer_error;
    asio::ip::tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (peer_error) { // the client is gone already
        accept_next();
        return;
    }
    connection_ledger::ticket ticket;
    connection_ledger::decision decision = ledger_.accepted(peer.address(), ticket);
    if (decision == connection_ledger::decision::close) { // the socket closes here
        accept_next();
        return;
    }
    asio::post(w.io, [this, &w, socket = std::move(socket), peer, ticket, decision]() mutable {
        auto on_freed = [this] { asio::post(io_, [this] { slot_freed(); }); };
        std::shared_ptr<connection> client;
        try {
            client =
                std::make_shared<connection>(std::move(socket), peer, w.songs, settings_.connection,
                                             w.live, ledger_, ticket, on_freed);
            if (decision == connection_ledger::decision::refuse)
                client->refuse_busy();
            else
                client->serve();
        } catch (const std::exception &failure) {
            // Out of memory or descriptors for its timer: the client sees the
            // connection close, and the slot is free again.
            std::fprintf(stderr, "lyricsd: cannot serve a connection: %s\n", failure.what());
            if (client) {
                client->close();
            } else {
                ledger_.closed(ticket);
                on_freed();
            }
        }
    });
    accept_next();
}

void server::accept_failed(boost::system::error_code error)
{
    if (error == asio::error::operation_aborted || stopping_)
        return;
    // One line when a run of failures begins and one when accepting works
    // again, however many tries lie between.
    last_failure_ = std::chrono::steady_clock::now();
    if (failed_accepts_++ == 0) {
        first_failure_ = last_failure_;
        std::fprintf(stderr, "lyricsd: accept: %s; trying again every %lld ms\n",
                     error.message().c_str(), static_cast<long long>(accept_retry_delay.count()));
    }
    retry_pending_ = true;
    retry_timer_.expires_after(accept_retry_delay);
    retry_timer_.async_wait([this](boost::system::error_code wait_error) {
        retry_pending_ = false;
        if (!wait_error) // a cancelled wait (the stop) ends the chain
            accept_next();
    });
}

// A connection's reply began or it closed: accept again if the ledger has
// room, or end a stop once the last connection is gone.
void server::slot_freed()
{
    if (!stopping_)
        accept_next();
    else if (ledger_.open_connections() == 0)
        finish();
}

void server::begin_stop(int signal_number)
{
    std::fprintf(stderr, "lyricsd: signal %d, stopping\n", signal_number);
    stopping_ = true;
    ledger_.stop();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    if (ledger_.open_connections() == 0) {
        finish();
        return;
    }
    for (auto &w : workers_)
        asio::post(w->io, [&live = w->live] { close_waiting_connections(live); });
    stop_timer_.expires_after(settings_.stop_timeout);
    stop_timer_.async_wait([this](boost::system::error_code error) {
        if (error)
            return;
        std::fprintf(stderr, "lyricsd: %zu connections still open after %lld ms, closing them\n",
                     ledger_.open_connections(),
                     static_cast<long long>(settings_.stop_timeout.count()));
        finish();
    });
}

void server::finish()
{
    stop_timer_.cancel();
    for (auto &w : workers_) {
        w->keep_running.reset();
        w->io.stop();
    }
    io_.stop();
}

} // namespace lyricsd
