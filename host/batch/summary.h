// The end of a batch: a table of every track with its outcome and lyrics file
// and the counts of every outcome, or the same as one JSON object for scripts.
// The summary is made as the tracks end, so that whatever ends the batch (the
// end of the list, or an interrupt) writes the same text without making any.
// Only formatting lives here, so both forms are tested as text.
#pragma once

#include "lookup/lookup_outcome.h"

#include <string>
#include <vector>

// One track of the batch as it ended. The texts are the list's, in
// Windows-1252, or in UTF-8 where utf8_texts says so (an unspellable track,
// whose names Windows-1252 cannot hold); lyrics is the file the module writes
// for them. A track whose list line named its audio file has has_audio set,
// with the path as the list's bytes and its seconds (-1: unknown).
struct track_result {
    int track; // 1-based, in the order of the list
    std::string artist, album, song, lyrics;
    track_outcome outcome;
    bool utf8_texts = false;
    bool has_audio = false;
    std::string audio = std::string();
    long seconds = -1;
};

// A summary being made, row by row. head, rows and tail together are the
// summary of the rows added so far; interrupted_line tells how far the
// batch came. Each stays as it is until the next summary_add.
struct batch_summary {
    bool json = false;
    int total = 0;           // the tracks of the list, rows to come included
    int done = 0;            // the rows added
    std::vector<int> counts; // per outcome, of the rows added
    std::string head, rows, tail;
    std::string interrupted_line; // "interrupted after N of M tracks; K found" and LF
};

// Starts the summary of a batch of total tracks, as a table or (json) JSON.
void summary_start(batch_summary *summary, bool json, int total);
// Adds the row of the next track.
void summary_add(batch_summary *summary, const track_result &result);

// The table: "summary:", then
// N<TAB>OUTCOME<TAB>ARTIST<TAB>ALBUM<TAB>SONG<TAB>LYRICS-FILE per track, with
// <TAB>AUDIO<TAB>SECONDS after it for a track with an audio file (texts
// escaped as vghost's lines are, in their own code page; the audio file's
// bytes as they are but the escapes; SECONDS digits or empty), then
// "counts: found=N present=N ..." with every outcome (in the order of
// outcome_in_count_order); every line ends in LF.
std::string format_summary_table(const std::vector<track_result> &results);
// One line: {"tracks":[{"track":N,"artist":..,"album":..,"song":..,
// "outcome":..,"lyrics":..},...],"counts":{"found":N,...}} and LF, the texts
// in UTF-8 (converted from Windows-1252 unless they are UTF-8 already) and
// escaped for JSON. A track with an audio file has "audio" (its bytes as
// UTF-8, a byte that is not part of any as U+FFFD) and "duration" (seconds,
// or null) after "lyrics".
std::string format_summary_json(const std::vector<track_result> &results);
// The JSON string literal of a Windows-1252 text, quotes included.
std::string json_string(const std::string &windows1252_text);
