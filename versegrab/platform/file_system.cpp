// File-system calls for both builds; the one file of the module besides
// posix_api.cpp that knows which operating system it runs on. Every call a
// test's fault plan can fail goes through here.
#include "platform/file_system.h"

#include "platform/file_faults.h"
#include "platform/win32_api.h"
#include "versegrab.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

unsigned temporary_name_next;

namespace {

// The public header names the module's temporary files, so hosts know them.
constexpr size_t temporary_name_length = VERSEGRAB_TEMPORARY_NAME_LENGTH;
#ifdef _WIN32
constexpr int replace_tries = 50; // with the pauses, half a second at most
constexpr DWORD replace_pause_milliseconds = 10;
#endif

// Length of the folder part of path, its last separator included; 0 for a
// bare name, which lies in the current folder.
size_t folder_length(const char *path)
{
    size_t length = 0;
    for (size_t i = 0; path[i]; i++) {
#ifdef _WIN32
        // "C:name" lies in drive C's current folder.
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            length = i + 1;
#else
        if (path[i] == '/')
            length = i + 1;
#endif
    }
    return length;
}

unsigned process_number()
{
#ifdef _WIN32
    return (unsigned)GetCurrentProcessId();
#else
    return (unsigned)getpid();
#endif
}

// Opens path only when nothing lies there yet. The file or null; errno is
// EEXIST when the name is taken.
FILE *open_new_file(const char *path, file_mode mode)
{
#ifdef _WIN32
    int flags = _O_CREAT | _O_EXCL | _O_WRONLY | (mode == file_text ? _O_TEXT : _O_BINARY);
    int descriptor = _open(path, flags, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    FILE *file = _fdopen(descriptor, mode == file_text ? "wt" : "wb");
    if (!file)
        _close(descriptor);
#else
    (void)mode; // natively write_text_line makes the CR LF itself
    int descriptor = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    FILE *file = fdopen(descriptor, "wb");
    if (!file)
        close(descriptor);
#endif
    if (!file) {
        remove(path);
        errno = ENOMEM; // not a clash: the name is free again, but no use trying on
    }
    return file;
}

// The size of the file at path, or -1 when it cannot be told.
long long file_size(const char *path)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return -1;
    return (long long)(((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow);
#else
    struct stat status;
    return stat(path, &status) == 0 ? (long long)status.st_size : -1;
#endif
}

// The planned loss of a close: the stream is closed as usual, but the file
// keeps only what had reached it before, as when a runtime drops a flush
// that failed and reports the close as done. Returns fclose's result.
int close_dropping_buffer(FILE *stream)
{
#ifdef _WIN32
    int descriptor = _dup(_fileno(stream));
    long before = _lseek(_fileno(stream), 0, SEEK_CUR);
    int closed = fclose(stream);
    if (descriptor >= 0) {
        if (before >= 0)
            (void)_chsize(descriptor, before);
        _close(descriptor);
    }
#else
    int descriptor = dup(fileno(stream));
    off_t before = lseek(fileno(stream), 0, SEEK_CUR);
    int closed = fclose(stream);
    if (descriptor >= 0) {
        if (before >= 0)
            (void)!ftruncate(descriptor, before);
        close(descriptor);
    }
#endif
    return closed;
}

} // namespace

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

int create_temporary_beside(const char *path, file_mode mode, char *temporary_path, size_t size,
                            output_file *file)
{
    *file = {nullptr, temporary_path, 0};
    temporary_path[0] = 0;
    size_t folder = folder_length(path);
    if (folder + temporary_name_length + 1 > size)
        return -1;
    if (temporary_name_next == 0)
        temporary_name_next = process_number() | 1u;
    memcpy(temporary_path, path, folder);
    for (int attempt = 0; attempt < temporary_name_tries; attempt++) {
        snprintf(temporary_path + folder, size - folder, VERSEGRAB_TEMPORARY_NAME_FORMAT,
                 temporary_name_next++ & 0xFFFFu);
        if (file_fault_for(file_create) == fault_fails)
            break; // as a folder that takes no new file
        file->stream = open_new_file(temporary_path, mode);
        if (file->stream)
            return 0;
        if (errno != EEXIST)
            break; // no folder there, a file at the folder, no room: no name would do
    }
    temporary_path[0] = 0;
    return -1;
}

int write_file_bytes(output_file *file, const char *bytes, size_t length)
{
    file_fault fault = file_fault_for(file_write);
    if (fault == fault_fails)
        return -1;
    file->bytes_handed += length;
    if (fault == fault_lost)
        return 0;
    return fwrite(bytes, 1, length, file->stream) == length ? 0 : -1;
}

int write_text_line(output_file *file, const char *text)
{
    file_fault fault = file_fault_for(file_write);
    if (fault == fault_fails)
        return -1;
    // What the file must hold: the text, a CR before each of its line feeds,
    // and the final CR LF.
    size_t length = strlen(text);
    size_t feeds = 0;
    for (const char *feed = strchr(text, '\n'); feed; feed = strchr(feed + 1, '\n'))
        feeds++;
    file->bytes_handed += length + feeds + 2;
    if (fault == fault_lost)
        return 0;
#ifdef _WIN32
    // msvcrt's text mode turns each line feed into CR LF.
    return fprintf(file->stream, "%s\n", text) >= 0 ? 0 : -1;
#else
    for (const char *line = text;;) {
        const char *feed = strchr(line, '\n');
        size_t line_length = feed ? (size_t)(feed - line) : strlen(line);
        if (fwrite(line, 1, line_length, file->stream) != line_length ||
            fwrite("\r\n", 1, 2, file->stream) != 2)
            return -1;
        if (!feed)
            return 0;
        line = feed + 1;
    }
#endif
}

int close_file(output_file *file)
{
    file_fault fault = file_fault_for(file_close);
    int closed;
    if (fault == fault_lost)
        closed = close_dropping_buffer(file->stream);
    else
        closed = fclose(file->stream);
    file->stream = nullptr;
    if (closed != 0 || fault == fault_fails)
        return -1;
    long long size = file_size(file->path);
    return size >= 0 && (unsigned long long)size == file->bytes_handed ? 0 : -1;
}

FILE *open_for_reading(const char *path)
{
    if (file_fault_for(file_open) == fault_fails)
        return nullptr;
    return fopen(path, "rb");
}

bool file_writable(const char *path)
{
    if (file_fault_for(file_open) == fault_fails)
        return false;
    FILE *file = fopen(path, "r+b");
    if (!file)
        return false;
    fclose(file);
    return true;
}

int replace_file(const char *from, const char *to)
{
    if (file_fault_for(file_move) == fault_fails)
        return -1;
#ifdef _WIN32
    // A file that another process has open (a neighbour converting or showing
    // the same lyrics file) cannot be replaced until it lets go, which takes
    // moments; a read-only file or a folder never lets go, and costs the tries.
    for (int attempt = 0;; attempt++) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
            return 0;
        DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            attempt + 1 == replace_tries)
            return -1;
        Sleep(replace_pause_milliseconds);
    }
#else
    return rename(from, to) == 0 ? 0 : -1;
#endif
}

void remove_file(const char *path)
{
    // Not looked at: a file that cannot be removed is left, and nothing
    // better can be done about it here.
    (void)remove(path);
}

bool file_exists(const char *path)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat status;
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
#endif
}
