// Socket library error messages: one fixed text per code of the library,
// and a general text naming the failed entry point for any other code.
#include "net/socket_errors.h"

#include "platform/win32_api.h"

#include <stdio.h>

namespace {

constexpr int first_code = 4001;
constexpr int message_size = 256; // the longest table text takes 86 bytes

const char *const message_table[] = {
    "Error: Malloc failed (possibly out of memory.",
    "Error: Error sending data.",
    "Error: Error initializing gensock.dll.",
    "Error: Version not supported.",
    "Error: The winsock version specified by gensock is not supported by this winsock.dll.",
    "Error: Network not ready.",
    "Error: Can't resolve hostname. (Connected to the internet?)",
    "Error: Can't create a socket (too many simultaneous links?)",
    "Error: Error reading socket.",
    "Error: Not a socket.",
    "Error: Busy.",
    "Error: Error closing socket.",
    "Error: Wait a bit (possible timeout).",
    "Error: Can't resolve service.",
    "Error: Can't connect to server (timed out if wsock32.dll error 10060)",
    "Error: Connection to server was dropped.",
    "Error: Server refused connection.",
};
constexpr int last_code = first_code + (int)(sizeof message_table / sizeof message_table[0]) - 1;

} // namespace

void report_socket_error(const char *function_name, int code)
{
    char message[message_size];
    if (code >= first_code && code <= last_code)
        snprintf(message, sizeof message, "%s", message_table[code - first_code]);
    else
        snprintf(message, sizeof message, "error %d in function %s", code, function_name);
    MessageBoxA(nullptr, message, "TRAXOR", MB_OK);
}
