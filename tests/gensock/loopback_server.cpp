// The scripted loopback server of loopback_server.h. It uses blocking
// sockets but never blocks for long: every wait is a short os_wait that
// checks the stop flag, and the thread ends by itself after a time limit.
#include "loopback_server.h"

#include <string.h>

#include <chrono>

#ifdef _WIN32
typedef int send_length; // Winsock lengths are int
#else
typedef size_t send_length;
#endif

namespace {

// More connections than any test opens to one server.
const int server_connection_limit = 64;

// How often a waiting server looks at its stop flag.
const int poll_interval_ms = 20;

// No test needs a server for longer; a forgotten one still ends.
const unsigned int server_lifetime_limit_ms = 60000;

// After a stop, a sink that hears nothing for this many intervals gives up.
const int quiet_intervals_before_giving_up = 25;

// Sent per call after the socket reported room, so a send never blocks long.
const int send_piece_size = 4096;

bool should_end(loopback_server *server, unsigned int started)
{
    return server->stopping.load() || os_milliseconds() - started >= server_lifetime_limit_ms;
}

void send_page(loopback_server *server, os_socket client, unsigned int started)
{
    size_t offset = 0;
    while (offset < server->page.size() && !should_end(server, started)) {
        if (os_wait(client, true, poll_interval_ms) <= 0)
            continue;
        size_t left = server->page.size() - offset;
        int piece = left < (size_t)send_piece_size ? (int)left : send_piece_size;
        int sent = (int)send(client, server->page.data() + offset, (send_length)piece, 0);
        if (sent <= 0)
            return;
        offset += (size_t)sent;
    }
}

// Sends the page one byte at a time with a pause after each: a server that
// never lets the client's read timeout run out, however long the page.
void trickle_page(loopback_server *server, os_socket client, unsigned int started)
{
    for (size_t offset = 0; offset < server->page.size() && !should_end(server, started);) {
        if (os_wait(client, true, poll_interval_ms) <= 0)
            continue;
        if (send(client, server->page.data() + offset, 1, 0) != 1)
            return; // the client has gone
        offset++;
        std::this_thread::sleep_for(std::chrono::milliseconds(server->pause_ms));
    }
}

// Reads until the client closes. A stop does not cut it short while bytes
// still arrive: the test stops the server right after its last send.
void read_until_closed(loopback_server *server, os_socket client, unsigned int started)
{
    char piece[send_piece_size];
    int quiet_after_stop = 0;
    while (os_milliseconds() - started < server_lifetime_limit_ms &&
           quiet_after_stop < quiet_intervals_before_giving_up) {
        if (os_wait(client, false, poll_interval_ms) <= 0) {
            if (server->stopping.load())
                quiet_after_stop++;
            continue;
        }
        int received = os_receive(client, piece, (int)sizeof piece);
        if (received <= 0)
            return;
        std::lock_guard<std::mutex> hold(server->received_lock);
        server->received.append(piece, (size_t)received);
    }
}

// Waits until the client sends a byte or ends, or the server stops.
void wait_for_one_byte(loopback_server *server, os_socket client, unsigned int started)
{
    while (!should_end(server, started)) {
        if (os_wait(client, false, poll_interval_ms) <= 0)
            continue;
        char byte;
        os_receive(client, &byte, 1); // what it is does not matter, only that it came
        return;
    }
}

void serve_connection(loopback_server *server, os_socket client, unsigned int started)
{
    switch (server->behaviour) {
    case serve_page_then_close:
        send_page(server, client, started);
        break;
    case serve_page_then_stall:
        send_page(server, client, started);
        while (!should_end(server, started))
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_interval_ms));
        break;
    case serve_page_then_reset:
    case serve_page_then_reset_when_told: {
        send_page(server, client, started);
        if (server->behaviour == serve_page_then_reset_when_told) {
            // The pause lets the client go back to waiting for bytes first.
            wait_for_one_byte(server, client, started);
            std::this_thread::sleep_for(std::chrono::milliseconds(server->pause_ms));
        }
        linger abort_on_close;
        abort_on_close.l_onoff = 1;
        abort_on_close.l_linger = 0;
        setsockopt(client, SOL_SOCKET, SO_LINGER, (const char *)&abort_on_close,
                   sizeof abort_on_close);
        break;
    }
    case serve_sink:
        read_until_closed(server, client, started);
        break;
    case serve_page_after_pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(server->pause_ms));
        send_page(server, client, started);
        break;
    case serve_page_trickled:
        trickle_page(server, client, started);
        break;
    }
    os_close(client);
}

// Serves every connection on a thread of its own, so a stalled connection
// does not hold up the next; all of them end with the server.
void accept_loop(loopback_server *server)
{
    unsigned int started = os_milliseconds();
    std::thread clients[server_connection_limit];
    int client_count = 0;
    // After a stop, connections already queued are still served once, so a
    // sink hears a client that sent everything and closed before the stop.
    for (;;) {
        bool ending = should_end(server, started);
        if (os_wait(server->listener, false, ending ? 0 : poll_interval_ms) <= 0) {
            if (ending)
                break;
            continue;
        }
        os_socket client = accept(server->listener, nullptr, nullptr);
        if (client == os_invalid_socket)
            continue;
        if (client_count == server_connection_limit) {
            os_close(client);
            continue;
        }
        clients[client_count++] = std::thread(serve_connection, server, client, started);
    }
    for (int i = 0; i < client_count; i++)
        clients[i].join();
}

} // namespace

bool start_server(loopback_server *server, int family, server_behaviour behaviour,
                  const std::string &page, bool accepting, int backlog)
{
    if (os_startup() != 0)
        return false;
    server->winsock_started = true;
    server->behaviour = behaviour;
    server->page = page;
    server->stopping = false;
    server->listener = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (server->listener == os_invalid_socket) {
        stop_server(server);
        return false;
    }
    sockaddr_storage address;
    memset(&address, 0, sizeof address);
    socklen_t length;
    if (family == AF_INET6) {
        sockaddr_in6 *v6 = (sockaddr_in6 *)&address;
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        sockaddr_in *v4 = (sockaddr_in *)&address;
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    if (bind(server->listener, (sockaddr *)&address, length) != 0 ||
        listen(server->listener, backlog) != 0 ||
        getsockname(server->listener, (sockaddr *)&address, &length) != 0) {
        stop_server(server);
        return false;
    }
    server->port = ntohs(family == AF_INET6 ? ((sockaddr_in6 *)&address)->sin6_port
                                            : ((sockaddr_in *)&address)->sin_port);
    if (accepting)
        server->thread = std::thread(accept_loop, server);
    return true;
}

void stop_server(loopback_server *server)
{
    server->stopping = true;
    if (server->thread.joinable())
        server->thread.join();
    if (server->listener != os_invalid_socket) {
        os_close(server->listener);
        server->listener = os_invalid_socket;
    }
    if (server->winsock_started) {
        os_cleanup();
        server->winsock_started = false;
    }
}

int bind_refusing_port(os_socket *holder)
{
    *holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*holder == os_invalid_socket)
        return 0;
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(*holder, (sockaddr *)&address, length) != 0 ||
        getsockname(*holder, (sockaddr *)&address, &length) != 0) {
        os_close(*holder);
        *holder = os_invalid_socket;
        return 0;
    }
    return ntohs(address.sin_port);
}
