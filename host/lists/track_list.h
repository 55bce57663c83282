// What a track list yields, as every format's parser fills it: the tracks to
// fetch, the audio tracks left out, warnings and the tracks whose names
// Windows-1252 cannot spell. A header of its own, so that the batch, which only
// holds tracks, needs none of the parsers (list_formats.h) or the reader
// that chooses among them (list_reader.h).
#pragma once

#include <string>
#include <vector>

struct track_entry {
    int line; // 1-based line of the list that names the track (a CUE sheet's TRACK line)
    std::string artist, album, song;
    // From a tab-separated line of five fields: the audio file's path, the
    // list's own bytes (a path, never converted nor sent to the module), and
    // its length in whole seconds (-1 when the line leaves it empty).
    bool has_audio = false;
    std::string audio = std::string();
    long seconds = -1;
};

// Why a list cannot be used, or what a warning is about: the line (0 when the
// whole file is meant) and what is wrong there.
struct list_problem {
    int line = 0;
    std::string what;
};

// An audio track that a list names without what a lookup needs (a title, a
// performer): left out of the lookups but not forgotten.
struct untitled_track {
    track_entry track; // the texts the list gives it; the missing ones are empty
    std::string why;   // what is missing, e.g. "TRACK 05 has no TITLE"
};

// What a list yields.
struct track_list {
    std::vector<track_entry> tracks;      // to fetch, in the list's order
    std::vector<untitled_track> untitled; // audio tracks left out, in the list's order
    std::vector<list_problem> warnings;   // lines read in a way the list may not mean
    // Tracks with a name Windows-1252 cannot spell even folded
    // (decode_track_list), in the list's order, their texts the list's UTF-8.
    std::vector<track_entry> unspellable;
};

// Sets *problem to what is wrong at line (0: the whole list). Every parser
// reports why it refuses a list through it.
void set_problem(list_problem *problem, int line, const std::string &what);
