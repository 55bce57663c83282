// A loopback TCP server for the socket library's tests: a thread that accepts
// connections and serves each on a thread of its own, the same scripted way. The
// tests start it themselves and always stop it, pass or fail.
#pragma once

#include "socket_os.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

enum server_behaviour {
    serve_page_then_close,           // send the page, then close in order
    serve_page_then_stall,           // send the page, then hold the connection until stopped
    serve_page_then_reset,           // send the page, then close at once with a reset (SO_LINGER 0)
    serve_page_then_reset_when_told, // send the page, wait for one byte from the client
                                     // (it has read the page), then pause_ms, then reset
    serve_sink,                      // read everything the client sends until it closes
    serve_page_after_pause,          // wait pause_ms, then send the page and close
    serve_page_trickled,             // send the page one byte every pause_ms, then close
};

struct loopback_server {
    os_socket listener = os_invalid_socket;
    int port = 0; // the listening port, host byte order
    server_behaviour behaviour = serve_page_then_close;
    std::string page;         // what serve_page_* send to every connection
    int pause_ms = 0;         // after_pause's wait, before a told reset, between trickled bytes
    std::string received;     // what serve_sink read; read it after stop_server
    std::mutex received_lock; // the sink threads append to received
    std::atomic<bool> stopping{false};
    std::thread thread;
    bool winsock_started = false;
};

// Listens on the loopback address of the family (AF_INET: 127.0.0.1,
// AF_INET6: ::1) on a free port with the given backlog and starts the thread
// unless accepting is false (then the listener only queues connections).
// Returns false, with nothing left running, when the family cannot listen.
bool start_server(loopback_server *server, int family, server_behaviour behaviour,
                  const std::string &page, bool accepting = true, int backlog = 16);

// Stops the thread, closes every socket of the server and waits for the
// thread to end. Safe to call twice and on a server that never started.
void stop_server(loopback_server *server);

// A TCP port on 127.0.0.1 that is bound but not listening, so a connection
// to it is refused for as long as *holder stays open. Returns the port, or 0.
int bind_refusing_port(os_socket *holder);
