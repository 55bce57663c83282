// What one lookup of a batch came to, told from what the module showed: its
// result, its last status text and whether a message box came once the page
// was asked for ("Reading: SONG"). The same rules as scripts/lookup, so the
// batch and the single lookup never disagree about a track.
#pragma once

#include <string>

enum track_outcome {
    outcome_found,             // found, stored and converted
    outcome_present,           // skipped: its lyrics file is there
    outcome_missed_recently,   // skipped: not found within the last 24 hours
    outcome_not_found,         // the server has no such song
    outcome_unsuitable,        // a search reply or song key the lookup cannot follow
    outcome_refused,           // refused by one of the module's limits before connecting
    outcome_cut_short,         // the page ended early; an older file kept
    outcome_not_written,       // the lyrics file could not be written
    outcome_download_failed,   // a message box during the page download
    outcome_connection_failed, // result -1
    outcome_count
};

// The outcome's name in the summary and in JSON ("found", "not-found", ...).
const char *outcome_name(track_outcome outcome);
// True for the outcomes that leave the track with lyrics (found, present).
bool outcome_has_lyrics(track_outcome outcome);
// The outcome of a lookup that returned result, whose last status was
// last_status, with or without a message box after "Reading: ". A status the
// rules do not know, or a result other than 0 and -1, counts as unsuitable:
// the track has no lyrics, and it is not remembered as missed.
track_outcome classify_lookup(int result, const std::string &last_status,
                              bool message_after_reading);

// The events of the lookup that runs now, fed by the host's dialog as the
// module shows them. Starting a lookup clears them.
void lookup_events_start();
void lookup_events_status(const char *text);
void lookup_events_message_box();
// The last status text, and whether a message box came after "Reading: ".
const std::string &lookup_events_last_status();
bool lookup_events_message_after_reading();
