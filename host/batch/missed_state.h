// The batch's memory of songs the server did not have: the file
// .versegrab-missed in the lyrics folder, one line per song,
//   UNIX-SECONDS<TAB>ARTIST<TAB>ALBUM<TAB>SONG[<TAB>AGAINST]
// with the texts escaped as vghost's output lines escape them. AGAINST names
// what the lookup asked (a catalogue's path and stamp, a server's address);
// a line without it, as older runs wrote them, was made against something
// unknown. A song missed less than 24 hours ago against the same AGAINST is
// not asked again unless the run forces it; a miss against another catalogue
// or server, or an unknown one, says nothing of this one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

constexpr int64_t missed_memory_seconds = 24 * 60 * 60;
extern const char missed_state_file_name[]; // ".versegrab-missed"

struct missed_song {
    int64_t when; // seconds since 1970 when the server last had no such song
    std::string artist, album, song;
    std::string against; // what was asked; "" when unknown (or not given)
};

// Parses the file's text. False, with *line_number the first line that is not
// of the form above (or holds a malformed escape), when the text is damaged;
// *songs is then empty. An empty text is a valid, empty state.
bool parse_missed_state(const std::string &text, std::vector<missed_song> *songs, int *line_number);
// The file's text for songs, one line each, in their order.
std::string format_missed_state(const std::vector<missed_song> &songs);
// True when songs holds this song, missed against against at most
// missed_memory_seconds before now and not after it (a time ahead of the
// clock is not trusted).
bool missed_recently(const std::vector<missed_song> &songs, const std::string &artist,
                     const std::string &album, const std::string &song, const std::string &against,
                     int64_t now);
// Records the song as missed against against at now, replacing an older
// entry for it against the same, and drops the entries that are no longer
// recent.
void remember_missed(std::vector<missed_song> *songs, const std::string &artist,
                     const std::string &album, const std::string &song, const std::string &against,
                     int64_t now);
// Removes the song's entry against against, if any (its lyrics were found
// there). True if one was.
bool forget_missed(std::vector<missed_song> *songs, const std::string &artist,
                   const std::string &album, const std::string &song, const std::string &against);

// Reads the state file at path. A missing file is an empty state. A file that
// cannot be read or is damaged is an empty state too, and *warning says why;
// nothing about it is fatal.
std::vector<missed_song> load_missed_state(const std::string &path, std::string *warning);
// Writes songs to path through a new temporary file beside it, checked at
// every write and at the close, and moved over path only when whole. False,
// with *error set and path untouched, on failure.
bool save_missed_state(const std::string &path, const std::vector<missed_song> &songs,
                       std::string *error);

// One change a run made to the state: a song missed at when, or one found.
struct missed_change {
    bool missed; // true: remember_missed at when; false: forget_missed
    int64_t when;
    std::string artist, album, song;
    std::string against;
};
// Applies changes to songs in their order, as remember_missed and
// forget_missed would: a song missed again moves to the end, and when any
// miss is recorded, entries not recent at now are dropped. now is the time
// of the save, not of the last change, since another run's entries may be
// newer than this run's last miss.
void apply_missed_changes(std::vector<missed_song> *songs,
                          const std::vector<missed_change> &changes, int64_t now);
// Saves a run's changes without losing another run's: under the lock file
// path + ".lock" (held by one process at a time; the system lets go of it
// when its holder ends) the state is read again from path, the changes
// applied to it and the result saved. A lock that stays taken for
// missed_lock_wait_seconds is passed over, with *warning saying so. False,
// with *error set, when the state could not be saved; *warning names a
// damaged or unreadable file that was replaced.
bool save_missed_changes(const std::string &path, const std::vector<missed_change> &changes,
                         std::string *warning, std::string *error);
constexpr int missed_lock_wait_seconds = 10;
// One text for the three names of a song and what it was missed against, to
// look an entry up in a set.
std::string missed_key(const std::string &artist, const std::string &album, const std::string &song,
                       const std::string &against);
