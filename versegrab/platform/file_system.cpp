// File-system calls for both builds; the one file of the module besides
// posix_api.cpp that knows which operating system it runs on.
#include "platform/file_system.h"

#include "platform/win32_api.h"

#include <string.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <stdio.h>
#endif

int module_folder(char *out, size_t size)
{
#ifdef _WIN32
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&module_folder), &self))
        return -1;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return -1;
    const char *separator = strrchr(path, '\\');
    if (!separator)
        return -1;
#else
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&module_folder), &info) || !info.dli_fname)
        return -1;
    const char *path = info.dli_fname;
    const char *separator = strrchr(path, '/');
    if (!separator)
        return -1;
#endif
    size_t length_with_separator = (size_t)(separator - path) + 1;
    if (length_with_separator + 1 > size)
        return -1;
    memcpy(out, path, length_with_separator);
    out[length_with_separator] = 0;
    return (int)length_with_separator;
}

int replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
#else
    return rename(from, to) == 0 ? 0 : -1;
#endif
}

void write_text_line(FILE *file, const char *text)
{
#ifdef _WIN32
    // msvcrt's text mode turns each line feed into CR LF.
    fprintf(file, "%s\n", text);
#else
    for (const char *line = text;;) {
        const char *feed = strchr(line, '\n');
        size_t length = feed ? (size_t)(feed - line) : strlen(line);
        fwrite(line, 1, length, file);
        fwrite("\r\n", 1, 2, file);
        if (!feed)
            break;
        line = feed + 1;
    }
#endif
}
