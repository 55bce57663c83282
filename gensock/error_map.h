// Turns the system's socket and name-resolution errors into the codes that
// the socket library returns. One table holds every mapping, so the meaning
// of a code is decided in one place.
#pragma once

// What the library was doing when the system reported an error; each
// operation has a code of its own for errors that the table does not name.
enum socket_operation {
    operation_starting,   // WSAStartup
    operation_resolving,  // getaddrinfo of the host and the service
    operation_creating,   // socket
    operation_connecting, // connect and the wait for it
    operation_sending,    // send
    operation_receiving,  // recv
    operation_closing,    // closesocket / close
    operation_count
};

// The library's code (4001..4017) for the system error reported during the
// operation: the table's row for the pair, else the operation's own code.
int gensock_code_for(socket_operation operation, int system_error);
