// The lock two vghost processes take in turn for one lyrics file (see
// lyrics_lock.h for why). It is held only around the module's call and goes
// with its handle or descriptor, also when the process is killed. On Windows
// it is one byte of a shared lock file in the temporary folder, at an offset
// hashed from the file's full path, upper-cased because file names there
// ignore case: a byte-range lock, since Wine gives those to the host system
// (fcntl), so runs whose Wine programs talk to different wineservers of one
// prefix (another TMPDIR starts another) still exclude each other, where a
// named mutex reaches only one wineserver's processes. Two spellings of one
// file that only a file system knows to be the same (short names, links)
// are not seen as one. Natively the lock is the folder's, since a file's own
// lock would not follow the moves of files over its name, and it leaves no
// file.
#include "lookup/lyrics_lock.h"

#include "lookup/host_output.h"
#include "lookup/lookup_watch.h"

#include "fnv1a.h"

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

// Between two tries of the lock, each a look at whether an interrupt came:
// a lookup takes milliseconds.
constexpr int wait_slice_ms = 5;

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
// The lock bytes are spread over this range of the shared lock file's
// offsets; two files whose hashes meet there only take turns needlessly.
constexpr uint64_t lock_offsets = 1ull << 30;

// The hash of the full path of the file at path, in upper case. False when
// the path has no full form that fits.
bool path_hash_of(const std::string &path, uint64_t *hash)
{
    wchar_t wide[most_path], full[most_path];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, (int)most_path) <= 0)
        return false;
    DWORD length = GetFullPathNameW(wide, most_path, full, nullptr);
    if (length == 0 || length >= most_path)
        return false;
    CharUpperBuffW(full, length);
    codec::fnv1a bytes;
    bytes.add(std::string_view(reinterpret_cast<const char *>(full), length * sizeof(wchar_t)));
    *hash = bytes.hash;
    return true;
}

// The file whose bytes are the locks: "versegrab-lyrics.lock" in the
// temporary folder, which Wine keeps in the prefix, so every process of the
// prefix opens the same one, whichever wineserver it talks to. Opened once
// and kept for the process's lookups (a batch takes the lock per track);
// its locks go with the handle when the process ends, also when killed.
HANDLE shared_lock_file()
{
    static HANDLE opened = INVALID_HANDLE_VALUE;
    if (opened != INVALID_HANDLE_VALUE)
        return opened;
    wchar_t path[MAX_PATH + 32];
    DWORD length = GetTempPathW(MAX_PATH, path);
    if (length == 0 || length > MAX_PATH)
        return INVALID_HANDLE_VALUE;
    wcscpy(path + length, L"versegrab-lyrics.lock");
    opened = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return opened;
}

} // namespace

bool take_lyrics_lock(const std::string &lyrics_path, lyrics_lock *lock)
{
    lock->file = nullptr;
    uint64_t hash = 0;
    if (!path_hash_of(lyrics_path, &hash)) {
        warn_once("no full path to name its lock by", lyrics_path);
        return false;
    }
    HANDLE file = shared_lock_file();
    if (file == INVALID_HANDLE_VALUE) {
        warn_once("the lock file in the temporary folder cannot be opened", lyrics_path);
        return false;
    }
    OVERLAPPED at = {};
    at.Offset = (DWORD)(hash % lock_offsets);
    for (;;) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            lock->file = file;
            lock->offset = at.Offset;
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
            warn_once("its lock cannot be taken", lyrics_path);
            return false;
        }
        wait_here_if_interrupted();
        Sleep((DWORD)wait_slice_ms);
    }
}

void release_lyrics_lock(lyrics_lock *lock)
{
    if (!lock->file)
        return;
    OVERLAPPED at = {};
    at.Offset = lock->offset;
    UnlockFileEx(lock->file, 0, 1, 0, &at);
    lock->file = nullptr;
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
