// Fetches one page from a loopback server through gensck32, byte by byte with
// gensock_getchar, for strace_receive_calls.sh to count the receive calls.
// The server runs as a thread of this program; it only sends, never receives.
#include "gensock.h"
#include "loopback_server.h"
#include "platform/win32_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc != 2 || atol(argv[1]) <= 0) {
        fprintf(stderr, "usage: %s PAGE_BYTES\n", argv[0]);
        return 2;
    }
    std::string page((size_t)atol(argv[1]), 0);
    for (size_t i = 0; i < page.size(); i++)
        page[i] = (char)(i * 7 + i / 251);
    loopback_server server;
    if (!start_server(&server, AF_INET, serve_page_then_close, page)) {
        fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    HMODULE library = LoadLibraryExA("gensck32.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    gensock_connect_fn connect_entry = nullptr;
    gensock_getchar_fn getchar_entry = nullptr;
    gensock_close_fn close_entry = nullptr;
    if (library) {
        FARPROC found = GetProcAddress(library, "gensock_connect");
        memcpy(&connect_entry, &found, sizeof found);
        found = GetProcAddress(library, "gensock_getchar");
        memcpy(&getchar_entry, &found, sizeof found);
        found = GetProcAddress(library, "gensock_close");
        memcpy(&close_entry, &found, sizeof found);
    }
    if (!connect_entry || !getchar_entry || !close_entry) {
        fprintf(stderr, "cannot load gensck32 beside this program\n");
        stop_server(&server);
        return 1;
    }
    char port[16]; // a port number has at most five digits
    snprintf(port, sizeof port, "%d", server.port);
    socktag handle = 0;
    int code = connect_entry("127.0.0.1", port, &handle);
    std::string got;
    if (code == 0) {
        char byte;
        while ((code = getchar_entry(handle, 0, &byte)) == 0)
            got += byte;
        close_entry(handle);
    }
    stop_server(&server);
    FreeLibrary(library);
    if (code != gensock_end_of_data || got != page) {
        fprintf(stderr, "fetch ended with %d after %zu of %zu bytes%s\n", code, got.size(),
                page.size(), got == page ? "" : " (bytes differ)");
        return 1;
    }
    printf("fetched %zu bytes\n", got.size());
    return 0;
}
