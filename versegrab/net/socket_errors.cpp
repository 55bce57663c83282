// Socket library error messages: one fixed text per code of the library,
// and a general text naming the failed entry point for any other code.
#include "net/socket_errors.h"

#include "platform/win32_api.h"
#include "versegrab.h"

#include <stdio.h>

namespace {

constexpr int first_code = VERSEGRAB_FIRST_MESSAGE_CODE;
constexpr int message_size = 256; // the longest table text takes 86 bytes

#define VG_MESSAGE_TEXT(code, text) text,
const char *const message_table[] = {VERSEGRAB_SOCKET_MESSAGES(VG_MESSAGE_TEXT)};
#undef VG_MESSAGE_TEXT
constexpr int last_code = first_code + (int)(sizeof message_table / sizeof message_table[0]) - 1;

} // namespace

void report_socket_error(const char *function_name, int code)
{
    char message[message_size];
    if (code >= first_code && code <= last_code)
        snprintf(message, sizeof message, "%s", message_table[code - first_code]);
    else
        snprintf(message, sizeof message, VERSEGRAB_MESSAGE_OTHER_CODE, code, function_name);
    MessageBoxA(nullptr, message, VERSEGRAB_MESSAGE_CAPTION, MB_OK);
}
