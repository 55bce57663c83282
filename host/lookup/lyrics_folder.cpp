// The batch's view of the lyrics folder: one directory read, names kept as
// hashes, the first bytes of a present file, the module's leftovers removed
// (by a single lookup too, which reads no names).
#include "lookup/lyrics_folder.h"

#include "versegrab.h"

#include "fnv1a.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <time.h>
#endif

namespace {

// Bytes read from a present file: enough to pass any blanks a hand-made file
// starts with and see its first text.
constexpr size_t start_bytes = 512;

// Where the module's files for folder go: folder up to its last separator
// ("" for the current folder).
size_t folder_part_length(const std::string &folder)
{
#ifdef _WIN32
    size_t last = folder.find_last_of("\\/:");
#else
    size_t last = folder.rfind('/');
#endif
    return last == std::string::npos ? 0 : last + 1;
}

// Windows-1252 lower case of the letters Windows names fold, so a name
// matches what the file system would open.
unsigned char folded(unsigned char c)
{
#ifdef _WIN32
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return (unsigned char)(c + 0x20);
    if (c == 0x8A || c == 0x8C || c == 0x8E)
        return (unsigned char)(c + 0x10);
    if (c == 0x9F)
        return 0xFF;
#endif
    return c;
}

uint64_t name_hash(const std::string &name)
{
    codec::fnv1a hash;
    for (unsigned char c : name)
        hash.add(folded(c));
    return hash.hash;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

#ifdef _WIN32
int64_t unix_seconds(const FILETIME &time)
{
    uint64_t ticks = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
    return (int64_t)(ticks / 10000000ULL) - 11644473600LL;
}
#endif

} // namespace

bool is_module_temporary_name(const std::string &name)
{
    const size_t prefix = sizeof VERSEGRAB_TEMPORARY_PREFIX - 1;
    if (name.size() != VERSEGRAB_TEMPORARY_NAME_LENGTH ||
        name.compare(0, prefix, VERSEGRAB_TEMPORARY_PREFIX) != 0)
        return false;
    // The format's %04x: lower-case hex digits to the end.
    for (size_t i = prefix; i < name.size(); i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

namespace {

// Calls take with the name and last write time (seconds since 1970) of every
// file in place, the folder part of a lyrics folder ("" for the current
// folder); folders are passed over. Natively only a name the module could
// have made is worth a look at its age (a stat call): the others are given
// 0, and such a name that is no regular file is passed over.
void for_each_file(const std::string &place,
                   const std::function<void(const std::string &, int64_t)> &take)
{
#ifdef _WIN32
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((place + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            take(found.cFileName, unix_seconds(found.ftLastWriteTime));
    } while (FindNextFileA(search, &found));
    FindClose(search);
#else
    DIR *directory = opendir(place.empty() ? "." : place.c_str());
    if (!directory)
        return;
    while (const dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (entry->d_type == DT_DIR)
            continue;
        int64_t written = 0;
        if (is_module_temporary_name(name)) {
            struct stat status;
            if (stat((place + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            written = (int64_t)status.st_mtime;
        }
        take(name, written);
    }
    closedir(directory);
#endif
}

// Removes the file name of place when it is a temporary file of the module
// old enough at now to be a leftover. True when it was removed.
bool removed_if_stale(const std::string &place, const std::string &name, int64_t written,
                      int64_t now)
{
    return is_module_temporary_name(name) && now - written >= VERSEGRAB_STALE_TEMPORARY_SECONDS &&
           remove((place + name).c_str()) == 0;
}

} // namespace

int read_lyrics_folder(const std::string &folder, int64_t now, folder_names *names)
{
    const std::string place = folder.substr(0, folder_part_length(folder));
    names->hashes.clear();
    names->added.clear();
    int removed = 0;
    for_each_file(place, [&](const std::string &name, int64_t written) {
        if (removed_if_stale(place, name, written, now))
            removed++;
        else
            names->hashes.push_back(name_hash(name));
    });
    std::sort(names->hashes.begin(), names->hashes.end());
    return removed;
}

int remove_stale_temporaries(const std::string &folder, int64_t now)
{
    const std::string place = folder.substr(0, folder_part_length(folder));
    int removed = 0;
    for_each_file(place, [&](const std::string &name, int64_t written) {
        if (removed_if_stale(place, name, written, now))
            removed++;
    });
    return removed;
}

void report_removed_temporaries(int removed)
{
    if (removed > 0)
        fprintf(stderr, "vghost: removed %d temporary file%s left by an ended lookup\n", removed,
                removed == 1 ? "" : "s");
}

bool folder_may_hold(const folder_names &names, const std::string &name)
{
    uint64_t hash = name_hash(name);
    return std::binary_search(names.hashes.begin(), names.hashes.end(), hash) ||
           names.added.count(hash) != 0;
}

void folder_add(folder_names *names, const std::string &name)
{
    names->added.insert(name_hash(name));
}

lyrics_file_state lyrics_state_of_start(const char *bytes, size_t length, bool whole_file)
{
    size_t first = 0;
    while (first < length && is_blank(bytes[first]))
        first++;
    if (first == length)
        return whole_file ? lyrics_file_page : lyrics_file_lyrics;
    if (bytes[first] == '<')
        return lyrics_file_page;
    const char http[] = "HTTP/";
    const size_t http_length = sizeof http - 1;
    if (length - first >= http_length && memcmp(bytes + first, http, http_length) == 0)
        return lyrics_file_page;
    return lyrics_file_lyrics;
}

namespace {

// Reads up to start_bytes of the file at path into start. False when it
// cannot be opened or read (missing, a folder).
bool read_start_of(const std::string &path, char (&start)[start_bytes], size_t *got)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    *got = fread(start, 1, sizeof start, file);
    bool failed = ferror(file) != 0;
    fclose(file);
    return !failed;
}

} // namespace

lyrics_file_state lyrics_file_state_at(const std::string &path)
{
    char start[start_bytes];
    size_t got = 0;
    if (!read_start_of(path, start, &got))
        return lyrics_file_missing;
    return lyrics_state_of_start(start, got, got < sizeof start);
}

bool holds_unconverted_page(const std::string &path)
{
    char start[start_bytes];
    size_t got = 0;
    // Blank bytes alone are what the conversion makes of an empty page (one
    // CR LF): lyrics, however empty. Only a file with nothing in it is blank
    // and still the page.
    return read_start_of(path, start, &got) &&
           lyrics_state_of_start(start, got, got == 0) == lyrics_file_page;
}

void pause_milliseconds(int milliseconds)
{
#ifdef _WIN32
    Sleep((DWORD)milliseconds);
#else
    const timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
#endif
}

bool page_left_unconverted(const std::string &lyrics_path)
{
    // Another run looking up the same song may have moved its page over our
    // lyrics a moment ago; its conversion replaces it within moments.
    constexpr int settle_looks = 20;
    constexpr int settle_pause_milliseconds = 50;
    for (int look = 0; look < settle_looks; look++) {
        if (!holds_unconverted_page(lyrics_path))
            return false;
        pause_milliseconds(settle_pause_milliseconds);
    }
    return holds_unconverted_page(lyrics_path);
}

file_stamp stamp_of(const std::string &path)
{
    file_stamp stamp;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    stamp.written = (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
#else
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return stamp;
    stamp.size = (uint64_t)status.st_size;
    stamp.written = (int64_t)status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
#endif
    stamp.exists = true;
    return stamp;
}

std::string name_in_folder(const std::string &folder, const std::string &path)
{
    return path.substr(folder_part_length(folder));
}
