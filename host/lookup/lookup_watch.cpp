// The record of the running lookup, kept by a wrapper of the module's export
// and by its status texts, and the decision an interrupt makes from it. To
// look at a lookup at its page without a race, it is held still: natively
// its thread is stopped by a signal and waits in the handler (so what runs
// meanwhile makes only system calls and allocates nothing); on Windows the
// lyrics file is held open without delete sharing, so no file can be moved
// over it (the module tries its move again for half a second, then removes
// its page and reports it not written).
#include "lookup/lookup_watch.h"

#include "lookup/host_output.h"
#include "lookup/lookup_call.h"
#include "lookup/lyrics_folder.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

enum watch_phase : int { phase_idle, phase_before_page, phase_at_page, phase_ended };

constexpr size_t start_bytes = 512;    // read of a lyrics file's start, as lyrics_folder reads it
constexpr int look_again_ms = 5;       // between two looks at a lookup let go on
constexpr int most_descriptors = 2048; // msvcrt's limit; natively far above a host's few files
constexpr int held_open_ms = 600;      // Windows: past the module's half second of move tries
constexpr int quiet_looks_needed = 3;  // natively: looks with nothing moved before giving up

versegrab_fn module_call; // what watched_versegrab calls

// The running lookup. The phase and waiting are read by the interrupt's
// thread while the lookup's thread may be stopped, so they are atomic; the
// path changes only before a call, under watch_lock.
struct running_lookup {
    std::atomic<int> phase{phase_idle};
    std::atomic<bool> waiting{false}; // its thread waits at a status for the process to end
    bool interrupted = false;
    std::string lyrics_path;
#ifndef _WIN32
    pthread_t thread;
#endif
} running;

#ifdef _WIN32
SRWLOCK watch_lock = SRWLOCK_INIT;
#else
pthread_mutex_t watch_lock = PTHREAD_MUTEX_INITIALIZER;
#endif

struct watch_guard {
    watch_guard()
    {
#ifdef _WIN32
        AcquireSRWLockExclusive(&watch_lock);
#else
        pthread_mutex_lock(&watch_lock);
#endif
    }
    ~watch_guard()
    {
#ifdef _WIN32
        ReleaseSRWLockExclusive(&watch_lock);
#else
        pthread_mutex_unlock(&watch_lock);
#endif
    }
    watch_guard(const watch_guard &) = delete;
    watch_guard &operator=(const watch_guard &) = delete;
};

// The lookup's thread after an interrupt: it waits here until the process ends.
[[noreturn]] void wait_for_the_end()
{
    running.waiting = true;
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

long long now_ms()
{
    return monotonic_microseconds() / 1000;
}

bool is_temporary_name(const char *name)
{
    // Six characters fit the string's own storage: nothing is allocated.
    return strlen(name) == 6 && is_module_temporary_name(std::string(name));
}

// Whether a file's start reads as a page as the module stores it: this
// lookup's page before its conversion, another run's that is being
// converted, or one a full disk left (then waiting is bounded).
bool page_at(const char *start, size_t got)
{
    return lyrics_state_of_start(start, got, got == 0) == lyrics_file_page;
}

int VERSEGRAB_CALL watched_versegrab(const void *settings, const char *folder, char *song,
                                     char *album, char *artist, void *dialog)
{
    std::string lyrics = lyrics_file_for(folder, artist, album, song);
    bool interrupted;
    {
        watch_guard guard;
        interrupted = running.interrupted;
        if (!interrupted) {
            running.lyrics_path.swap(lyrics);
#ifndef _WIN32
            running.thread = pthread_self();
#endif
            running.phase = phase_before_page;
        }
    }
    if (interrupted)
        wait_for_the_end();
    int result = module_call(settings, folder, song, album, artist, dialog);
    running.phase = phase_ended;
    return result;
}

} // namespace

#ifndef _WIN32
namespace {

// Natively the lookup's thread is stopped with this signal: its handler
// waits until it is told to go on.
constexpr int stop_signal = SIGUSR2;
enum stop_state : int { thread_runs, stop_asked, thread_stopped, go_on_asked };
std::atomic<int> stop_request{thread_runs};

void pause_microseconds(long microseconds)
{
    const timespec pause = {0, microseconds * 1000L};
    nanosleep(&pause, nullptr);
}

void on_stop_signal(int)
{
    int saved_errno = errno;
    int asked = stop_asked;
    if (stop_request.compare_exchange_strong(asked, thread_stopped)) {
        while (stop_request.load() == thread_stopped)
            pause_microseconds(100);
        stop_request = thread_runs;
    }
    errno = saved_errno;
}

// Stops the lookup's thread where it is. False when it did not stop within
// a fifth of a second (it always does; the signal is blocked nowhere).
bool stop_lookup_thread()
{
    stop_request = stop_asked;
    if (pthread_kill(running.thread, stop_signal) != 0) {
        stop_request = thread_runs;
        return false;
    }
    for (int look = 0; look < 2000 && stop_request.load() != thread_stopped; look++)
        pause_microseconds(100);
    int asked = stop_asked;
    return !stop_request.compare_exchange_strong(asked, thread_runs); // stopped after all
}

void let_lookup_thread_go_on()
{
    stop_request = go_on_asked;
    for (int look = 0; look < 2000 && stop_request.load() != thread_runs; look++)
        pause_microseconds(100);
}

// With the lookup's thread stopped: reads the start of the file at path.
bool read_start(const std::string &path, char *start, size_t *got)
{
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    ssize_t length = read(file, start, start_bytes);
    close(file);
    *got = length > 0 ? (size_t)length : 0;
    return length >= 0;
}

// With the lookup's thread stopped: removes the files named as the module
// names its temporary files that this process holds open in the folder.
bool remove_open_temporaries(const struct stat &folder)
{
    bool removed = false;
    for (int descriptor = 0; descriptor < most_descriptors; descriptor++) {
        char link[40], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = 0;
        char *slash = strrchr(target, '/');
        // A removed file reads "NAME (deleted)", which is no module name.
        if (!slash || !is_temporary_name(slash + 1))
            continue;
        *slash = 0;
        struct stat place;
        bool same = stat(target[0] ? target : "/", &place) == 0 && place.st_dev == folder.st_dev &&
                    place.st_ino == folder.st_ino;
        *slash = '/';
        if (same && unlink(target) == 0)
            removed = true;
    }
    return removed;
}

// The lookup at its page, looked at while its thread is stopped: let go on
// while a page lies under the lyrics name; given up once its temporary file
// is removed, or after looks that saw nothing move (so one stopped just
// before moving its page in moves it, and is let finish).
lookup_at_interrupt settle_at_page(const std::string &path, long long deadline)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat folder_status;
    bool folder_known = stat(folder.c_str(), &folder_status) == 0;
    for (int quiet_looks = 0;;) {
        if (running.phase == phase_ended)
            return lookup_ended;
        if (running.waiting || !stop_lookup_thread())
            return lookup_abandoned;
        if (running.phase == phase_ended || held_lines_busy()) {
            let_lookup_thread_go_on();
            pause_microseconds(1000);
            continue;
        }
        char start[start_bytes];
        size_t got = 0;
        bool late = now_ms() >= deadline;
        if (!late && read_start(path, start, &got) && page_at(start, got)) {
            let_lookup_thread_go_on();
            pause_microseconds(look_again_ms * 1000);
            quiet_looks = 0;
            continue;
        }
        if ((folder_known && remove_open_temporaries(folder_status)) ||
            ++quiet_looks >= quiet_looks_needed || late)
            return lookup_abandoned;
        let_lookup_thread_go_on();
        pause_microseconds(2000);
    }
}

} // namespace
#else
namespace {

HANDLE held_file = INVALID_HANDLE_VALUE; // open until the process ends once a lookup is given up

// Opens the lyrics file so that nothing can be moved over it: read access,
// shared for reading and writing but not for deleting. Where there is no
// file, an empty one is made that goes when the process ends (*made). An
// invalid handle when neither can be done.
HANDLE hold_lyrics_file(const std::string &path, bool *made)
{
    *made = false;
    for (int attempt = 0; attempt < 20; attempt++) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                *made = true;
                return file;
            }
        }
        pause_milliseconds(1); // a move over it, or a file made there meanwhile
    }
    return INVALID_HANDLE_VALUE;
}

bool read_start(HANDLE file, char *start, size_t *got)
{
    DWORD length = 0;
    bool read = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
                ReadFile(file, start, (DWORD)start_bytes, &length, nullptr);
    *got = read ? length : 0;
    return read;
}

// Closes and removes the files named as the module names its temporary files
// that this process holds open (the module and vghost share msvcrt's table
// of descriptors) in the folder of the held lyrics file.
bool remove_open_temporaries(HANDLE held)
{
    char lyrics[MAX_PATH + 16];
    DWORD length = GetFinalPathNameByHandleA(held, lyrics, sizeof lyrics, 0);
    char *slash = length > 0 && length < sizeof lyrics ? strrchr(lyrics, '\\') : nullptr;
    if (!slash)
        return false;
    const size_t folder_length = (size_t)(slash - lyrics) + 1;
    bool removed = false;
    for (int descriptor = 0; descriptor < most_descriptors; descriptor++) {
        HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
        if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
            continue;
        char open_path[sizeof lyrics];
        length = GetFinalPathNameByHandleA(file, open_path, sizeof open_path, 0);
        if (length != folder_length + 6 || _strnicmp(open_path, lyrics, folder_length) != 0 ||
            !is_temporary_name(open_path + folder_length))
            continue;
        _close(descriptor);
        removed = DeleteFileA(open_path) || removed;
    }
    return removed;
}

// The lyrics file held open: a temporary file the lookup holds open is
// removed; otherwise it is waited for past the module's move tries, so one
// whose page was about to move in removes it itself and shows its status.
lookup_at_interrupt keep_held(HANDLE file)
{
    held_file = file;
    for (const long long until = now_ms() + held_open_ms;; pause_milliseconds(look_again_ms)) {
        if (running.phase == phase_ended) {
            CloseHandle(held_file); // its file is left as the lookup left it
            held_file = INVALID_HANDLE_VALUE;
            return lookup_ended;
        }
        if ((file != INVALID_HANDLE_VALUE && remove_open_temporaries(file)) || running.waiting ||
            now_ms() >= until)
            return lookup_abandoned;
    }
}

// The lookup at its page: let go on while a page lies under the lyrics name,
// then held.
lookup_at_interrupt settle_at_page(const std::string &path, long long deadline)
{
    for (;;) {
        if (running.phase == phase_ended)
            return lookup_ended;
        if (running.waiting)
            return lookup_abandoned;
        bool made = false;
        HANDLE file = hold_lyrics_file(path, &made);
        char start[start_bytes];
        size_t got = 0;
        if (file == INVALID_HANDLE_VALUE || made || now_ms() >= deadline ||
            !read_start(file, start, &got) || !page_at(start, got))
            return keep_held(file);
        CloseHandle(file);
        pause_milliseconds(look_again_ms);
    }
}

} // namespace
#endif

versegrab_fn watched_export(versegrab_fn module_export)
{
    module_call = module_export;
#ifndef _WIN32
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(stop_signal, &action, nullptr);
#endif
    return watched_versegrab;
}

void lookup_watch_status(const char *text)
{
    bool interrupted;
    {
        watch_guard guard;
        interrupted = running.interrupted;
        if (!interrupted && running.phase == phase_before_page && text &&
            strncmp(text, VERSEGRAB_STATUS_READING, strlen(VERSEGRAB_STATUS_READING)) == 0)
            running.phase = phase_at_page;
    }
    if (interrupted)
        wait_for_the_end();
}

void wait_here_if_interrupted()
{
    bool interrupted;
    {
        watch_guard guard;
        interrupted = running.interrupted;
    }
    if (interrupted)
        wait_for_the_end();
}

lookup_at_interrupt settle_lookup_at_interrupt(int budget_ms)
{
    const long long deadline = now_ms() + budget_ms;
    std::string path;
    int phase;
    {
        watch_guard guard;
        running.interrupted = true;
        phase = running.phase;
        path = running.lyrics_path;
    }
    if (phase == phase_idle)
        return lookup_not_running;
    if (phase == phase_ended)
        return lookup_ended;
    // Before its page the lookup has no file, and it waits at its next status.
    if (phase == phase_before_page)
        return lookup_abandoned;
    return settle_at_page(path, deadline);
}

bool lookup_reported()
{
    watch_guard guard;
    running.phase = phase_idle;
    return running.interrupted;
}
