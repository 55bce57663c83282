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
#pragma once

#include <stdint.h>

#ifdef _WIN32
#define GENSOCK_API __stdcall
#else
#define GENSOCK_API
#endif

typedef int32_t socktag; // names one connection; opaque to callers

typedef int(GENSOCK_API *gensock_connect_fn)(const char *host, const char *service, socktag *handle);
typedef int(GENSOCK_API *gensock_getchar_fn)(socktag handle, int flag, char *byte);
typedef int(GENSOCK_API *gensock_put_data_fn)(socktag handle, const char *data, unsigned long length);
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
