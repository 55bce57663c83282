// Serves one client connection: reads the request within the time limit,
// sends the reply, then closes in an orderly way (send side first, then
// reading what the client still sends) so the close never resets the reply.
//
// The socket is read and written at once and only registered with the
// event loop when it must wait, so a request that is there when it is
// accepted and a reply that fits the send buffer cost one registration, for
// the client's close.
#include "serve/connection.h"

#include "serve/request.h"
#include "serve/request_log.h"
#include "serve/responder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lyricsd {

namespace {

// After the reply, what the client still sends (the extra CR LF of the proxy
// form, the rest of an oversized request) is read and dropped up to this much,
// so that closing with unread input never turns into a reset that cuts the reply.
constexpr std::size_t drain_limit = 64 * 1024;
// How long the drain waits for the client to close its side; a well-behaved
// client closes as soon as it has read the reply.
constexpr std::chrono::milliseconds drain_timeout{1000};
// When a reply went out whole and nothing waits unread, the first look for
// the client's close comes this much later, without the socket registered.
constexpr std::chrono::milliseconds close_check_delay{5};

// Edge-triggered, both ways and the peer's close: registered once, and the
// phase decides which of them matters.
constexpr std::uint32_t watched_events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// The client as the log names it, "127.0.0.1:51234" or "::1:51234" (no scope).
std::string peer_text(const ip_endpoint &client)
{
    char text[ip_address_text_size];
    format_ip_address(client.address, false, text, sizeof text);
    return std::string(text) + ":" + std::to_string(client.port);
}

// The request line has a deadline of its own only when it is the shorter one.
bool line_has_own_deadline(const connection_settings &settings)
{
    return settings.request_line_timeout < settings.timeout;
}

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

connection_pool::connection_pool(event_loop &loop, connection_ledger &ledger,
                                 const connection_settings &settings, reply_cache &replies,
                                 std::function<void()> on_freed)
    : loop_(loop), ledger_(ledger), settings_(settings), replies_(replies),
      on_freed_(std::move(on_freed))
{
}

connection_pool::~connection_pool()
{
    free_closed();
    while (first_open_) {
        connection *c = first_open_;
        c->unlink();
        delete c; // closes its socket
    }
}

void connection_pool::start(int fd, const ip_endpoint &client, std::shared_ptr<catalogue> songs,
                            const connection_ledger::ticket &ticket,
                            connection_ledger::decision decision)
{
    connection *c;
    try {
        c = new connection(*this, fd, client, std::move(songs), ticket);
    } catch (...) {
        ::close(fd);
        throw;
    }
    try {
        if (decision == connection_ledger::decision::refuse)
            c->refuse_busy();
        else
            c->serve();
    } catch (const std::exception &failure) {
        // Out of memory in its first steps: the client sees the close, and
        // the connection's own close gives its slot back.
        std::fprintf(stderr, "lyricsd: cannot serve a connection: %s\n", failure.what());
        c->close();
    }
}

void connection_pool::close_waiting()
{
    for (connection *c = first_open_; c;) {
        connection *next = c->next_; // close unlinks c
        if (c->reading())
            c->close();
        c = next;
    }
}

void connection_pool::free_closed()
{
    for (connection *c : closed_)
        delete c;
    closed_.clear();
}

connection::connection(connection_pool &pool, int fd, const ip_endpoint &client,
                       std::shared_ptr<catalogue> songs, const connection_ledger::ticket &ticket)
    : pool_(pool), fd_(fd), client_(client), songs_(std::move(songs)), ticket_(ticket),
      accepted_(event_loop::clock::now())
{
    next_ = pool_.first_open_;
    if (next_)
        next_->previous_ = this;
    pool_.first_open_ = this;
}

connection::~connection()
{
    // Open only when the pool goes away with the worker; the ledger is gone then.
    if (phase_ != phase::closed) {
        event_loop::disarm(deadline_);
        ::close(fd_);
    }
}

void connection::unlink()
{
    if (previous_)
        previous_->next_ = next_;
    else
        pool_.first_open_ = next_;
    if (next_)
        next_->previous_ = previous_;
    previous_ = next_ = nullptr;
}

void connection::log(int status, std::size_t bytes) const
{
    if (request_log_discarded())
        return;
    log_request(peer_text(client_), std::string(reader_.raw_line()), status, bytes);
}

bool connection::wait_for_events()
{
    if (registered_)
        return true;
    int error = pool_.loop_.add(fd_, watched_events, *this);
    if (error != 0) {
        // Out of kernel memory for the registration: the client sees the close.
        std::fprintf(stderr, "lyricsd: cannot serve a connection: epoll_ctl: %s\n",
                     std::strerror(error));
        close();
        return false;
    }
    registered_ = true;
    return true;
}

void connection::ready(std::uint32_t events)
{
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        peer_closed_ = true;
    switch (phase_) {
    case phase::request_line:
    case phase::request_rest:
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            read_more();
        break;
    case phase::writing:
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
            write_more();
        break;
    case phase::draining:
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            may_have_input_ = true;
            drain_more();
        }
        break;
    case phase::close_check: // begun only with the socket not registered: no events
    case phase::closed:
        break;
    }
}

void connection::expired()
{
    switch (phase_) {
    case phase::request_line:
    case phase::request_rest:
        // Nobody to answer: the request did not arrive in time.
        log(408, 0);
        pool_.ledger_.timed_out(ticket_);
        close();
        break;
    case phase::writing:
        log(status_, sent_);
        close();
        break;
    case phase::close_check:
        // The look for the client's close; if it has not come, wait for it.
        phase_ = phase::draining;
        pool_.loop_.arm(deadline_, queue_drain, drain_end_, *this);
        may_have_input_ = true;
        drain_more();
        break;
    case phase::draining:
        close();
        break;
    case phase::closed:
        break;
    }
}

void connection::serve()
{
    const connection_settings &settings = pool_.settings_;
    if (line_has_own_deadline(settings))
        pool_.loop_.arm(deadline_, queue_request_line, accepted_ + settings.request_line_timeout,
                        *this);
    else
        pool_.loop_.arm(deadline_, queue_request, accepted_ + settings.timeout, *this);
    read_more();
}

void connection::refuse_busy()
{
    answer(503,
           std::make_shared<const std::string>(frame_reply(http_version::v1_0, error_reply(503))));
}

void connection::read_more()
{
    while (reading()) {
        ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && would_block(errno)) {
            wait_for_events();
            return;
        }
        if (n <= 0) {
            // The client went away in the middle of a request (logged as 400,
            // when it had sent anything): nobody to answer, so close.
            if (reader_.bytes_received() > 0)
                log(400, 0);
            close();
            return;
        }
        // A short read took all there was; more comes with the next edge.
        may_have_input_ = static_cast<std::size_t>(n) == sizeof buffer_;
        request_reader::state state =
            reader_.feed(std::string_view(buffer_, static_cast<std::size_t>(n)));
        if (phase_ == phase::request_line && reader_.has_line()) {
            if (!request_line_arrived()) {
                close(); // the server is stopping
                return;
            }
        }
        if (state != request_reader::state::need_more) {
            answer_request();
            return;
        }
        if (!may_have_input_ && !peer_closed_) {
            wait_for_events();
            return;
        }
    }
}

bool connection::request_line_arrived()
{
    phase_ = phase::request_rest;
    if (pool_.ledger_.request_line_read(ticket_) == connection_ledger::decision::close)
        return false;
    // The headers get what is left of the whole request's time.
    if (line_has_own_deadline(pool_.settings_))
        pool_.loop_.arm(deadline_, queue_request, accepted_ + pool_.settings_.timeout, *this);
    return true;
}

void connection::answer_request()
{
    const http_version version = reader_.reply_version();
    framed_reply made;
    if (reader_.current() == request_reader::state::failed) {
        made.status = reader_.error_status();
    } else {
        try {
            made = pool_.replies_.reply_to(reader_.line(), version, *songs_);
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "lyricsd: %s\n", failure.what());
            made.status = 500;
        }
    }
    if (!made.bytes)
        made.bytes =
            std::make_shared<const std::string>(frame_reply(version, error_reply(made.status)));
    answer(made.status, std::move(made.bytes));
}

void connection::answer(int status_for_log, std::shared_ptr<const std::string> bytes)
{
    outgoing_ = std::move(bytes);
    status_ = status_for_log;
    phase_ = phase::writing;
    // Before the first byte, so that a client that connects again as soon as
    // it has the reply finds its share given back.
    pool_.ledger_.reply_started(ticket_);
    pool_.on_freed_();
    pool_.loop_.arm(deadline_, queue_reply, event_loop::clock::now() + pool_.settings_.timeout,
                    *this);
    write_more();
}

void connection::write_more()
{
    const std::string &bytes = *outgoing_;
    while (sent_ < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + sent_, bytes.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && would_block(errno)) {
            wait_for_events();
            return;
        }
        log(status_, sent_); // the client went away
        close();
        return;
    }
    log(status_, sent_);
    shutdown(fd_, SHUT_WR);
    auto now = event_loop::clock::now();
    drain_end_ = now + std::min(drain_timeout, pool_.settings_.timeout);
    if (!registered_ && !may_have_input_ && !peer_closed_ && close_check_delay < drain_end_ - now) {
        // Nothing waits unread and the client closes as soon as it has read
        // the reply: one look a moment later nearly always finds its close,
        // which then costs no registration and no wake-up for it.
        phase_ = phase::close_check;
        pool_.loop_.arm(deadline_, queue_close_check, now + close_check_delay, *this);
        return;
    }
    phase_ = phase::draining;
    pool_.loop_.arm(deadline_, queue_drain, drain_end_, *this);
    drain_more();
}

void connection::drain_more()
{
    while (phase_ == phase::draining) {
        if (!may_have_input_ && !peer_closed_) {
            wait_for_events(); // the client's close, or what it still sends
            return;
        }
        ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && would_block(errno)) {
            may_have_input_ = false;
            peer_closed_ = false; // an error would have shown; wait for the close
            continue;
        }
        if (n <= 0) { // closed by the client, or reset
            close();
            return;
        }
        drained_ += static_cast<std::size_t>(n);
        if (drained_ >= drain_limit) {
            close();
            return;
        }
        may_have_input_ = static_cast<std::size_t>(n) == sizeof buffer_;
    }
}

void connection::close()
{
    if (phase_ == phase::closed)
        return;
    phase_ = phase::closed;
    event_loop::disarm(deadline_);
    ::close(fd_); // also takes it out of the epoll set
    unlink();
    pool_.closed_.push_back(this);
    pool_.ledger_.closed(ticket_);
    pool_.on_freed_();
}

} // namespace lyricsd
