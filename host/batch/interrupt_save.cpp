// The interrupt of a batch: one waiting thread natively (sigwait), the
// console's control handler on Windows (Wine turns SIGINT into CTRL_C_EVENT
// and runs it on a new thread), and one lock shared with the batch.
#include "batch/interrupt_save.h"

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

void (*saving_step)(void *);
void *saving_context;

#ifdef _WIN32
CRITICAL_SECTION guard;
bool guard_made;

BOOL WINAPI on_console_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    interrupt_guard_enter();
    if (saving_step)
        saving_step(saving_context);
    // Still holding the guard: the batch changes nothing more before the end.
    ExitProcess(130);
    return TRUE;
}
#else
pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
sigset_t interrupts;

void *wait_for_interrupt(void *)
{
    int signal_number = 0;
    if (sigwait(&interrupts, &signal_number) != 0)
        return nullptr;
    interrupt_guard_enter();
    if (saving_step)
        saving_step(saving_context);
    _exit(128 + signal_number);
}
#endif

} // namespace

void save_on_interrupt(void (*step)(void *context), void *context)
{
#ifdef _WIN32
    if (!guard_made) {
        InitializeCriticalSection(&guard);
        guard_made = true;
    }
    saving_step = step;
    saving_context = context;
    SetConsoleCtrlHandler(on_console_control, TRUE);
#else
    saving_step = step;
    saving_context = context;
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
