// The end of a batch: a table of every track with its outcome and lyrics file
// and the counts of every outcome, or the same as one JSON object for scripts.
// Only formatting lives here, so both forms are tested as text.
#pragma once

#include "lookup/lookup_outcome.h"

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

// One track of the batch as it ended. The texts are the list's, in
// Windows-1252, or in UTF-8 where utf8_texts says so (an unspellable track,
// whose names Windows-1252 cannot hold); lyrics is the file the module writes
// for them.
struct track_result {
    int track; // 1-based, in the order of the list
    std::string artist, album, song, lyrics;
    track_outcome outcome;
    bool utf8_texts = false;
};

// "summary:", then N<TAB>OUTCOME<TAB>ARTIST<TAB>ALBUM<TAB>SONG<TAB>LYRICS-FILE
// per track (texts escaped as vghost's lines are, in their own code page),
// then
// "counts: found=N present=N ..." with every outcome (in the order of
// outcome_in_count_order); every line ends in LF.
std::string format_summary_table(const std::vector<track_result> &results);
// One line: {"tracks":[{"track":N,"artist":..,"album":..,"song":..,
// "outcome":..,"lyrics":..},...],"counts":{"found":N,...}} and LF, the texts
// in UTF-8 (converted from Windows-1252 unless they are UTF-8 already) and
// escaped for JSON.
std::string format_summary_json(const std::vector<track_result> &results);
// The same text as format_summary_table (or, with json, format_summary_json)
// for count tracks, written to out row by row as row(i) makes the i-th.
void write_summary(FILE *out, size_t count, const std::function<track_result(size_t)> &row,
                   bool json);
// The JSON string literal of a Windows-1252 text, quotes included.
std::string json_string(const std::string &windows1252_text);
