// What one lookup of a batch came to, told from what the module showed: its
// result, its last status text and whether a message box came once the page
// was asked for ("Reading: SONG"), by the table of outcomes in versegrab.h;
// and the outcomes only a batch has (batch_outcomes.h).
#pragma once

#include "lookup/batch_outcomes.h"

#include "versegrab.h"

#include <string>

// Every outcome of a track: the module's (outcome_found, outcome_not_found,
// ...) in the header's order, then the batch's own (outcome_present, ...).
enum track_outcome {
#define VG_OUTCOME_ID(id, ...) outcome_##id,
    VERSEGRAB_OUTCOMES(VG_OUTCOME_ID) HOST_BATCH_OUTCOMES(VG_OUTCOME_ID)
#undef VG_OUTCOME_ID
        outcome_count
};

// The outcome's names in the summary table (and on "outcome:" lines), as a
// track's "outcome" in JSON, and in the counts ("found", "not-found", ...).
const char *outcome_name(track_outcome outcome);
const char *outcome_json_name(track_outcome outcome);
const char *outcome_count_name(track_outcome outcome);
// True for the outcomes that leave the track with lyrics (found, present).
bool outcome_has_lyrics(track_outcome outcome);
// The i-th outcome of the counts (0 <= i < outcome_count): found, the
// batch's own, then the module's others.
track_outcome outcome_in_count_order(int i);

// The module outcome that fits a lookup that returned result, whose last
// status was last_status, with or without a message box after "Reading: ":
// false when no row of the header's table fits (a status the table does not
// know, or a result other than 0 and -1).
bool module_outcome(int result, const std::string &last_status, bool message_after_reading,
                    track_outcome *outcome);
// The same for a track of a batch: what fits no row counts as unsuitable, so
// the track has no lyrics and is not remembered as missed.
track_outcome classify_lookup(int result, const std::string &last_status,
                              bool message_after_reading);

// The events of the lookup that runs now, fed by the host's dialog as the
// module shows them. Starting a lookup clears them. A status text goes on to
// the lookup's watch too (lookup_watch_status), which after an interrupt does
// not return.
void lookup_events_start();
void lookup_events_status(const char *text);
void lookup_events_message_box();
// The last status text, and whether a message box came after "Reading: ".
const std::string &lookup_events_last_status();
bool lookup_events_message_after_reading();
// The name of the running lookup's outcome for its "outcome:" line, from the
// events and result: a module outcome's name, or "unknown" when none fits.
const char *lookup_events_outcome_name(int result);
