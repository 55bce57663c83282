// The lyrics files beside an audio file (BASENAME.txt, BASENAME.lrc), where
// players look for them: each written whole into a temporary beside it,
// synced and renamed into place, so a reader never sees half a file. Separate
// from the embedding, which replaces the audio file itself.
#pragma once

#include "safe_files.h"

#include <string>
#include <vector>

// One sidecar to write: its path and the exact bytes it must hold.
struct sidecar {
    std::string path, bytes;
};

// The audio file's path without its last extension ("a/Song.flac" -> "a/Song";
// a name without a dot, or whose only dot starts it, is kept whole).
std::string sidecar_base(const std::string &audio_path);
// Writes every sidecar of one track, all into temporaries first, then each
// renamed into place and the folder synced. replace says whether a file
// already at a path may be replaced (never a symbolic link, a file with more
// than one hard link, one not writable by this user or anything but a
// regular file); without it a file
// that appeared meanwhile is left. write_done when all are in place;
// otherwise *reason says why (write_left for a file in the way), no
// temporary is left behind, and *written holds the paths that were renamed
// into place before the failure.
write_outcome write_sidecars(const std::vector<sidecar> &files, bool replace,
                             std::vector<std::string> *written, std::string *reason);
