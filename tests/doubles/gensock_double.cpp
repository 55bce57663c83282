// gensock_double: a scripted stand-in for gensck32.dll, the socket library,
// for tests of the module. It opens no socket: each connection plays back what
// a script file gives it, and every call is written to a log file.
//
// The module loads the library at each connection and releases it after each
// successful close, so nothing that must outlive one connection is kept in
// memory: the script and the log are files named by environment variables, and
// the number of a new connection is one more than the connect lines already in
// the log. Within one connection (connect to close, while the library stays
// loaded) the reply position is kept in memory.
//
//   GENSOCK_DOUBLE_SCRIPT  script file (read at every connect)
//   GENSOCK_DOUBLE_LOG     log file (appended to; one line per event)
//
// Script: lines "connection N" start the part for connection N (1 = first);
// in it "connect CODE", "put_data CODE", "close CODE" give those results,
// "end CODE" the code gensock_getchar gives once the reply is used up, and
// each "reply HEX" line appends bytes to the reply. Defaults: results 0, end
// 4016, empty reply. A connection that the script does not name is refused
// with 4017. Blank lines and lines starting with "#" are skipped.
//
// Log lines (HEX is two lower-case digits per byte, so every byte shows):
//   attach | detach                        library loaded / unloaded
//   connect host=HEX service=HEX -> CODE handle=N
//   put_data handle=N length=N data=HEX -> CODE
//   getchar handle=N flag=N -> CODE byte=HH       (byte only for CODE 0)
//   close handle=N -> CODE
//   gethostname size=N -> 0 | put_data_buffered handle=N length=N data=HEX -> 0
//   put_data_flush handle=N -> 0
// A null pointer argument is logged as "(null)".
//
// Built once complete and once per entry point without that one
// (GENSOCK_DOUBLE_WITHOUT_<name>), to show how the module treats a library
// that lacks a name.
#define GENSOCK_DECLARE_EXPORTS
#include "gensock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define DOUBLE_EXPORT
#else
#define DOUBLE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Larger than any page the tests send (the module keeps at most 49,999 bytes
// of a page; cases may send more to show the cut).
constexpr long reply_capacity = 262144;
// A script line holds a keyword and at most a few hundred hex digits; the
// test driver writes reply bytes in short lines.
constexpr int script_line_size = 1024;
// Handles are 7000 + the connection number, so a stale or made-up handle
// stands out in the log.
constexpr socktag handle_base = 7000;
constexpr int unscripted_connect_result = gensock_error_refused;
constexpr int bad_handle_result = gensock_error_not_a_socket;
constexpr int default_end_code = gensock_end_of_data;

// What the script says about one connection.
struct connection_script {
    int connect_result;
    int put_data_result;
    int close_result;
    int end_code;
    long reply_length;
    unsigned char reply[reply_capacity];
};

connection_script current; // the script of the connection last opened
socktag open_handle;       // handle of the open connection, 0 when none
long reply_position;       // next reply byte gensock_getchar delivers
FILE *log_file;            // open from attach to detach

// --- log -------------------------------------------------------------------

void log_text(const char *text)
{
    if (log_file)
        fputs(text, log_file);
}

void log_hex(const void *data, unsigned long length)
{
    if (!log_file)
        return;
    if (!data) {
        fputs("(null)", log_file);
        return;
    }
    const unsigned char *bytes = (const unsigned char *)data;
    for (unsigned long i = 0; i < length; i++)
        fprintf(log_file, "%02x", bytes[i]);
}

// The three marked [[maybe_unused]] serve only gensock_connect, which one
// variant lacks.
[[maybe_unused]] void log_hex_text(const char *text)
{
    log_hex(text, text ? strlen(text) : 0);
}

// Ends a line and flushes it, so the next connect (maybe after an unload) and
// the test reading the log see it.
void log_end_line()
{
    if (!log_file)
        return;
    fputc('\n', log_file);
    fflush(log_file);
}

void open_log()
{
    const char *path = getenv("GENSOCK_DOUBLE_LOG");
    log_file = path ? fopen(path, "ab") : nullptr;
    log_text("attach");
    log_end_line();
}

void close_log()
{
    log_text("detach");
    log_end_line();
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
}

// Counts the lines of the log that begin with "connect ": the connections
// opened so far, over every load of the library.
[[maybe_unused]] int connects_logged()
{
    const char *path = getenv("GENSOCK_DOUBLE_LOG");
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    static const char keyword[] = "connect ";
    const int keyword_length = (int)sizeof keyword - 1;
    int count = 0;
    int column = 0;       // position in the current line
    bool matching = true; // the line so far equals the start of the keyword
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (c == '\n') {
            column = 0;
            matching = true;
            continue;
        }
        if (matching && column < keyword_length) {
            matching = c == keyword[column];
            if (matching && column == keyword_length - 1)
                count++;
        }
        column++;
    }
    fclose(file);
    return count;
}

// --- script ----------------------------------------------------------------

int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the bytes of a hex text to the reply; false on a bad digit or when
// the reply would outgrow its buffer.
bool append_reply_hex(connection_script *script, const char *hex)
{
    while (hex[0] && hex[0] != '\n' && hex[0] != '\r') {
        int high = hex_digit((unsigned char)hex[0]);
        int low = high < 0 ? -1 : hex_digit((unsigned char)hex[1]);
        if (low < 0 || script->reply_length >= reply_capacity)
            return false;
        script->reply[script->reply_length++] = (unsigned char)(high * 16 + low);
        hex += 2;
    }
    return true;
}

void set_script_defaults(connection_script *script)
{
    script->connect_result = 0;
    script->put_data_result = 0;
    script->close_result = 0;
    script->end_code = default_end_code;
    script->reply_length = 0;
}

// Reads one line of the part of the wanted connection into the script.
// Returns false for a line the double does not understand.
bool apply_script_line(connection_script *script, const char *line)
{
    if (strncmp(line, "connect ", 8) == 0)
        script->connect_result = atoi(line + 8);
    else if (strncmp(line, "put_data ", 9) == 0)
        script->put_data_result = atoi(line + 9);
    else if (strncmp(line, "close ", 6) == 0)
        script->close_result = atoi(line + 6);
    else if (strncmp(line, "end ", 4) == 0)
        script->end_code = atoi(line + 4);
    else if (strncmp(line, "reply ", 6) == 0)
        return append_reply_hex(script, line + 6);
    else
        return false;
    return true;
}

// Fills the script of connection `number` from the script file. Returns false
// when the file does not name that connection (or cannot be read); a line it
// cannot understand is logged and skipped.
[[maybe_unused]] bool read_connection_script(int number, connection_script *script)
{
    set_script_defaults(script);
    const char *path = getenv("GENSOCK_DOUBLE_SCRIPT");
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    char line[script_line_size];
    bool found = false;
    bool in_part = false;
    int line_number = 0;
    while (fgets(line, sizeof line, file)) {
        line_number++;
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r')
            continue;
        if (strncmp(line, "connection ", 11) == 0) {
            in_part = atoi(line + 11) == number;
            found = found || in_part;
            continue;
        }
        if (in_part && !apply_script_line(script, line)) {
            char note[64];
            snprintf(note, sizeof note, "script-error line=%d", line_number);
            log_text(note);
            log_end_line();
        }
    }
    fclose(file);
    return found;
}

void log_handle_call(const char *name, socktag handle)
{
    char text[64];
    snprintf(text, sizeof text, "%s handle=%ld", name, (long)handle);
    log_text(text);
}

void log_result(int code)
{
    char text[32];
    snprintf(text, sizeof text, " -> %d", code);
    log_text(text);
}

void log_data_call(const char *name, socktag handle, const char *data, unsigned long length)
{
    char text[64];
    log_handle_call(name, handle);
    snprintf(text, sizeof text, " length=%lu data=", length);
    log_text(text);
    log_hex(data, length);
}

} // namespace

extern "C" {

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_connect
// Opens connection number (connects logged + 1) as the script says; writes the
// handle only when the scripted result is 0.
DOUBLE_EXPORT int GENSOCK_API gensock_connect(const char *host, const char *service,
                                              socktag *handle)
{
    int number = connects_logged() + 1;
    bool scripted = read_connection_script(number, &current);
    int result = scripted ? current.connect_result : unscripted_connect_result;
    if (!handle)
        result = bad_handle_result;
    open_handle = 0;
    reply_position = 0;
    if (result == 0) {
        open_handle = handle_base + number;
        *handle = open_handle;
    }
    log_text("connect host=");
    log_hex_text(host);
    log_text(" service=");
    log_hex_text(service);
    log_result(result);
    char text[32];
    snprintf(text, sizeof text, " handle=%ld", (long)open_handle);
    log_text(text);
    log_end_line();
    return result;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_getchar
// Delivers the next reply byte with 0, then the scripted end code for every
// further call. A handle that is not the open connection's gets 4010.
DOUBLE_EXPORT int GENSOCK_API gensock_getchar(socktag handle, int flag, char *byte)
{
    char text[64];
    snprintf(text, sizeof text, "getchar handle=%ld flag=%d", (long)handle, flag);
    log_text(text);
    int result;
    if (open_handle == 0 || handle != open_handle || !byte) {
        result = bad_handle_result;
    } else if (reply_position < current.reply_length) {
        *byte = (char)current.reply[reply_position++];
        result = 0;
    } else {
        result = current.end_code;
    }
    log_result(result);
    if (result == 0) {
        snprintf(text, sizeof text, " byte=%02x", (unsigned char)*byte);
        log_text(text);
    }
    log_end_line();
    return result;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_put_data
// Logs every byte handed over and gives the scripted result.
DOUBLE_EXPORT int GENSOCK_API gensock_put_data(socktag handle, const char *data,
                                               unsigned long length)
{
    log_data_call("put_data", handle, data, length);
    int result =
        open_handle != 0 && handle == open_handle ? current.put_data_result : bad_handle_result;
    log_result(result);
    log_end_line();
    return result;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_close
// Gives the scripted result; the connection counts as gone either way.
DOUBLE_EXPORT int GENSOCK_API gensock_close(socktag handle)
{
    log_handle_call("close", handle);
    int result =
        open_handle != 0 && handle == open_handle ? current.close_result : bad_handle_result;
    open_handle = 0;
    log_result(result);
    log_end_line();
    return result;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_gethostname
// The module never calls this; it is logged so a test would see a call.
DOUBLE_EXPORT int GENSOCK_API gensock_gethostname(char *name, int size)
{
    char text[32];
    snprintf(text, sizeof text, "gethostname size=%d -> 0", size);
    log_text(text);
    log_end_line();
    if (name && size > 0)
        snprintf(name, (size_t)size, "%s", "double");
    return 0;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_put_data_buffered
// Never called by the module either; logged with its bytes, result 0.
DOUBLE_EXPORT int GENSOCK_API gensock_put_data_buffered(socktag handle, const char *data,
                                                        unsigned long length)
{
    log_data_call("put_data_buffered", handle, data, length);
    log_result(0);
    log_end_line();
    return 0;
}
#endif

#ifndef GENSOCK_DOUBLE_WITHOUT_gensock_put_data_flush
// Never called by the module either; logged, result 0.
DOUBLE_EXPORT int GENSOCK_API gensock_put_data_flush(socktag handle)
{
    log_handle_call("put_data_flush", handle);
    log_result(0);
    log_end_line();
    return 0;
}
#endif

#ifdef _WIN32
// Attach and detach are logged so tests see when the library enters and
// leaves the process; thread notifications are not.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        open_log();
    else if (reason == DLL_PROCESS_DETACH)
        close_log();
    return TRUE;
}
#endif

} // extern "C"

#ifndef _WIN32
// The native counterparts of DllMain's attach and detach: run at dlopen of the
// first load and at dlclose of the last (or at exit).
__attribute__((constructor)) static void attach_double()
{
    open_log();
}

__attribute__((destructor)) static void detach_double()
{
    close_log();
}
#endif
