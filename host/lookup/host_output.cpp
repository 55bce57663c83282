// Escaping and printing of vghost's output lines, and the decoding of the same
// escapes in text options, so tests can pass and read back any byte; also the
// clock that the "time:" lines read.
#include "lookup/host_output.h"

#include "byte_escape.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

std::string escape_text(const std::string &text)
{
    return codec::escape_bytes(text, codec::escape_by_name);
}

bool unescape_text(const std::string &text, std::string *decoded)
{
    return codec::unescape_bytes(text, decoded);
}

namespace {

// The lines of the lookup that runs now, while they are held; the lookup's
// thread adds to them, and the dialog's thread (on Windows) or the thread of
// an interrupt may write them out, so all go through held_lock.
std::string held_lines;
bool holding_lines;
long long held_since; // monotonic_microseconds() of the first held line
#ifdef _WIN32
SRWLOCK held_lock = SRWLOCK_INIT;
#else
pthread_mutex_t held_lock = PTHREAD_MUTEX_INITIALIZER;
#endif

struct held_lines_guard {
    held_lines_guard()
    {
#ifdef _WIN32
        AcquireSRWLockExclusive(&held_lock);
#else
        pthread_mutex_lock(&held_lock);
#endif
    }
    ~held_lines_guard()
    {
#ifdef _WIN32
        ReleaseSRWLockExclusive(&held_lock);
#else
        pthread_mutex_unlock(&held_lock);
#endif
    }
    held_lines_guard(const held_lines_guard &) = delete;
    held_lines_guard &operator=(const held_lines_guard &) = delete;
};

// Writes text and what is held before it, with the lock held.
void write_out(const std::string &text)
{
    if (!held_lines.empty()) {
        fwrite(held_lines.data(), 1, held_lines.size(), stdout);
        held_lines.clear();
    }
    if (!text.empty())
        fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

} // namespace

void print_line(const char *kind, const std::string &text)
{
    std::string line = std::string(kind) + ": " + escape_text(text) + "\n";
    held_lines_guard guard;
    if (!holding_lines) {
        write_out(line);
        return;
    }
    if (held_lines.empty())
        held_since = monotonic_microseconds();
    held_lines += line;
}

void hold_lookup_lines()
{
    held_lines_guard guard;
    holding_lines = true;
}

void write_held_lines()
{
    held_lines_guard guard;
    holding_lines = false;
    if (!held_lines.empty())
        write_out(std::string());
}

void write_lines_held_for(int wait_ms)
{
    held_lines_guard guard;
    if (!held_lines.empty() && monotonic_microseconds() - held_since >= wait_ms * 1000LL)
        write_out(std::string());
}

bool held_lines_busy()
{
#ifdef _WIN32
    if (!TryAcquireSRWLockExclusive(&held_lock))
        return true;
    ReleaseSRWLockExclusive(&held_lock);
#else
    if (pthread_mutex_trylock(&held_lock) != 0)
        return true;
    pthread_mutex_unlock(&held_lock);
#endif
    return false;
}

namespace {

// Writes length bytes to stdout (or stderr) as they are, without the C
// library's buffer.
void write_unbuffered(const char *bytes, size_t length, bool to_stderr = false)
{
#ifdef _WIN32
    FILE *out = to_stderr ? stderr : stdout;
    fwrite(bytes, 1, length, out);
    fflush(out);
#else
    while (length > 0) {
        ssize_t written = write(to_stderr ? STDERR_FILENO : STDOUT_FILENO, bytes, length);
        if (written <= 0)
            return; // nothing more can be told; the process ends anyway
        bytes += written;
        length -= (size_t)written;
    }
#endif
}

} // namespace

void write_last_lines(const char *line)
{
    held_lines_guard guard;
    write_unbuffered(held_lines.data(), held_lines.size());
    held_lines.clear();
    write_unbuffered(line, strlen(line));
}

void write_last_output(const std::string *const *out, int count, const std::string &error_line)
{
#ifdef _WIN32
    AcquireSRWLockExclusive(&held_lock);
#else
    pthread_mutex_lock(&held_lock);
#endif
    write_unbuffered(held_lines.data(), held_lines.size());
    held_lines.clear();
    for (int i = 0; i < count; i++)
        write_unbuffered(out[i]->data(), out[i]->size());
    write_unbuffered(error_line.data(), error_line.size(), true);
}

void print_text(const std::string &text)
{
    held_lines_guard guard;
    write_out(text);
}

void print_error_text(const std::string &text)
{
    held_lines_guard guard;
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void print_message_line(const char *caption, const char *text, bool also_to_stderr)
{
    std::string line = "message: " + escape_text(caption ? caption : "") + "\t" +
                       escape_text(text ? text : "") + "\n";
    held_lines_guard guard;
    write_out(line);
    if (also_to_stderr) {
        fwrite(line.data(), 1, line.size(), stderr);
        fflush(stderr);
    }
}

long long monotonic_microseconds()
{
#ifdef _WIN32
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Split so that counter * 1000000 cannot overflow at high frequencies.
    long long whole = counter.QuadPart / frequency.QuadPart;
    long long rest = counter.QuadPart % frequency.QuadPart;
    return whole * 1000000 + rest * 1000000 / frequency.QuadPart;
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
#endif
}
