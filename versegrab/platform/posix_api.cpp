// The native stand-in for the Win32 calls of win32_api.h: library loading over
// dlopen with its own count of held loads, and dialog texts and message boxes
// handed to the sinks of a native host. Built only for the native build.
#include "platform/native_host_hooks.h"
#include "platform/win32_api.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// One row per library handle that dlopen gave out; 16 distinct libraries is
// far more than a host and its module ever hold at once.
constexpr int load_table_size = 16;
struct held_library {
    void *handle;
    char file_name[64]; // base name, as the module asked for it
    int loads;
};
held_library load_table[load_table_size];

platform_status_sink status_sink;
platform_message_sink message_sink;

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// "gensck32.dll" is found natively as "gensck32.so"; any other name as given.
bool native_file_name(const char *file_name, char *out, size_t size)
{
    size_t length = strlen(file_name);
    if (length >= 4 && strcasecmp(file_name + length - 4, ".dll") == 0) {
        int written = snprintf(out, size, "%.*s.so", (int)(length - 4), file_name);
        return written > 0 && (size_t)written < size;
    }
    int written = snprintf(out, size, "%s", file_name);
    return written > 0 && (size_t)written < size;
}

void note_load(void *handle, const char *file_name)
{
    held_library *free_row = nullptr;
    for (held_library &row : load_table) {
        if (row.handle == handle) {
            row.loads++;
            return;
        }
        if (!row.handle && !free_row)
            free_row = &row;
    }
    if (!free_row)
        return;
    free_row->handle = handle;
    snprintf(free_row->file_name, sizeof free_row->file_name, "%s", base_name(file_name));
    free_row->loads = 1;
}

HMODULE open_library(const char *path, const char *asked_name)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle)
        note_load(handle, asked_name);
    return handle;
}

} // namespace

extern "C" HMODULE LoadLibraryA(const char *file_name)
{
    char path[PATH_MAX];
    if (!file_name || !native_file_name(file_name, path, sizeof path))
        return nullptr;
    // dlopen of a bare name searches the loader's paths, which, unlike
    // Windows, never include the current directory unless asked to.
    return open_library(path, file_name);
}

extern "C" HMODULE LoadLibraryExA(const char *file_name, HANDLE, DWORD flags)
{
    if (!(flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) || strchr(file_name, '/'))
        return LoadLibraryA(file_name);
    // The standard search: the program's own folder; there are no system
    // folders of Windows libraries natively.
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return nullptr;
    program[length] = 0;
    char name[PATH_MAX];
    if (!native_file_name(file_name, name, sizeof name))
        return nullptr;
    char path[PATH_MAX];
    int written = snprintf(path, sizeof path, "%.*s/%s", (int)(base_name(program) - program - 1),
                           program, name);
    if (written <= 0 || (size_t)written >= sizeof path || access(path, F_OK) != 0)
        return nullptr;
    return open_library(path, file_name);
}

extern "C" FARPROC GetProcAddress(HMODULE module, const char *name)
{
    if (!module)
        return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

extern "C" BOOL FreeLibrary(HMODULE module)
{
    for (held_library &row : load_table) {
        if (row.handle == module && row.loads > 0) {
            if (--row.loads == 0)
                row.handle = nullptr;
            dlclose(module);
            return 1;
        }
    }
    return 0;
}

extern "C" int SetDlgItemTextA(HWND dialog, int control_id, const char *text)
{
    if (status_sink)
        status_sink(dialog, control_id, text);
    return 1;
}

extern "C" int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type)
{
    if (message_sink)
        message_sink(caption, text, type, owner);
    return 1; // IDOK
}

extern "C" void platform_set_sinks(platform_status_sink status, platform_message_sink message)
{
    status_sink = status;
    message_sink = message;
}

extern "C" int platform_loads_held(const char *file_name)
{
    int loads = 0;
    for (const held_library &row : load_table)
        if (row.handle && strcasecmp(row.file_name, file_name) == 0)
            loads += row.loads;
    return loads;
}
