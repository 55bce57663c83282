// The one table from system errors to the library's codes, with a default
// code per operation. Winsock and BSD spell the errors differently, so the
// table's rows name them through one set of aliases defined here.
#include "error_map.h"

#include "gensock.h"
#include "socket_os.h"

#ifdef _WIN32
#define SYSTEM_ERROR(name) WSA##name
#else
#include <errno.h>
#define SYSTEM_ERROR(name) name
#endif

namespace {

struct error_row {
    socket_operation operation;
    int system_error;
    int code;
};

// The first row that matches wins; on Windows some EAI_ values equal WSA
// errors of other rows, which is harmless because the operation differs.
const error_row error_rows[] = {
#ifdef _WIN32
    {operation_starting, WSASYSNOTREADY, gensock_error_not_ready},
    {operation_starting, WSAVERNOTSUPPORTED, gensock_error_winsock_version},
    {operation_starting, WSAEPROCLIM, gensock_error_busy},
#endif
    // Every other failure of getaddrinfo (EAI_NONAME, EAI_AGAIN, ...) is
    // the host's: the operation's default.
    {operation_resolving, EAI_SERVICE, gensock_error_resolve_service},
    {operation_resolving, EAI_MEMORY, gensock_error_malloc},
    {operation_connecting, SYSTEM_ERROR(ECONNREFUSED), gensock_error_refused},
    // A reset answering the connection request is the peer refusing it.
    {operation_connecting, SYSTEM_ERROR(ECONNRESET), gensock_error_refused},
    {operation_connecting, SYSTEM_ERROR(ENETDOWN), gensock_error_not_ready},
    {operation_creating, SYSTEM_ERROR(ENETDOWN), gensock_error_not_ready},
#ifdef _WIN32
    {operation_creating, WSANOTINITIALISED, gensock_error_initializing},
    {operation_connecting, WSANOTINITIALISED, gensock_error_initializing},
#endif
};

// The code for errors that no row names, per operation in enum order.
const int default_codes[operation_count] = {
    gensock_error_initializing,  // starting: "Error initializing"
    gensock_error_resolve_host,  // resolving: the host name does not resolve
    gensock_error_create_socket, // creating
    gensock_error_connect,       // connecting: "Can't connect to server"
    gensock_error_sending,       // sending
    gensock_error_reading,       // receiving
    gensock_error_closing,       // closing
};

} // namespace

int gensock_code_for(socket_operation operation, int system_error)
{
    for (const error_row &row : error_rows)
        if (row.operation == operation && row.system_error == system_error)
            return row.code;
    return default_codes[operation];
}
