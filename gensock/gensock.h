// The seven entry points of gensck32.dll, the socket library through which
// versegrab does all its network traffic. All are __stdcall and return 0 for
// success or an error code 4001..4017 (see the module's message table).
//
//   gensock_connect           (host, service, &handle)   open a TCP connection
//   gensock_getchar           (handle, flag, &byte)      next received byte; 4016 at the end
//   gensock_put_data          (handle, data, length)     send every byte
//   gensock_close             (handle)                   close and free the handle
//   gensock_gethostname       (name, size)               the local host name
//   gensock_put_data_buffered (handle, data, length)     append to the send buffer
//   gensock_put_data_flush    (handle)                   send what is buffered
//
// What each call gives besides 0:
//   connect      4007 the host does not resolve (also an empty host), 4014 the
//                service does not (an unknown name, a port outside 1..65535),
//                4017 refused, 4015 not connected within the connect timeout or
//                unreachable, 4008 no socket could be made, 4011 all eight
//                handles are in use, 4003/4005/4006 Winsock cannot start, 4010
//                a null handle pointer. Every address of the host is tried in
//                turn (IPv6 and IPv4); the code is that of the last one tried.
//                The handle is written only on success.
//   getchar      4016 the peer ended the connection and every byte has been
//                handed out (and on every later call); 4013 no byte came within
//                the read timeout, or the peer had not ended the connection
//                within the connection timeout, so a peer that trickles ends
//                as one that stalls (and on every later call: a socket whose
//                receive timed out cannot be read safely again); 4009 a
//                receive failed, a reset by the peer included, under Wine as
//                on Windows and natively (and on every later call). The flag
//                is ignored.
//                Bytes come from a 16 KiB buffer per connection that one
//                blocking recv refills, bounded by the read timeout or by
//                what is left of the connection timeout, whichever is shorter.
//   put_data     4002 the bytes could not all be sent, also when the peer took
//                none for the read timeout. Bytes still buffered by
//                put_data_buffered go first. put_data_buffered and
//                put_data_flush also give 4002; buffered bytes that close finds
//                are dropped, so flush before closing.
//   close        4012 the system's close failed; the handle is freed either way.
//   gethostname  4001 the name does not fit in size bytes (name is then the
//                empty text), 4006 the system knows no name.
//   every call that takes a handle: 4010 for a handle that was never given out
//                or whose connection has been closed.
//
// Settings, read from the process environment at every gensock_connect
// (GetEnvironmentVariableA on Windows; under Wine the Unix environment
// reaches it), in decimal milliseconds from 1 to 3600000; unset, longer than
// 31 characters or anything else gives the default:
//   GENSOCK_CONNECT_TIMEOUT_MS  longest wait for each address to connect (10000)
//   GENSOCK_READ_TIMEOUT_MS     longest wait for the peer to send, or to take
//                               bytes that are being sent (30000)
//   GENSOCK_CONNECTION_TIMEOUT_MS  longest time from the start of
//                               gensock_connect to the peer's end of the
//                               connection (120000): each read waits at most
//                               what is left of it, and a read once it has run
//                               out gives 4013 at once, bytes still buffered
//                               handed out first. Sends are bounded by the
//                               read timeout alone.
//
// Winsock is started at each connect and gethostname and given back at each
// close, so a library that is loaded and freed around every connection leaves
// nothing started. WS2_32.dll itself stays loaded in the process once the
// library has used it, so the next load does not load it again; the library's
// own load count is the caller's as usual. On Windows the DLL links no C
// runtime: it imports from KERNEL32 and WS2_32 only and runs nothing at load.
// Calls may come from one thread at a time.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#define GENSOCK_API __stdcall
#else
#define GENSOCK_API
#endif

typedef int32_t socktag; // names one connection; opaque to callers

typedef int(GENSOCK_API *gensock_connect_fn)(const char *host, const char *service,
                                             socktag *handle);
typedef int(GENSOCK_API *gensock_getchar_fn)(socktag handle, int flag, char *byte);
typedef int(GENSOCK_API *gensock_put_data_fn)(socktag handle, const char *data,
                                              unsigned long length);
typedef int(GENSOCK_API *gensock_close_fn)(socktag handle);
typedef int(GENSOCK_API *gensock_gethostname_fn)(char *name, int size);
typedef int(GENSOCK_API *gensock_put_data_buffered_fn)(socktag handle, const char *data,
                                                       unsigned long length);
typedef int(GENSOCK_API *gensock_put_data_flush_fn)(socktag handle);

// Error codes; each has a message text in the module.
enum gensock_error {
    gensock_error_malloc = 4001,
    gensock_error_sending = 4002,
    gensock_error_initializing = 4003,
    gensock_error_version = 4004,
    gensock_error_winsock_version = 4005,
    gensock_error_not_ready = 4006,
    gensock_error_resolve_host = 4007,
    gensock_error_create_socket = 4008,
    gensock_error_reading = 4009,
    gensock_error_not_a_socket = 4010,
    gensock_error_busy = 4011,
    gensock_error_closing = 4012,
    gensock_error_wait = 4013,
    gensock_error_resolve_service = 4014,
    gensock_error_connect = 4015,
    gensock_error_dropped = 4016,
    gensock_error_refused = 4017,
    // What gensock_getchar gives once the peer has closed the connection and
    // every byte has been handed out: for a reply read to its end the normal
    // end of data, not a failure. The same code as the "dropped" message,
    // which is shown where the end comes unexpectedly.
    gensock_end_of_data = gensock_error_dropped,
};

#ifdef GENSOCK_DECLARE_EXPORTS
#ifdef __cplusplus
extern "C" {
#endif
int GENSOCK_API gensock_connect(const char *host, const char *service, socktag *handle);
int GENSOCK_API gensock_getchar(socktag handle, int flag, char *byte);
int GENSOCK_API gensock_put_data(socktag handle, const char *data, unsigned long length);
int GENSOCK_API gensock_close(socktag handle);
int GENSOCK_API gensock_gethostname(char *name, int size);
int GENSOCK_API gensock_put_data_buffered(socktag handle, const char *data, unsigned long length);
int GENSOCK_API gensock_put_data_flush(socktag handle);
#ifdef __cplusplus
}
#endif
#endif
