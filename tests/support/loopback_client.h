// One TCP client connection to a server on loopback, for the tests of the
// real lyricsd: send bytes, then read until the server closes, and say how
// it ended. Closed when the object goes. POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class loopback_client {
  public:
    // How long receive_all waits for the server's next bytes: a generous bound
    // so a loaded machine does not fail a test, never a speed goal.
    static constexpr int wait_ms = 10000;

    // source, when given, is the loopback address to connect from (127.0.0.2,
    // say), so that one test can play several client hosts.
    explicit loopback_client(unsigned short port, const char *source = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
                ADD_FAILURE() << "bind " << source << ": " << std::strerror(errno);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
    ~loopback_client() { close(fd_); }
    loopback_client(const loopback_client &) = delete;
    loopback_client &operator=(const loopback_client &) = delete;

    void send_bytes(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "send: " << std::strerror(errno);
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // What the server sends until it closes the connection. ended says how:
    // "close" for an orderly end, "reset" for ECONNRESET, "timeout" when the
    // server neither closed nor sent within wait_ms.
    struct reception {
        std::string bytes;
        std::string ended;
    };
    reception receive_all()
    {
        reception got;
        char buffer[4096];
        for (;;) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, wait_ms) <= 0) {
                got.ended = "timeout";
                return got;
            }
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) {
                got.ended = "close";
                return got;
            }
            if (n < 0) {
                got.ended = errno == ECONNRESET ? "reset" : std::strerror(errno);
                return got;
            }
            got.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Whether the server has sent something or closed within ms.
    bool answered_within(int ms)
    {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, ms) > 0;
    }

  private:
    int fd_ = -1;
};
