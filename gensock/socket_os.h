// The operating-system side of the socket library: the few socket calls whose
// names, types or error reporting differ between Winsock 2 and BSD sockets.
// Everything else in gensock/ is written once against these wrappers.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET os_socket;
const os_socket os_invalid_socket = INVALID_SOCKET;
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
typedef int os_socket;
const os_socket os_invalid_socket = -1;
#endif

// Starts the system's socket layer for one more user; Winsock counts its
// users, so every successful call needs one os_cleanup. On Windows the first
// call also keeps WS2_32 loaded for the rest of the process (see
// socket_os.cpp). Natively there is nothing to start. Returns 0, or the
// system error that says why Winsock could not start (WSAVERNOTSUPPORTED
// also when it offers less than 2.2).
int os_startup();

// Gives back one use taken by a successful os_startup.
void os_cleanup();

// The error of the last failed socket call on this thread (errno natively,
// WSAGetLastError on Windows). Read it before any other call that may set it.
int os_last_error();

// Opens a non-blocking, non-inheritable TCP socket of the address family, so
// that its connect can be waited for with a timeout of our own.
// Returns os_invalid_socket on failure, with the reason in os_last_error.
os_socket os_open_stream(int family);

// Turns a connected socket blocking, with every receive and every send
// bounded by timeout_ms (SO_RCVTIMEO, SO_SNDTIMEO). Returns 0, or -1 with
// the reason in os_last_error.
int os_make_blocking(os_socket socket, int timeout_ms);

// Sets how long each later receive on a socket of os_make_blocking may wait
// (SO_RCVTIMEO), timeout_ms at least 1. Returns 0, or -1 with the reason in
// os_last_error.
int os_set_receive_timeout(os_socket socket, int timeout_ms);

// Closes a socket. Returns 0, or -1 with the reason in os_last_error.
int os_close(os_socket socket);

// Starts connecting a non-blocking socket. Returns 0 when it is connected
// already, 1 when the connection is under way (see os_wait_connected), -1
// when it failed at once (reason in os_last_error).
int os_connect_start(os_socket socket, const sockaddr *address, socklen_t length);

// The error that a finished non-blocking connect left on the socket, 0 when
// it connected.
int os_pending_error(os_socket socket);

// Waits until the socket can be read (or, with for_writing, written or its
// connect has ended, successfully or not), for at most timeout_ms
// milliseconds; an interrupted wait goes on for the time left. Returns 1
// when ready, 0 when the time ran out, -1 on failure (os_last_error). The
// library reads with blocking calls; it waits this way for a connect and to
// look for bytes still queued after a reset.
int os_wait(os_socket socket, bool for_writing, int timeout_ms);

// Waits for a connect under way (os_connect_start gave 1) to end, for at
// most timeout_ms milliseconds. Returns 0 when the time ran out, else 1 with
// the outcome in *error: 0 connected, else the connect's error or the
// wait's own.
int os_wait_connected(os_socket socket, int timeout_ms, int *error);

// One receive of at most size bytes. Returns the number of bytes, 0 when the
// peer has ended the connection, -1 on failure (os_last_error).
int os_receive(os_socket socket, char *buffer, int size);

// Whether error (os_last_error) says the peer reset the connection.
bool os_connection_reset(int error);

// After a reset: one receive of what is still queued, without waiting.
// Returns the number of bytes, or 0 when nothing is left.
int os_receive_queued(os_socket socket, char *buffer, int size);

// One send of at most size bytes; never raises SIGPIPE. Returns the number of
// bytes taken, -1 on failure (os_last_error).
int os_send(os_socket socket, const char *data, int size);

// True when the error says that a receive or send on a socket of
// os_make_blocking ran out of its timeout.
bool os_timed_out(int error);

// True when the error only says that a signal interrupted the call.
bool os_interrupted(int error);

// The local host name into name (at most size bytes with the terminating
// zero). Returns the name's length, or -1 when the name is unknown or does
// not fit.
int os_host_name(char *name, int size);

// Copies the process environment's value of name into value (size bytes with
// the terminating zero). Returns 1 when the variable is set, not empty and
// fits; otherwise 0, with value the empty text. Reads the Win32 environment
// on Windows (no C runtime there), getenv natively.
int os_setting(const char *name, char *value, int size);

// A millisecond clock that only moves forward, for measuring waits; it may
// wrap, so compare differences (unsigned arithmetic), never values.
unsigned int os_milliseconds();
