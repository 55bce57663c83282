// The binding of gensck32.dll: loaded at every connection, released at every
// successful close, its seven entry points looked up by name each time.
#pragma once

#include "gensock.h"
#include "platform/win32_api.h"

// Module-global binding state; zero at load, never cleaned up at unload.
extern HMODULE library_handle;                   // from the latest load; stale after a close
extern socktag connection_handle;                // the one open connection
extern gensock_getchar_fn gensock_getchar_entry; // used by the receptions

// Loads gensck32.dll (folder of this module first, then the safe standard
// search) and resolves the seven names in order. 0, or -1 with no message; on
// a missing name the library stays loaded.
int load_socket_library();
// Loads the library and connects. 0 when open; -1 after a load failure (no
// message) or a connect error (its message; the library stays loaded).
int connect_server(const char *host, const char *service);
// Sends length bytes. 0, or -1 after the error's message.
int send_data(socktag handle, const char *data, unsigned long length);
// Closes the connection and releases one load. 0, or -1 after the error's
// message, with the library still loaded.
int close_server();
