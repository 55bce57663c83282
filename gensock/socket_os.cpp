// The socket wrappers of socket_os.h, once for Winsock 2 and once for BSD
// sockets. This is the only file of gensock/ that knows which system it runs
// on; both halves keep the same contracts.
#include "socket_os.h"

#ifdef _WIN32

namespace {
// Winsock 2.2: the first version with getaddrinfo and IPv6 in one interface.
const WORD winsock_version = MAKEWORD(2, 2);

// Whether this load of the library has pinned WS2_32 already.
bool ws2_32_pinned = false;

// The module frees this library after every connection, and with it WS2_32
// when nothing else in the host uses it; loading and starting WS2_32 again
// costs about a millisecond under Wine at every connect. Pinned at first use,
// not at load, so a library that is loaded and never used leaves nothing
// behind; the pin does not touch this library's own load count.
void pin_ws2_32()
{
    if (ws2_32_pinned)
        return;
    HMODULE module = nullptr;
    ws2_32_pinned = GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "ws2_32.dll", &module) != 0;
}
} // namespace

int os_startup()
{
    pin_ws2_32();
    WSADATA data;
    int error = WSAStartup(winsock_version, &data);
    if (error != 0)
        return error;
    if (data.wVersion != winsock_version) {
        WSACleanup();
        return WSAVERNOTSUPPORTED;
    }
    return 0;
}

void os_cleanup()
{
    WSACleanup();
}

int os_last_error()
{
    return WSAGetLastError();
}

os_socket os_open_stream(int family)
{
    // Programs that the host starts must not inherit the connection: the
    // flag says so in the same call (every call here is a round trip to the
    // wineserver under Wine). A system without it (Windows 7 before SP1)
    // refuses it, and the handle's flag is cleared afterwards instead.
    // WSA_FLAG_OVERLAPPED as socket() gives it: without it SO_RCVTIMEO is
    // ignored.
    os_socket opened = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (opened == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        opened = socket(family, SOCK_STREAM, IPPROTO_TCP);
        if (opened != INVALID_SOCKET)
            SetHandleInformation((HANDLE)opened, HANDLE_FLAG_INHERIT, 0);
    }
    if (opened == INVALID_SOCKET)
        return INVALID_SOCKET;
    u_long non_blocking = 1;
    if (ioctlsocket(opened, FIONBIO, &non_blocking) != 0) {
        int error = WSAGetLastError();
        closesocket(opened);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return opened;
}

int os_close(os_socket socket)
{
    return closesocket(socket) == 0 ? 0 : -1;
}

namespace {
// Winsock takes SO_RCVTIMEO and SO_SNDTIMEO as a DWORD of milliseconds; 0
// would mean no limit, which no caller passes.
int set_timeout(os_socket socket, int option, int timeout_ms)
{
    DWORD limit = (DWORD)timeout_ms;
    return setsockopt(socket, SOL_SOCKET, option, (const char *)&limit, sizeof limit) == 0 ? 0 : -1;
}
} // namespace

int os_make_blocking(os_socket socket, int timeout_ms)
{
    // Blocking calls, not select and a non-blocking recv: under Wine 8 a recv
    // after a select that reported the socket readable gives 0 (an orderly
    // end) for a connection the peer reset, where a blocking recv gives
    // WSAECONNRESET as Windows does.
    u_long non_blocking = 0;
    if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0)
        return -1;
    if (set_timeout(socket, SO_RCVTIMEO, timeout_ms) != 0 ||
        set_timeout(socket, SO_SNDTIMEO, timeout_ms) != 0)
        return -1;
    return 0;
}

int os_set_receive_timeout(os_socket socket, int timeout_ms)
{
    return set_timeout(socket, SO_RCVTIMEO, timeout_ms);
}

int os_connect_start(os_socket socket, const sockaddr *address, socklen_t length)
{
    if (connect(socket, address, length) == 0)
        return 0;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
}

int os_pending_error(os_socket socket)
{
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, (char *)&error, &size) != 0)
        return WSAGetLastError();
    return error;
}

namespace {
// One select on the socket for reading or writing, at most timeout_ms.
// Returns select's result (SOCKET_ERROR, 0 when the time ran out, else 1)
// and whether the socket was in the ready set and in the exception set.
// Winsock's fd_set is a counted array, so select is safe for any socket value.
int select_one(os_socket socket, bool for_writing, int timeout_ms, bool *ready, bool *failed)
{
    fd_set ready_set;
    fd_set failed_set;
    FD_ZERO(&ready_set);
    FD_ZERO(&failed_set);
    FD_SET(socket, &ready_set);
    FD_SET(socket, &failed_set);
    timeval limit;
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = (timeout_ms % 1000) * 1000;
    int result = for_writing ? select(0, nullptr, &ready_set, &failed_set, &limit)
                             : select(0, &ready_set, nullptr, &failed_set, &limit);
    *ready = result > 0 && FD_ISSET(socket, &ready_set);
    *failed = result > 0 && FD_ISSET(socket, &failed_set);
    return result;
}
} // namespace

int os_wait(os_socket socket, bool for_writing, int timeout_ms)
{
    // A failed connect shows in the exception set, not the write set.
    bool ready, failed;
    int result = select_one(socket, for_writing, timeout_ms, &ready, &failed);
    if (result == SOCKET_ERROR)
        return -1;
    return result > 0 ? 1 : 0;
}

int os_wait_connected(os_socket socket, int timeout_ms, int *error)
{
    bool connected, failed;
    int result = select_one(socket, true, timeout_ms, &connected, &failed);
    if (result == 0)
        return 0;
    // Success shows in the write set alone, so only a failure asks the
    // socket for its error, a call of its own.
    if (result == SOCKET_ERROR)
        *error = WSAGetLastError();
    else if (connected && !failed)
        *error = 0;
    else
        *error = os_pending_error(socket);
    return 1;
}

int os_receive(os_socket socket, char *buffer, int size)
{
    int received = recv(socket, buffer, size, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

bool os_connection_reset(int error)
{
    return error == WSAECONNRESET;
}

int os_receive_queued(os_socket socket, char *buffer, int size)
{
    // Under Wine 8 a recv that is waiting when a reset arrives right behind
    // the peer's last bytes reports the reset before those bytes, which stay
    // queued; a recv after a select still hands them out.
    if (os_wait(socket, false, 0) != 1)
        return 0;
    int received = recv(socket, buffer, size, 0);
    return received > 0 ? received : 0;
}

int os_send(os_socket socket, const char *data, int size)
{
    int sent = send(socket, data, size, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

bool os_timed_out(int error)
{
    // A blocking call that ran out of SO_RCVTIMEO or SO_SNDTIMEO gives
    // WSAETIMEDOUT; WSAEWOULDBLOCK cannot come from a blocking socket, and if
    // it does it too says that nothing came in time.
    return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}

bool os_interrupted(int error)
{
    return error == WSAEINTR;
}

int os_host_name(char *name, int size)
{
    if (gethostname(name, size) != 0)
        return -1;
    // lstrlenA, not strlen: the library links no C runtime, and GCC turns a
    // counting loop into a call to strlen.
    return lstrlenA(name);
}

int os_setting(const char *name, char *value, int size)
{
    // GetEnvironmentVariableA gives the length without the zero when it fits,
    // else the size it would need; 0 for unset and for an empty value. Under
    // Wine the Unix environment is the process's environment.
    DWORD length = GetEnvironmentVariableA(name, value, (DWORD)size);
    if (length == 0 || length >= (DWORD)size) {
        value[0] = 0;
        return 0;
    }
    return 1;
}

unsigned int os_milliseconds()
{
    return GetTickCount();
}

#else

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int os_startup()
{
    return 0;
}

void os_cleanup() {}

int os_last_error()
{
    return errno;
}

os_socket os_open_stream(int family)
{
    return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

int os_close(os_socket socket)
{
    // After EINTR Linux has closed the descriptor already; closing it again
    // could close a descriptor that another thread has just opened.
    if (close(socket) == 0 || errno == EINTR)
        return 0;
    return -1;
}

namespace {
// SO_RCVTIMEO and SO_SNDTIMEO as a timeval; a zero one would mean no limit,
// which no caller passes.
int set_timeout(os_socket socket, int option, int timeout_ms)
{
    timeval limit;
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = (timeout_ms % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit) == 0 ? 0 : -1;
}
} // namespace

int os_make_blocking(os_socket socket, int timeout_ms)
{
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    if (set_timeout(socket, SO_RCVTIMEO, timeout_ms) != 0 ||
        set_timeout(socket, SO_SNDTIMEO, timeout_ms) != 0)
        return -1;
    return 0;
}

int os_set_receive_timeout(os_socket socket, int timeout_ms)
{
    return set_timeout(socket, SO_RCVTIMEO, timeout_ms);
}

int os_connect_start(os_socket socket, const sockaddr *address, socklen_t length)
{
    if (connect(socket, address, length) == 0)
        return 0;
    return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int os_pending_error(os_socket socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

int os_wait(os_socket socket, bool for_writing, int timeout_ms)
{
    // poll, not select: a descriptor above FD_SETSIZE would overrun an fd_set.
    unsigned int start = os_milliseconds();
    for (;;) {
        unsigned int waited = os_milliseconds() - start;
        int left = waited >= (unsigned int)timeout_ms ? 0 : timeout_ms - (int)waited;
        pollfd watched = {socket, (short)(for_writing ? POLLOUT : POLLIN), 0};
        int result = poll(&watched, 1, left);
        if (result >= 0)
            return result > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

int os_wait_connected(os_socket socket, int timeout_ms, int *error)
{
    // poll reports a failed connect as writable too: the socket's error tells.
    int ready = os_wait(socket, true, timeout_ms);
    if (ready == 0)
        return 0;
    *error = ready < 0 ? os_last_error() : os_pending_error(socket);
    return 1;
}

int os_receive(os_socket socket, char *buffer, int size)
{
    ssize_t received = recv(socket, buffer, (size_t)size, 0);
    return received < 0 ? -1 : (int)received;
}

bool os_connection_reset(int error)
{
    return error == ECONNRESET;
}

int os_receive_queued(os_socket socket, char *buffer, int size)
{
    // Linux hands out queued bytes before it reports a reset, so nothing is
    // left here; kept for the same contract on both systems.
    ssize_t received = recv(socket, buffer, (size_t)size, MSG_DONTWAIT);
    return received > 0 ? (int)received : 0;
}

int os_send(os_socket socket, const char *data, int size)
{
    // A peer that has gone away must give an error here, not SIGPIPE, which
    // would end the host.
    ssize_t sent = send(socket, data, (size_t)size, MSG_NOSIGNAL);
    return sent < 0 ? -1 : (int)sent;
}

bool os_timed_out(int error)
{
    // A blocking socket reports a run-out SO_RCVTIMEO or SO_SNDTIMEO as
    // "would block".
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool os_interrupted(int error)
{
    return error == EINTR;
}

int os_host_name(char *name, int size)
{
    // gethostname may truncate without terminating; the name fits only when
    // a zero byte lies inside the buffer.
    if (gethostname(name, (size_t)size) != 0)
        return -1;
    const char *end = (const char *)memchr(name, 0, (size_t)size);
    return end ? (int)(end - name) : -1;
}

int os_setting(const char *name, char *value, int size)
{
    value[0] = 0;
    const char *text = getenv(name);
    if (!text || !*text)
        return 0;
    size_t length = strlen(text);
    if (length >= (size_t)size)
        return 0;
    memcpy(value, text, length + 1);
    return 1;
}

unsigned int os_milliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned int)now.tv_sec * 1000u + (unsigned int)(now.tv_nsec / 1000000);
}

#endif
