// The running lookup as an interrupt sees it: whether it has reached the page,
// and the lyrics file it may replace. The module is called synchronously and
// shows no status between "Reading: " and its end, so when an interrupt comes
// while the page is on its way this tells, from the lyrics file and the files
// the process holds open, a lookup that has moved its page under the lyrics
// name (let finish: its conversion takes moments) from one still waiting for
// the server (given up: the older file is whole), while the lookup is held
// still. Apart from the outcome record (lookup_outcome.h), since only an
// interrupt needs it.
#pragma once

#include "versegrab.h"

// Returns a function that calls module_export as it is and keeps the record
// of each call. Call it before the first lookup; every call of the module
// should go through what it returns.
versegrab_fn watched_export(versegrab_fn module_export);

// Notes a status text of the running lookup, on the lookup's thread
// (lookup_events_status calls it). Once an interrupt is marked it does not
// return, so the module goes no step further: the process ends meanwhile. A
// lookup that would start then waits the same way.
void lookup_watch_status(const char *text);

// Called on the lookup's thread while it waits before a lookup (for the
// lyrics file's lock): once an interrupt is marked it does not return, as
// lookup_watch_status, and the process ends meanwhile.
void wait_here_if_interrupted();

// What the running lookup came to at an interrupt.
enum lookup_at_interrupt {
    lookup_not_running, // none ran, or the last one was reported (lookup_reported)
    lookup_ended,       // the module's call ended; its lines are still being printed
    lookup_abandoned,   // given up before its page was in place; the lyrics file as it was
};

// Marks the interrupt and decides about the running lookup, on the thread
// that handles the interrupt. A lookup at its page is held still and looked
// at: while a page lies under the lyrics name (its own, or another run's that
// run is converting) it is let go on, for up to budget_ms, so the conversion
// ends; otherwise it is given up,
// and a temporary file it holds open in the lyrics folder is removed. With
// lookup_abandoned the lookup is still held (natively its thread is stopped
// wherever it was), so the caller may only write with write_last_lines and
// end the process.
lookup_at_interrupt settle_lookup_at_interrupt(int budget_ms);

// Called on the lookup's thread once a lookup's lines are printed: the
// lookup is over for an interrupt. True when an interrupt has been marked.
bool lookup_reported();
