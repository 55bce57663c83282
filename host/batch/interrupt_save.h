// What an interrupted run does before it ends: Ctrl-C (SIGINT), and
// natively SIGTERM and SIGHUP, are handled on a thread of their own, which
// lets the running lookup finish or gives it up (lookup_watch.h), runs one
// saving step (a batch's missed songs), writes what the run has to say last
// (a single lookup's "interrupted:" line, a batch's report), and ends the
// process with 128 + the signal (130 for Ctrl-C), so what the run learnt is
// kept although the module may be blocked in a lookup.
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

// Makes report(context) what the run writes last instead of the
// "interrupted:" line (a batch's summary so far). It is called with the
// guard held, natively perhaps while the lookup's thread is stopped
// anywhere, so it may only write with write_last_output; the process ends
// when it returns.
void report_on_interrupt(void (*report)(void *context), void *context);

// Called on the thread that runs the lookups once a lookup's lines are
// printed. After an interrupt that came meanwhile it runs the saving step
// and ends the process, its last line "interrupted: lookup finished" (or
// the report); otherwise it returns.
void end_if_interrupted();

// Called with the guard held, once the batch's summary is written: when an
// interrupt has come (its thread then waits for the guard), the saving step
// runs and the process ends with the report; otherwise it returns.
void end_if_interrupt_came();
