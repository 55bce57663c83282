// A music folder as a batch of lookups sees it: every audio file below it
// with the names its tags give, in the order of the albums, and the files
// that cannot be looked up with the reason. Walking and reading only; how
// the result is written out is the program's business.
#pragma once

#include "tag_reader.h"

#include <string>
#include <vector>

struct music_track {
    std::string path; // the root as given, then the file's path below it
    audio_tags tags;
};

// A file or folder left out, and why in a few words.
struct music_left_out {
    std::string path, reason;
};

struct music_folder {
    std::vector<music_track> tracks;      // by album, disc (none: 1), track number and path
    std::vector<music_left_out> untitled; // audio files without a title, artist or album, or
                                          // that cannot be read, by path
    std::vector<music_left_out> unreadable_folders; // folders below the root that cannot be listed
};

// Walks root and every folder below it, symbolic links followed and each
// folder and file walked once however many links lead to it (so a link loop
// ends). Files whose names are not of an audio format, and anything that is
// not a regular file, are skipped silently. False, with *error saying why,
// when root does not exist, is not a folder or cannot be listed.
bool walk_music_folder(const std::string &root, music_folder *found, std::string *error);
// Whether a tagged file can be looked up: "" when it can, else what is missing
// ("its tags have no title", "... no title and no album", ...).
std::string missing_names(const audio_tags &tags);
