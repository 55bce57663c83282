// Accepts connections on the listening socket and keeps their number within
// the cap: beyond it a connection gets 503 at once, and when even those slots
// are taken, accepting pauses until one frees. Also stops on SIGINT/SIGTERM.
#pragma once

#include "catalogue.h"
#include "connection.h"

#include <boost/asio.hpp>
#include <cstddef>

namespace lyricsd {

struct server_settings {
    boost::asio::ip::tcp::endpoint endpoint;
    connection_settings connection;
    std::size_t max_connections = 64; // connections served at once
};

class server {
  public:
    // Binds and listens on settings.endpoint (throws boost::system::system_error
    // when it cannot). songs and io must outlive the server.
    server(boost::asio::io_context &io, catalogue &songs, const server_settings &settings);

    // The address and port actually bound (the port chosen when 0 was asked).
    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Starts accepting, and stops io on SIGINT or SIGTERM.
    void start();

  private:
    void accept_next();
    void connection_closed(bool busy);

    boost::asio::io_context &io_;
    catalogue &songs_;
    server_settings settings_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer retry_timer_;
    std::size_t active_ = 0;   // connections being served
    std::size_t refusing_ = 0; // connections being answered 503
    bool accepting_ = false;   // an accept is pending
};

} // namespace lyricsd
