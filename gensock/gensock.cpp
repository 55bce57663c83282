// The seven entry points of the socket library, one function each, over the
// connection table and the OS wrappers. Owns the connect, read and
// connection timeouts and the order of each call; the system specifics live
// in socket_os.cpp.

// gensock.h first, so that the other headers' include of it finds the prototypes.
#ifndef _WIN32
// Natively only the seven entry points leave the shared library.
#pragma GCC visibility push(default)
#endif
#define GENSOCK_DECLARE_EXPORTS
#include "gensock.h"
#ifndef _WIN32
#pragma GCC visibility pop
#endif

#include "connection_table.h"
#include "error_map.h"
#include "socket_os.h"

// Only memcpy and memset, which gensck32.dll brings along itself.
#include <string.h>

namespace {

// Long enough for a slow server across the world to accept or answer;
// short enough that a dead one gives its message before the user gives up.
const int default_connect_timeout_ms = 10000;
const int default_read_timeout_ms = 30000;
// A reply that has not ended two minutes after the connect is not coming at
// any useful pace: a page takes seconds even on a slow line, while a server
// that sends a byte now and then would reset the read timeout forever.
const int default_connection_timeout_ms = 120000;

// Larger settings are mistakes; the limit also keeps every sum of
// milliseconds inside an int.
const int timeout_limit_ms = 3600000;

// Winsock's send takes an int count; sends of at most 1 MiB stay far inside
// it on every system and still move a page in one or two calls.
const int send_chunk_limit = 1 << 20;

// Winsock documents 256 bytes as always enough for gethostname; POSIX names
// are shorter still.
const int host_name_limit = 256;

// Room for any valid setting (seven digits) and enough beyond it that a
// longer value is seen whole and refused rather than cut to a valid one.
const int setting_text_size = 32;

// A timeout setting from the environment: decimal milliseconds from 1 to
// timeout_limit_ms; unset, empty, too long or anything else gives the default.
int timeout_setting(const char *name, int default_ms)
{
    char text[setting_text_size];
    if (!os_setting(name, text, (int)sizeof text))
        return default_ms;
    int value = 0;
    for (const char *digit = text; *digit; digit++) {
        if (*digit < '0' || *digit > '9')
            return default_ms;
        value = value * 10 + (*digit - '0');
        if (value > timeout_limit_ms)
            return default_ms;
    }
    return value > 0 ? value : default_ms;
}

// A service of digits only is a port number and must lie in 1..65535;
// getaddrinfo may take 0 and cut larger numbers down to 16 bits.
bool is_bad_port_number(const char *service)
{
    int value = 0;
    for (const char *digit = service; *digit; digit++) {
        if (*digit < '0' || *digit > '9')
            return false; // a service name; getaddrinfo resolves it
        value = value * 10 + (*digit - '0');
        if (value > 65535)
            return true;
    }
    return value == 0;
}

// Connects one resolved address within the connect timeout and leaves the
// socket blocking, its receives and sends bounded by the read timeout.
// Returns the connected socket, or os_invalid_socket with the reason as a
// library code in *code.
os_socket connect_address(const addrinfo *address, int timeout_ms, int read_timeout_ms, int *code)
{
    os_socket socket = os_open_stream(address->ai_family);
    if (socket == os_invalid_socket) {
        *code = gensock_code_for(operation_creating, os_last_error());
        return os_invalid_socket;
    }
    int started = os_connect_start(socket, address->ai_addr, (socklen_t)address->ai_addrlen);
    int error = 0;
    if (started < 0) {
        error = os_last_error();
    } else if (started > 0 && os_wait_connected(socket, timeout_ms, &error) == 0) {
        os_close(socket);
        *code = gensock_error_connect;
        return os_invalid_socket;
    }
    if (error != 0) {
        os_close(socket);
        *code = gensock_code_for(operation_connecting, error);
        return os_invalid_socket;
    }
    if (os_make_blocking(socket, read_timeout_ms) != 0) {
        os_close(socket);
        *code = gensock_error_create_socket; // connected, but not a socket we can read safely
        return os_invalid_socket;
    }
    return socket;
}

// Resolves host and service and tries every address in the order
// getaddrinfo gives them. Returns 0 with the socket in row, or the code of
// the last address that got as far as connecting (4008 only when no address
// gave a socket at all).
int open_connection(connection *row, const char *host, const char *service, int timeout_ms)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    int error = getaddrinfo(host, service, &hints, &found);
    if (error != 0)
        return gensock_code_for(operation_resolving, error);
    int code = gensock_error_resolve_host; // getaddrinfo gave no address
    for (const addrinfo *address = found; address; address = address->ai_next) {
        int address_code = 0;
        os_socket socket =
            connect_address(address, timeout_ms, row->read_timeout_ms, &address_code);
        if (socket != os_invalid_socket) {
            row->socket = socket;
            row->receive_timeout_ms = row->read_timeout_ms; // as connect_address left it
            code = 0;
            break;
        }
        if (address_code != gensock_error_create_socket || code == gensock_error_resolve_host)
            code = address_code;
    }
    freeaddrinfo(found);
    return code;
}

// Sends every byte with blocking sends, each bounded by SO_SNDTIMEO; fails
// when the peer has taken nothing for the read timeout. Returns 0, or 4002.
int send_all(connection *row, const char *data, unsigned long length)
{
    unsigned int last_progress = os_milliseconds();
    while (length > 0) {
        int chunk = length > (unsigned long)send_chunk_limit ? send_chunk_limit : (int)length;
        int sent = os_send(row->socket, data, chunk);
        if (sent > 0) {
            data += sent;
            length -= (unsigned long)sent;
            last_progress = os_milliseconds();
            continue;
        }
        if (sent == 0)
            return gensock_error_sending;
        int error = os_last_error();
        // An interrupted send starts its timeout afresh; the clock keeps the
        // whole wait within twice the timeout however often that happens.
        if (!os_interrupted(error) ||
            os_milliseconds() - last_progress >= (unsigned int)row->read_timeout_ms)
            return gensock_code_for(operation_sending, error);
    }
    return 0;
}

// Sends what gensock_put_data_buffered has collected. The buffer is empty
// afterwards, also after a failure (the bytes are lost with the connection).
int flush_send_buffer(connection *row)
{
    if (row->send_count == 0)
        return 0;
    int code = send_all(row, row->send_buffer, (unsigned long)row->send_count);
    row->send_count = 0;
    return code;
}

// The buffer holds count bytes just received; they go out from the first.
int hold_received(connection *row, int count)
{
    row->receive_next = 0;
    row->receive_count = count;
    return 0;
}

// Ends reception for good with code, which every later read gives again.
int fail_receive(connection *row, int code)
{
    row->state = receive_failed;
    row->failure_code = code;
    return code;
}

// A reset reported while bytes sent before it are still queued: a proxy
// that closes with bytes of ours unread (the request's last CR LF) ends
// every reply so. The queued bytes are the reply's end, and the connection
// then ends as the peer closed it. Returns whether bytes were queued (they
// are held then); a reset with nothing queued stays a failure.
bool hold_queued_after_reset(connection *row)
{
    int queued =
        os_receive_queued(row->socket, row->receive_buffer, connection_receive_buffer_size);
    if (queued <= 0)
        return false;
    row->reset_drained = true;
    hold_received(row, queued);
    return true;
}

// After such a reset: what is still queued, then the end.
int hand_out_drained(connection *row)
{
    int queued =
        os_receive_queued(row->socket, row->receive_buffer, connection_receive_buffer_size);
    if (queued > 0)
        return hold_received(row, queued);
    row->state = receive_ended;
    return gensock_end_of_data;
}

// How long the next receive may wait: what is left of the read timeout
// (read_left_ms), and never past the connection timeout counted from the
// connect. 0 when either has run out.
int receive_wait_ms(const connection *row, int read_left_ms)
{
    unsigned int in_connection = os_milliseconds() - row->started_ms;
    if (read_left_ms <= 0 || in_connection >= (unsigned int)row->connection_timeout_ms)
        return 0;
    int connection_left = row->connection_timeout_ms - (int)in_connection;
    return read_left_ms < connection_left ? read_left_ms : connection_left;
}

// Refills the empty receive buffer with one blocking recv, bounded by
// SO_RCVTIMEO, which is set anew only when the wait must be shorter than the
// read timeout (the connection timeout is near, or a signal cut a recv
// short). There is no select or poll before it: under Wine 8 a recv after a
// select gives 0 (an orderly end) for a reset connection, while a recv that
// is waiting when the reset arrives gives WSAECONNRESET. (A reset that
// arrives before the recv is called, say right behind the last bytes, still
// reads as an orderly end there: the wineserver has taken the error off the
// socket, and nothing tells it from an orderly end followed by a reset,
// which a proxy gives when it closes with bytes of ours unread.)
// Returns 0 with at least one byte held, 4016 once the peer has ended the
// connection, or the failure's code: 4013 when nothing came within the read
// timeout or the connection timeout has run out, else the receive error's.
// A failure sticks, a timeout too: Winsock leaves a socket whose receive
// timed out in an undefined state.
int refill_receive_buffer(connection *row)
{
    if (row->state == receive_ended)
        return gensock_end_of_data;
    if (row->state == receive_failed)
        return row->failure_code;
    if (row->reset_drained)
        return hand_out_drained(row);
    unsigned int start = os_milliseconds();
    int read_left_ms = row->read_timeout_ms;
    for (;;) {
        int wait_ms = receive_wait_ms(row, read_left_ms);
        if (wait_ms == 0)
            return fail_receive(row, gensock_error_wait);
        if (wait_ms != row->receive_timeout_ms) {
            if (os_set_receive_timeout(row->socket, wait_ms) != 0)
                return fail_receive(row, gensock_code_for(operation_receiving, os_last_error()));
            row->receive_timeout_ms = wait_ms;
        }
        int received = os_receive(row->socket, row->receive_buffer, connection_receive_buffer_size);
        if (received > 0)
            return hold_received(row, received);
        if (received == 0) {
            row->state = receive_ended;
            return gensock_end_of_data;
        }
        int error = os_last_error();
        if (os_connection_reset(error) && hold_queued_after_reset(row))
            return 0;
        if (!os_interrupted(error))
            return fail_receive(row, os_timed_out(error)
                                         ? gensock_error_wait
                                         : gensock_code_for(operation_receiving, error));
        // An interrupted recv waits again, for what is left of the read timeout.
        unsigned int waited = os_milliseconds() - start;
        read_left_ms =
            waited >= (unsigned int)row->read_timeout_ms ? 0 : row->read_timeout_ms - (int)waited;
    }
}

// gensock_getchar when no byte is held or a check fails: the checks in the
// order of their codes, then a refill and the first byte it brought. The
// arguments and calling convention of gensock_getchar, so that it jumps here
// and needs no frame of its own.
__attribute__((noinline)) int GENSOCK_API getchar_refilling(socktag handle, int, char *byte)
{
    connection *row = find_connection(handle);
    if (!row)
        return gensock_error_not_a_socket;
    if (!byte)
        return gensock_error_reading;
    if (row->receive_next == row->receive_count) {
        int code = refill_receive_buffer(row);
        if (code != 0)
            return code;
    }
    *byte = row->receive_buffer[row->receive_next++];
    return 0;
}

} // namespace

int GENSOCK_API gensock_connect(const char *host, const char *service, socktag *handle)
{
    if (!handle)
        return gensock_error_not_a_socket;
    if (!host || !*host)
        return gensock_error_resolve_host;
    if (!service || !*service || is_bad_port_number(service))
        return gensock_error_resolve_service;
    connection *row = claim_connection();
    if (!row)
        return gensock_error_busy;
    int error = os_startup();
    if (error != 0) {
        release_connection(row);
        return gensock_code_for(operation_starting, error);
    }
    // Read at every connect, so a changed setting applies to the next one.
    int connect_timeout_ms =
        timeout_setting("GENSOCK_CONNECT_TIMEOUT_MS", default_connect_timeout_ms);
    row->read_timeout_ms = timeout_setting("GENSOCK_READ_TIMEOUT_MS", default_read_timeout_ms);
    row->connection_timeout_ms =
        timeout_setting("GENSOCK_CONNECTION_TIMEOUT_MS", default_connection_timeout_ms);
    // The connection timeout counts from here: the time spent connecting is
    // part of it, though each connect has its own timeout.
    row->started_ms = os_milliseconds();
    int code = open_connection(row, host, service, connect_timeout_ms);
    if (code != 0) {
        release_connection(row);
        os_cleanup();
        return code;
    }
    *handle = row->handle;
    return 0;
}

int GENSOCK_API gensock_getchar(socktag handle, int, char *byte)
{
    // The flag has no modes: every call waits up to the read timeout, and
    // never past the connection timeout.
    // Called for every byte: a held byte goes out in a few instructions and
    // no call; anything else, the same checks again included, is a jump to
    // getchar_refilling.
    connection *row = find_connection(handle);
    if (row && row->receive_next != row->receive_count && byte) {
        *byte = row->receive_buffer[row->receive_next++];
        return 0;
    }
    return getchar_refilling(handle, 0, byte);
}

int GENSOCK_API gensock_put_data(socktag handle, const char *data, unsigned long length)
{
    connection *row = find_connection(handle);
    if (!row)
        return gensock_error_not_a_socket;
    if (length > 0 && !data)
        return gensock_error_sending;
    // Bytes reach the peer in the order of the calls, buffered or not.
    int code = flush_send_buffer(row);
    if (code != 0)
        return code;
    return send_all(row, data, length);
}

int GENSOCK_API gensock_close(socktag handle)
{
    connection *row = find_connection(handle);
    if (!row)
        return gensock_error_not_a_socket;
    int result = os_close(row->socket);
    int error = result == 0 ? 0 : os_last_error();
    // The handle goes even when the close failed: the socket's state is
    // unknown then, and closing it again could close someone else's.
    release_connection(row);
    os_cleanup();
    return result == 0 ? 0 : gensock_code_for(operation_closing, error);
}

int GENSOCK_API gensock_gethostname(char *name, int size)
{
    if (!name || size <= 0)
        return gensock_error_malloc;
    name[0] = 0;
    int error = os_startup();
    if (error != 0)
        return gensock_code_for(operation_starting, error);
    char found[host_name_limit];
    int length = os_host_name(found, (int)sizeof found);
    os_cleanup();
    if (length < 0)
        return gensock_error_not_ready;
    if (length >= size)
        return gensock_error_malloc;
    memcpy(name, found, (size_t)length + 1);
    return 0;
}

int GENSOCK_API gensock_put_data_buffered(socktag handle, const char *data, unsigned long length)
{
    connection *row = find_connection(handle);
    if (!row)
        return gensock_error_not_a_socket;
    if (length > 0 && !data)
        return gensock_error_sending;
    while (length > 0) {
        int room = send_buffer_size - row->send_count;
        int part = length < (unsigned long)room ? (int)length : room;
        memcpy(row->send_buffer + row->send_count, data, (size_t)part);
        row->send_count += part;
        data += part;
        length -= (unsigned long)part;
        if (row->send_count == send_buffer_size) {
            int code = flush_send_buffer(row);
            if (code != 0)
                return code;
        }
    }
    return 0;
}

int GENSOCK_API gensock_put_data_flush(socktag handle)
{
    connection *row = find_connection(handle);
    if (!row)
        return gensock_error_not_a_socket;
    return flush_send_buffer(row);
}
