// A lock that vghost processes share for one lyrics file while the module
// looks it up. The module stores the page under the lyrics name and then
// opens that name again to convert it in place; a lookup of the same song by
// another process that moves its finished file over the name between the two
// steps has its lyrics converted a second time (CR CR LF line ends). The
// module's sequence is fixed, so the host keeps two of its processes from
// looking up one lyrics file at once. Apart from lookup_call, since it is the
// one place that knows the operating system's locks.
#pragma once

#include <string>

// A lock taken by take_lyrics_lock, or none.
struct lyrics_lock {
#ifdef _WIN32
    void *file = nullptr; // the process's shared lock file, one byte of it locked
    unsigned long offset = 0;
#else
    int folder = -1; // the lyrics folder, open, with an exclusive flock
#endif
};

// Takes the lock for the lyrics file at lyrics_path, waiting while another
// process holds it: on Windows one byte of "versegrab-lyrics.lock" in the
// temporary folder (the prefix's, under Wine), at an offset hashed from the
// file's full path in upper case; natively an flock of the lyrics folder
// itself (so lookups into one folder take turns). Nothing is written into the
// lyrics folder. The wait is made in short slices and stops for good once an
// interrupt is marked (lookup_watch.h), so the interrupted run ends as when
// no lookup runs. When the lock cannot be had (an error, not a holder), one
// "vghost: warning:" line goes to stderr, the first time only, and it
// returns false with *lock holding nothing: the lookup goes on without it.
bool take_lyrics_lock(const std::string &lyrics_path, lyrics_lock *lock);

// Releases a lock take_lyrics_lock took; nothing for one it did not.
void release_lyrics_lock(lyrics_lock *lock);
