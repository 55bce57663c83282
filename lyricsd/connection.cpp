// Serves one client connection: reads the request within the time limit,
// sends the reply, then closes in an orderly way (send side first, then
// reading what the client still sends) so the close never resets the reply.
#include "connection.h"

#include "request.h"
#include "request_log.h"
#include "responder.h"

#include <algorithm>
#include <cstdio>

namespace lyricsd {

namespace asio = boost::asio;

namespace {

// After the reply, what the client still sends (the extra CR LF of the proxy
// form, the rest of an oversized request) is read and dropped up to this much,
// so that closing with unread input never turns into a reset that cuts the reply.
constexpr std::size_t drain_limit = 64 * 1024;
// How long the drain waits for the client to close its side; a well-behaved
// client closes as soon as it has read the reply.
constexpr std::chrono::milliseconds drain_timeout{1000};

std::string describe(const asio::ip::tcp::endpoint &peer)
{
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

} // namespace

void close_waiting_connections(connection_list &live)
{
    for (connection *c = live.first; c;) {
        connection *next = c->next_; // close_if_waiting may unlink c
        c->close_if_waiting();
        c = next;
    }
}

connection::connection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint &peer,
                       std::shared_ptr<catalogue> songs, const connection_settings &settings,
                       connection_list &live, connection_ledger &ledger,
                       connection_ledger::ticket ticket, std::function<void()> on_freed)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), songs_(std::move(songs)),
      settings_(settings), ledger_(ledger), ticket_(std::move(ticket)),
      on_freed_(std::move(on_freed)), live_(live), peer_(describe(peer)),
      accepted_(std::chrono::steady_clock::now())
{
    next_ = live_.first;
    if (next_)
        next_->previous_ = this;
    live_.first = this;
}

connection::~connection()
{
    // Only when the io_context is torn down with the connection still open;
    // the server is gone by then, so the ledger is not told.
    if (!closed_) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        unlink();
    }
}

void connection::unlink()
{
    if (previous_)
        previous_->next_ = next_;
    else
        live_.first = next_;
    if (next_)
        next_->previous_ = previous_;
    previous_ = next_ = nullptr;
}

void connection::arm_timer(std::chrono::milliseconds limit)
{
    // An expiry of an earlier phase may already be queued when a new phase
    // re-arms the timer; the generation tells it apart and it is ignored.
    unsigned generation = ++timer_generation_;
    timer_.expires_after(limit);
    timer_.async_wait(
        [this, self = shared_from_this(), generation](boost::system::error_code error) {
            if (!error && generation == timer_generation_) { // the phase took too long
                boost::system::error_code ignored;
                socket_.cancel(ignored); // the pending read or write ends with operation_aborted
            }
        });
}

void connection::serve()
{
    line_deadline_ = settings_.request_line_timeout < settings_.timeout;
    arm_timer(line_deadline_ ? settings_.request_line_timeout : settings_.timeout);
    read_request();
}

void connection::close_if_waiting()
{
    if (!replying_)
        close();
}

void connection::refuse_busy()
{
    answer(503, frame_reply(http_version::v1_0, error_reply(503)));
}

void connection::read_request()
{
    socket_.async_read_some(
        asio::buffer(buffer_),
        [this, self = shared_from_this()](boost::system::error_code error, std::size_t n) {
            if (closed_) // by a stop, while this read was under way
                return;
            if (error) {
                // Timed out (logged as 408), or the client went away in the middle
                // of a request (logged as 400): nobody to answer, so close without a reply.
                bool timed_out = error == asio::error::operation_aborted;
                if (timed_out || reader_.bytes_received() > 0)
                    log_request(peer_, std::string(reader_.raw_line()), timed_out ? 408 : 400, 0);
                if (timed_out)
                    ledger_.timed_out(ticket_);
                close();
                return;
            }
            request_reader::state state = reader_.feed(std::string_view(buffer_, n));
            if (!line_reported_ && reader_.has_line()) {
                line_reported_ = true;
                if (!request_line_arrived()) {
                    close(); // the server is stopping
                    return;
                }
            }
            if (state == request_reader::state::need_more) {
                read_request();
                return;
            }
            answer_request();
        });
}

bool connection::request_line_arrived()
{
    if (ledger_.request_line_read(ticket_) == connection_ledger::decision::close)
        return false;
    if (line_deadline_) {
        // The headers get what is left of the whole request's time.
        line_deadline_ = false;
        auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - accepted_);
        arm_timer(settings_.timeout > used ? settings_.timeout - used
                                           : std::chrono::milliseconds(0));
    }
    return true;
}

void connection::answer_request()
{
    log_line_ = std::string(reader_.raw_line());
    reply r;
    if (reader_.current() == request_reader::state::failed) {
        r = error_reply(reader_.error_status());
    } else {
        try {
            r = respond(reader_.line(), *songs_);
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "lyricsd: %s\n", failure.what());
            r = error_reply(500);
        }
    }
    answer(r.status, frame_reply(reader_.reply_version(), r));
}

void connection::answer(int status_for_log, std::string bytes)
{
    outgoing_ = std::move(bytes);
    replying_ = true;
    reply_started(); // before the write: see the constructor's contract
    arm_timer(settings_.timeout);
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [this, self = shared_from_this(),
                       status_for_log](boost::system::error_code error, std::size_t sent) {
                          log_request(peer_, log_line_, status_for_log, sent);
                          if (error) {
                              close();
                              return;
                          }
                          boost::system::error_code ignored;
                          socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                          arm_timer(std::min(drain_timeout, settings_.timeout));
                          drain();
                      });
}

void connection::drain()
{
    socket_.async_read_some(
        asio::buffer(buffer_),
        [this, self = shared_from_this()](boost::system::error_code error, std::size_t n) {
            drained_ += n;
            if (error || drained_ >= drain_limit) {
                close();
                return;
            }
            drain();
        });
}

void connection::close()
{
    if (closed_)
        return;
    closed_ = true;
    ++timer_generation_;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    unlink();
    ledger_.closed(ticket_);
    on_freed_();
}

void connection::reply_started()
{
    ledger_.reply_started(ticket_);
    on_freed_();
}

} // namespace lyricsd
