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
    std::string against;                      // what the lookups ask, kept with their misses
    const std::vector<unsigned char> *record; // the settings record for every call
    versegrab_fn versegrab;
    void *dialog;
};

// Reads the list file at path into tracks (see decode_track_list). False,
// with *error naming the file, the line and the cause, when it cannot be read
// or used. Each track left out is reported on stderr by its line: an
// untitled one is added to *untitled, one whose names Windows-1252 cannot
// spell even folded to *unspellable (with the list's UTF-8 texts). A warning
// about a line (an unclosed quote) is reported on stderr.
bool load_track_list(const std::string &path, std::vector<track_entry> *tracks,
                     std::vector<untitled_track> *untitled, std::vector<track_entry> *unspellable,
                     std::string *error);
// Runs the tracks in order. For each it prints "track: N", then either
// "skipped: present" / "skipped: missed recently" or the lines of a lookup and
// "loads: N"; before each lookup a progress line goes to stderr. A present
// file that is empty or holds a page rather than lyrics is fetched again
// (outcome repaired). The module's temporary files that an ended lookup left
// in the folder are removed first. The missed-songs state is saved at the
// end, and at an interrupt before the process ends (see interrupt_save.h).
// Returns every track's outcome, in the list's order.
std::vector<track_outcome> run_batch(const batch_settings &settings,
                                     const std::vector<track_entry> &tracks);
