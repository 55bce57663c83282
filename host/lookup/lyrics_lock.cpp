// The lock two vghost processes take in turn for one lyrics file (see
// lyrics_lock.h for why). It is held only around the module's call and
// leaves nothing behind: a named mutex goes with its last handle and an flock
// with its descriptor, also when the process is killed (a killed holder's
// mutex reads as abandoned, which counts as taken). On Windows the name is
// derived from the full path, upper-cased because file names there ignore
// case; two spellings of one file that only a file system knows to be the
// same (short names, links) are not seen as one. Natively the lock is the
// folder's, since a file's own lock would not follow the moves of files over
// its name.
#include "lookup/lyrics_lock.h"

#include "lookup/host_output.h"
#include "lookup/lookup_watch.h"

#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Between two looks at whether an interrupt came. Natively also between two
// tries of the lock, so shorter: a native lookup takes milliseconds.
#ifdef _WIN32
constexpr int wait_slice_ms = 50;
#else
constexpr int wait_slice_ms = 5;
#endif

bool warned; // the warning is said once per process

// Says why path (the lyrics file, natively its folder) gave no lock.
void warn_once(const char *what, const std::string &path)
{
    if (warned)
        return;
    warned = true;
    print_error_text("vghost: warning: " + escape_text(path) + ": " + what +
                     "; the lookup runs without keeping other vghost processes off this file\n");
}

} // namespace

#ifdef _WIN32
namespace {

constexpr DWORD most_path = 4096; // UTF-16 units of a full path, far past the module's paths

// FNV-1a over bytes, 64 bits.
uint64_t fnv1a_64(const void *bytes, size_t length)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; i++) {
        hash ^= static_cast<const unsigned char *>(bytes)[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// The mutex's name for the file at path: "Local\versegrab-lyrics-" and the
// hash of its full path in upper case, 16 hex digits. False when the path
// has no full form that fits.
bool mutex_name_of(const std::string &path, wchar_t (&name)[64])
{
    wchar_t wide[most_path], full[most_path];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, (int)most_path) <= 0)
        return false;
    DWORD length = GetFullPathNameW(wide, most_path, full, nullptr);
    if (length == 0 || length >= most_path)
        return false;
    CharUpperBuffW(full, length);
    uint64_t hash = fnv1a_64(full, length * sizeof(wchar_t));
    static const wchar_t prefix[] = L"Local\\versegrab-lyrics-";
    static const wchar_t digits[] = L"0123456789abcdef";
    const size_t start = sizeof prefix / sizeof prefix[0] - 1;
    static_assert(start + 17 <= sizeof name / sizeof name[0], "the name fits");
    memcpy(name, prefix, start * sizeof(wchar_t));
    for (int digit = 15; digit >= 0; digit--, hash >>= 4)
        name[start + (size_t)digit] = digits[hash & 15];
    name[start + 16] = 0;
    return true;
}

} // namespace

bool take_lyrics_lock(const std::string &lyrics_path, lyrics_lock *lock)
{
    lock->mutex = nullptr;
    wchar_t name[64];
    if (!mutex_name_of(lyrics_path, name)) {
        warn_once("no full path to name its lock by", lyrics_path);
        return false;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (!mutex) {
        warn_once("its lock cannot be made", lyrics_path);
        return false;
    }
    for (;;) {
        DWORD waited = WaitForSingleObject(mutex, (DWORD)wait_slice_ms);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            lock->mutex = mutex;
            return true;
        }
        if (waited != WAIT_TIMEOUT) {
            CloseHandle(mutex);
            warn_once("its lock cannot be waited for", lyrics_path);
            return false;
        }
        wait_here_if_interrupted();
    }
}

void release_lyrics_lock(lyrics_lock *lock)
{
    if (!lock->mutex)
        return;
    ReleaseMutex(lock->mutex);
    CloseHandle(lock->mutex);
    lock->mutex = nullptr;
}

#else

bool take_lyrics_lock(const std::string &lyrics_path, lyrics_lock *lock)
{
    lock->folder = -1;
    const size_t slash = lyrics_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : lyrics_path.substr(0, slash);
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        warn_once(strerror(errno), folder);
        return false;
    }
    for (;;) {
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            lock->folder = descriptor;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            warn_once(strerror(errno), folder);
            close(descriptor);
            return false;
        }
        wait_here_if_interrupted();
        const timespec pause = {0, wait_slice_ms * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

void release_lyrics_lock(lyrics_lock *lock)
{
    if (lock->folder < 0)
        return;
    close(lock->folder); // the flock goes with the descriptor
    lock->folder = -1;
}

#endif
