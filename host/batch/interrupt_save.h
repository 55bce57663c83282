// What an interrupted run does before it ends: Ctrl-C (SIGINT), and
// natively SIGTERM and SIGHUP, are handled on a thread of their own, which
// lets the running lookup finish or gives it up (lookup_watch.h), runs one
// saving step (a batch's missed songs), writes an "interrupted:" line after
// what was printed, and ends the process with 128 + the signal (130 for
// Ctrl-C), so what the run learnt is kept although the module may be blocked
// in a lookup. Single lookups and batches both end this way.
#pragma once

// Installs the handling, with step(context) as the saving step (step may be
// null: nothing to save); a second call changes only the step. Call it
// before the process starts threads of its own, since natively the signals
// are then blocked in every thread but the one that waits for them.
void save_on_interrupt(void (*step)(void *context), void *context);

// The lock that the batch holds while it changes what step saves, so the
// step never sees a change half made. Not recursive.
void interrupt_guard_enter();
void interrupt_guard_leave();

// Called on the thread that runs the lookups once a lookup's lines are
// printed. After an interrupt that came meanwhile it runs the saving step
// and ends the process, its last line "interrupted: lookup finished";
// otherwise it returns.
void end_if_interrupted();

// From now on an interrupt ends the process without its line: the batch is
// writing its summary, whose rows a line of another thread could cut.
void interrupt_ends_quietly();
