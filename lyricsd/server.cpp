// Accepts connections on the listening socket and keeps their number within
// the cap: beyond it a connection gets 503 at once, and when even those slots
// are taken, accepting pauses until one frees. Also stops on SIGINT/SIGTERM.
#include "server.h"

#include <csignal>
#include <cstdio>
#include <memory>

namespace lyricsd {

namespace asio = boost::asio;

namespace {

// When accept fails (out of file descriptors, say), wait a little before the
// next try instead of spinning.
constexpr std::chrono::milliseconds accept_retry_delay{100};

} // namespace

server::server(asio::io_context &io, catalogue &songs, const server_settings &settings)
    : io_(io), songs_(songs), settings_(settings), acceptor_(io), signals_(io, SIGINT, SIGTERM),
      retry_timer_(io)
{
    acceptor_.open(settings.endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(settings.endpoint);
    acceptor_.listen();
}

asio::ip::tcp::endpoint server::local_endpoint() const
{
    return acceptor_.local_endpoint();
}

void server::start()
{
    signals_.async_wait([this](boost::system::error_code error, int signal_number) {
        if (error)
            return;
        std::fprintf(stderr, "lyricsd: signal %d, stopping\n", signal_number);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        io_.stop();
    });
    accept_next();
}

void server::accept_next()
{
    // The refusals are capped as well, so a flood cannot hold more than twice
    // the cap in sockets; past that the kernel's backlog holds the rest.
    if (accepting_ || !acceptor_.is_open() ||
        (active_ >= settings_.max_connections && refusing_ >= settings_.max_connections))
        return;
    accepting_ = true;
    acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
        accepting_ = false;
        if (error) {
            if (error == asio::error::operation_aborted)
                return;
            std::fprintf(stderr, "lyricsd: accept: %s\n", error.message().c_str());
            retry_timer_.expires_after(accept_retry_delay);
            retry_timer_.async_wait([this](boost::system::error_code) { accept_next(); });
            return;
        }
        bool busy = active_ >= settings_.max_connections;
        ++(busy ? refusing_ : active_);
        auto client = std::make_shared<connection>(std::move(socket), songs_, settings_.connection,
                                                   [this, busy] { connection_closed(busy); });
        if (busy)
            client->refuse_busy();
        else
            client->serve();
        accept_next();
    });
}

void server::connection_closed(bool busy)
{
    --(busy ? refusing_ : active_);
    accept_next();
}

} // namespace lyricsd
