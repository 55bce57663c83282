// A batch of lookups from a track list in one host process, with the one
// loaded module, as a CD application runs them: skip rules, the state of
// missed songs, progress lines on stderr and the per-track output lines.
#pragma once

#include "batch/summary.h"
#include "lists/track_list.h"
#include "versegrab.h"

#include <string>
#include <vector>

struct batch_settings {
    std::string folder;                       // the lyrics folder, as passed to the module
    bool force = false;                       // fetch present and recently missed tracks too
    bool retry_missed = false;                // fetch recently missed tracks too
    bool json = false;                        // the summary as JSON rather than the table
    std::string against;                      // what the lookups ask, kept with their misses
    const std::vector<unsigned char> *record; // the settings record for every call
    versegrab_fn versegrab;
    void *dialog;
};

// Reads the list file at path into *list (see decode_track_list). False,
// with *error naming the file, the line and the cause, when it cannot be read
// or used. Each track left out is reported on stderr by its line (an
// untitled one, one whose names Windows-1252 cannot spell even folded), and
// so is a warning about a line (an unclosed quote).
bool load_track_list(const std::string &path, track_list *list, std::string *error);
// Sets up the summary of a batch over list (which must stay as it is until
// the process ends) as settings ask for it: from now on an interrupt ends
// the process with the summary of the tracks done so far on stdout and
// "interrupted after N of M tracks; K found" on stderr. Call it once the
// list is read, before the module is loaded.
void prepare_batch(const batch_settings &settings, const track_list &list);
// Runs the tracks of the list prepared, in order. For each it prints "track:
// N", then either "skipped: present" / "skipped: missed recently" or the
// lines of a lookup and "loads: N"; before each lookup a progress line goes
// to stderr. A present file that is empty or holds a page rather than lyrics
// is fetched again (outcome repaired). The module's temporary files that an
// ended lookup left in the folder are removed first. The missed-songs state
// is saved at the end, and at an interrupt before the process ends (see
// interrupt_save.h). Then the summary is written: every track looked up, in
// the list's order, then the unspellable tracks, then the untitled ones,
// numbered on. Returns every looked-up track's outcome, in the list's order.
std::vector<track_outcome> run_batch(const batch_settings &settings);
