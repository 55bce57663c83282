// Lyrics into one audio file's own tags without ever leaving it damaged or
// half-written: the file is copied beside itself, the copy tagged, read back
// and compared, synced, and renamed over the file only if the file did not
// change meanwhile. The original is touched by nothing but that rename, so a
// full disk, a failed check or a kill at any moment leaves it as it was (and
// at worst a locked copy, which a later sweep removes).
#pragma once

#include "lyrics_tags.h"
#include "safe_files.h"

#include <string>

struct embed_request {
    std::string audio; // the audio file's path
    lyrics_to_embed lyrics;
    bool force = false; // replace lyrics the tags already hold
};

// Embeds request.lyrics in request.audio. Left (with *reason) are symbolic
// links, files with more than one hard link, files not writable by this
// user, formats not written, files TagLib does not read as their format,
// files whose tags hold lyrics already (without force), and files that
// changed while the copy was made. On every outcome but write_done no copy
// is left behind and the file is as it was.
write_outcome embed_lyrics(const embed_request &request, std::string *reason);
