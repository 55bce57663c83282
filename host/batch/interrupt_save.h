// What an interrupted batch does before it ends: Ctrl-C (SIGINT), and
// natively SIGTERM and SIGHUP, run one saving step on a thread of their own
// and then end the process with 128 + the signal (130 for Ctrl-C), so what
// the batch learnt is kept although the module may be blocked in a lookup.
#pragma once

// Installs the step; step(context) runs at most once, at an interrupt. Call
// it before the process starts threads of its own, since natively the
// signals are then blocked in every thread but the one that waits for them.
void save_on_interrupt(void (*step)(void *context), void *context);

// The lock that the batch holds while it changes what step saves, so the
// step never sees a change half made. Not recursive.
void interrupt_guard_enter();
void interrupt_guard_leave();
