// The interrupt of a run: one waiting thread natively (sigwait), the
// console's control handler on Windows (Wine turns SIGINT into CTRL_C_EVENT
// and runs it on a new thread), one lock shared with the batch, and the one
// way the process ends after an interrupt, from whichever thread gets there.
#include "batch/interrupt_save.h"

#include "lookup/host_output.h"
#include "lookup/lookup_watch.h"
#include "lookup/lyrics_folder.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// How long a lookup whose page lies under the lyrics name may go on to
// convert it (moments, even on a loaded machine), and how long an ended
// lookup's thread may then take to print its lines and end the process.
constexpr int let_finish_ms = 600;
constexpr int report_wait_ms = 400;

void (*saving_step)(void *);
void *saving_context;
std::atomic<int> interrupt_status{130};  // the exit status of the interrupt that came
std::atomic<bool> interrupt_came{false}; // set as the handling of one starts
void (*reporter)(void *);                // what a batch writes last, instead of the line
void *reporter_context;
bool installed;

#ifdef _WIN32
CRITICAL_SECTION guard;
bool guard_made;
#else
pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
sigset_t interrupts;
#endif

void run_saving_step()
{
    if (saving_step)
        saving_step(saving_context);
}

// Ends the process after line. Called with the guard held, which it keeps:
// the batch changes nothing more, and another thread that would end the
// process too waits for it.
[[noreturn]] void end_interrupted(const char *line)
{
    if (reporter)
        reporter(reporter_context);
    else
        write_last_lines(line);
#ifdef _WIN32
    fflush(stderr);
    ExitProcess((UINT)interrupt_status.load());
#else
    _exit(interrupt_status.load());
#endif
}

const char *last_line_for(lookup_at_interrupt lookup)
{
    switch (lookup) {
    case lookup_abandoned:
        return "interrupted: lookup abandoned\n";
    case lookup_ended:
        return "interrupted: lookup finished\n";
    default:
        return "interrupted: no lookup running\n";
    }
}

[[noreturn]] void handle_interrupt(int status)
{
    interrupt_status = status;
    interrupt_came = true;
    // Saved first: natively a lookup given up is then stopped anywhere, and
    // only writing and ending are safe.
    interrupt_guard_enter();
    run_saving_step();
    interrupt_guard_leave();
    lookup_at_interrupt lookup = settle_lookup_at_interrupt(let_finish_ms);
    if (lookup == lookup_ended)
        pause_milliseconds(report_wait_ms); // its thread ends the process in end_if_interrupted
    interrupt_guard_enter();
    if (lookup != lookup_abandoned)
        run_saving_step(); // a track that ended meanwhile
    end_interrupted(last_line_for(lookup));
}

#ifdef _WIN32
BOOL WINAPI on_console_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    handle_interrupt(130);
}
#else
void *wait_for_interrupt(void *)
{
    int signal_number = 0;
    if (sigwait(&interrupts, &signal_number) != 0)
        return nullptr;
    handle_interrupt(128 + signal_number);
}
#endif

#ifndef _WIN32
// A signal sent while the summary was written may still wait for the
// waiting thread, which a loaded machine has not run yet: taken here, so
// the batch does not end as if it never came. When the waiting thread has
// just taken it, its flag follows at once.
void take_pending_interrupt()
{
    sigset_t pending;
    if (!installed || interrupt_came || sigpending(&pending) != 0)
        return;
    bool seen = sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
                sigismember(&pending, SIGHUP) == 1;
    if (!seen)
        return;
    const struct timespec now = {0, 0};
    int signal_number = sigtimedwait(&interrupts, nullptr, &now);
    if (signal_number > 0) {
        interrupt_status = 128 + signal_number;
        interrupt_came = true;
        return;
    }
    for (int waited_ms = 0; !interrupt_came && waited_ms < report_wait_ms; waited_ms++)
        pause_milliseconds(1);
}
#endif

} // namespace

void save_on_interrupt(void (*step)(void *context), void *context)
{
    saving_step = step;
    saving_context = context;
    if (installed)
        return;
    installed = true;
#ifdef _WIN32
    InitializeCriticalSection(&guard);
    guard_made = true;
    SetConsoleCtrlHandler(on_console_control, TRUE);
#else
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    pthread_t waiter;
    if (pthread_create(&waiter, nullptr, wait_for_interrupt, nullptr) == 0)
        pthread_detach(waiter);
    else
        pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr); // the default: end at once
#endif
}

void interrupt_guard_enter()
{
#ifdef _WIN32
    if (guard_made)
        EnterCriticalSection(&guard);
#else
    pthread_mutex_lock(&guard);
#endif
}

void interrupt_guard_leave()
{
#ifdef _WIN32
    if (guard_made)
        LeaveCriticalSection(&guard);
#else
    pthread_mutex_unlock(&guard);
#endif
}

void end_if_interrupted()
{
    if (!lookup_reported())
        return;
    interrupt_guard_enter();
    run_saving_step();
    end_interrupted(last_line_for(lookup_ended));
}

void report_on_interrupt(void (*report)(void *context), void *context)
{
    interrupt_guard_enter();
    reporter = report;
    reporter_context = context;
    interrupt_guard_leave();
}

void end_if_interrupt_came()
{
#ifndef _WIN32
    take_pending_interrupt();
#endif
    if (!interrupt_came)
        return;
    run_saving_step();
    end_interrupted(last_line_for(lookup_not_running));
}
