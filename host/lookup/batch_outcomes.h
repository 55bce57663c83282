// The outcomes only a batch has: tracks it did not look up (skipped, or left
// out for their names), and a lookup that replaced a file holding a page or
// nothing. The module's own
// outcomes are the table VERSEGRAB_OUTCOMES of versegrab.h; together they are
// every outcome a track of a batch can have. One row per outcome:
//
//   ROW(ID, SUMMARY, JSON, COUNT, HAS_LYRICS, MEANING)
//
//   ID          a C name for it (track_outcome outcome_ID)
//   SUMMARY     its name in the summary table's rows and on "outcome:" lines
//   JSON        its name as the "outcome" of a track in the JSON summary
//   COUNT       its name on the "counts:" line and among the JSON counts
//   HAS_LYRICS  whether the track ends with its lyrics file
//   MEANING     what it means, in a few words
//
// The counts name found first, then these in this order, then the module's
// other outcomes in the header's order.
#pragma once

#define HOST_BATCH_OUTCOMES(ROW)                                                                   \
    ROW(present, "present", "present", "present", true, "skipped: its lyrics file is there")       \
    ROW(repaired, "repaired", "repaired", "repaired", true,                                        \
        "its file held a page or nothing; fetched again and found")                                \
    ROW(missed_recently, "missed-recently", "missed-recently", "missed-recently", false,           \
        "skipped: the server did not have it within the last 24 hours")                            \
    ROW(untitled, "untitled", "untitled", "untitled", false,                                       \
        "left out: the list gives it no title or no performer")                                    \
    ROW(unspellable, "unspellable", "unspellable", "unspellable", false,                           \
        "left out: a name holds a character Windows-1252 cannot spell, even folded")
