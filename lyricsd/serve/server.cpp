// Serves on worker threads that each accept on a listening socket of their
// own and serve what they accepted with their own catalogue connection, so no
// connection passes between threads. Asks the one connection ledger (the caps
// in all and per client address) what to do with each, backs off while
// accept fails, takes a new catalogue on SIGHUP and stops on SIGINT/SIGTERM.
// Kept apart from the per-connection work.
//
// Why one listening socket per worker (SO_REUSEPORT): the kernel hands each
// new connection to one worker's socket, by a hash of its addresses and
// ports, and only that worker wakes. A connection is accepted, read,
// answered and closed on the thread that accepted it, so no connection, no
// catalogue statement and no reply cache entry passes between threads, and
// no lock is taken on the way but the ledger's. A shared listening socket
// would wake several workers for one client (or need a thread that accepts
// and hands connections over, a queue and a wake-up per connection); that
// is what cost the most system calls per request before.
// What it costs: a connection's worker is chosen when it arrives, not when
// a worker is free. A slow search (a large catalogue, a loose match) holds
// its own worker's loop, and the connections the kernel queued on that
// worker's socket wait behind it while other workers may be idle; nothing
// moves them. The replies are small and most searches take well under a
// millisecond, and the reply cache answers repeated ones without the
// catalogue, so the wait is short; a deployment with slow searches and few
// cores gives more threads than cores.
//
// The calling thread runs an event loop of the same kind as the workers':
// the three signals, blocked in every thread, are read from a signalfd in
// its set; the stop's bound is one of its deadlines; reload results and the
// catalogues no connection uses any more are posted to it.
#include "serve/server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyricsd {

namespace {

// While accept fails (out of file descriptors, say), the next try waits this
// long: the waiting connection keeps the socket readable, so trying again at
// once would spin.
constexpr std::chrono::milliseconds accept_retry_delay{100};
// A run of failed accepts ends when accepting has worked this long since the last failure.
constexpr std::chrono::milliseconds episode_quiet{1000};
// Each worker keeps up to this many replies (a song page is a few KiB), in
// at most server_settings::reply_cache_bytes.
constexpr std::size_t reply_cache_slots = 512;

long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

[[noreturn]] void throw_errno(int error, const char *what)
{
    throw std::system_error(error, std::generic_category(), what);
}

sigset_t server_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Tries at opening the catalogues of every worker from one file when the
// file is replaced meanwhile.
constexpr int open_attempts = 3;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One read-only catalogue per worker, all of the same file: when path names
// another file after the opens than before them (an import moved a new one
// over it meanwhile), they are opened again. Throws std::runtime_error when
// the file is not a catalogue of this format.
// release takes each catalogue once its last user lets it go.
std::vector<std::shared_ptr<catalogue>>
open_catalogues(const std::string &path, std::size_t count,
                const std::function<void(catalogue *)> &release)
{
    for (int attempt = 1;; ++attempt) {
        struct stat before {};
        struct stat after {};
        bool known = stat(path.c_str(), &before) == 0;
        std::vector<std::shared_ptr<catalogue>> opened;
        for (std::size_t i = 0; i < count; ++i)
            opened.emplace_back(new catalogue(path, catalogue::mode::read_only), release);
        if (known && stat(path.c_str(), &after) == 0 && same_file(before, after))
            return opened;
        if (attempt == open_attempts)
            throw std::runtime_error("cannot open catalogue " + path +
                                     ": it was replaced again while being opened");
    }
}

// Closes a descriptor when it goes out of scope.
struct descriptor {
    explicit descriptor(int opened) : fd(opened) {}
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    int fd;
};

// The endpoint wanted, with the port the system picks when it asks for 0.
// Bound without SO_REUSEPORT, so that a port another program listens on
// (another lyricsd too) fails here instead of being shared. The failures
// name the step as the server always has: "bind: Address already in use".
ip_endpoint probe_port(const ip_endpoint &wanted)
{
    sockaddr_storage address{};
    socklen_t length = socket_address_of(wanted, address);
    descriptor probe(
        ::socket(address_family(wanted.address), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (probe.fd < 0)
        throw_errno(errno, "open");
    int on = 1;
    if (setsockopt(probe.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw_errno(errno, "set_option");
    if (::bind(probe.fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        throw_errno(errno, "bind");
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    if (getsockname(probe.fd, reinterpret_cast<sockaddr *>(&bound), &bound_length) != 0)
        throw_errno(errno, "local_endpoint");
    return endpoint_of(bound);
}

// Errors of accept that concern one client only (it left before being
// accepted) or none: the next readiness brings the next client.
bool passing_accept_error(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO || error == EPERM;
}

} // namespace

void block_server_signals()
{
    sigset_t signals = server_signals();
    if (int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr))
        throw_errno(error, "pthread_sigmask");
}

// One worker thread and everything only it touches (but paused, which the
// others read). The members are destroyed in reverse order: the connections
// before the loop they are registered with, both before the catalogue.
struct server::worker final : event_loop::handler {
    worker(server &owner_server, std::shared_ptr<catalogue> first)
        : owner(owner_server), songs(std::move(first)),
          replies(reply_cache_slots, owner_server.settings_.reply_cache_bytes),
          pool(loop, owner_server.ledger_, owner_server.settings_.connection, replies,
               [&s = owner_server] { s.slot_freed(); })
    {
        replies.use(songs);
        loop.set_round_end([this] { pool.free_closed(); });
    }
    ~worker()
    {
        if (listener >= 0)
            ::close(listener);
    }
    worker(const worker &) = delete;
    worker &operator=(const worker &) = delete;

    // The listening socket is readable: a client waits.
    void ready(std::uint32_t) override { owner.accept_one(*this); }
    // The pause after a failed accept is over.
    void expired() override
    {
        retry_pending = false;
        owner.accept_next(*this);
    }

    server &owner;
    // The catalogue new connections are served from; each connection holds
    // the one it began with, so a reload frees the old one after its last
    // connection.
    std::shared_ptr<catalogue> songs;
    // The replies already made from songs.
    reply_cache replies;
    // Made at start, so that its epoll and eventfd exist before descriptors can run out.
    event_loop loop;
    connection_pool pool;
    int listener = -1;
    bool listening = false;     // watched for clients (EPOLLIN)
    event_loop::deadline retry; // the one pending retry after accept failed
    bool retry_pending = false; // accepting waits for retry
    bool stopping = false;      // no more accepts
    // Not accepting because the ledger had no room; a freed slot anywhere wakes it.
    std::atomic<bool> paused{false};
    std::thread thread;
};

server::server(const std::string &catalogue_path, const server_settings &settings)
    : catalogue_path_(catalogue_path), settings_(settings), ledger_(settings.limits)
{
    block_server_signals();
    sigset_t signals = server_signals();
    signal_fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0)
        throw_errno(errno, "signalfd");
    if (int error = control_.add(signal_fd_, EPOLLIN, *this)) {
        ::close(signal_fd_);
        throw_errno(error, "epoll_ctl");
    }
    try {
        for (auto &songs : open_catalogues())
            workers_.push_back(std::make_unique<worker>(*this, std::move(songs)));
        // The probe picks the port when 0 was asked; then every worker's
        // socket takes the port that was free a moment ago.
        endpoint_ = probe_port(settings.endpoint);
        for (auto &w : workers_)
            listen_on(*w, endpoint_);
    } catch (...) {
        ::close(signal_fd_);
        throw;
    }
}

// One per worker. A catalogue is closed on the calling thread's loop, not on
// the worker whose connection let it go last, so a reload never stalls a
// worker with the closing of the catalogue before; what the loop still holds
// at the end is closed as it goes away.
std::vector<std::shared_ptr<catalogue>> server::open_catalogues()
{
    return lyricsd::open_catalogues(catalogue_path_, std::max(1u, settings_.threads),
                                    [this](catalogue *songs) {
                                        try {
                                            // Owns it from here: without memory for it, songs is
                                            // closed at once.
                                            std::shared_ptr<catalogue> last(songs);
                                            // Closed when control_ has run the task and drops it.
                                            control_.post([last = std::move(last)] {});
                                        } catch (const std::bad_alloc &) {
                                            // No memory to hand it over: closed here.
                                        }
                                    });
}

void server::listen_on(worker &w, const ip_endpoint &endpoint)
{
    auto fail = [](const char *what) { throw_errno(errno, what); };
    sockaddr_storage address{};
    socklen_t length = socket_address_of(endpoint, address);
    w.listener = ::socket(address_family(endpoint.address),
                          SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (w.listener < 0)
        fail("socket");
    // SO_REUSEPORT lets the workers' sockets share one port; the kernel hands
    // each new connection to one of them, so no worker wakes for another's.
    int on = 1;
    if (setsockopt(w.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(w.listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        fail("setsockopt");
    if (::bind(w.listener, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        fail("bind");
    if (::listen(w.listener, SOMAXCONN) != 0)
        fail("listen");
    // In the loop's set from the start, watched once accepting begins.
    if (int error = w.loop.add(w.listener, 0, w)) {
        errno = error;
        fail("epoll_ctl");
    }
}

server::~server()
{
    // Only when run was never called or left by an exception.
    if (reload_thread_.joinable())
        reload_thread_.join();
    for (auto &w : workers_) {
        if (w->thread.joinable()) {
            w->loop.quit();
            w->thread.join();
        }
    }
    ::close(signal_fd_);
}

ip_endpoint server::local_endpoint() const
{
    return endpoint_;
}

void server::run()
{
    for (auto &w : workers_) {
        w->loop.post([this, &w = *w] { accept_next(w); });
        w->thread = std::thread([&loop = w->loop] {
            try {
                loop.run();
            } catch (const std::exception &failure) {
                // Handlers catch what a request can throw; this is the unexpected rest.
                std::fprintf(stderr, "lyricsd: worker stopped: %s\n", failure.what());
                std::_Exit(1);
            }
        });
    }
    control_.run();
    for (auto &w : workers_)
        w->thread.join();
    if (reload_thread_.joinable())
        reload_thread_.join();
}

// The signalfd is readable: each signal waiting is taken in turn.
void server::ready(std::uint32_t)
{
    for (;;) {
        signalfd_siginfo info{};
        ssize_t n = read(signal_fd_, &info, sizeof info);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof info))
            return; // none left (EAGAIN)
        take_signal(static_cast<int>(info.ssi_signo));
    }
}

// The first SIGINT or SIGTERM begins the stop; a second one, and a SIGHUP
// once the stop has begun, change nothing: the stop goes on to its end or
// its deadline. A SIGHUP while a reload runs asks for one more after it.
void server::take_signal(int signal_number)
{
    if (stopping_)
        return;
    if (signal_number != SIGHUP) {
        begin_stop(signal_number);
        return;
    }
    if (reloading_)
        reload_again_ = true; // the file may have changed after that reload opened it
    else
        begin_reload();
}

// The stop's deadline passed with replies still in flight.
void server::expired()
{
    std::fprintf(stderr, "lyricsd: %zu connections still open after %lld ms, closing them\n",
                 ledger_.open_connections(),
                 static_cast<long long>(settings_.stop_timeout.count()));
    finish();
}

// On w's thread: watches the listening socket while the ledger has room.
void server::accept_next(worker &w)
{
    if (w.retry_pending || w.stopping)
        return;
    // Past the ledger's slots and refusal slots the kernel's backlog holds the
    // rest. paused is set before the second look, so a slot freed on another
    // thread in between either shows in that look or finds paused set.
    bool room = ledger_.may_accept();
    if (!room) {
        w.paused = true;
        room = ledger_.may_accept();
        if (room)
            w.paused = false;
    }
    set_listening(w, room);
}

void server::set_listening(worker &w, bool on)
{
    if (w.listening == on)
        return;
    // Level-triggered: one accept per readiness, so no accept finds nothing.
    std::uint32_t events = on ? std::uint32_t{EPOLLIN} : 0;
    if (int error = w.loop.watch(w.listener, events, w)) {
        accept_failed(w, error);
        return;
    }
    w.listening = on;
}

void server::accept_one(worker &w)
{
    if (w.stopping || !w.listening)
        return;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(w.listener, reinterpret_cast<sockaddr *>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (!passing_accept_error(error))
            accept_failed(w, error);
        return;
    }
    if (failing_.load(std::memory_order_relaxed))
        accept_worked();
    ip_endpoint client = endpoint_of(peer);
    connection_ledger::ticket ticket;
    connection_ledger::decision decision = ledger_.accepted(client.address, ticket);
    if (decision == connection_ledger::decision::close) {
        ::close(fd);
    } else {
        try {
            w.pool.start(fd, client, w.songs, ticket, decision);
        } catch (const std::exception &failure) {
            // No memory to make the connection: the client sees the close,
            // and the slot is free again.
            std::fprintf(stderr, "lyricsd: cannot serve a connection: %s\n", failure.what());
            ledger_.closed(ticket);
            slot_freed();
        }
    }
    accept_next(w);
}

// While the backlog drains, accepts and failures alternate; the episode ends
// with the first accept after a quiet spell, so it is logged once, whichever
// workers took part.
void server::accept_worked()
{
    std::lock_guard<std::mutex> lock(failure_mutex_);
    if (failed_accepts_ == 0 || std::chrono::steady_clock::now() - last_failure_ < episode_quiet)
        return;
    std::fprintf(stderr, "lyricsd: accepting again after %zu failed attempts in %lld ms\n",
                 failed_accepts_, milliseconds_since(first_failure_));
    failed_accepts_ = 0;
    failing_ = false;
}

void server::accept_failed(worker &w, int error)
{
    if (w.stopping)
        return;
    {
        // One line when a run of failures begins and one when accepting works
        // again, however many tries lie between.
        std::lock_guard<std::mutex> lock(failure_mutex_);
        last_failure_ = std::chrono::steady_clock::now();
        if (failed_accepts_++ == 0) {
            first_failure_ = last_failure_;
            failing_ = true;
            std::fprintf(stderr, "lyricsd: accept: %s; trying again every %lld ms\n",
                         std::strerror(error), static_cast<long long>(accept_retry_delay.count()));
        }
    }
    // The waiting client keeps the socket readable: not watched until the pause is over.
    if (w.listening && w.loop.watch(w.listener, 0, w) == 0)
        w.listening = false;
    w.retry_pending = true;
    w.loop.arm(w.retry, queue_accept_retry, event_loop::clock::now() + accept_retry_delay, w);
}

// A connection's reply began or it closed, on its worker's thread: the
// workers that paused for want of a slot look again, and a stop ends once
// the last connection is gone.
void server::slot_freed()
{
    for (auto &w : workers_)
        if (w->paused.load() && w->paused.exchange(false))
            w->loop.post([this, &w = *w] { accept_next(w); });
    if (stopping_.load() && ledger_.open_connections() == 0)
        control_.post([this] { finish(); });
}

void server::begin_stop(int signal_number)
{
    std::fprintf(stderr, "lyricsd: signal %d, stopping\n", signal_number);
    stopping_ = true;
    ledger_.stop();
    if (ledger_.open_connections() == 0) {
        finish();
        return;
    }
    for (auto &w : workers_)
        w->loop.post([&w = *w] { stop_worker(w); });
    control_.arm(stop_deadline_, queue_stop, event_loop::clock::now() + settings_.stop_timeout,
                 *this);
}

// On w's thread: no more accepts, and the connections still waiting for a
// request close; the replies in flight go on.
void server::stop_worker(worker &w)
{
    w.stopping = true;
    if (w.listener >= 0) {
        ::close(w.listener); // also takes it out of the loop's set
        w.listener = -1;
        w.listening = false;
    }
    event_loop::disarm(w.retry);
    w.retry_pending = false;
    w.pool.close_waiting();
}

// Opening takes milliseconds per worker (the schema is read and every
// statement prepared), so it runs on a thread of its own; the accepting and
// the workers go on with the old catalogue meanwhile.
void server::begin_reload()
{
    std::fprintf(stderr, "lyricsd: SIGHUP, opening the catalogue %s again\n",
                 catalogue_path_.c_str());
    reloading_ = true;
    reload_again_ = false;
    if (reload_thread_.joinable())
        reload_thread_.join(); // the last reload's thread, which has ended
    try {
        reload_thread_ = std::thread([this] {
            std::vector<std::shared_ptr<catalogue>> fresh;
            std::string error;
            try {
                fresh = open_catalogues();
            } catch (const std::exception &failure) {
                error = failure.what();
            }
            control_.post([this, fresh = std::move(fresh), error]() mutable {
                reloaded(std::move(fresh), error);
            });
        });
    } catch (const std::system_error &failure) { // no thread to be had: keep the old catalogue
        reloading_ = false;
        std::fprintf(stderr, "lyricsd: reload refused, still serving the catalogue before: %s\n",
                     failure.what());
    }
}

void server::reloaded(std::vector<std::shared_ptr<catalogue>> fresh, const std::string &error)
{
    reloading_ = false;
    if (stopping_)
        return;
    if (!error.empty()) {
        std::fprintf(stderr, "lyricsd: reload refused, still serving the catalogue before: %s\n",
                     error.c_str());
    } else {
        // Each worker swaps on its own thread, between two of its events; the
        // line is logged once every worker has, so any connection accepted
        // after it is answered from the new file (a worker that took one
        // connection in the same round as the swap's wake-up could otherwise
        // still serve it from the old one). Counted on control_'s thread alone.
        auto swaps_left = std::make_shared<std::size_t>(workers_.size());
        for (std::size_t i = 0; i < workers_.size(); ++i)
            workers_[i]->loop.post(
                [this, &w = *workers_[i], songs = std::move(fresh[i]), swaps_left]() mutable {
                    w.replies.use(songs);
                    w.songs = std::move(songs);
                    control_.post([this, swaps_left] {
                        if (--*swaps_left == 0)
                            std::fprintf(stderr, "lyricsd: serving the catalogue %s as reloaded\n",
                                         catalogue_path_.c_str());
                    });
                });
    }
    if (reload_again_)
        begin_reload();
}

// On control_'s thread; a second call (the last close and the stop's
// deadline both) does nothing more.
void server::finish()
{
    event_loop::disarm(stop_deadline_);
    for (auto &w : workers_)
        w->loop.quit();
    control_.quit();
}

} // namespace lyricsd
