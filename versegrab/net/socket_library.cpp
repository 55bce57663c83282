// Socket library loading and the wrappers for connecting, sending and closing.
// Owns the library handle, the entry points and the connection handle.
#include "net/socket_library.h"

#include "net/socket_errors.h"
#include "platform/file_system.h"

#include <stdio.h>
#include <string.h>

HMODULE library_handle;
socktag connection_handle;
gensock_getchar_fn gensock_getchar_entry;

namespace {

const char socket_library_name[] = "gensck32.dll";

gensock_connect_fn gensock_connect_entry;
gensock_put_data_fn gensock_put_data_entry;
gensock_close_fn gensock_close_entry;
gensock_gethostname_fn gensock_gethostname_entry;
gensock_put_data_buffered_fn gensock_put_data_buffered_entry;
gensock_put_data_flush_fn gensock_put_data_flush_entry;

// The seven names in the order they are looked up, each with its slot. The
// last three are never called but a library without them is refused.
struct entry_point {
    const char *name;
    void *slot;
};
const entry_point entry_points[] = {
    {"gensock_connect", &gensock_connect_entry},
    {"gensock_getchar", &gensock_getchar_entry},
    {"gensock_put_data", &gensock_put_data_entry},
    {"gensock_close", &gensock_close_entry},
    {"gensock_gethostname", &gensock_gethostname_entry},
    {"gensock_put_data_buffered", &gensock_put_data_buffered_entry},
    {"gensock_put_data_flush", &gensock_put_data_flush_entry},
};

// A plain LoadLibraryA would also search the current directory, where a
// planted gensck32.dll could run inside the host. Look beside this module,
// then in the host's folder and the system folders only.
HMODULE load_from_safe_places()
{
    char path[260];
    int folder_length = module_folder(path, sizeof path);
    if (folder_length > 0 &&
        (size_t)snprintf(path + folder_length, sizeof path - folder_length, "%s",
                         socket_library_name) < sizeof path - folder_length) {
        HMODULE beside_module = LoadLibraryA(path);
        if (beside_module)
            return beside_module;
    }
    return LoadLibraryExA(socket_library_name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

} // namespace

int load_socket_library()
{
    library_handle = load_from_safe_places();
    if (!library_handle)
        return -1;
    for (const entry_point &entry : entry_points) {
        FARPROC address = GetProcAddress(library_handle, entry.name);
        if (!address)
            return -1;
        memcpy(entry.slot, &address, sizeof address); // one function pointer into another's slot
    }
    return 0;
}

int connect_server(const char *host, const char *service)
{
    if (load_socket_library() != 0)
        return -1;
    int code = gensock_connect_entry(host, service, &connection_handle);
    if (code != 0) {
        report_socket_error("gensock_connect", code);
        return -1;
    }
    return 0;
}

int send_data(socktag handle, const char *data, unsigned long length)
{
    int code = gensock_put_data_entry(handle, data, length);
    if (code != 0) {
        report_socket_error("gensock_put_data", code);
        return -1;
    }
    return 0;
}

int close_server()
{
    int code = gensock_close_entry(connection_handle);
    if (code != 0) {
        report_socket_error("gensock_close", code);
        return -1;
    }
    FreeLibrary(library_handle);
    return 0;
}
